/*
 * Exercises the `get_image_preview` command end to end through a test app, along with the pure
 * helpers behind it: extension routing, box fitting, JPEG header limits, the embedded-JPEG scan
 * and the work gate that bounds concurrent tool runs. Each request carries a path and a highRes
 * flag, and a successful reply holds a JPEG data URI that the helpers here unwrap and decode. Fake
 * or real ffmpeg tools are injected through app options so that argument lists and call counts can
 * be checked. FifoRescue keeps a renderer that blocks opening a FIFO from hanging the suite.
 */
#include "sorter/preview_renderer.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/process_runner.hpp"
#include "sorter/commands.hpp"
#include "sorter/embedded_jpeg.hpp"
#include "sorter/ffmpeg_tool.hpp"
#include "sorter/picture.hpp"
#include "sorter/work_gate.hpp"
#include "support/preview_fixtures.hpp"
#include "support/test_app.hpp"

namespace kestrelbay {
namespace {
namespace fs = std::filesystem;
using testing::FakeFfmpeg;
using testing::RealFfmpeg;
using testing::TempDir;

// highRes picks the larger box: 300 becomes 1200 for stills, and 600 becomes 1920 for raws, as the
// cases below expect.
core::Reply preview(testing::TestApp& app, const fs::path& path, bool high_res = false) {
  return app.call("get_image_preview", {{"path", path.string()}, {"highRes", high_res}});
}

// The JPEG a reply carries; fails the test when the reply is not a preview.
std::string jpeg_of(const core::Reply& reply) {
  EXPECT_TRUE(reply.ok()) << reply.error();
  // Returns an empty string on failure, so callers still compare and report a mismatch instead of
  // reading a missing value.
  if (!reply.ok() || !reply->is_string()) return {};
  auto jpeg = testing::jpeg_of_data_uri(reply->get<std::string>());
  EXPECT_TRUE(jpeg) << "not a JPEG data URI";
  return jpeg.value_or("");
}

// When decoding fails the result is a default-constructed image, and the stills test skips its
// pixel probes when the width is 0.
testing::DecodedJpeg decoded(const core::Reply& reply) {
  auto d = testing::decode_jpeg_bytes(jpeg_of(reply));
  EXPECT_TRUE(d) << "the preview does not decode";
  return d.value_or(testing::DecodedJpeg{});
}

// The OS wording for a missing file. Stills and raws report it bare, and clips report it after the
// ffmpeg prefix.
const std::string kMissing = "No such file or directory (os error 2)";

// Case is ignored and only the last extension of the file name counts, so "x.jpg.mov" is a video.
// A directory named "s.mp4" does not make its child a video. ".mp4" alone and unknown extensions
// fall back to Still.
TEST(PreviewRenderer, RouteByLowerCaseExtension) {
  using sorter::PreviewKind;
  std::vector<std::pair<const char*, PreviewKind>> cases = {
      {"/s/IMG.JPG", PreviewKind::Still},  {"/s/IMG.Jpeg", PreviewKind::Still}, {"/s/noext", PreviewKind::Still},
      {"/s/a.tif", PreviewKind::Still},    {"/s/.mp4", PreviewKind::Still},     {"/s/A.ARW", PreviewKind::Raw},
      {"/s/a.cr2", PreviewKind::Raw},      {"/s/a.Cr3", PreviewKind::Raw},      {"/s/a.NEF", PreviewKind::Raw},
      {"/s/a.dng", PreviewKind::Raw},      {"/s/a.MP4", PreviewKind::Video},    {"/s/a.mov", PreviewKind::Video},
      {"/s/a.avi", PreviewKind::Video},    {"/s/a.mkv", PreviewKind::Video},    {"/s/a.webm", PreviewKind::Video},
      {"/s/x.jpg.mov", PreviewKind::Video}, {"/s.mp4/x", PreviewKind::Still},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(sorter::preview_kind(path), kind) << path;
}

// The longer side is scaled to the box and the other side is scaled in proportion and rounded,
// with a minimum of 1. For example, 1000x333 into 300 gives 99.9, so 100, and 5000x3 gives 0.18,
// so 1. Small images are enlarged, so 100x50 becomes 300x150.
TEST(PreviewRenderer, FitIntoASquareBox) {
  struct Case {
    int w, h, box;
    sorter::PixelSize want;
  };
  std::vector<Case> cases = {
      {6000, 4000, 300, {300, 200}}, {4000, 6000, 300, {200, 300}}, {6000, 4000, 1200, {1200, 800}},
      {100, 50, 300, {300, 150}},    {300, 300, 300, {300, 300}},   {1000, 333, 300, {300, 100}},
      {5000, 3, 300, {300, 1}},      {1, 5000, 600, {1, 600}},      {3000, 2000, 1920, {1920, 1280}},
  };
  for (const auto& c : cases) EXPECT_EQ(sorter::fit_box(c.w, c.h, c.box), c.want) << c.w << "x" << c.h;
}

// Real JPEGs of several shapes come back fitted, re-encoded, with their colours.
TEST(PreviewRenderer, OrdinaryStillsAreFittedToTheirBox) {
  TempDir dir;
  struct Case {
    const char* name;
    int w, h;
    bool high;
    int want_w, want_h;
  };
  std::vector<Case> cases = {
      {"wide.jpg", 3000, 2000, false, 300, 200}, {"tall.JPG", 1200, 1800, false, 200, 300},
      {"wide_hi.jpeg", 3000, 2000, true, 1200, 800}, {"small.Jpeg", 120, 60, false, 300, 150},
      {"odd.jpg", 2501, 997, false, 300, 120},
  };
  testing::TestApp app(sorter::register_commands);
  for (const auto& c : cases) {
    testing::write_file(dir / c.name, testing::make_jpeg(c.w, c.h));
    auto d = decoded(preview(app, dir / c.name, c.high));
    EXPECT_EQ(d.width, c.want_w) << c.name;
    EXPECT_EQ(d.height, c.want_h) << c.name;
    // Probing pixels of an image that failed to decode would read nothing useful, and its size
    // mismatch is already reported.
    if (d.width == 0) continue;
    // red rises to the right, green downwards
    EXPECT_LT(d.at(2, d.height / 2, 0), 40) << c.name;
    EXPECT_GT(d.at(d.width - 3, d.height / 2, 0), 215) << c.name;
    EXPECT_LT(d.at(d.width / 2, 1, 1), 40) << c.name;
    EXPECT_GT(d.at(d.width / 2, d.height - 2, 1), 215) << c.name;
  }
  // A flat colour keeps its value through the scaled decode, the filter and the encode.
  testing::write_file(dir / "flat.jpg", testing::make_flat_jpeg(1600, 1200, 200, 40, 90));
  // 1600x1200 fits to 300x225, and the probe at (150,100) lies well inside the flat area.
  auto d = decoded(preview(app, dir / "flat.jpg"));
  ASSERT_EQ(d.width, 300);
  // A tolerance of 4 per channel allows for the rounding of a decode, a resample and a re-encode.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(d.at(150, 100, c), (std::array<int, 3>{200, 40, 90}[c]), 4);
}

TEST(PreviewRenderer, OrdinaryStillErrors) {
  TempDir dir;
  testing::write_file(dir / "junk.jpg", std::string(5000, 'x'));
  std::string cut = testing::make_jpeg(800, 600);
  testing::write_file(dir / "header_only.jpg", cut.substr(0, 300));
  testing::write_file(dir / "IMG.TIF", testing::make_jpeg(64, 64));
  testing::write_file(dir / "noext", testing::make_jpeg(64, 64));
  fs::create_directory(dir / "folder.jpg");
  testing::TestApp app(sorter::register_commands);

  EXPECT_EQ(preview(app, dir / "missing.jpg").error(), kMissing);
  // The bytes are a valid JPEG, yet the .tif extension is refused by name, and a file with no
  // extension gets a different message.
  EXPECT_EQ(preview(app, dir / "IMG.TIF").error(), "The file extension `.tif` was not recognized as an image format");
  EXPECT_EQ(preview(app, dir / "noext").error(), "The image format could not be determined");
  // For corrupt data, a header with no scan data, and a directory, only the presence of some error
  // is checked, not its text.
  for (const char* bad : {"junk.jpg", "header_only.jpg", "folder.jpg"}) {
    auto r = preview(app, dir / bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_FALSE(r.error().empty()) << bad;
  }
}

// Opens the FIFO for writing once `patience` has passed, for as long as the
// test runs: a renderer that blocks in its open is let go (and then fails the
// expectations) instead of hanging the suite.
class FifoRescue {
 public:
  // The thread first waits the full patience and returns at once if the test finishes sooner.
  // After that it retries every 50 ms. Under POSIX, a non-blocking write open of a FIFO fails
  // while no reader is waiting and succeeds once a reader blocks in open. Closing the descriptor
  // straight away gives that reader end-of-file.
  FifoRescue(fs::path fifo, std::chrono::seconds patience)
      : thread_([this, fifo = std::move(fifo), patience] {
          std::unique_lock lock(mu_);
          if (cv_.wait_for(lock, patience, [this] { return done_; })) return;
          while (!cv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return done_; })) {
            int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
          }
        }) {}
  // done_ is set under the lock before notifying so the waiting thread cannot miss it. Joining
  // here, before the TempDir declared earlier is removed, keeps the thread from outliving the FIFO
  // path.
  ~FifoRescue() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  // Declared last so that mu_, cv_ and done_ are constructed before the thread's lambda can use
  // them.
  std::thread thread_;
};

TEST(PreviewRenderer, WhatIsNotARegularFileIsRefusedAtOnce) {
  TempDir dir;
  FakeFfmpeg tool;
  // The tool would succeed if it were run, so only the empty call list at the end proves that the
  // clip never reached it.
  tool.set_stdout("\xFF\xD8" "frame");
  testing::TestApp app(sorter::register_commands, tool.options());
  for (const char* name : {"pipe.jpg", "pipe.ARW", "pipe.mp4"}) ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0);
  // The symlinks are followed to a character device, which is refused like the FIFOs and the
  // directory.
  fs::create_symlink("/dev/zero", dir / "zero.jpg");
  fs::create_symlink("/dev/zero", dir / "zero.NEF");
  fs::create_directory(dir / "folder.ARW");
  // With a patience of 60 s, a run that refuses at once finishes long before either rescuer tries
  // an open.
  FifoRescue rescue[] = {{dir / "pipe.jpg", std::chrono::seconds(60)}, {dir / "pipe.ARW", std::chrono::seconds(60)}};
  for (const char* name : {"pipe.jpg", "pipe.ARW", "zero.jpg", "zero.NEF", "folder.ARW"}) {
    for (bool high_res : {false, true}) {
      const std::string p = (dir / name).string();
      EXPECT_EQ(preview(app, p, high_res).error(), p + ": not a regular file") << name << " " << high_res;
    }
  }
  const std::string clip = (dir / "pipe.mp4").string();
  // Video errors carry the ffmpeg prefix even when the refusal happens before any tool runs.
  EXPECT_EQ(preview(app, clip).error(), "FFmpeg failed: " + clip + ": not a regular file");
  EXPECT_TRUE(tool.calls().empty());
}

TEST(PreviewRenderer, HugeDeclaredSizeIsRefusedBeforeDecoding) {
  // A valid header that claims 60000 × 60000 pixels over a few bytes of data.
  std::string jpeg = testing::make_jpeg(16, 16);
  // In a SOF0 segment, two length bytes and a precision byte follow the marker. Offsets 5–6 hold
  // the big-endian height and offsets 7–8 hold the width.
  std::size_t sof = jpeg.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  jpeg[sof + 5] = char(0xEA);  // height 60000
  jpeg[sof + 6] = char(0x60);
  jpeg[sof + 7] = char(0xEA);  // width 60000
  jpeg[sof + 8] = char(0x60);
  // The refusal comes from the header alone, because the scan data is far too short for the
  // declared size.
  auto r = sorter::decode_jpeg(jpeg, 300);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Image too large: 60000x60000");
}

// Which embedded JPEG a thumbnail request takes.
TEST(PreviewRenderer, RawThumbnailTakesTheSmallestEmbeddedJpegUnscaled) {
  const std::string thumb = testing::make_jpeg(160, 120, 9 * 1024);
  const std::string big = testing::make_jpeg(1616, 1080, 1200 * 1024);
  const std::string other = testing::make_jpeg(320, 240, 20000);
  const std::string not_jpeg = "\x89PNG" + std::string(5000, 'p');
  using Dirs = std::vector<testing::RawDirectory>;
  struct Case {
    const char* what;
    Dirs dirs;
    std::string want;
  };
  std::vector<Case> cases = {
      {"thumbnail after preview", Dirs{{big, {}}, {thumb, {}}}, thumb},
      {"thumbnail first", Dirs{{thumb, {}}, {big, {}}}, thumb},
      {"preview in strips", Dirs{{{}, big}, {other, {}}}, other},
      {"both pairs: interchange wins", Dirs{{big, thumb}}, big},
      {"data that is not a JPEG", Dirs{{not_jpeg, {}}, {other, {}}}, other},
      {"equal sizes: directory order", Dirs{{{}, other}, {other + "", {}}}, other},
      {"short-typed pair", Dirs{{big, {}, false}, {thumb, {}, true}}, thumb},
      {"fifth directory is not looked at", Dirs{{big, {}}, {{}, {}}, {{}, {}}, {{}, {}}, {thumb, {}}}, big},
  };
  TempDir dir;
  testing::TestApp app(sorter::register_commands);
  for (const auto& c : cases) {
    fs::path p = dir / "IMG.NEF";
    testing::write_file(p, testing::raw_with_directories(c.dirs));
    EXPECT_EQ(jpeg_of(preview(app, p)), c.want) << c.what;
  }
}

// None of these DNGs may need the tool. The empty call list at the end checks that the libraw
// route never fell through to ffmpeg.
TEST(PreviewRenderer, RawDecodedByLibraw) {
  TempDir dir;
  FakeFfmpeg tool;  // must not be needed
  testing::TestApp app(sorter::register_commands, tool.options());
  const std::string embedded = testing::make_jpeg(160, 120, 9000);
  testing::write_file(dir / "colour.dng", testing::make_dng(1600, 1200, false));
  testing::write_file(dir / "mono.DNG", testing::make_dng(800, 400, true));
  testing::write_file(dir / "with_preview.dng", testing::make_dng(1600, 1200, false, embedded));

  // Half size 800 × 600 into 600 × 600: left half red, right half blue, a green band.
  auto c = decoded(preview(app, dir / "colour.dng"));
  ASSERT_EQ(c.width, 600);
  ASSERT_EQ(c.height, 450);
  // Returns the index of the strongest channel: 0 for red, 1 for green and 2 for blue. Ties keep
  // the lower index.
  auto dominant = [&](int x, int y) {
    int best = 0;
    for (int k = 1; k < 3; ++k)
      if (c.at(x, y, k) > c.at(x, y, best)) best = k;
    return best;
  };
  // (100,60) lies in the red left half, (500,60) in the blue right half, and the centre (300,225)
  // on the green band.
  EXPECT_EQ(dominant(100, 60), 0);
  EXPECT_EQ(dominant(500, 60), 2);
  EXPECT_EQ(dominant(300, 225), 1);

  // Monochrome comes out as grey RGB, darker on the left.
  auto m = decoded(preview(app, dir / "mono.DNG"));
  // 800x400 fits to 600x300 in the 600 box.
  ASSERT_EQ(m.width, 600);
  ASSERT_EQ(m.height, 300);
  for (int x : {20, 300, 580}) {
    EXPECT_NEAR(m.at(x, 150, 0), m.at(x, 150, 1), 3);
    EXPECT_NEAR(m.at(x, 150, 1), m.at(x, 150, 2), 3);
  }
  // The left edge must be at least 60 levels darker than the right edge.
  EXPECT_LT(m.at(20, 150, 0) + 60, m.at(580, 150, 0));

  // Thumbnails take the embedded JPEG; the large view never does and fits 1920.
  EXPECT_EQ(jpeg_of(preview(app, dir / "with_preview.dng")), embedded);
  auto hi = decoded(preview(app, dir / "with_preview.dng", true));
  // 1600x1200 fitted to 1920 gives 1920x1440, an enlargement, even though a smaller embedded JPEG
  // exists.
  EXPECT_EQ(hi.width, 1920);
  EXPECT_EQ(hi.height, 1440);
  EXPECT_TRUE(tool.calls().empty());
}

// Neither route works: ffmpeg is asked with its exact arguments, then the
// largest JPEG stream in the file is the answer.
TEST(PreviewRenderer, RawFallbacks) {
  TempDir dir;
  FakeFfmpeg tool;
  testing::TestApp app(sorter::register_commands, tool.options());
  const std::string stream = testing::make_jpeg(640, 480, 30000);
  // The only directory holds bytes that are not a JPEG, so the embedded route fails. The real
  // stream follows the zero padding.
  std::string raw = testing::raw_with_directories({{std::string("\0\0notjpeg", 9), {}}});
  testing::write_file(dir / "A.ARW", raw + std::string(100, '\0') + stream + std::string(50, '\0'));

  tool.set_exit(1);
  // The tool exits 1, so the answer comes from the byte scan. The 30000-byte stream clears the
  // 8192-byte minimum.
  EXPECT_EQ(jpeg_of(preview(app, dir / "A.ARW")), stream);
  tool.set_exit(0);  // success with empty output counts as failure too
  EXPECT_EQ(jpeg_of(preview(app, dir / "A.ARW", true)), stream);
  tool.set_stdout("\xFF\xD8rendered");
  // A tool that succeeds with output wins before the scan, and its bytes are returned unchanged.
  EXPECT_EQ(jpeg_of(preview(app, dir / "A.ARW")), "\xFF\xD8rendered");
  auto calls = tool.calls();
  // Each of the three requests asked the tool once, so the scan runs only after the tool has
  // failed.
  ASSERT_EQ(calls.size(), 3u);
  const std::string p = (dir / "A.ARW").string();
  auto args = [&](const char* scale) {
    return std::vector<std::string>{"-v", "error", "-hide_banner", "-y", "-i", p, "-vf", scale, "-frames:v", "1",
                                    "-f", "image2pipe", "-c:v", "mjpeg", "-q:v", "2", "pipe:1"};
  };
  // Raw renders use 600 for a thumbnail and 1920 for the large view, and unlike clip frames they
  // pass -q:v 2.
  EXPECT_EQ(calls[0], args("scale=600:-1"));
  EXPECT_EQ(calls[1], args("scale=1920:-1"));

  // A truncated raw whose directory points past the end, no stream: nothing works.
  std::string full = testing::raw_with_directories({{testing::make_jpeg(160, 120, 9000), {}}});
  testing::write_file(dir / "CUT.NEF", full.substr(0, full.size() - 4000));
  tool.set_exit(1);
  EXPECT_EQ(preview(app, dir / "CUT.NEF").error(), "Could not render RAW file");
  // An empty raw also fails every route, while a missing file keeps the OS error, so existence is
  // checked before any route is tried.
  testing::write_file(dir / "EMPTY.CR2", "");
  EXPECT_EQ(preview(app, dir / "EMPTY.CR2").error(), "Could not render RAW file");
  EXPECT_EQ(preview(app, dir / "GONE.CR2").error(), kMissing);
}

// The thumbnail box is preferred over the preview box whatever the `large` flag, and a
// preview-only file returns its preview unscaled.
TEST(PreviewRenderer, Cr3ThumbnailFromItsBoxes) {
  TempDir dir;
  const std::string thmb = testing::make_jpeg(160, 120, 6000);
  const std::string prvw = testing::make_jpeg(1620, 1080, 200000);
  testing::TestApp app(sorter::register_commands);
  for (bool large : {false, true}) {
    testing::write_file(dir / "IMG.CR3", testing::make_cr3({{{1, 8}}, "2024:01:02 03:04:05", thmb, prvw, large}));
    EXPECT_EQ(jpeg_of(preview(app, dir / "IMG.CR3")), thmb) << large;
  }
  testing::write_file(dir / "P.CR3", testing::make_cr3({{{1, 8}}, {}, {}, prvw}));
  EXPECT_EQ(jpeg_of(preview(app, dir / "P.CR3")), prvw);
}

TEST(PreviewRenderer, LargestEmbeddedJpeg) {
  // Builds a stream of exactly n bytes: a 4-byte start, n-6 filler bytes, and the 2-byte end
  // marker.
  auto stream = [](std::size_t n) {
    std::string s("\xFF\xD8\xFF\xE0", 4);
    s += std::string(n - 6, 'a');
    return s + "\xFF\xD9";
  };
  std::string a = stream(20000), b = stream(20000);
  // The two streams have equal length but differ at byte 10, so the equality check can tell which
  // one was taken.
  b[10] = 'b';
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::string> want;
  };
  // The stream starts 100 bytes before the limit and ends past it.
  std::string big_prefix(sorter::kJpegSearchLimit - 100, '\0');
  std::vector<Case> cases = {
      {"too short", "\xFF\xD8\xFF", std::nullopt},
      {"8191 bytes ignored", "xx" + stream(8191), std::nullopt},
      {"8192 bytes taken", "xx" + stream(8192) + "yy", stream(8192)},
      {"equal length: the first", a + b, a},
      {"longer later stream", stream(9000) + "zz" + stream(12000), stream(12000)},
      {"start without an end stops the search", stream(9000) + std::string("\xFF\xD8\xFF", 3) + "qq", stream(9000)},
      {"a start runs to the next end marker", std::string("\xFF\xD8\xFFqq", 5) + stream(9000),
       std::string("\xFF\xD8\xFFqq", 5) + stream(9000)},
      {"a stream past the limit is never seen", big_prefix + stream(9000), std::nullopt},
      {"a stream cut by the limit is never seen", std::string(sorter::kJpegSearchLimit - 5000, '\0') + stream(9000),
       std::nullopt},
  };
  // Both limit cases start inside the scanned prefix and end beyond it, so neither is found.
  for (const auto& c : cases) EXPECT_EQ(sorter::largest_embedded_jpeg(c.bytes), c.want) << c.what;
}

