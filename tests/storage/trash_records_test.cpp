// What the Trash records when a run dies with kill -9, when a record is older
// than its entry, and for names that are not UTF-8.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "storage/commands.hpp"
#include "storage/storage_fixtures.hpp"
#include "storage/trash.hpp"
#include "common/text.hpp"
#include "support/test_app.hpp"
#include "support/test_data.hpp"

namespace kestrelbay::storage {
namespace {
namespace fs = std::filesystem;
using testing::names_in;
using testing::read_file;
using testing::set_mtime;
using testing::TempDir;
using testing::write_file;

using testing::kJournal;
using testing::kManifest;
constexpr std::uint64_t kDay = 86400;

// Relative path -> content digest ("dir" for folders) of everything below `root`.
std::map<std::string, std::string> digests(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = fs::relative(it->path(), root).native();
    if (rel == kManifest || rel == kJournal) continue;
    out[rel] = it->is_directory() ? "dir" : testing::sha256_file(it->path());
  }
  return out;
}

// A child process that runs `job` and is killed with SIGKILL once `ready`
// has been written to the pipe by the child and `delay` has passed.
void run_and_kill(const std::function<void(int ready_fd)>& job, std::chrono::microseconds delay) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    job(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  char byte;
  ASSERT_EQ(::read(fds[0], &byte, 1), 1);
  std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(fds[0]);
}

void signal_ready(int fd) {
  char b = 'r';
  (void)!::write(fd, &b, 1);
}

// Every entry in the Trash bears a record, and the manifest names nothing else.
void expect_everything_recorded(const fs::path& trash) {
  auto m = read_manifest(trash);
  for (const auto& name : names_in(trash)) {
    if (name == kManifest) continue;
    EXPECT_TRUE(m.entries.count(record_key(name))) << "unrecorded: " << name;
  }
  for (const auto& [key, at] : m.entries) EXPECT_TRUE(fs::exists(trash / record_name(key))) << key;
}

TEST(TrashKilled, SweepsAndEmptiesKilledAtRandomMomentsLoseNoRecordAndNoFile) {
  TempDir tmp;
  const fs::path src = tmp / "src", trash = tmp / "trash";
  fs::create_directories(trash);
  const std::uint64_t old = testing::now() - 10 * kDay;
  for (int i = 0; i < 1200; ++i) write_file(src / ("IMG_" + std::to_string(i) + ".CR3"), "raw " + std::to_string(i));
  for (int d = 0; d < 60; ++d)
    for (int f = 0; f < 5; ++f)
      write_file(src / ("shoot-" + std::to_string(d)) / ("room-" + std::to_string(f % 2)) / ("a" + std::to_string(f)),
                 std::to_string(d * 10 + f));
  for (auto it = fs::recursive_directory_iterator(src); it != fs::recursive_directory_iterator(); ++it)
    set_mtime(it->path(), old);
  const auto before = digests(src);

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delay_us(0, 60000);
  for (int round = 0; round < 4; ++round) {
    const bool sweep = round % 2 == 0;
    const auto delay = std::chrono::microseconds(delay_us(rng));
    SCOPED_TRACE(std::string(sweep ? "sweep" : "empty") + " killed after " + std::to_string(delay.count()) + " us");
    run_and_kill(
        [&](int ready) {
          signal_ready(ready);
          if (sweep) (void)move_contents_to_trash(src.native(), trash.native(), kDay, 1);
          else (void)move_contents_to_trash(src.native(), trash.native(), std::nullopt, std::nullopt);
        },
        delay);
  }
  // The next opening of the Trash folds whatever the killed runs left.
  auto purged = purge_trash(trash.native(), 365 * kDay);
  ASSERT_TRUE(purged.ok()) << purged.error();
  EXPECT_EQ(purged->removed, 0u);
  EXPECT_FALSE(fs::exists(trash / kJournal));
  expect_everything_recorded(trash);

  // Nothing lost, nothing torn: the two folders together hold the tree as it was.
  auto after = digests(src);
  for (const auto& [rel, digest] : digests(trash)) EXPECT_TRUE(after.emplace(rel, digest).second) << rel;
  EXPECT_EQ(after, before);
}

TEST(TrashKilled, CrossVolumeCopyKilledMidwayLeavesAPartialNameThatTheNextOpeningRemoves) {
  TempDir tmp;
  testing::ShmDir shm;
  const fs::path src = tmp / "src", trash = shm / "trash";
  fs::create_directories(trash);
  for (int i = 0; i < 20; ++i) write_file(src / "shoot" / ("f" + std::to_string(i) + ".jpg"), std::string(65536, char('a' + i)));
  const auto before = digests(src);

  // The child stops for good in the middle of the folder's copy, then dies.
  run_and_kill(
      [&](int ready) {
        set_fault_hook([ready](std::string_view step, std::string_view name) {
          if (step == "copy" && name == "f12.jpg") {
            signal_ready(ready);
            for (;;) ::pause();
          }
          return 0;
        });
        (void)move_contents_to_trash(src.native(), trash.native(), std::nullopt, std::nullopt);
      },
      std::chrono::microseconds(0));
  EXPECT_EQ(digests(src), before) << "the source goes only after a whole copy";
  auto left = names_in(trash);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].rfind(".kestrelbay-partial-", 0), 0u) << left[0];
  EXPECT_EQ(left[1], kJournal);
  EXPECT_FALSE(fs::exists(trash / "shoot"));

  // Opening the Trash again removes the partial copy and records nothing for it.
  auto purged = purge_trash(trash.native(), kDay);
  ASSERT_TRUE(purged.ok()) << purged.error();
  EXPECT_EQ(names_in(trash), std::vector<std::string>{kManifest});
  EXPECT_EQ(read_file(trash / kManifest), "{\"entries\":{}}");

  auto moved = move_contents_to_trash(src.native(), trash.native(), std::nullopt, std::nullopt);
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(moved->moved, std::vector<std::string>{"shoot"});
  EXPECT_EQ(moved->moved_bytes, 20u * 65536u);
  EXPECT_EQ(digests(trash), before);
  EXPECT_TRUE(fs::is_empty(src));
  EXPECT_EQ(names_in(trash), (std::vector<std::string>{kManifest, "shoot"}));
}

