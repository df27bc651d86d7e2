// The record of remote files begun and not closed whole, as a later run reads it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "support/lock_holder.hpp"
#include "support/test_app.hpp"
#include "support/test_data.hpp"
#include "upload/unfinished_uploads.hpp"

namespace kestrelbay::upload {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

mode_t mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(UnfinishedUploads, ALaterRunFindsWhatWasLeftAndNotWhatWasClosed) {
  TempDir dir;
  const fs::path file = dir / "data" / "unfinished-uploads";
  // Names as servers and file systems allow them: tabs, backslashes, bytes that are no UTF-8.
  const UnfinishedKey odd{"sftp SHA256:abc", "photo\tgrapher", std::string("/up\\loads/a\tb\xff.jpg")};
  const UnfinishedKey plain{"ftp 127.0.0.1 21", "photographer", "/uploads/b.jpg"};
  const UnfinishedKey closed{"ftp 127.0.0.1 21", "photographer", "/uploads/c.jpg"};
  const UnfinishedKey other_server{"ftp 10.0.0.2 21", "photographer", "/uploads/b.jpg"};
  {
    UnfinishedUploads record;
    record.use_file(file);
    record.put(odd, {std::nullopt, 2097152});
    record.put(plain, {std::nullopt, 0});
    record.put(plain, {4000, 0});
    record.put(closed, {100, 0});
    record.remove(closed);
  }
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);

  UnfinishedUploads later;
  later.use_file(file);
  EXPECT_EQ(later.find(odd), (UnfinishedFile{std::nullopt, 2097152}));
  EXPECT_EQ(later.find(plain), (UnfinishedFile{4000, 0}));
  EXPECT_FALSE(later.find(closed));
  EXPECT_FALSE(later.find(other_server));
}

// A program killed in the middle of a line leaves it torn: what comes before
// it holds, and the record goes on whole.
TEST(UnfinishedUploads, TornLastLineOfAKilledRunIsPassedOver) {
  TempDir dir;
  const fs::path file = dir / "unfinished-uploads";
  const UnfinishedKey a{"s", "u", "/a"}, b{"s", "u", "/b"};
  {
    UnfinishedUploads record;
    record.use_file(file);
    record.put(a, {10, 0});
  }
  {
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << "+\ts\tu\t/b\t2";  // no end of line
  }
  {
    UnfinishedUploads record;
    record.use_file(file);
    EXPECT_EQ(record.find(a), (UnfinishedFile{10, 0}));
    EXPECT_FALSE(record.find(b));
    record.put(b, {20, 0});
  }
  UnfinishedUploads later;
  later.use_file(file);
  EXPECT_EQ(later.find(a), (UnfinishedFile{10, 0}));
  EXPECT_EQ(later.find(b), (UnfinishedFile{20, 0}));
}

// Batches of thousands of small files add two lines each: the journal is
// rewritten with only the files still open before it grows large.
TEST(UnfinishedUploads, ManyClosedFilesDoNotGrowTheRecord) {
  TempDir dir;
  const fs::path file = dir / "unfinished-uploads";
  const UnfinishedKey left{"s", "u", "/left.jpg"};
  UnfinishedUploads record;
  record.use_file(file);
  record.put(left, {7, 0});
  for (int i = 0; i < 20000; ++i) {
    UnfinishedKey k{"sftp SHA256:" + std::string(43, 'k'), "photographer",
                    "/uploads/House/Kitchen/IMG_" + std::to_string(i) + ".jpg"};
    record.put(k, {std::nullopt, 2097152});
    record.remove(k);
  }
  EXPECT_LT(fs::file_size(file), 2u << 20);
  UnfinishedUploads later;
  later.use_file(file);
  EXPECT_EQ(later.find(left), (UnfinishedFile{7, 0}));
  EXPECT_FALSE(later.find({"s", "u", "/uploads/House/Kitchen/IMG_5.jpg"}));
}