// A clip's frame: the exact arguments, and each error text.
TEST(PreviewRenderer, ClipFramesThroughTheTool) {
  TempDir dir;
  testing::write_file(dir / "tour.mp4", "not really a clip");
  testing::write_file(dir / "drone.webm", "x");
  const std::string p = (dir / "tour.mp4").string();
  FakeFfmpeg tool;
  testing::TestApp app(sorter::register_commands, tool.options());

  tool.set_stdout("\xFF\xD8" "frame");
  EXPECT_EQ(jpeg_of(preview(app, dir / "tour.mp4", true)), "\xFF\xD8" "frame");
  EXPECT_EQ(jpeg_of(preview(app, dir / "drone.webm")), "\xFF\xD8" "frame");
  auto calls = tool.calls();
  ASSERT_EQ(calls.size(), 2u);
  // The request at index 0 asked for highRes, yet clip frames still scale to 600. The select
  // filter keeps frames from index 45 onward, so the 46th frame is the first one written.
  EXPECT_EQ(calls[0], (std::vector<std::string>{"-v", "error", "-hide_banner", "-y", "-i", p, "-vf",
                                                "select='gte(n,45)',scale=600:-1", "-frames:v", "1", "-f",
                                                "image2pipe", "-c:v", "mjpeg", "pipe:1"}));

  tool.set_exit(1);
  tool.set_stderr("boom \xFF\n");
  // Stderr is read as UTF-8, and the invalid 0xFF byte becomes U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(preview(app, dir / "tour.mp4").error(), "FFmpeg failed: boom \xEF\xBF\xBD\n");

  FakeFfmpeg quiet;
  quiet.set_exit(0);
  testing::TestApp app2(sorter::register_commands, quiet.options());
  // Exit code 0 with empty stdout still fails, and the message is just the prefix because stderr
  // is empty.
  EXPECT_EQ(preview(app2, dir / "tour.mp4").error(), "FFmpeg failed: ");

  TempDir empty;
  core::AppOptions none;
  none.resource_dir = empty.path();
  // With a resource directory that holds nothing, launching fails. The text after the prefix
  // depends on the platform, so only the prefix is checked.
  testing::TestApp app3(sorter::register_commands, none);
  auto r = preview(app3, dir / "tour.mp4");
  EXPECT_EQ(r.error().rfind("Failed to run FFmpeg: ", 0), 0u) << r.error();
}

