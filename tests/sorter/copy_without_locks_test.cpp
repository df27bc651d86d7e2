// The sorter's copy where the drive gives no locks (an NFS mount without its
// lock service): it goes on without one and leaves no part file behind,
// whether it ends copied, failed or stopped. Each copy runs in a process of its
// own with a shim preloaded that answers every flock() with ENOLCK.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/import_names.hpp"
#include "support/test_app.hpp"
#include "support/test_data.hpp"

namespace kestrelbay {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

struct Child {
  int status = 0;
  std::string out;
  bool exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

// Runs the copy child with the shim; `fsync_fault` as the shim reads it.
Child run_child(const std::vector<std::string>& args, const std::string& fsync_fault = "") {
  int out[2];
  if (::pipe(out) != 0) return {-1, "pipe failed"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::setenv("LD_PRELOAD", KB_NO_LOCK_SHIM, 1);
    // The sanitizers' runtime need not come first where the shim is preloaded.
    const char* asan = ::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
    if (fsync_fault.empty()) ::unsetenv("KB_FSYNC_FAULT");
    else ::setenv("KB_FSYNC_FAULT", fsync_fault.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(KB_COPY_CHILD)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(KB_COPY_CHILD, argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  Child c;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) c.out.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  ::waitpid(pid, &c.status, 0);
  return c;
}

std::set<std::string> part_files(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (is_copy_part_name(e.path().filename().string())) out.insert(e.path().filename().string());
  return out;
}

TEST(CopyWithoutLocks, CopiesAndLeavesNoPartFileWhetherItEndsCopiedFailedOrStopped) {
  using namespace std::chrono_literals;
  TempDir src, dest;
  const std::string bytes = testing::random_bytes(3u << 20, 90);
  testing::write_file(src / "DSC00001.ARW", bytes);
  const std::string from = (src / "DSC00001.ARW").string();
  {
    SCOPED_TRACE("copied");
    const Child c = run_child({"copy", from, (dest / "copied.ARW").string()});
    EXPECT_TRUE(c.exited(0)) << c.status << " " << c.out;
    EXPECT_EQ(testing::sha256_file(dest / "copied.ARW"), testing::sha256(bytes));
    EXPECT_EQ(part_files(dest.path()), std::set<std::string>{});
  }
  {
    SCOPED_TRACE("failed: the drive cannot write it out");
    const Child c = run_child({"copy", from, (dest / "failed.ARW").string()}, "fail");
    EXPECT_TRUE(c.exited(1)) << c.status;
    EXPECT_NE(c.out.find("(os error 5)"), std::string::npos) << c.out;
    EXPECT_FALSE(fs::exists(dest / "failed.ARW"));
    EXPECT_EQ(part_files(dest.path()), std::set<std::string>{});
  }
  {
    SCOPED_TRACE("stopped: the copying program killed before the file got its name");
    const Child c = run_child({"copy", from, (dest / "stopped.ARW").string()}, "die");
    ASSERT_TRUE(WIFSIGNALED(c.status)) << c.status << " " << c.out;
    EXPECT_FALSE(fs::exists(dest / "stopped.ARW"));
    ASSERT_EQ(part_files(dest.path()).size(), 1u);
    // Without locks a part file still changing cannot be told from a dead one's:
    // a sweep takes only one nothing has changed for a while.
    EXPECT_TRUE(run_child({"sweep", dest.path().string(), "3600"}).exited(0));
    EXPECT_EQ(part_files(dest.path()).size(), 1u) << "a part file just written may be a running copy's";
    std::this_thread::sleep_for(2100ms);
    EXPECT_TRUE(run_child({"sweep", dest.path().string(), "1"}).exited(0));
    EXPECT_EQ(part_files(dest.path()), std::set<std::string>{});
    // And the copy after it goes through.
    EXPECT_TRUE(run_child({"copy", from, (dest / "stopped.ARW").string()}).exited(0));
    EXPECT_EQ(testing::sha256_file(dest / "stopped.ARW"), testing::sha256(bytes));
    EXPECT_EQ(part_files(dest.path()), std::set<std::string>{});
  }
}

}  // namespace
}  // namespace kestrelbay
