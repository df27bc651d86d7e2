/*
 * Checks the EXIF reader against byte images from the fixture helpers and hand-built TIFFs. It
 * covers exposure and time of day in each layout, the IFD chain that find_exif exposes, zeros for
 * missing or damaged input, and the text-to-seconds parser. Path-based reads report their byte
 * cost, which must stay within one FileSource buffer even for large raws. The last test
 * cross-checks the fixtures both ways with exiftool and ffmpeg run as shell commands.
 */
#include "sorter/exif_reader.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/sorter_fixtures.hpp"
#include "support/test_app.hpp"

namespace kestrelbay {
namespace {
namespace exif = sorter::exif;
using testing::StillSpec;
using testing::TempDir;

// Runs a shell command and returns everything it wrote to its stdout; callers append 2>&1 so
// errors land in the text too. If popen fails the result is empty, which then fails the caller's
// comparison instead of crashing.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST(ExifReader, ReadsExposureAndTimeFromEveryLayout) {
  // 1/125 gives an exposure of 0.008 s; 07:08:09 gives 7*3600 + 8*60 + 9 = 25689 seconds.
  StillSpec spec{{{1, 125}}, "2024:05:06 07:08:09"};
  StillSpec big = spec;
  big.big_endian = true;
  StillSpec bare = spec;
  bare.with_ifd1 = false;
  // Three TIFF variants (little-endian, big-endian, without IFD1) and two JPEG wrappings, all
  // expected to give the same values.
  for (const std::string& bytes : {testing::tiff_bytes(spec), testing::tiff_bytes(big),
                                   testing::tiff_bytes(bare), testing::jpeg_bytes(spec), testing::jpeg_bytes(big)}) {
    exif::MemorySource src(bytes);
    auto v = exif::read_still_values(src);
    EXPECT_DOUBLE_EQ(v.exposure, 1.0 / 125);
    EXPECT_EQ(v.time_of_day, 7u * 3600 + 8 * 60 + 9);
  }
}

TEST(ExifReader, ExposesTheIfdChainForOtherReaders) {
  // With no date text the Exif directory exists but lacks DateTimeOriginal, which the last check
  // relies on.
  std::string bytes = testing::tiff_bytes(StillSpec{{{1, 60}}, std::nullopt});
  exif::MemorySource src(bytes);
  auto block = exif::find_exif(src);
  ASSERT_TRUE(block);
  // IFD0 then IFD1, the thumbnail directory holding the JPEG offset.
  ASSERT_EQ(block->chain().size(), 2u);
  const auto* orientation = block->chain()[0].find(exif::tag::kOrientation);
  ASSERT_TRUE(orientation);
  EXPECT_EQ(block->unsigned_ints(*orientation)->at(0), 1u);
  EXPECT_TRUE(block->chain()[1].find(exif::tag::kJpegOffset));
  ASSERT_TRUE(block->exif());
  EXPECT_FALSE(block->exif()->find(exif::tag::kDateTimeOriginal));
}

TEST(ExifReader, MissingOrDamagedGivesZeros) {
  std::string good = testing::tiff_bytes(StillSpec{{{1, 125}}, "2024:05:06 07:08:09"});
  std::string zero_den = testing::tiff_bytes(StillSpec{{{1, 0}}, std::nullopt});
  // A 24-byte ISO-BMFF file-type box; the explicit length keeps its embedded zero bytes.
  std::string cr3("\0\0\0\x18" "ftypcrx \0\0\0\x01" "crx isom", 24);
  std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"truncated header", good.substr(0, 6)},
      {"truncated in exif ifd", good.substr(0, good.size() - 30)},
      {"zero denominator", zero_den},
      {"iso-bmff", cr3},
      {"jpeg without app1", std::string("\xFF\xD8\xFF\xDA\x00\x02\xFF\xD9", 8)},
      {"random", std::string(300, '\x7F')},
  };
  for (const auto& [what, bytes] : cases) {
    exif::MemorySource src(bytes);
    auto v = exif::read_still_values(src);
    EXPECT_EQ(v.exposure, 0.0) << what;
    EXPECT_EQ(v.time_of_day, 0u) << what;
  }
  // An IFD chain that points back at itself ends instead of looping.
  std::string loop = testing::tiff_bytes(StillSpec{{{1, 125}}, std::nullopt, false, false});
  // 8-byte header, 2-byte entry count and five 12-byte entries put IFD0's next-directory offset at
  // byte 70; writing 8 into its low byte points it back at IFD0 itself.
  std::size_t next_at = 8 + 2 + 5 * 12;
  loop[next_at] = 8;
  exif::MemorySource src(loop);
  auto block = exif::find_exif(src);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->chain().size(), 1u);
  EXPECT_DOUBLE_EQ(exif::read_still_values(src).exposure, 1.0 / 125);
}