// Only an absolute path to an existing regular file reaches ffmpeg.
TEST(PreviewRenderer, HostileClipPathsNeverReachTheTool) {
  TempDir dir;
  fs::create_directory(dir / "folder.mp4");
  FakeFfmpeg tool;
  testing::TestApp app(sorter::register_commands, tool.options());
  // Relative names, option-like names, and URL- or protocol-like names are all refused as not
  // absolute before any lookup.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"tour.mp4", "FFmpeg failed: tour.mp4: not an absolute file path"},
      {"-version.mp4", "FFmpeg failed: -version.mp4: not an absolute file path"},
      {"file:/etc/passwd.mp4", "FFmpeg failed: file:/etc/passwd.mp4: not an absolute file path"},
      {"http://127.0.0.1:9/x.mp4", "FFmpeg failed: http://127.0.0.1:9/x.mp4: not an absolute file path"},
      {"concat:/a.mp4|/b.mp4", "FFmpeg failed: concat:/a.mp4|/b.mp4: not an absolute file path"},
      {(dir / "gone.mp4").string(), "FFmpeg failed: " + (dir / "gone.mp4").string() + ": " + kMissing},
      {(dir / "folder.mp4").string(), "FFmpeg failed: " + (dir / "folder.mp4").string() + ": not a regular file"},
  };
  for (const auto& [path, want] : cases)
    EXPECT_EQ(app.call("get_image_preview", {{"path", path}, {"highRes", false}}).error(), want) << path;
  EXPECT_TRUE(tool.calls().empty());
}

