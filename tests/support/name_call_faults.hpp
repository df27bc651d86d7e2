#pragma once
// Makes every file system look like one without no-replace renames, the way
// FUSE drivers of exFAT and NTFS drives answer them (EINVAL); optionally
// without hard links too (EPERM, as exFAT and FAT answer). Every plain rename
// waits `gap` before it acts, so that whatever stands between a check of a
// name and the rename that takes it is given time to go wrong. Forked
// children keep it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "common/no_replace.hpp"

namespace kestrelbay::testing {

class WithoutNoReplaceRenames {
 public:
  WithoutNoReplaceRenames(bool links, std::chrono::microseconds gap) {
    gap_us() = gap.count();
    set_name_calls(NameCalls{
        [](int, const char*, int, const char*, unsigned) -> int {
          errno = EINVAL;
          return -1;
        },
        links ? system_name_calls().linkat
              : +[](int, const char*, int, const char*, int) -> int {
                  errno = EPERM;
                  return -1;
                },
        [](int fd, const char* from, int to_fd, const char* to) -> int {
          std::this_thread::sleep_for(std::chrono::microseconds(gap_us()));
          return system_name_calls().renameat(fd, from, to_fd, to);
        }});
  }
  ~WithoutNoReplaceRenames() { set_name_calls(system_name_calls()); }
  WithoutNoReplaceRenames(const WithoutNoReplaceRenames&) = delete;
  WithoutNoReplaceRenames& operator=(const WithoutNoReplaceRenames&) = delete;

 private:
  static long long& gap_us() {
    static long long us = 0;
    return us;
  }
};

// For a child process: every file system looks like FUSE exFAT (no no-replace
// renames, EXDEV across drives as the kernel answers before any driver, no hard
// links), and the process ends with SIGKILL at its `nth` plain rename, before
// the rename acts: a program killed between reserving a name and renaming its
// file over it.
class KilledAtRename {
 public:
  explicit KilledAtRename(int nth) {
    left().store(nth);
    set_name_calls(NameCalls{
        [](int from_dir, const char* from, int to_dir, const char* to, unsigned) -> int {
          struct stat a{}, b{};
          const std::string t(to);
          const auto slash = t.rfind('/');
          const int got = slash == std::string::npos
                              ? ::fstat(to_dir, &b)
                              : ::fstatat(to_dir, slash == 0 ? "/" : t.substr(0, slash).c_str(), &b, 0);
          errno = ::fstatat(from_dir, from, &a, AT_SYMLINK_NOFOLLOW) == 0 && got == 0 && a.st_dev != b.st_dev
                      ? EXDEV
                      : EINVAL;
          return -1;
        },
        [](int, const char*, int, const char*, int) -> int {
          errno = EPERM;
          return -1;
        },
        [](int fd, const char* from, int to_fd, const char* to) -> int {
          if (left().fetch_sub(1) == 1) ::raise(SIGKILL);
          return system_name_calls().renameat(fd, from, to_fd, to);
        }});
  }
  ~KilledAtRename() { set_name_calls(system_name_calls()); }
  KilledAtRename(const KilledAtRename&) = delete;
  KilledAtRename& operator=(const KilledAtRename&) = delete;

 private:
  static std::atomic<int>& left() {
    static std::atomic<int> n{0};
    return n;
  }
};

}  // namespace kestrelbay::testing
