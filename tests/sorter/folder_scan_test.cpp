/*
 * Tests the folder scan, both through the scan_directory command's JSON and through
 * scan_dir_inner's items. Stills close in time group into brackets whose primary follows the
 * exposures read from their EXIF, while clips and folders stand alone. Items come out in time
 * order with a fixed tie order, and non-media and dot-named entries are left out. Other tests
 * cover the refusal text for non-directories, the extension table in media_kind, and a cap on
 * header bytes read per kind of still.
 */
#include "sorter/folder_scan.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "sorter/commands.hpp"
#include "support/sorter_fixtures.hpp"
#include "support/test_app.hpp"

namespace kestrelbay {
namespace {
namespace fs = std::filesystem;
using testing::StillSpec;
using testing::TempDir;

using testing::kBase;

// Birth time in seconds without following symlinks. It is 0 when statx fails or the filesystem
// does not report a birth time, so the expected created value matches a scan on such a filesystem.
std::uint64_t birth_secs(const fs::path& p) {
  struct statx sx{};
  if (::statx(AT_FDCWD, p.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME))
    return 0;
  return static_cast<std::uint64_t>(sx.stx_btime.tv_sec);
}

TEST(FolderScan, ItemsInTimeOrderWithTheirShapes) {
  TempDir dir;
  fs::create_directory(dir / "Kitchen");
  fs::create_directory(dir / ".thumbs");
  // Dot-named entries, HEIC, TIF and text files are expected to be absent from the five items
  // below.
  testing::write_file(dir / ".DS_Store", "x");
  testing::write_raw_still(dir / "._IMG1.ARW", StillSpec{{{1, 8}}, {}});
  testing::write_file(dir / "CLIP.MP4", "video");
  testing::write_file(dir / "IMG.HEIC", "x");
  testing::write_file(dir / "IMG.TIF", "x");
  testing::write_file(dir / "notes.txt", "x");
  testing::write_raw_still(dir / "R1.ARW", StillSpec{{{1, 8}}, {}});
  testing::write_raw_still(dir / "R2.ARW", StillSpec{{{1, 60}}, {}});
  testing::write_jpeg_still(dir / "X_annotated.jpg", StillSpec{});
  // The symlink is listed as a folder of its own, separate from Kitchen.
  fs::create_directory_symlink(dir / "Kitchen", dir / "Kitchen link");
  testing::set_mtime_ms(dir / "Kitchen", kBase + 40000);
  testing::set_mtime_ms(dir / "CLIP.MP4", kBase + 10500);
  testing::set_mtime_ms(dir / "R1.ARW", kBase + 1000);
  testing::set_mtime_ms(dir / "R2.ARW", kBase + 2999);
  testing::set_mtime_ms(dir / "X_annotated.jpg", kBase + 30000);
  testing::set_mtime_ms(dir / "Kitchen link", kBase + 20000);

  testing::TestApp app(sorter::register_commands);
  auto reply = app.call("scan_directory", {{"folderPath", dir.path().string()}});
  ASSERT_TRUE(reply.ok()) << reply.error();
  ASSERT_EQ(reply->size(), 5u) << reply->dump(1);
  std::vector<std::string> names, types;
  for (const auto& item : *reply) {
    names.push_back(item["name"]);
    types.push_back(item["asset_type"]);
  }
  // Ordered by time: the bracket (1000–2999 ms), the clip at 10500, the link at 20000, the
  // annotated JPEG at 30000 and Kitchen at 40000.
  EXPECT_EQ(names, (std::vector<std::string>{"R1.ARW", "CLIP.MP4", "Kitchen link", "X_annotated.jpg", "Kitchen"}));
  EXPECT_EQ(types, (std::vector<std::string>{"Bracket", "Video", "Folder", "Bracket", "Folder"}));

  const Json& bracket = (*reply)[0];
  std::vector<std::string> keys;
  for (auto& [k, v] : bracket.items()) keys.push_back(k);
  // The comparison is positional, so the key order of the JSON object is part of what is checked.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "primary_path", "all_exposures", "room_label", "timestamp",
                                            "created", "asset_type", "name"}));
  // A version-4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(bracket["id"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // all_exposures follows listing order, R1 then R2, not exposure order.
  EXPECT_EQ(bracket["all_exposures"], Json::array({(dir / "R1.ARW").string(), (dir / "R2.ARW").string()}));
  EXPECT_EQ(bracket["primary_path"], (dir / "R1.ARW").string());  // 1/60 then 1/8: index 1
  EXPECT_EQ(bracket["room_label"], "Unsorted");
  // The bracket's time is its later member's mtime, milliseconds divided down to whole seconds.
  EXPECT_EQ(bracket["timestamp"], (kBase + 2999) / 1000);
  // created is the earlier of the two members' birth times.
  EXPECT_EQ(bracket["created"], std::min(birth_secs(dir / "R1.ARW"), birth_secs(dir / "R2.ARW")));

  const Json& clip = (*reply)[1];
  EXPECT_EQ(clip["primary_path"], (dir / "CLIP.MP4").string());
  EXPECT_EQ(clip["all_exposures"], Json::array({(dir / "CLIP.MP4").string()}));
  EXPECT_EQ(clip["timestamp"], (kBase + 10500) / 1000);
  // The link's own time, as the listing reports it.
  EXPECT_EQ((*reply)[2]["timestamp"], (kBase + 20000) / 1000);
}