TEST(PreviewRenderer, RealClipFrames) {
  TempDir dir;
  // The argument is the frame count. 60 and 50 frames both reach index 45, while 30 frames do not.
  ASSERT_TRUE(testing::make_clip(dir / "long.mp4", 60));
  ASSERT_TRUE(testing::make_clip(dir / "short.MOV", 30));
  ASSERT_TRUE(testing::make_clip(dir / "clip.webm", 50, "libvpx-vp9"));
  RealFfmpeg tool;
  testing::TestApp app(sorter::register_commands, tool.options());
  for (const char* name : {"long.mp4", "clip.webm"}) {
    auto d = decoded(preview(app, dir / name));
    EXPECT_EQ(d.width, 600) << name;
    // 600x450 fits a 4:3 frame into the 600 box.
    EXPECT_EQ(d.height, 450) << name;
  }
  // Fewer than 46 frames: the tool writes nothing.
  auto r = preview(app, dir / "short.MOV");
  EXPECT_EQ(r.error().rfind("FFmpeg failed: ", 0), 0u) << r.error();
}

// Many previews at once: every one answers, and no more tool children run
// together than there are slots.
TEST(PreviewRenderer, BurstOfClipRequestsIsBounded) {
  struct Counting final : platform::ProcessRunner {
    std::atomic<int> now{0}, peak{0}, runs{0};
    // Replaces the global process runner for its lifetime. It is declared before the app, so it is
    // destroyed after the app and the reset to null happens last.
    Counting() { platform::set_process_runner(this); }
    ~Counting() override { platform::set_process_runner(nullptr); }
    Result<platform::ProcessOutput> run(const platform::ProcessRequest&) override {
      int n = ++now;
      // Raises peak to n unless another thread has already stored a higher value.
      // compare_exchange_weak reloads p whenever it fails.
      for (int p = peak; n > p && !peak.compare_exchange_weak(p, n);) {
      }
      // The 20 ms sleep keeps each run open long enough for concurrent requests to overlap.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      --now;
      ++runs;
      platform::ProcessOutput o;
      o.exit_code = 0;
      o.out = "\xFF\xD8x";
      return o;
    }
  } runner;
  TempDir dir;
  testing::write_file(dir / "c.mp4", "x");
  FakeFfmpeg tool;
  testing::TestApp app(sorter::register_commands, tool.options());
  std::vector<testing::TestApp::Pending> pending;
  for (int i = 0; i < 16; ++i)
    pending.push_back(app.start("get_image_preview", {{"path", (dir / "c.mp4").string()}, {"highRes", false}}));
  for (auto& p : pending) {
    ASSERT_TRUE(app.wait(p, std::chrono::seconds(30)));
    EXPECT_TRUE((*p.reply)->ok());
  }
  EXPECT_EQ(runner.runs, 16);
  EXPECT_LE(runner.peak, static_cast<int>(sorter::ffmpeg_preview_slots()));
  // A peak of at least 2 shows that the slots run in parallel and do not serialize every request.
  EXPECT_GE(runner.peak, 2);
}

