#pragma once
// File descriptors: an owner that closes, and a whole-contents copy.
#include <dirent.h>
#include <unistd.h>

#include <memory>
#include <utility>

namespace kestrelbay {

// Closed when its owner goes: one owner, moved, never copied.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Hands the descriptor over; the caller closes it.
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
// An open directory stream, closed when its owner goes.
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// Copies everything from in's position to its end into out: in the kernel with
// copy_file_range where the file systems allow it, else by read and write.
// 0, or the errno of the failure.
int copy_fd_contents(int in, int out);

}  // namespace kestrelbay