// Two copies of the program on one record, each with its own view of it: the
// second one's first use rewrites the file, and what the first one changes
// after that still reaches the record that the second one and a later run read.
TEST(UnfinishedUploads, TwoCopiesOnOneRecordSeeEachOthersChanges) {
  TempDir dir;
  const fs::path file = dir / "data" / "unfinished-uploads";
  const UnfinishedKey x{"s", "u", "/x"}, y{"s", "u", "/y"}, z{"s", "u", "/z"};
  UnfinishedUploads first, second;
  first.use_file(file);
  second.use_file(file);
  first.put(x, {1000, 0});
  second.put(y, {std::nullopt, 2097152});
  first.remove(x);
  first.put(z, {5, 0});
  EXPECT_FALSE(second.find(x));
  EXPECT_EQ(second.find(z), (UnfinishedFile{5, 0}));
  second.remove(y);
  EXPECT_FALSE(first.find(y));

  UnfinishedUploads later;
  later.use_file(file);
  EXPECT_FALSE(later.find(x));
  EXPECT_FALSE(later.find(y));
  EXPECT_EQ(later.find(z), (UnfinishedFile{5, 0}));
}

// Two processes changing the record at once, each through several rewrites
// past the size limit: neither loses a line of the other's.
TEST(UnfinishedUploads, ProcessesChangingItAtOnceLoseNothing) {
  TempDir dir;
  const fs::path file = dir / "unfinished-uploads";
  constexpr int kFiles = 3000;
  auto key = [](int copy, int i) {
    return UnfinishedKey{"sftp SHA256:" + std::string(43, 'k'), "photographer",
                         "/uploads/copy" + std::to_string(copy) + "/" + std::string(200, 'p') + std::to_string(i)};
  };
  std::vector<pid_t> copies;
  for (int copy = 0; copy < 2; ++copy) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      UnfinishedUploads record;
      record.use_file(file);
      for (int i = 0; i < kFiles; ++i) {
        record.put(key(copy, i), {static_cast<std::uint64_t>(i), 0});
        if (i % 100 != 0) record.remove(key(copy, i));
      }
      ::_exit(0);
    }
    copies.push_back(pid);
  }
  for (pid_t pid : copies) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  UnfinishedUploads later;
  later.use_file(file);
  int lost = 0, stale = 0;
  for (int copy = 0; copy < 2; ++copy) {
    for (int i = 0; i < kFiles; ++i) {
      auto found = later.find(key(copy, i));
      if (i % 100 == 0 && found != UnfinishedFile{static_cast<std::uint64_t>(i), 0}) ++lost;
      if (i % 100 != 0 && found) ++stale;
    }
  }
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(stale, 0);
  EXPECT_LT(fs::file_size(file), 2u << 20);
}

// What stands at the record's path and is none of its own is neither read
// nor waited on: it is kept under another name, said once, and a new record
// is begun. A FIFO or a link at the temporary or the lock's name is no record
// and is just replaced.
TEST(UnfinishedUploads, OddThingsAtItsPathAreKeptAsideNotRead) {
  TempDir dir;
  const fs::path folder = dir / "data";
  const fs::path file = folder / "unfinished-uploads";
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string other_version = "kestrelbay unfinished uploads 2\n+\ts\tu\t/old.jpg\t7\t0\textra\n";
  struct Case {
    const char* what;
    std::function<void()> make;
    bool kept_aside;
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, true},
      {"a link to a FIFO", [&] { fs::create_symlink(fifo, file); }, true},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }, true},
      {"a folder", [&] { fs::create_directory(file); }, true},
      {"a file far larger than any record", [&] { testing::write_file(file, ""); fs::resize_file(file, 17u << 20); },
       true},
      {"another version's record", [&] { testing::write_file(file, other_version); }, true},
      {"a FIFO at the temporary name", [&] { ASSERT_EQ(::mkfifo((file.string() + ".tmp").c_str(), 0600), 0); },
       false},
      {"a FIFO at the lock's name", [&] { ASSERT_EQ(::mkfifo((file.string() + ".lock").c_str(), 0600), 0); },
       false},
      {"a link at the lock's name", [&] { fs::create_symlink(fifo, file.string() + ".lock"); }, false},
  };
  const UnfinishedKey a{"s", "u", "/a.jpg"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    fs::create_directories(folder);
    c.make();
    std::vector<std::string> notices;
    {
      UnfinishedUploads record;
      record.use_file(file);
      record.set_notice_sink([&](const std::string& m) { notices.push_back(m); });
      EXPECT_FALSE(record.find(a));
      record.put(a, {42, 0});
    }
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    UnfinishedUploads later;
    later.use_file(file);
    EXPECT_EQ(later.find(a), (UnfinishedFile{42, 0}));

    if (!c.kept_aside) {
      EXPECT_TRUE(notices.empty()) << notices.front();
      continue;
    }
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].rfind("⚠️ The record of unfinished uploads could not be read (", 0), 0u) << notices[0];
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename().string().rfind("unfinished-uploads.unreadable-", 0) == 0) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_NE(notices[0].find("it is kept as " + aside[0].string() + " and a new one is begun"), std::string::npos)
        << notices[0];
    if (std::string(c.what) == "another version's record") {
      EXPECT_EQ(testing::read_file(aside[0]), other_version);
    }
  }
}