TEST(PreviewRenderer, WorkGateAdmitsInArrivalOrder) {
  // With one place, held by `first` below, every thread must queue until that pass is released.
  sorter::WorkGate gate(1);
  std::mutex mu;
  std::vector<int> order;
  std::atomic<int> inside{0}, peak{0};
  // Held in a unique_ptr so the pass can be released at a chosen moment by reset.
  auto first = std::make_unique<sorter::WorkGate::Pass>(gate.enter());
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      auto pass = gate.enter();
      int n = ++inside;
      for (int p = peak; n > p && !peak.compare_exchange_weak(p, n);) {
      }
      {
        std::lock_guard lock(mu);
        order.push_back(i);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      --inside;
    });
    // The next one arrives only once this one waits at the gate: index order
    // however slowly the threads are scheduled.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits, for at most 60 s, until the gate counts this thread as waiting before the next thread
    // is created.
    while (gate.waiting() < static_cast<std::size_t>(i + 1) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (gate.waiting() != static_cast<std::size_t>(i + 1)) {
      ADD_FAILURE() << "thread " << i << " never reached the gate";
      // Stops creating threads, but the release and joins below still run for the threads already
      // started.
      break;
    }
  }
  first.reset();
  for (auto& t : threads) t.join();
  // Arrival order equals index order, so admission is first in, first out. A peak of 1 shows the
  // gate never admitted two threads at once.
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(peak, 1);
}

}  // namespace
}  // namespace kestrelbay
