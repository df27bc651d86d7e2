/*
 * Checks how CR3 files are read. Exposure and time of day come from the CMT boxes of a CR3 that
 * make_cr3 builds in memory. A damaged container gives zero values instead of an error. Preview
 * boxes are located by offset and length. A directory scan groups CR3 brackets by these values,
 * and exiftool is used to confirm that the fixture reads as a CR3.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "sorter/commands.hpp"
#include "sorter/cr3_boxes.hpp"
#include "sorter/exif_reader.hpp"
#include "support/preview_fixtures.hpp"
#include "support/sorter_fixtures.hpp"
#include "support/test_app.hpp"

namespace kestrelbay {
namespace {
namespace exif = sorter::exif;
using testing::Cr3Spec;
using testing::TempDir;

using testing::kBase;

TEST(Cr3, ExifValuesFromTheCmtBoxes) {
  for (bool large : {false, true}) {
    // Each case runs twice, with the spec's last flag off and then on, so both forms of the
    // container are read.
    std::string bytes = testing::make_cr3({{{1, 250}}, "2024:05:06 07:08:09", testing::make_jpeg(160, 120), {}, large});
    exif::MemorySource src(bytes);
    auto v = exif::read_still_values(src);
    EXPECT_DOUBLE_EQ(v.exposure, 1.0 / 250) << large;
    // 07:08:09 is 7*3600 + 8*60 + 9 = 25689 seconds after midnight.
    EXPECT_EQ(v.time_of_day, 7u * 3600 + 8 * 60 + 9) << large;
    // The main directory is CMT1's.
    auto block = exif::find_exif(src);
    ASSERT_TRUE(block);
    ASSERT_FALSE(block->chain().empty());
    // 0x010F is the standard TIFF Make tag.
    const auto* make = block->chain()[0].find(0x010F);
    ASSERT_TRUE(make);
    EXPECT_EQ(block->ascii(*make)->at(0), "Canon");
  }
}

TEST(Cr3, DamagedContainersGiveZeros) {
  std::string good = testing::make_cr3({{{1, 250}}, "2024:05:06 07:08:09", {}, {}});
  // A box starts with a 4-byte size and then its 4-byte type, so the box begins 4 bytes before the
  // first match of its type.
  auto at = [&](const std::string& type) { return good.find(type) - 4; };
  std::string wrong_brand = good;
  // Bytes 8 to 11 are the ftyp box's major brand.
  wrong_brand.replace(8, 4, "isom");
  std::string huge_moov = good;
  // This declared size is far beyond the file's end.
  huge_moov.replace(at("moov"), 4, std::string("\x7F\xFF\xFF\xFF", 4));
  std::string tiny_box = good;
  // A size of 3 is smaller than the 8-byte box header itself.
  tiny_box.replace(at("CMT1"), 4, std::string("\0\0\0\x03", 4));
  std::string cmt2_bad = good;
  // CMT2's payload starts 8 bytes in, and "XX" replaces the TIFF byte-order mark.
  cmt2_bad.replace(at("CMT2") + 8, 4, "XX*\0");
  std::vector<std::pair<const char*, std::string>> cases = {
      {"ftyp only", good.substr(0, 24)},
      {"cut inside moov", good.substr(0, at("CMT1") + 20)},
      {"other brand", wrong_brand},
      {"moov larger than the file", huge_moov},
      {"box smaller than its header", tiny_box},
      {"CMT2 not a TIFF", cmt2_bad},
  };
  for (const auto& [what, bytes] : cases) {
    exif::MemorySource src(bytes);
    auto v = exif::read_still_values(src);
    // Every kind of damage yields zeros rather than a failure.
    EXPECT_EQ(v.exposure, 0.0) << what;
    EXPECT_EQ(v.time_of_day, 0u) << what;
  }
}

TEST(Cr3, PreviewBoxesAreFound) {
  std::string thumb = testing::make_jpeg(160, 120), preview = testing::make_jpeg(1620, 1080);
  std::string bytes = testing::make_cr3({{{1, 8}}, {}, thumb, preview});
  exif::MemorySource src(bytes);
  auto layout = exif::find_cr3_layout(src);
  ASSERT_TRUE(layout);
  ASSERT_EQ(layout->previews.size(), 2u);
  // The previews are listed in file order, so the thumbnail comes before the larger preview.
  EXPECT_EQ(bytes.substr(layout->previews[0].offset, layout->previews[0].length), thumb);
  EXPECT_EQ(bytes.substr(layout->previews[1].offset, layout->previews[1].length), preview);
  ASSERT_TRUE(layout->cmt1 && layout->cmt2);
}

// Brackets of CR3 files group by their exposure times and times of day, as
// other raws do; the modification times alone would split them.
TEST(Cr3, BracketsGroupByTheirExifValues) {
  TempDir dir;
  const std::vector<std::pair<std::uint32_t, const char*>> shots = {
      {8, "2024:05:06 10:00:00"}, {30, "2024:05:06 10:00:01"}, {125, "2024:05:06 10:00:02"},
      {8, "2024:05:06 10:00:20"}, {30, "2024:05:06 10:00:21"}, {125, "2024:05:06 10:00:22"},
  };
  for (std::size_t i = 0; i < shots.size(); ++i) {
    auto p = dir / ("IMG_" + std::to_string(i + 1) + ".CR3");
    testing::write_file(p, testing::make_cr3({{{1, shots[i].first}}, shots[i].second, {}, {}}));
    // The mtimes are a minute apart, which is far wider than the gaps between shots inside a
    // bracket.
    testing::set_mtime_ms(p, kBase + std::int64_t(i) * 60000);
  }
  testing::TestApp app(sorter::register_commands);
  auto reply = app.call("scan_directory", {{"folderPath", dir.path().string()}});
  ASSERT_TRUE(reply.ok()) << reply.error();
  ASSERT_EQ(reply->size(), 2u) << reply->dump(1);
  for (std::size_t b = 0; b < 2; ++b) {
    const Json& item = (*reply)[b];
    EXPECT_EQ(item["all_exposures"].size(), 3u);
    // the middle exposure of 1/125, 1/30, 1/8 sorted ascending
    EXPECT_EQ(item["primary_path"], (dir / ("IMG_" + std::to_string(b * 3 + 2) + ".CR3")).string());
  }
}

// The fixture's shape is what an independent reader takes for a CR3.
TEST(Cr3, FixtureAgreesWithExiftool) {
  TempDir dir;
  auto p = dir / "IMG.CR3";
  testing::write_file(p, testing::make_cr3({{{1, 320}}, "2023:11:12 13:14:15", {}, {}}));
  // -s3 prints bare values one per line, and 2>&1 puts any exiftool error into out so it shows
  // when the comparison fails.
  std::string cmd = "exiftool -s3 -ExposureTime -DateTimeOriginal '" + p.string() + "' 2>&1";
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  ASSERT_TRUE(f);
  char buf[256];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  ::pclose(f);
  EXPECT_EQ(out, "1/320\n2023:11:12 13:14:15\n");
}

}  // namespace
}  // namespace kestrelbay