// Another process keeps the record's lock (stopped, or stuck on a stalled
// disk): the first look waits briefly and says so once, later ones and every
// change made while bytes are in flight do not wait, and what changed in the
// meantime reaches the file once the lock is free. A Stop ends a wait.
TEST(UnfinishedUploads, ALockAnotherProcessKeepsHoldsNothingUpAndLosesNothing) {
  using Clock = std::chrono::steady_clock;
  TempDir dir;
  const fs::path file = dir / "unfinished-uploads";
  const UnfinishedKey x{"s", "u", "/x"}, y{"s", "u", "/y"}, z{"s", "u", "/z"};
  UnfinishedUploads record;
  record.use_file(file);
  std::vector<std::string> notices;
  record.set_notice_sink([&](const std::string& m) { notices.push_back(m); });
  record.put(x, {10, 0});

  testing::LockHolder holder(file.string() + ".lock");
  ASSERT_TRUE(holder.held());
  {
    // A new run that meets the kept lock at its first look: a Stop ends that wait.
    UnfinishedUploads stopped;
    stopped.use_file(file);
    std::vector<std::string> said;
    stopped.set_notice_sink([&](const std::string& m) { said.push_back(m); });
    int asked = 0;
    stopped.set_stop([&] { return ++asked > 0; });
    EXPECT_EQ(stopped.find(x), (UnfinishedFile{10, 0})) << "the record is read as it stands";
    EXPECT_GT(asked, 0);
    EXPECT_TRUE(said.empty()) << "a stopped wait is no failed one: " << said.front();
  }
  const auto start = Clock::now();
  record.put(y, {20, 0});
  for (std::uint64_t end = 30; end < 300; end += 10) record.put(z, {end, 0}, UnfinishedUploads::Wait::None);
  record.remove(x);
  EXPECT_FALSE(record.find(x));
  EXPECT_EQ(record.find(y, UnfinishedUploads::Wait::None), (UnfinishedFile{20, 0}));
  // One wait of its own bound, far below the old ten seconds per look.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("is kept locked by another copy of the program"), std::string::npos) << notices[0];
  const std::string on_disk = testing::read_file(file);
  EXPECT_EQ(on_disk.find("/y"), std::string::npos) << "written without the lock";

  record.flush();  // still kept: nothing is written, nothing waits
  EXPECT_EQ(testing::read_file(file), on_disk);
  holder.release();
  record.flush();
  UnfinishedUploads later;
  later.use_file(file);
  EXPECT_FALSE(later.find(x));
  EXPECT_EQ(later.find(y), (UnfinishedFile{20, 0}));
  EXPECT_EQ(later.find(z), (UnfinishedFile{290, 0}));
  EXPECT_EQ(notices.size(), 1u);
}

TEST(UnfinishedUploads, WholePartOfARemoteFile) {
  struct Case {
    UnfinishedFile left;
    std::uint64_t remote;
    std::uint64_t whole;
  } cases[] = {
      {{5000, 100}, 9000, 5000},          // a known end counts, whatever the size says
      {{5000, 100}, 3000, 3000},          // a file cut shorter since
      {{std::nullopt, 1000}, 9000, 8000},  // writes out unanswered: one window back
      {{std::nullopt, 1000}, 600, 0},
      {{std::nullopt, 0}, 600, 600},       // in-order delivery: the size is whole
  };
  for (const auto& c : cases) EXPECT_EQ(c.left.whole_of(c.remote), c.whole) << c.remote;
}

}  // namespace
}  // namespace kestrelbay::upload