TEST(ExifReader, TimeOfDayFromText) {
  // As these expectations read it, the text splits at colons and blanks and the fourth to sixth
  // pieces are hours, minutes and seconds. A doubled blank yields an empty fourth piece, giving 0h
  // 7m 8s = 428. Fewer than six pieces gives 0, and an unparsable piece counts as 0.
  std::vector<std::pair<const char*, std::uint64_t>> cases = {
      {"2024:05:06 07:08:09", 25689},
      {"  2024:05:06 23:59:59\n", 86399},
      {"2024:05:06 00:00:00", 0},
      {"2024:05:06  07:08:09", 7 * 60 + 8},  // doubled blank shifts the pieces
      {"2024:05:06 +07:08:xx", 7 * 3600 + 8 * 60},
      {"2024:05:06 07:08", 0},
      {"", 0},
      {"a:b:c:1:2:3:4", 3600 + 120 + 3},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(exif::time_of_day_from_text(text), want) << text;
}

TEST(ExifReader, ReadsOnlyTheHeaderOfALargeRaw) {
  TempDir dir;
  auto path = dir / "BIG.NEF";
  // 60ull << 20 is a 60 MiB file, far larger than the buffer the read is allowed.
  testing::write_raw_still(path, StillSpec{{{1, 4}}, "2024:01:02 03:04:05", true}, 60ull << 20);
  std::uint64_t bytes = 0;
  auto v = exif::read_still_values(path, &bytes);
  EXPECT_DOUBLE_EQ(v.exposure, 0.25);
  EXPECT_GT(bytes, 0u);
  EXPECT_LE(bytes, exif::FileSource::kBufferSize);
}

// A thumbnail directory far into a raw is not what the values need: it costs no read.
TEST(ExifReader, LeavesTheRestOfTheChainUnread) {
  // Little-endian writers: u16 emits the low byte first, u32 the low half first.
  auto u16 = [](std::string& o, std::uint32_t v) { o += char(v & 0xFF), o += char(v >> 8); };
  auto u32 = [&](std::string& o, std::uint32_t v) { u16(o, v & 0xFFFF), u16(o, v >> 16); };
  // 10 MiB, well past one read buffer.
  constexpr std::uint32_t kFar = 10u << 20;
  std::string o("II*\0", 4);
  u32(o, 8);
  u16(o, 1);  // IFD0: the Exif pointer, then the next IFD far away
  // Tag 0x8769 (LONG) points at the Exif directory, which starts at 26 because IFD0 spans 8 + 2 +
  // 12 + 4 bytes.
  u16(o, 0x8769), u16(o, 4), u32(o, 1), u32(o, 26);
  u32(o, kFar);
  u16(o, 1);  // the Exif directory at 26: ExposureTime
  // The RATIONAL value sits at 44, right after this 18-byte directory, and holds 1/250.
  u16(o, 0x829A), u16(o, 5), u32(o, 1), u32(o, 44);
  u32(o, 0);
  u32(o, 1), u32(o, 250);
  std::string far;
  u16(far, 1);
  u16(far, 0x0201), u16(far, 4), u32(far, 1), u32(far, 0);
  u32(far, 0);
  // Zero padding pushes the far directory to 10 MiB; the byte bound below fails if the reader
  // follows IFD0's next pointer.
  o.resize(kFar, '\0');
  o += far;
  TempDir dir;
  testing::write_file(dir / "FAR.ARW", o);
  std::uint64_t bytes = 0;
  auto v = exif::read_still_values(dir / "FAR.ARW", &bytes);
  EXPECT_DOUBLE_EQ(v.exposure, 1.0 / 250);
  EXPECT_LE(bytes, exif::FileSource::kBufferSize);
}

// Our fixture writer and reader against an independent tool, both ways.
TEST(ExifReader, AgreesWithExiftool) {
  TempDir dir;
  auto ours = dir / "ours.dng";
  testing::write_raw_still(ours, StillSpec{{{1, 320}}, "2023:11:12 13:14:15"});
  // -s3 prints bare values one per line, in the order the tags were asked.
  std::string told = run("exiftool -s3 -ExposureTime -DateTimeOriginal '" + ours.string() + "' 2>&1");
  EXPECT_EQ(told, "1/320\n2023:11:12 13:14:15\n");

  auto theirs = dir / "theirs.jpg";
  // A 64x48 one-frame JPEG with no EXIF of its own, then tagged by exiftool; 21:22:23 is 76943
  // seconds.
  run("ffmpeg -v error -f lavfi -i color=c=blue:s=64x48 -frames:v 1 -y '" + theirs.string() + "' 2>&1");
  run("exiftool -q -overwrite_original -ExposureTime=1/8 '-DateTimeOriginal=2022:01:02 21:22:23' '" +
      theirs.string() + "' 2>&1");
  auto v = exif::read_still_values(theirs);
  EXPECT_DOUBLE_EQ(v.exposure, 0.125);
  EXPECT_EQ(v.time_of_day, 21u * 3600 + 22 * 60 + 23);
}

}  // namespace
}  // namespace kestrelbay