TEST(FolderScan, EqualTimesKeepFoldersAndClipsThenAnnotatedThenBrackets) {
  TempDir dir;
  testing::write_raw_still(dir / "A.ARW", StillSpec{{{1, 8}}, {}});
  testing::write_jpeg_still(dir / "B_Annotated.JPG", StillSpec{});
  testing::write_file(dir / "C.mov", "v");
  fs::create_directory(dir / "D");
  testing::write_file(dir / "E.mkv", "v");
  // All five get the same mtime, so only the tie order separates them.
  for (const char* n : {"A.ARW", "B_Annotated.JPG", "C.mov", "D", "E.mkv"}) testing::set_mtime_ms(dir / n, kBase);
  auto items = sorter::scan_dir_inner(dir.path().string());
  ASSERT_TRUE(items.ok());
  ASSERT_EQ(items->size(), 5u);
  // The first three are C.mov, D and E.mkv in some order; the annotated JPEG must come before the
  // plain bracket.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NE((*items)[i].asset_type, sorter::AssetType::Bracket);
  EXPECT_EQ((*items)[3].name, "B_Annotated.JPG");
  EXPECT_EQ((*items)[4].name, "A.ARW");
}

TEST(FolderScan, RefusalsAndEmptyFolder) {
  TempDir dir;
  testing::write_file(dir / "file.jpg", "x");
  // A plain file, a missing path and an empty string all get the same refusal.
  for (const std::string& bad : {(dir / "file.jpg").string(), (dir / "missing").string(), std::string()}) {
    auto r = sorter::scan_dir_inner(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Path is not a valid directory");
  }
  fs::create_directory(dir / "empty");
  auto r = sorter::scan_dir_inner((dir / "empty").string());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
  // Stills without readable EXIF are still grouped, by their times.
  testing::write_file(dir / "e/broken.jpg", "\xFF\xD8 not really");
  // write_file makes the e directory; both stills have near-equal times, so they form one item.
  testing::write_file(dir / "e/empty.dng", "");
  auto e = sorter::scan_dir_inner((dir / "e").string());
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->size(), 1u);
}

// A little-endian TIFF whose Exif directory lies `exif_at` bytes in, past
// whatever a scan of smaller headers has learnt to read.
std::string tiff_with_exif_at(std::uint32_t exif_at, std::uint32_t den) {
  auto u16 = [](std::string& o, std::uint32_t v) { o += char(v & 0xFF), o += char(v >> 8); };
  auto u32 = [&](std::string& o, std::uint32_t v) { u16(o, v & 0xFFFF), u16(o, v >> 16); };
  std::string o("II*\0", 4);
  u32(o, 8);
  u16(o, 1);
  u16(o, 0x8769), u16(o, 4), u32(o, 1), u32(o, exif_at);
  u32(o, 0);
  o.resize(exif_at, '\0');
  // The values follow the Exif directory's 2 + 2*12 + 4 bytes. For exif_at 20000 that is 20030 for
  // the rational and 20038 for the 20-byte date, so the file is 20058 bytes.
  const std::uint32_t values = exif_at + 2 + 2 * 12 + 4;
  u16(o, 2);
  u16(o, 0x829A), u16(o, 5), u32(o, 1), u32(o, values);
  // ASCII date of 20 bytes, its trailing zero included.
  u16(o, 0x9003), u16(o, 2), u32(o, 20), u32(o, values + 8);
  u32(o, 0);
  u32(o, 1), u32(o, den);
  o += std::string("2024:05:06 10:00:00\0", 20);
  return o;
}

