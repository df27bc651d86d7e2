/*
 * Checks the trim_video command end to end: the text form of times, the naming of the trimmed
 * copy, the exact ffmpeg arguments, and what happens on failure, on overlap and with a real
 * ffmpeg. Most cases run a FakeFfmpeg that records each argument vector and writes set output,
 * stderr and exit codes into the path it is given. Each test builds a TestApp from
 * sorter::register_commands with the tool's options and sends requests through app.call or
 * app.start. The tests then compare the reply, the recorded calls and the folder listing.
 */
#include "sorter/video_trimmer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "sorter/commands.hpp"
#include "support/preview_fixtures.hpp"
#include "support/sorter_fixtures.hpp"
#include "support/test_app.hpp"

namespace kestrelbay {
namespace {
namespace fs = std::filesystem;
using testing::FakeFfmpeg;
using testing::TempDir;

// Sends start and end as JSON numbers, so the command does its own duration check and number
// formatting.
core::Reply trim(testing::TestApp& app, const std::string& input, double start, double end) {
  return app.call("trim_video", {{"inputPath", input}, {"startTime", start}, {"endTime", end}});
}

// Sorted so that listings compare equal whatever order the directory iterator yields.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Whole values lose the fractional part (2.0 gives "2"), and large or tiny values are written
// without an exponent. The inexact 0.3 - 0.1 keeps every digit needed to read the same double
// back.
TEST(VideoTrimmer, NumberText) {
  std::vector<std::pair<double, const char*>> cases = {
      {2.0, "2"}, {1.25, "1.25"}, {0.1, "0.1"}, {0.3 - 0.1, "0.19999999999999998"}, {0.0, "0"},
      {1e21, "1000000000000000000000"}, {1e-7, "0.0000001"}, {-1.5, "-1.5"}, {3600.04, "3600.04"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(sorter::number_text(v), want) << want;
}

// The suffix goes before the last extension only, and copy 1 has no counter. A name with no
// extension, including a leading-dot name like ".hidden", gets "_trimmed" and then a bare trailing
// dot.
TEST(VideoTrimmer, TrimmedNames) {
  std::vector<std::tuple<const char*, unsigned, const char*>> cases = {
      {"/s/tour.mp4", 1, "/s/tour_trimmed.mp4"},         {"/s/tour.mp4", 2, "/s/tour_trimmed_2.mp4"},
      {"/s/clip.final.MOV", 1, "/s/clip.final_trimmed.MOV"}, {"/s/noext", 1, "/s/noext_trimmed."},
      {"/s/.hidden", 3, "/s/.hidden_trimmed_3."},
  };
  for (const auto& [in, n, want] : cases) EXPECT_EQ(sorter::trimmed_name(in, n).string(), want) << in;
}

// The exact argument vector, the answer, and the file in its place.
TEST(VideoTrimmer, RunsAStreamCopyIntoTheFirstFreeName) {
  TempDir dir;
  FakeFfmpeg tool;
  tool.set_output("trimmed bytes");
  testing::TestApp app(sorter::register_commands, tool.options());
  const std::string input = (dir / "tour.mp4").string();
  testing::write_file(input, "source clip");

  // Start 1.5 and end 4 become "-ss 1.5" and a duration "-t 2.5" (4 - 1.5), so ffmpeg is given a
  // length and not an end time.
  auto r = trim(app, input, 1.5, 4);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (dir / "tour_trimmed.mp4").string());
  auto calls = tool.calls();
  ASSERT_EQ(calls.size(), 1u);
  // Nine fixed arguments and then the output path; that last one is a temporary name, so it is
  // checked by its parts below.
  ASSERT_EQ(calls[0].size(), 10u);
  EXPECT_EQ(std::vector<std::string>(calls[0].begin(), calls[0].begin() + 9),
            (std::vector<std::string>{"-y", "-ss", "1.5", "-i", input, "-t", "2.5", "-c", "copy"}));
  // ffmpeg writes a hidden name beside the clip, with the clip's extension.
  fs::path work = calls[0][9];
  EXPECT_EQ(work.parent_path(), dir.path());
  EXPECT_EQ(work.filename().string().front(), '.');
  EXPECT_EQ(work.extension(), ".mp4");
  EXPECT_EQ(testing::read_file(dir / "tour_trimmed.mp4"), "trimmed bytes");
  // The source clip keeps its bytes; only the new name receives the tool's output.
  EXPECT_EQ(testing::read_file(input), "source clip");

  // Taken names, a folder among them, move the answer on.
  fs::create_directory(dir / "tour_trimmed_2.mp4");
  r = trim(app, input, 0.1, 0.3);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (dir / "tour_trimmed_3.mp4").string());
  // Index 6 is the value after "-t": 0.3 - 0.1 in doubles reaches ffmpeg as 0.19999999999999998,
  // not as a rounded 0.2.
  EXPECT_EQ(tool.calls()[1][6], "0.19999999999999998");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"tour.mp4", "tour_trimmed.mp4", "tour_trimmed_2.mp4",
                                                            "tour_trimmed_3.mp4"}));
  EXPECT_EQ(testing::read_file(dir / "tour_trimmed.mp4"), "trimmed bytes");

  testing::write_file(dir / "clip.final.MOV", "x");
  // Only the last extension is split off, so ".final" stays in the stem.
  r = trim(app, (dir / "clip.final.MOV").string(), 0, 1);
  EXPECT_EQ(*r, (dir / "clip.final_trimmed.MOV").string());
}

