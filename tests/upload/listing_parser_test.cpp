// Listing lines as servers send them, and the mount table behind the drive list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "upload/listing_parser.hpp"
#include "upload/local_drives.hpp"
#include "upload/remote_ops.hpp"

namespace kestrelbay::upload {
namespace {

constexpr std::uint64_t kJune2024 = 1717200000;     // 2024-06-01 00:00 UTC
constexpr std::uint64_t kNewYear2025 = 1735691400;  // 2025-01-01 00:30 UTC

struct LineCase {
  const char* line;
  std::uint64_t now;
  const char* name;
  bool is_dir;
  std::uint64_t size;
  std::uint64_t modified;
  bool is_link;
};

// An entry came of the line, with the fields of its row.
template <class Row>
void expect_entry(const std::optional<RemoteEntry>& e, const Row& want) {
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, want.name);
  EXPECT_EQ(e->is_dir, want.is_dir);
  EXPECT_EQ(e->size, want.size);
  EXPECT_EQ(e->modified_ms, want.modified);
  EXPECT_EQ(e->is_link, want.is_link);
}

TEST(ListLine, ReadsEachLayoutByFieldPosition) {
  const LineCase cases[] = {
      {"drwxr-xr-x 2 owner group 4096 Mar 15 14:30 Shoot Photos", kJune2024, "Shoot Photos", true, 4096,
       1710513000000, false},
      {"-rw-r--r-- 1 owner group 1048576 Dec 1 2021 a.jpg", kJune2024, "a.jpg", false, 1048576,
       1638316800000, false},
      {"lrwxrwxrwx 1 owner group 7 Jan 1 2020 link -> target", kJune2024, "link", false, 7, 1577836800000,
       true},
      // Only a link's arrow is cut; a file may carry one in its name.
      {"-rw-r--r-- 1 owner group 5 Jan 1 2020 a -> b", kJune2024, "a -> b", false, 5, 1577836800000, false},
      // A time inside the name stays part of it.
      {"-rw-r--r-- 1 owner group 10 Mar 15 14:30 backup 12:30 final", kJune2024, "backup 12:30 final", false,
       10, 1710513000000, false},
      // Without the group column, and a leap day.
      {"-rw-r--r-- 1 owner 2048 Feb 29 2024 leap day.jpg", kJune2024, "leap day.jpg", false, 2048,
       1709164800000, false},
      // Numeric owner and group, a name that starts with a year.
      {"-rw-r--r-- 1 1000 1000 77 Mar 3 2022 2022 report.pdf", kJune2024, "2022 report.pdf", false, 77,
       1646265600000, false},
      // Padding between fields, runs of blanks inside the name.
      {"-rw-r--r--    1 owner    group        5 Jul  4  2023 two  spaces.jpg", kJune2024, "two  spaces.jpg",
       false, 5, 1688428800000, false},
      {"-rw-r--r--+ 1 owner group 5 Jan 1 2020 acl.txt", kJune2024, "acl.txt", false, 5, 1577836800000, false},
      {"-rw-r--r-- 1 owner group 5 2021-03-15 14:30 iso name", kJune2024, "iso name", false, 5, 1615818600000,
       false},
      // Around New Year: a time more than a day ahead belongs to last year.
      {"-rw-r--r-- 1 o g 1 Dec 31 23:50 eve.jpg", kNewYear2025, "eve.jpg", false, 1, 1735689000000, false},
      {"-rw-r--r-- 1 o g 1 Jan 1 00:10 day.jpg", kNewYear2025, "day.jpg", false, 1, 1735690200000, false},
      {"-rw-r--r-- 1 o g 1 Jan 2 00:10 skew.jpg", kNewYear2025, "skew.jpg", false, 1, 1735776600000, false},
      {"-rw-r--r-- 1 o g 1 Jan 3 10:00 old.jpg", kNewYear2025, "old.jpg", false, 1, 1704276000000, false},
      // DOS: dates, AM/PM, four-digit and year-first dates, long names.
      {"03-15-24 02:30PM 52428800 clip.mp4", kJune2024, "clip.mp4", false, 52428800, 1710513000000, false},
      {"03-15-24 09:05AM <DIR> Aerials", kJune2024, "Aerials", true, 0, 1710493500000, false},
      {"03-15-24 12:10AM 1 midnight.txt", kJune2024, "midnight.txt", false, 1, 1710461400000, false},
      {"03-15-24 12:10PM 1 noon.txt", kJune2024, "noon.txt", false, 1, 1710504600000, false},
      {"12-31-2023  11:59PM  1234 A Very Long File Name With Spaces.jpeg", kJune2024,
       "A Very Long File Name With Spaces.jpeg", false, 1234, 1704067140000, false},
      {"2024-03-15 09:05 100 iso.txt", kJune2024, "iso.txt", false, 100, 1710493500000, false},
      // A date that is no date keeps the entry, without a time.
      {"13-45-24 09:05AM 3 odd.txt", kJune2024, "odd.txt", false, 3, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    expect_entry(parse_list_line(c.line, c.now), c);
  }
  // No entry: summary lines, the folder itself, empty names, unknown layouts.
  for (const char* line : {"total 48",
                           "drwxr-xr-x 2 o g 4096 Mar 15 14:30 .",
                           "drwxr-xr-x 2 o g 4096 Mar 15 14:30 ..",
                           "-rw-r--r-- 1 o g 5 Jan 1 2020 ",
                           "-rw-r--r-- 1 o g 5 Foo 1 2020 x",
                           "hello world this is not a listing line at all",
                           "1 2 3 4 5 6 7 8 9 10"})
    EXPECT_FALSE(parse_list_line(line, kJune2024)) << line;
}

TEST(ListLine, TreeWalksGetNameAndFolderFlag) {
  auto e = parse_ftp_entry("drwxr-xr-x 2 o g 4096 Mar 15 14:30 Kitchen Views", kJune2024);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "Kitchen Views");
  EXPECT_TRUE(e->is_dir);
  EXPECT_FALSE(parse_ftp_entry("total 0", kJune2024));
}

TEST(MlsdLine, ReadsFactsAndKeepsTheNameWhole) {
  struct Case {
    const char* line;
    const char* name;
    bool is_dir;
    std::uint64_t size;
    std::uint64_t modified;
    bool is_link;
  } cases[] = {
      {"type=file;size=1024;modify=20240315143000; photo 1.jpg", "photo 1.jpg", false, 1024, 1710513000000,
       false},
      {"type=dir;modify=20240101000000.123; Folder", "Folder", true, 0, 1704067200000, false},
      {"Type=File;Size=7;Modify=20240315143000; Upper", "Upper", false, 7, 1710513000000, false},
      {"type=OS.unix=slink:/target;size=5; ln", "ln", false, 5, 0, true},
      {"type=file;size=5;  lead", " lead", false, 5, 0, false},
      {"type=file;size=x;modify=2024; bad facts", "bad facts", false, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    expect_entry(parse_mlsd_line(c.line), c);
  }
  // The folder itself, its parent, no type, no name.
  for (const char* line : {"type=cdir; /x", "type=pdir; ..", "size=5; untyped", "type=file;size=5;", "type=file; "})
    EXPECT_FALSE(parse_mlsd_line(line)) << line;
}

TEST(ListLine, ALongFolderKeepsEveryEntryInOrder) {
  std::string text;
  for (int i = 0; i < 2000; ++i)
    text += "-rw-r--r-- 1 owner group " + std::to_string(i) + " Jan 1 2020 file " + std::to_string(i) + ".jpg\r\n";
  auto lines = split_listing_lines(text);
  ASSERT_EQ(lines.size(), 2000u);
  for (int i = 0; i < 2000; ++i) {
    auto e = parse_list_line(lines[static_cast<std::size_t>(i)], kJune2024);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name, "file " + std::to_string(i) + ".jpg");
    EXPECT_EQ(e->size, static_cast<std::uint64_t>(i));
  }
}

TEST(Names, OnlySingleComponentsPass) {
  // Only "/" and NUL separate: a backslash is a character of the name.
  for (const char* ok : {"a.jpg", "name with blanks", "..hidden", "a..b", "ünï", "back\\slash.jpg", "\\", ".\\.."})
    EXPECT_TRUE(is_single_component(ok)) << ok;
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../x", "a/b", "/abs", std::string("a\0b", 3)})
    EXPECT_FALSE(is_single_component(bad)) << bad;
  struct {
    const char* path;
    const char* name;
  } items[] = {{"/shoots/a.jpg", "a.jpg"},
               {"a.jpg", "a.jpg"},
               {"/shoots/job1/", "job1"},
               {"/shoots/back\\slash.jpg", "back\\slash.jpg"},
               {"C:\\x\\y.jpg", "C:\\x\\y.jpg"},
               {"/a/b\\", "b\\"}};
  for (const auto& i : items) EXPECT_EQ(remote_item_name(i.path).value_or("-"), i.name) << i.path;
  for (const std::string& none : std::vector<std::string>{"/", "", "//", "/a/..", ".", "/a/.", std::string("/a\0b", 4)})
    EXPECT_FALSE(remote_item_name(none)) << none;
}

TEST(LocalDrives, RootThenMountedVolumesInPathOrder) {
  const std::string mountinfo =
      "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
      "30 22 0:5 / /proc rw - proc proc rw\n"
      "41 22 8:17 / /run/media/ann/CARD\\04001 rw - vfat /dev/sdb1 rw\n"
      "42 22 8:33 / /media/usb rw - vfat /dev/sdc1 rw\n"
      "43 22 8:49 / /mnt/backup rw - ext4 /dev/sdd1 rw\n"
      "44 22 0:40 / /media rw - tmpfs tmpfs rw\n"
      "45 22 0:41 / /mntx rw - tmpfs tmpfs rw\n"
      "46 22 8:33 / /media/usb rw - vfat /dev/sdc1 rw\n";
  auto drives = drives_from_mountinfo(mountinfo);
  ASSERT_EQ(drives.size(), 4u);
  EXPECT_EQ(drives[0].path, "/");
  EXPECT_EQ(drives[0].name, "Local Disk (/)");
  EXPECT_EQ(drives[1].path, "/media/usb");
  EXPECT_EQ(drives[2].path, "/mnt/backup");
  EXPECT_EQ(drives[3].path, "/run/media/ann/CARD 01");
  EXPECT_EQ(drives[3].name, "Local Disk (/run/media/ann/CARD 01)");
  EXPECT_EQ(drives_from_mountinfo("").size(), 1u);  // the root is always there
}

}  // namespace
}  // namespace kestrelbay::upload