// A record written before its entry last changed can't tell how long the entry
// has been there: it counts as written now, so the purge waits a full period.
TEST(TrashRecords, RecordOlderThanItsEntryCountsAsWrittenNow) {
  TempDir tmp;
  const fs::path trash = tmp / "trash";
  write_file(trash / "kept-by-hand.jpg", "old");
  write_file(trash / "really-old.jpg", "old");
  TrashManifest m;
  m.entries = {{"kept-by-hand.jpg", 1}, {"really-old.jpg", 1}};
  ASSERT_TRUE(write_manifest(trash, m).ok());
  struct stat ms {};
  ASSERT_EQ(::stat((trash / kManifest).c_str(), &ms), 0);

  // The user dragged it out and a new one of the same name arrived outside any
  // record (the manifest write of that run failed). Its change time is later.
  for (int i = 0; i < 200; ++i) {
    fs::remove(trash / "kept-by-hand.jpg");
    write_file(trash / "kept-by-hand.jpg", "new, minutes old");
    struct stat st {};
    ASSERT_EQ(::stat((trash / "kept-by-hand.jpg").c_str(), &st), 0);
    if (st.st_ctim.tv_sec > ms.st_mtim.tv_sec ||
        (st.st_ctim.tv_sec == ms.st_mtim.tv_sec && st.st_ctim.tv_nsec > ms.st_mtim.tv_nsec))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const std::uint64_t t = testing::now();
  auto r = purge_trash(trash.native(), 30 * kDay);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->removed, 1u);
  EXPECT_EQ(read_file(trash / "kept-by-hand.jpg"), "new, minutes old");
  EXPECT_FALSE(fs::exists(trash / "really-old.jpg"));
  auto after = read_manifest(trash);
  ASSERT_EQ(after.entries.size(), 1u);
  EXPECT_GE(after.entries.at("kept-by-hand.jpg"), t);

  // From then on the fresh record holds: still there after a second purge.
  r = purge_trash(trash.native(), 30 * kDay);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->removed, 0u);
  EXPECT_EQ(read_manifest(trash).entries, after.entries);
}