// The scan reads a still only as far as the stills of its kind before it
// needed; a still whose header reaches further is still read whole, in any
// listing order.
TEST(FolderScan, ReadsEachKindAsFarAsItsHeadersReach) {
  TempDir dir;
  for (int i = 0; i < 12; ++i) {
    auto p = dir / ("S" + std::to_string(10 + i) + ".ARW");
    testing::write_raw_still(p, StillSpec{{{1, 8}}, "2024:05:06 08:00:00"}, 1u << 20);
    testing::set_mtime_ms(p, kBase + i * 3600000);  // each its own bracket
  }
  // Two small headers and a bracket of three far ones: its primary is the
  // middle exposure only when all three exposures were read.
  for (const char* n : {"N1.NEF", "N2.NEF"}) {
    testing::write_raw_still(dir / n, StillSpec{{{1, 60}}, "2024:05:06 06:00:00"}, 1u << 20);
    // N1 and N2 share a time, two hours before kBase, and form one bracket with small headers.
    testing::set_mtime_ms(dir / n, kBase - 7200000);
  }
  const std::pair<const char*, std::uint32_t> far[] = {{"FA.NEF", 30}, {"FB.NEF", 125}, {"FC.NEF", 8}};
  for (auto [n, den] : far) {
    testing::write_file(dir / n, tiff_with_exif_at(20000, den));
    // FA, FB and FC share a time and need 20058 bytes each, more than the smaller headers before
    // them.
    testing::set_mtime_ms(dir / n, kBase - 3600000);
  }
  std::uint64_t bytes = 0;
  auto items = sorter::scan_dir_inner(dir.path().string(), &bytes);
  ASSERT_TRUE(items.ok());
  const sorter::AssetItem* bracket = nullptr;
  for (const auto& it : *items)
    if (it.name == "FA.NEF") bracket = &it;
  ASSERT_TRUE(bracket);
  EXPECT_EQ(bracket->all_exposures.size(), 3u);
  EXPECT_EQ(fs::path(bracket->primary_path).filename(), "FA.NEF");  // 1/125, [1/30], 1/8
  // The first ARW costs a full buffer, the other eleven a fraction of one each.
  const std::uint64_t nef_most = 2 * 8192 * 5, arw_most = 8192 + 11 * 1024;
  EXPECT_LE(bytes, nef_most + arw_most);
}

TEST(FolderScan, MediaKindByExtension) {
  using sorter::MediaKind;
  // Matching ignores case and uses the text after the last dot. heic, tif, a bare "jpg", an empty
  // extension and a trailing blank give None.
  std::vector<std::pair<const char*, MediaKind>> cases = {
      {"a.MP4", MediaKind::Video}, {"a.Mov", MediaKind::Video}, {"a.avi", MediaKind::Video},
      {"a.mkv", MediaKind::Video}, {"a.JPEG", MediaKind::Still}, {"a.jpg", MediaKind::Still},
      {"a.ARW", MediaKind::Still}, {"a.cr2", MediaKind::Still}, {"a.CR3", MediaKind::Still},
      {"a.nef", MediaKind::Still}, {"a.dng", MediaKind::Still}, {"a.heic", MediaKind::None},
      {"a.tif", MediaKind::None},  {"jpg", MediaKind::None},    {"a.jpg.txt", MediaKind::None},
      {"a.", MediaKind::None},     {"a.mp4 ", MediaKind::None},
  };
  for (auto [name, kind] : cases) EXPECT_EQ(sorter::media_kind(name), kind) << name;
}

}  // namespace
}  // namespace kestrelbay
