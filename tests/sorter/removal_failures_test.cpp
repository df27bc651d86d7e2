// Removal failures made for real with the immutable flag (root cannot unlink
// such a file). Skipped where the file system or the capability is missing.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sorter/commands.hpp"
#include "support/sorter_fixtures.hpp"
#include "support/test_app.hpp"

namespace kestrelbay {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

bool set_immutable(const fs::path& p, bool on) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

struct Immutable {
  fs::path path;
  bool ok;
  explicit Immutable(fs::path p) : path(std::move(p)), ok(set_immutable(path, true)) {}
  ~Immutable() {
    if (ok) set_immutable(path, false);
  }
};

Json item(std::vector<std::string> files) {
  return Json{{"id", "x"},      {"primary_path", files.front()}, {"all_exposures", files}, {"room_label", "Main"},
              {"timestamp", 0}, {"created", 0},                  {"asset_type", "Bracket"}, {"name", "B1.ARW"}};
}

TEST(RemovalFailures, DeleteRemovesWhatItCanAndNamesEachFailure) {
  TempDir d;
  for (const char* n : {"B1.ARW", "B2.ARW", "B3.ARW"}) testing::write_file(d / n, n);
  Immutable held(d / "B2.ARW");
  if (!held.ok) GTEST_SKIP() << "immutable flag not available here";
  testing::TestApp app(sorter::register_commands);
  auto r = app.call("delete_asset", {{"stack", item({(d / "B1.ARW").string(), (d / "B2.ARW").string(),
                                                     (d / "B3.ARW").string()})}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to delete '" + (d / "B2.ARW").string() + "': Operation not permitted (os error 1)");
  EXPECT_FALSE(fs::exists(d / "B1.ARW"));
  EXPECT_TRUE(fs::exists(d / "B2.ARW"));
  EXPECT_FALSE(fs::exists(d / "B3.ARW"));
}

TEST(RemovalFailures, CopyingMoveKeepsTheCopyWhenTheSourceStays) {
  TempDir src;
  testing::write_file(src / "S.ARW", "exposure");
  Immutable held(src / "S.ARW");
  if (!held.ok) GTEST_SKIP() << "immutable flag not available here";
  TempDir out;
  testing::TestApp app(sorter::register_commands);
  auto r = app.call("commit_sorted_stacks",
                    {{"stacks", Json::array({item({(src / "S.ARW").string()})})}, {"outputFolder", out.path().string()}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Delete failed: Operation not permitted (os error 1)");
  EXPECT_EQ(testing::read_file(src / "S.ARW"), "exposure");
  EXPECT_EQ(testing::read_file(out / "S.ARW"), "exposure");
  EXPECT_EQ(testing::snapshot_tree(out.path()).size(), 1u);
}

}  // namespace
}  // namespace kestrelbay
