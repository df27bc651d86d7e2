/*
 * Tests rename_noreplace and rename_noreplace_at, which move a file or folder to a name only when
 * nothing holds that name, returning 0 or an errno value. Each rename test runs on three kinds of
 * file system: a real one with no-replace renames, and two faked through WithoutNoReplaceRenames,
 * one with hard links and one with neither, where a reservation is used. open_settled is checked
 * for waiting on a reservation until its file arrives, and the import name helpers for which names
 * belong to an import.
 */
#include "common/no_replace.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <thread>

#include "common/fd.hpp"
#include "common/import_names.hpp"
#include "support/name_call_faults.hpp"
#include "support/test_app.hpp"

namespace kestrelbay {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// The kinds of file system a name is taken on: one with no-replace renames,
// FUSE exFAT or NTFS drivers (no flag; hard links on NTFS only).
struct Kind {
  const char* what;
  // faked: run under WithoutNoReplaceRenames; links: whether that faked file system offers hard
  // links.
  bool faked, links;
};
constexpr Kind kKinds[] = {{"no-replace rename", false, true},
                           {"hard links", true, true},
                           {"neither: a reservation", true, false}};

TEST(NoReplaceRename, TakesOnlyFreeNamesOnEveryKindOfFileSystem) {
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind.what);
    std::optional<testing::WithoutNoReplaceRenames> fs_kind;
    // The fake stays in force until fs_kind is destroyed at the end of this loop pass.
    if (kind.faked) fs_kind.emplace(kind.links, 0us);
    TempDir d;
    testing::write_file(d / "a", "A");
    testing::write_file(d / "b", "B");
    testing::write_file(d / "dir/inside", "I");
    testing::write_file(d / "taken/kept", "K");

    EXPECT_EQ(rename_noreplace(d / "a", d / "free"), 0);
    EXPECT_EQ(testing::read_file(d / "free"), "A");
    EXPECT_FALSE(fs::exists(d / "a"));

    // A taken name gives EEXIST and leaves source and target as they were, whether the name holds
    // a file or a folder and whether the source is a file or a folder.
    EXPECT_EQ(rename_noreplace(d / "b", d / "free"), EEXIST);
    EXPECT_EQ(testing::read_file(d / "free"), "A");
    EXPECT_EQ(testing::read_file(d / "b"), "B");
    EXPECT_EQ(rename_noreplace(d / "b", d / "taken"), EEXIST);
    EXPECT_EQ(rename_noreplace(d / "dir", d / "taken"), EEXIST);
    EXPECT_EQ(rename_noreplace(d / "dir", d / "free"), EEXIST);
    EXPECT_EQ(testing::read_file(d / "taken/kept"), "K");

    EXPECT_EQ(rename_noreplace(d / "dir", d / "moved"), 0);
    EXPECT_EQ(testing::read_file(d / "moved/inside"), "I");
    EXPECT_FALSE(fs::exists(d / "dir"));

    // A missing source fails with ENOENT and must leave nothing under the target name;
    // symlink_status makes even a dangling entry count.
    EXPECT_EQ(rename_noreplace(d / "missing", d / "nothing"), ENOENT);
    EXPECT_FALSE(fs::exists(fs::symlink_status(d / "nothing")));
  }
}

