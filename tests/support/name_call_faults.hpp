#pragma once
// Makes every file system look like one without no-replace renames, the way
// FUSE drivers of exFAT and NTFS drives answer them (EINVAL); optionally
// without hard links too (EPERM, as exFAT and FAT answer). Every plain rename
// waits `gap` before it acts, so that whatever stands between a check of a
// name and the rename that takes it is given time to go wrong. Forked
// children keep it.
#include <cerrno>
#include <chrono>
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

}  // namespace kestrelbay::testing
