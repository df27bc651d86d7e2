#include "common/no_replace.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "common/fd.hpp"

namespace kestrelbay {

namespace {

NameCalls g_calls = system_name_calls();

// Answers that mean "this file system cannot do that", not "that name is taken".
bool unsupported(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP; }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The name is reserved by an exclusive create (a folder for a folder), which
// no other taker can pass, and the entry is moved over it: the rename may
// replace only that empty reservation. A file's reservation is locked until
// then, so another taker that finds it waits for the entry (open_settled).
int move_over_reservation(int from_dir, const char* from, int to_dir, const char* to, bool folder,
                          const ReservingNote* reserving) {
  if (reserving && *reserving)
    if (int err = (*reserving)(to)) return err;
  UniqueFd held;
  if (folder) {
    if (::mkdirat(to_dir, to, 0700) != 0) return errno;
  } else {
    held.reset(::openat(to_dir, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!held.ok()) return errno;
    ::flock(held.get(), LOCK_EX | LOCK_NB);  // where locks cannot be had, takers just do not wait
  }
  struct stat reserved{};
  const bool known = ::fstatat(to_dir, to, &reserved, AT_SYMLINK_NOFOLLOW) == 0;
  if (g_calls.renameat(from_dir, from, to_dir, to) == 0) return 0;
  const int err = errno;
  struct stat now{};
  if (known && ::fstatat(to_dir, to, &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(reserved, now))
    ::unlinkat(to_dir, to, folder ? AT_REMOVEDIR : 0);
  return err;
}

}  // namespace

NameCalls system_name_calls() { return NameCalls{::renameat2, ::linkat, ::renameat}; }

void set_name_calls(const NameCalls& calls) { g_calls = calls; }

int rename_noreplace_at(int from_dir, const char* from, int to_dir, const char* to,
                        const ReservingNote* reserving) {
  if (g_calls.renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (!unsupported(err)) return err;
  struct stat st{};
  if (::fstatat(from_dir, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  const bool folder = S_ISDIR(st.st_mode);
  if (!folder) {
    // A hard link refuses a taken name as the no-replace rename does.
    if (g_calls.linkat(from_dir, from, to_dir, to, 0) == 0) {
      if (::unlinkat(from_dir, from, 0) == 0) return 0;
      err = errno;
      ::unlinkat(to_dir, to, 0);
      return err;
    }
    err = errno;
    if (err == EEXIST || !(unsupported(err) || err == EPERM || err == EMLINK)) return err;
  }
  return move_over_reservation(from_dir, from, to_dir, to, folder, reserving);
}

int rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  return rename_noreplace_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

int rename_over_reservation(int from_dir, const char* from, int to_dir, const char* to, int held) {
  struct stat reserved{}, named{};
  if (::fstat(held, &reserved) != 0) return errno;
  if (::fstatat(to_dir, to, &named, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!same_file(reserved, named) || !S_ISREG(named.st_mode) || named.st_size != 0) return EEXIST;
  return g_calls.renameat(from_dir, from, to_dir, to) == 0 ? 0 : errno;
}

int open_settled(int dir, const char* name) {
  using namespace std::chrono;
  for (int look = 0;; ++look) {
    UniqueFd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok()) return -1;
    struct stat held{};
    // Only an empty file can be a reservation.
    if (look == 3 || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode) || held.st_size != 0)
      return fd.release();
    // A reservation is created, then locked: one found unlocked may be in
    // between, so it counts as settled only once it has stayed empty and
    // unlocked for a moment.
    const auto start = steady_clock::now();
    const auto deadline = start + seconds(5);
    const auto quiet = milliseconds(500);
    auto unlocked_since = steady_clock::time_point::max();
    auto pause = microseconds(200);
    bool replaced = false;
    for (;;) {
      struct stat named{};
      if (::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0) return fd.release();
      if (!same_file(held, named) || named.st_size != 0) {
        replaced = true;  // the reservation now holds, or was replaced by, its entry
        break;
      }
      const auto now = steady_clock::now();
      if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) {
        ::flock(fd.get(), LOCK_UN);
        if (unlocked_since == steady_clock::time_point::max()) unlocked_since = now;
        if (now - unlocked_since >= quiet) return fd.release();
      } else {
        if (errno != EWOULDBLOCK) return fd.release();
        unlocked_since = steady_clock::time_point::max();
      }
      if (now >= deadline) return fd.release();
      std::this_thread::sleep_for(pause);
      pause = std::min<microseconds>(pause * 2, milliseconds(20));
    }
    if (!replaced) return fd.release();
    // Open what bears the name now.
  }
}

}  // namespace kestrelbay
