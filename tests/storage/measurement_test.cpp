/*
 * Checks the measuring helpers under the storage commands: tree size and count, newest change
 * time, volume space and identity, and creation time. Each test builds a small tree in a temporary
 * folder with the storage fixtures, and compares results worked out by hand from the bytes
 * written.
 */
#include "storage/measurement.hpp"

#include <gtest/gtest.h>

#include "platform/volumes.hpp"
#include "storage/storage_fixtures.hpp"
#include "support/test_app.hpp"

namespace kestrelbay::storage {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Three entries count: a.jpg, b.CR3 and the link itself. The link's size is the length of its
// target text, so 5 + 1000 + link_size bytes. The 100000-byte file behind the link is never
// reached. Manifest files and their .tmp forms are skipped at every depth, and empty folders add
// nothing.
TEST(MeasureTree, CountsFilesAndLinksNeverFollowsAndSkipsManifestAtAnyDepth) {
  TempDir tmp;
  const fs::path t = tmp / "trash";
  write_file(t / "a.jpg", "12345");
  write_file(t / "shoot/room/b.CR3", std::string(1000, 'x'));
  write_file(t / ".kestrelbay-trash.json", "{\"entries\":{}}");
  write_file(t / ".kestrelbay-trash.json.tmp", "partial");
  write_file(t / "shoot/.kestrelbay-trash.json", "deeper copy");
  write_file(t / "shoot/room/.kestrelbay-trash.json.tmp", "deeper copy");
  fs::create_directories(t / "empty/nested");
  write_file(tmp / "big/huge.bin", std::string(100000, 'y'));
  fs::create_directory_symlink(tmp / "big", t / "link-to-big");
  const auto link_size = fs::read_symlink(t / "link-to-big").native().size();

  auto m = measure_tree(t);
  EXPECT_EQ(m.count, 3u);
  EXPECT_EQ(m.bytes, 5u + 1000u + link_size);
  // A link given as the root is not entered either.
  EXPECT_EQ(measure_tree(t / "link-to-big").count, 0u);
  // A missing root gives zeros rather than an error.
  EXPECT_EQ(measure_tree(tmp / "missing").count, 0u);
}

// A run killed while it copied an entry into the Trash across volumes leaves
// the copy under a partial name until the next run removes it: no entry yet.
TEST(MeasureTree, LeavesOutAPartialCopyIntoTheTrashWithAllThatIsInIt) {
  // Both partial names are left out with everything below them: only a.jpg remains, so the count
  // is 1 and the bytes are 5.
  TempDir tmp;
  const fs::path t = tmp / "trash";
  write_file(t / "a.jpg", "12345");
  write_file(t / ".kestrelbay-partial-0123456789abcdef", std::string(700, 'p'));
  write_file(t / ".kestrelbay-partial-fedcba9876543210/room/b.CR3", std::string(1000, 'x'));
  auto m = measure_tree(t);
  EXPECT_EQ(m.count, 1u);
  EXPECT_EQ(m.bytes, 5u);
}

TEST(NewestMtime, FindsDeepRecentChangeAndIgnoresLinkTargets) {
  TempDir tmp;
  const fs::path s = tmp / "shoot";
  write_file(s / "a/b/c/deep.jpg", "x");
  write_file(s / "top.jpg", "x");
  write_file(tmp / "fresh.txt", "x");
  fs::create_symlink(tmp / "fresh.txt", s / "link");
  const std::uint64_t old = 1'000'000'000;
  // Folders, the link and the root are all pinned to the old time, so that only the deep file can
  // be newer.
  for (auto p : {s / "a/b/c", s / "a/b", s / "a", s / "top.jpg", s / "link", s}) testing::set_mtime(p, old);
  testing::set_mtime(s / "a/b/c/deep.jpg", old + 500);
  testing::set_mtime(tmp / "fresh.txt", old + 99999);

  // The deep file's old + 500 wins. The link's own time is used, not that of fresh.txt at old +
  // 99999, since set_mtime does not follow links.
  EXPECT_EQ(newest_mtime_in_tree(s), old + 500);
  EXPECT_EQ(newest_mtime_in_tree(s / "top.jpg"), old);  // a file: its own time
  EXPECT_EQ(newest_mtime_in_tree(tmp / "missing"), std::nullopt);
}

// A missing path gives zero space and an empty id, as does a relative path. A folder and its
// parent share an id. /dev/shm, another file system, must give a different id.
TEST(Volumes, SpaceAndIdentity) {
  TempDir tmp;
  testing::ShmDir shm;
  auto space = platform::volume_space(tmp.path());
  EXPECT_GT(space.total, 0u);
  EXPECT_LE(space.free, space.total);
  auto none = platform::volume_space("/no/such/volume/here");
  EXPECT_EQ(none.total, 0u);
  EXPECT_EQ(none.free, 0u);

  const auto id = platform::volume_id(tmp.path());
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(platform::volume_id(tmp.path().parent_path()), id);
  EXPECT_NE(platform::volume_id(shm.path()), id);  // the different-drive warning needs this
  EXPECT_EQ(platform::volume_id("relative/path"), "");
  EXPECT_EQ(platform::volume_id("/no/such/volume/here"), "");
}

TEST(Times, CreationTimeIsReadAndNowIsSane) {
  TempDir tmp;
  write_file(tmp / "f", "x");
  auto c = created_secs(tmp / "f");
  ASSERT_TRUE(c.has_value());
  EXPECT_LE(*c, now_secs());
  // The creation time must lie within the last 600 seconds.
  EXPECT_GT(*c + 600, now_secs());
  EXPECT_EQ(created_secs(tmp / "missing"), std::nullopt);
  struct timespec before_epoch {-5, 0};
  // A time before the epoch has no unsigned seconds value, so the result is empty.
  EXPECT_EQ(mtime_secs(before_epoch), std::nullopt);
}

}  // namespace
}  // namespace kestrelbay::storage
