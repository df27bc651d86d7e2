/*
 * Copies from one descriptor to another until the input is exhausted, returning 0 or an errno. It
 * tries a kernel copy first and falls back to read/write in 1 MiB chunks when that is unsupported
 * for this pair.
 */
#include "common/fd.hpp"

#include <cerrno>
#include <vector>

namespace kestrelbay {

int copy_fd_contents(int in, int out) {
  while (true) {
    // Asks for up to 1 GiB per call; null offsets use and advance both files' positions, so the
    // fallback resumes exactly where this loop stopped.
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n == 0) return 0;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // These errors mean the kernel copy is unavailable for these files, not that the data is bad.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
    return errno;
  }
  std::vector<char> buf(1 << 20);
  while (true) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Loops until all n bytes read are written, so short writes are handled.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += w;
    }
  }
}

}  // namespace kestrelbay
