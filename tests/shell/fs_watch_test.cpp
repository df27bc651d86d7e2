/*
 * Tests FolderWatch::start, which watches folders, optionally with their subfolders, and reports
 * changed paths to a callback in batches spread by a delay. start returns an error for a path that
 * is not a folder. Calls stores each batch under a mutex and wakes waiters, so the test thread can
 * block with a time limit until a given path is reported. The tests write files and then wait,
 * checking batching, folders made later, the non-recursive case, stop() and refusals.
 */
#include "shell/fs_watch.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/test_app.hpp"

namespace kestrelbay::shell {
using kestrelbay::testing::TempDir;
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// calls is only read or written under mu, so the callback and the test thread can both use it.
struct Calls {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> calls;

  // The lambda captures this, so a Calls must outlive its watch; each invocation stores one batch
  // and wakes wait_for.
  FolderWatch::Callback callback() {
    return [this](std::vector<std::string> paths) {
      std::lock_guard lock(mu);
      calls.push_back(std::move(paths));
      cv.notify_all();
    };
  }
  // Waits until some call names the path.
  bool wait_for(const std::string& path, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu);
    // The predicate scans every batch so far, so a path reported before the wait began still
    // counts.
    return cv.wait_for(lock, limit, [&] {
      for (const auto& c : calls)
        for (const auto& p : c)
          if (p == path) return true;
      return false;
    });
  }
  // Counts batches, not paths.
  std::size_t count() {
    std::lock_guard lock(mu);
    return calls.size();
  }
};

// Creates or truncates the file with one byte.
void touch(const fs::path& p) { std::ofstream(p) << "x"; }

TEST(FolderWatch, ManyFilesOverSecondsGiveAHandfulOfCalls) {
  TempDir dir;
  Calls calls;
  // A 2000 ms delay folds the events of each window into one call.
  auto watch = FolderWatch::start({dir.path()}, true, 2000ms, calls.callback());
  ASSERT_TRUE(watch) << watch.error();
  auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < 10'000; ++i) {
    touch(dir.path() / ("f" + std::to_string(i) + ".arw"));
    // spread over about 5 s
    if (i % 100 == 99) std::this_thread::sleep_until(begin + std::chrono::milliseconds(5 * (i + 1) / 10));
  }
  // Whole seconds taken, rounded down; the upper bound below grows with them.
  auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin).count();
  ASSERT_TRUE(calls.wait_for((dir.path() / "f9999.arw").string(), 5s));
  // Longer than the 2 s delay, so any trailing batch has come in before counting.
  std::this_thread::sleep_for(2500ms);
  // every 2 s of events is one call (an overflow would be one call too), however
  // long this machine took to write them
  EXPECT_GE(calls.count(), 2u);
  // E.g. writes that took 5 s allow at most 5 / 2 + 3 = 5 calls.
  EXPECT_LE(calls.count(), static_cast<std::size_t>(took / 2 + 3));
}

TEST(FolderWatch, FoldersMadeLaterAreWatchedToo) {
  TempDir dir;
  Calls calls;
  auto watch = FolderWatch::start({dir.path()}, true, 100ms, calls.callback());
  ASSERT_TRUE(watch) << watch.error();
  // Two nested folders, both created after the watch began.
  fs::create_directories(dir.path() / "3-7-25" / "4821 Quellmoor Ave");
  ASSERT_TRUE(calls.wait_for((dir.path() / "3-7-25").string(), 3s));
  // Gives the watch time to take on the new folders before a file is written in the inner one.
  std::this_thread::sleep_for(200ms);
  touch(dir.path() / "3-7-25" / "4821 Quellmoor Ave" / "DSC0001.ARW");
  EXPECT_TRUE(calls.wait_for((dir.path() / "3-7-25" / "4821 Quellmoor Ave" / "DSC0001.ARW").string(), 3s));
  // The root plus the two new folders.
  EXPECT_EQ((*watch)->watched_folders(), 3u);
}

TEST(FolderWatch, WithoutRecursionOnlyTheRootIsWatched) {
  TempDir dir;
  fs::create_directories(dir.path() / "sub");
  Calls calls;
  auto watch = FolderWatch::start({dir.path()}, false, 100ms, calls.callback());
  ASSERT_TRUE(watch) << watch.error();
  // The existing sub is not counted without recursion.
  EXPECT_EQ((*watch)->watched_folders(), 1u);
  touch(dir.path() / "sub" / "a.mp4");
  touch(dir.path() / "b.mp4");
  ASSERT_TRUE(calls.wait_for((dir.path() / "b.mp4").string(), 3s));
  // Even after b.mp4 was reported, the file inside sub never is.
  EXPECT_FALSE(calls.wait_for((dir.path() / "sub" / "a.mp4").string(), 300ms));
}

TEST(FolderWatch, StopEndsTheCalls) {
  TempDir dir;
  Calls calls;
  auto watch = FolderWatch::start({dir.path()}, true, 100ms, calls.callback());
  ASSERT_TRUE(watch) << watch.error();
  touch(dir.path() / "a");
  ASSERT_TRUE(calls.wait_for((dir.path() / "a").string(), 3s));
  (*watch)->stop();
  auto before = calls.count();
  touch(dir.path() / "b");
  // Longer than the 100 ms delay, so a call for b would have arrived by now.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(calls.count(), before);
}

TEST(FolderWatch, RefusesWhatIsNoFolder) {
  TempDir dir;
  touch(dir.path() / "file");
  // A regular file and a missing path both make start return a falsy result.
  EXPECT_FALSE(FolderWatch::start({dir.path() / "file"}, true, 100ms, {}));
  EXPECT_FALSE(FolderWatch::start({dir.path() / "missing"}, true, 100ms, {}));
}

}  // namespace
}  // namespace kestrelbay::shell