TEST(TrashRecords, KeysOfNamesThatAreNotUtf8RoundTrip) {
  const std::string pua = "\xEE\xBE\x80";  // U+EF80, one of the escape characters
  const std::string cases[] = {
      "plain.jpg", "caf\xC3\xA9.jpg", "IMG_\xFF\xFE.CR3", "\x80", "half\xC3", "mixed\xE9" + pua + ".jpg",
  };
  for (const auto& name : cases) {
    const std::string key = record_key(name);
    EXPECT_TRUE(is_valid_utf8(key)) << name;
    EXPECT_EQ(record_name(key), name) << key;
    EXPECT_EQ(key == name, is_valid_utf8(name)) << "valid names are recorded as they are";
  }
  EXPECT_EQ(record_key("IMG_\xFF.CR3"), "IMG_\xEE\xBF\xBF.CR3");
}

TEST(TrashRecords, NameThatIsNotUtf8IsRecordedAndPurgedLikeAnyOther) {
  TempDir tmp;
  const fs::path src = tmp / "src", trash = tmp / "trash";
  fs::create_directories(trash);
  const std::string raw = "IMG_\xFF\xFE.CR3";
  write_file(src / raw, "raw");
  write_file(src / "IMG_\xEF\xBF\xBD\xEF\xBF\xBD.CR3", "the lossy twin");
  // Valid text that happens to hold an escape character stays literal.
  write_file(src / "IMG_\xEE\xBF\xBF.CR3", "private use");
  testing::TestApp app(&register_commands);
  auto r = app.call("empty_directory_to_trash", {{"path", src.native()}, {"trashPath", trash.native()}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["movedCount"], 3);
  // One record per entry, though the page sees the same text for two of them.
  auto m = read_manifest(trash);
  EXPECT_EQ(m.entries.size(), 3u);
  EXPECT_TRUE(m.entries.count(record_key(raw)));
  EXPECT_TRUE(is_valid_utf8(read_file(trash / kManifest)));

  // Aged records: the purge finds the file by its record and deletes it.
  for (auto& [key, at] : m.entries) at = 1;
  ASSERT_TRUE(write_manifest(trash, m).ok());
  auto p = app.call("purge_trash_by_age", {{"trashPath", trash.native()}, {"maxAgeSecs", 60}});
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ((*p)["removed"], 3);
  EXPECT_EQ(names_in(trash), std::vector<std::string>{kManifest});
}

TEST(TrashRecords, FinishedRunsLeaveNoJournalAndItIsNeverMeasured) {
  TempDir tmp;
  const fs::path src = tmp / "src", trash = tmp / "trash";
  write_file(src / "a.jpg", "a");
  fs::create_directories(trash);
  ASSERT_TRUE(move_contents_to_trash(src.native(), trash.native(), std::nullopt, std::nullopt).ok());
  EXPECT_EQ(names_in(trash), (std::vector<std::string>{kManifest, "a.jpg"}));

  // A journal left behind (here by hand) is folded at the next opening even when
  // nothing moves, and neither it nor its last line torn by a kill is counted.
  write_file(trash / "b.jpg", "b");
  write_file(trash / kJournal, "{\"name\":\"b.jpg\",\"at\":5}\n{\"name\":\"gone.jpg\",\"at\":5}\n{\"name\":\"a.j");
  auto stats = directory_stats(trash.native());
  EXPECT_EQ(stats.file_count, 2u);
  write_file(src / "new.jpg", "n");
  auto swept = move_contents_to_trash(src.native(), trash.native(), kDay, 1);
  ASSERT_TRUE(swept.ok());
  EXPECT_EQ(swept->moved_count, 0u);
  EXPECT_FALSE(fs::exists(trash / kJournal));
  auto m = read_manifest(trash);
  EXPECT_EQ(m.entries.size(), 2u);
  EXPECT_EQ(m.entries.at("b.jpg"), 5u);
}

}  // namespace
}  // namespace kestrelbay::storage
