#include "sorter/card_import_compare.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "common/fd.hpp"
#include "common/no_replace.hpp"

namespace kestrelbay::sorter::importing {

ssize_t pread_full(int fd, char* buf, std::size_t want, off_t off) {
  std::size_t got = 0;
  while (got < want) {
    ssize_t n = ::pread(fd, buf + got, want - got, off + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

bool same_object(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Drives keep coarser times than cards (FAT two seconds, exFAT through FUSE
// whole seconds, the kernel's exFAT 10 ms): times this close may be one, and
// the bytes decide.
bool close_times(const struct timespec& a, const struct timespec& b) {
  std::int64_t ns = (static_cast<std::int64_t>(a.tv_sec) - b.tv_sec) * 1'000'000'000 + (a.tv_nsec - b.tv_nsec);
  return ns >= -2'000'000'000 && ns <= 2'000'000'000;
}

// Drives hold a narrower span of times than a card may carry and put a time
// beyond it at its nearer end: FAT and exFAT 1980 to 2107 (in the zone the
// drive keeps, up to 14 hours off UTC), 32-bit seconds (ext4 with small inodes,
// XFS without big timestamps) December 1901 to January 2038. A kept time at
// such an end, with the card's time beyond it, may be that time; the bytes decide.
struct HeldSpan {
  std::int64_t first, last, zone;
};
constexpr HeldSpan kHeldSpans[] = {
    {315'532'800, 4'354'819'199, 14 * 3600},  // 1980-01-01 00:00:00 to 2107-12-31 23:59:59 UTC
    {INT32_MIN, INT32_MAX, 0},
};

bool times_match(const struct timespec& kept, const struct timespec& card) {
  if (close_times(kept, card)) return true;
  const std::int64_t k = kept.tv_sec, c = card.tv_sec, slack = 2;
  auto near = [&](std::int64_t end, std::int64_t zone) { return k >= end - zone - slack && k <= end + zone + slack; };
  for (const auto& span : kHeldSpans) {
    if (c < k && near(span.first, span.zone)) return true;
    if (c > k && near(span.last, span.zone)) return true;
  }
  return false;
}

bool holds_same_file(const fs::path& taken, const fs::path& ours) {
  enum class Look { Same, Different, Changed };
  auto look = [&]() {
    UniqueFd a(open_settled(AT_FDCWD, taken.c_str()));
    UniqueFd b(::open(ours.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat sa{}, sb{};
    if (!a.ok() || !b.ok() || ::fstat(a.get(), &sa) != 0 || ::fstat(b.get(), &sb) != 0 || !S_ISREG(sa.st_mode) ||
        sa.st_size != sb.st_size || !times_match(sa.st_mtim, sb.st_mtim))
      return Look::Different;
    std::vector<char> x(kComparePiece), y(kComparePiece);
    const auto size = static_cast<std::uint64_t>(sa.st_size);
    for (std::uint64_t off = 0; off < size;) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kComparePiece, size - off));
      const ssize_t m = pread_full(a.get(), x.data(), want, static_cast<off_t>(off));
      if (m != static_cast<ssize_t>(want) || pread_full(b.get(), y.data(), want, static_cast<off_t>(off)) != m ||
          std::memcmp(x.data(), y.data(), want) != 0)
        return Look::Different;
      off += want;
    }
    struct stat now{};
    return ::lstat(taken.c_str(), &now) == 0 && same_object(sa, now) ? Look::Same : Look::Changed;
  };
  for (int tries = 0; tries < 3; ++tries) {
    const Look seen = look();
    if (seen != Look::Changed) return seen == Look::Same;
  }
  return false;
}

}  // namespace kestrelbay::sorter::importing
