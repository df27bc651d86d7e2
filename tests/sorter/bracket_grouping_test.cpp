/*
 * Tests how scanning a folder groups still images into Bracket items and picks each bracket's
 * primary exposure. The table test writes real JPEG or raw files with a chosen exposure time,
 * optional DateTimeOriginal and modification time, then runs scan_dir_inner. It compares the
 * resulting groups regardless of group order, and checks primaries where a case gives them. The
 * other two tests call group_brackets on ImageEntry values and get_primary_exposure on file paths
 * directly.
 */
#include "sorter/bracket_grouping.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "sorter/folder_scan.hpp"
#include "support/sorter_fixtures.hpp"
#include "support/test_app.hpp"

namespace kestrelbay {
namespace {
using testing::StillSpec;
using testing::TempDir;

using testing::kBase;

struct Still {
  std::string name;
  // The exposure time in seconds as a numerator/denominator pair. An empty value means the file
  // carries no exposure.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> exposure;
  std::optional<std::string> taken;  // DateTimeOriginal
  std::int64_t mtime_ms;             // offset from kBase
};

struct Case {
  const char* what;
  std::vector<Still> stills;
  std::vector<std::vector<std::string>> groups;  // names, any order of groups
  // Left empty when a case does not check primaries.
  std::vector<std::string> primaries = {};       // primary file name per group, same order
};

using Groups = std::vector<std::vector<std::string>>;

std::string leaf(const std::string& p) { return std::filesystem::path(p).filename().string(); }

TEST(BracketGrouping, TableOfCasesOnRealFiles) {
  // e(den) gives 1/den seconds, and secs(n) gives n whole seconds.
  auto e = [](std::uint32_t den) { return std::make_optional(std::make_pair(1u, den)); };
  auto secs = [](std::uint32_t n) { return std::make_optional(std::make_pair(n, 1u)); };
  // Some cases go by exif time rather than modification time. 23:59:59 and 00:00:01 are grouped
  // although their modification times are 2 hours apart, and a 00:00:00 time falls back to
  // modification times 100 s apart. Sorting is by bytes: B.jpg (at 10 s) sorts before a.jpg (at 0
  // s), so B.jpg stands alone while a.jpg and c.jpg, 1 s apart, group.
  std::vector<Case> cases = {
      {"five exposures a second apart form one bracket; the middle exposure leads",
       {{"A1.ARW", e(8), {}, 0}, {"A2.ARW", e(30), {}, 1000}, {"A3.ARW", e(125), {}, 2000},
        {"A4.ARW", e(500), {}, 3000}, {"A5.ARW", e(2000), {}, 4000}},
       {{"A1.ARW", "A2.ARW", "A3.ARW", "A4.ARW", "A5.ARW"}},
       {"A3.ARW"}},
      {"a repeated exposure setting starts the next bracket",
       {{"A1.ARW", e(8), {}, 0}, {"A2.ARW", e(30), {}, 1000}, {"A3.ARW", e(125), {}, 2000},
        {"A4.ARW", e(500), {}, 3000}, {"A5.ARW", e(2000), {}, 4000}, {"A6.ARW", e(8), {}, 5000}},
       {{"A1.ARW", "A2.ARW", "A3.ARW", "A4.ARW", "A5.ARW"}, {"A6.ARW"}}},
      {"no exif, 1.5 s apart: one bracket", {{"N1.JPG", {}, {}, 0}, {"N2.JPG", {}, {}, 1500}},
       {{"N1.JPG", "N2.JPG"}}},
      {"no exif, 2.5 s apart: two", {{"N1.JPG", {}, {}, 0}, {"N2.JPG", {}, {}, 2500}}, {{"N1.JPG"}, {"N2.JPG"}}},
      {"times of day across midnight are 2 s apart",
       {{"M1.CR2", e(60), "2024:03:01 23:59:59", 0}, {"M2.CR2", e(15), "2024:03:02 00:00:01", 7200000}},
       {{"M1.CR2", "M2.CR2"}}},
      {"modification times a day apart are not folded",
       {{"D1.JPG", {}, {}, 0}, {"D2.JPG", {}, {}, 86398000}}, {{"D1.JPG"}, {"D2.JPG"}}},
      {"modification times beyond a day apart split as well",
       {{"D1.JPG", {}, {}, 0}, {"D2.JPG", {}, {}, 100000000}}, {{"D1.JPG"}, {"D2.JPG"}}},
      {"a still at 00:00:00 falls back to modification times",
       {{"Z1.DNG", e(60), "2024:03:01 00:00:00", 0}, {"Z2.DNG", e(250), "2024:03:01 00:00:02", 100000}},
       {{"Z1.DNG"}, {"Z2.DNG"}}},
      {"times of day win over modification times",
       {{"T1.NEF", e(60), "2024:03:01 10:00:00", 0}, {"T2.NEF", e(250), "2024:03:01 10:00:01", 1000000}},
       {{"T1.NEF", "T2.NEF"}}},
      {"raw and jpeg of one frame are two brackets",
       {{"IMG_1.ARW", e(60), {}, 0}, {"IMG_1.JPG", e(60), {}, 0}}, {{"IMG_1.ARW"}, {"IMG_1.JPG"}}},
      {"two 30 s exposures stay together", {{"L1.ARW", secs(30), {}, 0}, {"L2.ARW", secs(30), {}, 31000}},
       {{"L1.ARW", "L2.ARW"}}},
      {"the allowed gap grows with the exposures",
       {{"G1.ARW", secs(2), {}, 0}, {"G2.ARW", secs(4), {}, 9400}, {"G3.ARW", e(4), {}, 18000}},
       {{"G1.ARW", "G2.ARW"}, {"G3.ARW"}}},
      {"annotated stills stand alone; 'annotated.jpg' does not",
       {{"B1.JPG", e(8), {}, 0}, {"B2_Annotated.JPG", e(30), {}, 500}, {"B3.JPG", e(125), {}, 1000},
        {"annotated.jpg", e(500), {}, 1500}},
       {{"B1.JPG", "B3.JPG", "annotated.jpg"}, {"B2_Annotated.JPG"}}},
      {"names sort by bytes: upper case first",
       {{"a.jpg", {}, {}, 0}, {"B.jpg", {}, {}, 10000}, {"c.jpg", {}, {}, 1000}},
       {{"B.jpg"}, {"a.jpg", "c.jpg"}}},
      {"two exposures: the primary is the longer",
       {{"P1.ARW", e(1000), {}, 0}, {"P2.ARW", e(10), {}, 500}}, {{"P1.ARW", "P2.ARW"}}, {"P2.ARW"}},
  };

  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& s : c.stills) {
      StillSpec spec{s.exposure, s.taken, s.name.find("NEF") != std::string::npos};
      auto p = dir / s.name;
      // The file type is chosen by the name: .J or .j anywhere in it means JPEG, and anything else
      // gets a raw file.
      if (s.name.find(".J") != std::string::npos || s.name.find(".j") != std::string::npos)
        testing::write_jpeg_still(p, spec);
      else
        testing::write_raw_still(p, spec, 1 << 20);
      // The modification time is set after the file is written so that writing does not overwrite
      // it.
      testing::set_mtime_ms(p, kBase + s.mtime_ms);
    }
    auto items = sorter::scan_dir_inner(dir.path().string());
    ASSERT_TRUE(items.ok()) << c.what << ": " << items.error();
    Groups got;
    std::vector<std::pair<std::string, std::string>> primaries;  // first name -> primary
    for (const auto& item : *items) {
      EXPECT_EQ(item.asset_type, sorter::AssetType::Bracket) << c.what;
      std::vector<std::string> names;
      for (const auto& x : item.all_exposures) names.push_back(leaf(x));
      // An item is named after its first exposure.
      EXPECT_EQ(item.name, names.front()) << c.what;
      primaries.emplace_back(names.front(), leaf(item.primary_path));
      got.push_back(names);
    }
    Groups want = c.groups;
    // Sorting both lists ignores the order of groups. Within a group, names must match in the
    // order the item lists them.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.what;
    for (std::size_t i = 0; i < c.primaries.size(); ++i) {
      // Each expected primary is found by its group's first file name, since groups may come back
      // in any order.
      auto it = std::find_if(primaries.begin(), primaries.end(),
                             [&](auto& p) { return p.first == c.groups[i].front(); });
      ASSERT_NE(it, primaries.end()) << c.what;
      EXPECT_EQ(it->second, c.primaries[i]) << c.what;
    }
  }
}