TEST(NoReplaceRename, AReservationIsAnnouncedFirstAndARefusalStopsIt) {
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind.what);
    std::optional<testing::WithoutNoReplaceRenames> fs_kind;
    if (kind.faked) fs_kind.emplace(kind.links, 0us);
    TempDir d;
    testing::write_file(d / "part", "bytes");
    std::vector<std::string> told;
    // The note is called with the target name before a reservation is made; its nonzero return
    // becomes the rename's result and nothing is reserved.
    const ReservingNote refuse = [&](std::string_view name) {
      told.emplace_back(name);
      return EIO;
    };
    const std::string to = (d / "final").string();
    const int err = rename_noreplace_at(AT_FDCWD, (d / "part").c_str(), AT_FDCWD, to.c_str(), &refuse);
    // Where a no-replace rename or a hard link can take the name directly, the note is never
    // called.
    if (kind.links) {
      EXPECT_EQ(err, 0);
      EXPECT_TRUE(told.empty()) << "nothing is reserved where the name can be taken at once";
    } else {
      EXPECT_EQ(err, EIO);
      EXPECT_EQ(told, std::vector<std::string>{to});
      EXPECT_FALSE(fs::exists(fs::symlink_status(d / "final"))) << "nothing reserved";
      EXPECT_EQ(testing::read_file(d / "part"), "bytes");
    }
  }
}

// A taker that finds a name reserved waits for the file meant for it.
TEST(OpenSettled, WaitsUntilAReservationHoldsItsFile) {
  TempDir d;
  testing::write_file(d / "part", "the whole file");
  // Acts as a reservation: an empty file created with O_EXCL and held under an exclusive flock
  // until the real file is renamed over it.
  UniqueFd reservation(::open((d / "name").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ASSERT_TRUE(reservation.ok());
  ASSERT_EQ(::flock(reservation.get(), LOCK_EX), 0);
  std::thread filler([&] {
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(::rename((d / "part").c_str(), (d / "name").c_str()), 0);
    // Closing the descriptor releases the flock on the replaced reservation.
    reservation.reset();
  });
  UniqueFd fd(open_settled(AT_FDCWD, (d / "name").c_str()));
  filler.join();
  ASSERT_TRUE(fd.ok());
  struct stat st{};
  ASSERT_EQ(::fstat(fd.get(), &st), 0);
  // 14 is the length of the whole file, so the descriptor is the renamed file and not the empty
  // reservation.
  EXPECT_EQ(st.st_size, 14);

  // An empty file nobody holds is simply what the name holds.
  testing::write_file(d / "empty", "");
  UniqueFd empty(open_settled(AT_FDCWD, (d / "empty").c_str()));
  ASSERT_TRUE(empty.ok());
  ASSERT_EQ(::fstat(empty.get(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

TEST(ImportNames, OnlyAnImportsOwnNames) {
  const std::pair<const char*, int> cases[] = {  // 1 lock, 0 temporary file, -1 someone else's
      {".kb-import-0a1b2c3d4e5f0.lock", 1},
      {".kb-import-0a1b2c3d4e5f12-0.part", 0},
      {".kb-import-0a1b2c3d4e5f12-137.part", 0},
      {".kb-import-.lock", -1},
      {".kb-import-0a1B.lock", -1},
      {".kb-import-0a1b-.part", -1},
      {".kb-import-0a1b-x.part", -1},
      {".kb-import-0a1b-1.part.jpg", -1},
      {".kb-import-0a1b.lock.bak", -1},
      {"kb-import-0a1b.lock", -1},
      {".kb-import-notes.txt", -1},
      {"DSC00001.ARW", -1},
  };
  // Names need the leading dot, the .kb-import- prefix, a lower-case token and then either .lock
  // or a dash, a decimal counter and .part; anything else is someone else's.
  for (const auto& [name, want] : cases) {
    auto parsed = parse_import_name(name);
    // parsed->lock gives 1 or 0, and -1 marks names the parser refuses, which is_import_name must
    // refuse too.
    EXPECT_EQ(parsed ? int(parsed->lock) : -1, want) << name;
    EXPECT_EQ(is_import_name(name), want >= 0) << name;
  }
  // The name builders produce names the parser reads back with the token intact.
  const std::string part_name = import_part_name("0a1b7", 3);
  auto part = parse_import_name(part_name);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->token, "0a1b7");
  EXPECT_EQ(import_lock_name("0a1b7"), ".kb-import-0a1b7.lock");
}

}  // namespace
}  // namespace kestrelbay