TEST(VideoTrimmer, FailuresLeaveNothingBehind) {
  TempDir dir;
  const std::string input = (dir / "tour.mp4").string();
  testing::write_file(input, "source clip");
  FakeFfmpeg tool;
  testing::TestApp app(sorter::register_commands, tool.options());

  // Equal times, an end before the start, and 0 to -0.0 (which compares equal to 0) are all
  // refused before the tool runs.
  for (auto [start, end] : std::vector<std::pair<double, double>>{{10, 10}, {5, 3}, {0, -0.0}})
    EXPECT_EQ(trim(app, input, start, end).error(), "Invalid trim duration. End time must be after start time.");
  EXPECT_TRUE(tool.calls().empty());

  // The tool writes part of a file, then fails.
  tool.set_output("partial");
  tool.set_stderr("tour.mp4: Invalid data found when processing input\n");
  tool.set_exit(1);
  // The tool's stderr comes back word for word after the "FFmpeg error: " prefix, and the partial
  // work file is gone afterwards.
  EXPECT_EQ(trim(app, input, 0, 2).error(), "FFmpeg error: tour.mp4: Invalid data found when processing input\n");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tour.mp4"});

  // Paths that ffmpeg would read as something else never reach it.
  std::size_t before = tool.calls().size();
  // A relative name, a name that starts with a dash, a protocol-like "pipe:0", a missing file and
  // a folder are each refused with the FFmpeg error prefix, and the call count stays the same.
  for (const std::string& bad : {std::string("tour.mp4"), std::string("-i"), std::string("pipe:0"),
                                 (dir / "gone.mp4").string(), dir.path().string()}) {
    auto r = trim(app, bad, 0, 1);
    EXPECT_EQ(r.error().rfind("FFmpeg error: ", 0), 0u) << bad << ": " << r.error();
  }
  EXPECT_EQ(tool.calls().size(), before);

  TempDir empty;
  core::AppOptions none;
  none.resource_dir = empty.path();
  // With an empty resource folder there is no tool to start, which gives a different prefix and
  // still leaves no file behind.
  testing::TestApp bare(sorter::register_commands, none);
  auto r = trim(bare, input, 0, 1);
  EXPECT_EQ(r.error().rfind("Failed to execute FFmpeg: ", 0), 0u) << r.error();
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tour.mp4"});
}

// Two trims of one clip at the same time keep both results.
TEST(VideoTrimmer, ConcurrentTrimsDoNotOverwriteEachOther) {
  TempDir dir;
  const std::string input = (dir / "tour.mp4").string();
  testing::write_file(input, "source clip");
  FakeFfmpeg tool;
  // Each fake run sleeps 300 ms, so both requests are in flight together and must still claim two
  // different names.
  tool.set_sleep_ms(300);
  tool.set_output("cut");
  testing::TestApp app(sorter::register_commands, tool.options());
  auto a = app.start("trim_video", {{"inputPath", input}, {"startTime", 0}, {"endTime", 1}});
  auto b = app.start("trim_video", {{"inputPath", input}, {"startTime", 1}, {"endTime", 2}});
  ASSERT_TRUE(app.wait(a, std::chrono::seconds(30)));
  ASSERT_TRUE(app.wait(b, std::chrono::seconds(30)));
  ASSERT_TRUE((*a.reply)->ok());
  ASSERT_TRUE((*b.reply)->ok());
  // A set, because which request finishes first, and so takes the first name, is not fixed.
  std::set<std::string> answers = {(*a.reply)->value().get<std::string>(), (*b.reply)->value().get<std::string>()};
  EXPECT_EQ(answers, (std::set<std::string>{(dir / "tour_trimmed.mp4").string(), (dir / "tour_trimmed_2.mp4").string()}));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"tour.mp4", "tour_trimmed.mp4", "tour_trimmed_2.mp4"}));
}

TEST(VideoTrimmer, RealStreamCopy) {
  TempDir dir;
  // A real clip and a real ffmpeg: the stream copy must keep the source untouched and leave
  // exactly one new file.
  ASSERT_TRUE(testing::make_clip(dir / "walk.mp4", 120));
  std::string before = testing::read_file(dir / "walk.mp4");
  testing::RealFfmpeg tool;
  testing::TestApp app(sorter::register_commands, tool.options());
  auto r = trim(app, (dir / "walk.mp4").string(), 1, 3);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (dir / "walk_trimmed.mp4").string());
  EXPECT_EQ(testing::read_file(dir / "walk.mp4"), before);
  // The output path is put in single quotes for the shell that popen runs.
  std::string probe = "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + r->get<std::string>() + "'";
  FILE* p = ::popen(probe.c_str(), "r");
  ASSERT_TRUE(p);
  char buf[64] = {};
  // Reads at most 63 bytes into the zeroed buffer; ffprobe should print only the codec name of the
  // one stream, "h264".
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  ::pclose(p);
  EXPECT_EQ(std::string(buf, n), "h264\n");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"walk.mp4", "walk_trimmed.mp4"}));
}

}  // namespace
}  // namespace kestrelbay