TEST(BracketGrouping, BracketTimesComeFromItsFiles) {
  // timestamp: the last exposure in name order; created: the earliest of all.
  std::vector<sorter::ImageEntry> stills = {
      {"/s/A1", 5000, 9000, "A1", 0.01, 0},
      {"/s/A2", 6500, 4000, "A2", 0.1, 0},
      {"/s/A3", 6000, 7000, "A3", 1.0, 0},
  };
  auto items = sorter::group_brackets(stills);
  ASSERT_EQ(items.size(), 1u);
  // Times are in milliseconds and come out in seconds. timestamp is 6, from A3 (6000), the last
  // name, not from A2's larger 6500. created is 4, from the smallest third field, 4000.
  EXPECT_EQ(items[0].timestamp, 6u);
  EXPECT_EQ(items[0].created, 4u);
  // Ordered by exposure, 0.01, 0.1, 1.0, so A2 is the middle one.
  EXPECT_EQ(items[0].primary_path, "/s/A2");
  // Grouped stills start out labelled Unsorted.
  EXPECT_EQ(items[0].room_label, "Unsorted");
}

TEST(BracketGrouping, PrimaryExposureReadFromFiles) {
  TempDir dir;
  std::vector<std::string> paths;
  for (auto [name, den] : {std::pair{"X1.ARW", 100u}, {"X2.ARW", 10u}, {"X3.ARW", 1000u}, {"X4.ARW", 10u}}) {
    testing::write_raw_still(dir / name, StillSpec{{{1, den}}, std::nullopt});
    paths.push_back((dir / name).string());
  }
  // Sorted: X3 (1/1000), X1 (1/100), X2, X4 (1/10, given order kept); index 2 is X2.
  EXPECT_EQ(leaf(sorter::get_primary_exposure(paths)), "X2.ARW");
  // A single path is its own primary.
  EXPECT_EQ(leaf(sorter::get_primary_exposure({paths[0]})), "X1.ARW");
}

}  // namespace
}  // namespace kestrelbay
