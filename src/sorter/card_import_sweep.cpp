/*
 * Cleans up after card imports that were killed. A running import holds an exclusive flock on a
 * lock file named by its token, so a lock file that can be locked here belongs to a dead import.
 * sweep_leftovers lists a folder and groups temporary files by token. For tokens with a dead lock
 * or no lock file, it removes those files and the reservations the lock file notes.
 * note_reservation writes those notes. is_dead_reservation and take_over_reservation let a later
 * import recognise an empty file a dead import noted and rename its own file over it.
 */
#include "sorter/card_import_sweep.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <vector>

#include "common/no_replace.hpp"
#include "sorter/card_import_shared.hpp"

namespace kestrelbay::sorter::importing {

namespace {

// A reservation is removed only while the sweep holds its lock: an import that
// takes a killed one's reservation over holds it until its file bears the name.
bool remove_left_reservation(int dfd, const std::string& name) {
  // The descriptor's checks come first. After the lock is won, fstatat confirms the name still
  // leads to the same, still empty inode, so a file that meanwhile became a real card file under
  // that name is kept.
  UniqueFd fd(::openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat held{}, named{};
  if (!fd.ok() || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode) || held.st_size != 0 ||
      ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::fstatat(dfd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      named.st_dev != held.st_dev || named.st_ino != held.st_ino || named.st_size != 0)
    return false;
  return ::unlinkat(dfd, name.c_str(), 0) == 0;
}

// Whether a lock file in the folder that nobody holds notes `name`. A shared
// lock is enough to tell: a running import holds its own exclusively.
bool noted_by_dead_import(int dfd, const std::string& name) {
  // A second descriptor is opened for the listing: fdopendir takes over the descriptor it gets,
  // and closing the DIR would otherwise close dfd, which callers still use.
  int listing = ::openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return false;
  DIR* raw = ::fdopendir(listing);
  if (!raw) {
    ::close(listing);
    return false;
  }
  DirPtr d(raw);
  while (dirent* e = ::readdir(d.get())) {
    auto parsed = parse_import_name(e->d_name);
    if (!parsed || !parsed->lock) continue;
    UniqueFd fd(::openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st{};
    // A lock file still held exclusively by a running import fails the shared lock and is skipped,
    // so only notes of dead imports count.
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0)
      continue;
    for (const auto& noted : read_import_notes(fd.get()))
      if (noted == name) return true;
  }
  return false;
}

}  // namespace

bool is_dead_reservation(const std::string& dir, const std::string& name) {
  UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st{};
  return dfd.ok() && ::fstatat(dfd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         st.st_size == 0 && noted_by_dead_import(dfd.get(), name);
}

int take_over_reservation(const std::string& dir, const std::string& name, const std::string& temp) {
  UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dfd.ok()) return errno;
  UniqueFd held(::openat(dfd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // A missing name reports ENOENT; any other open failure is treated as the name being taken.
  if (!held.ok()) return errno == ENOENT ? ENOENT : EEXIST;
  struct stat st{};
  // Locked: another import's reservation on its way, or one taken over already.
  if (::fstat(held.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0 ||
      ::flock(held.get(), LOCK_EX | LOCK_NB) != 0 || !noted_by_dead_import(dfd.get(), name))
    return EEXIST;
  // `held` keeps its exclusive lock through the rename, and a sweep only unlinks a reservation it
  // can lock, so the sweep cannot remove the name in between.
  return rename_over_reservation(AT_FDCWD, temp.c_str(), dfd.get(), name.c_str(), held.get());
}

std::size_t sweep_leftovers(const fs::path& dir, Names* names, bool* listed) {
  int err = 0;
  DirPtr d = open_dir_nofollow(dir, err);
  // `listed` becomes true only if the folder opened, and turns false again below if readdir ends
  // with an error, so callers can tell a partial listing.
  if (listed) *listed = d != nullptr;
  if (!d) return 0;
  std::map<std::string, std::vector<std::string>> found;  // token -> its temporary files
  while (true) {
    // readdir returns null both at the end and on error; errno is cleared first so only a real
    // error leaves it set.
    errno = 0;
    dirent* e = ::readdir(d.get());
    if (!e) {
      if (errno && listed) *listed = false;
      break;
    }
    auto name = parse_import_name(e->d_name);
    if (!name) {
      // Every ordinary entry goes into names, marked false because this import did not choose it.
      if (names && !is_dot_or_dotdot(e->d_name)) names->emplace(e->d_name, false);
      continue;
    }
    // A token seen only through its lock file still gets an empty entry, so its lock file and
    // noted reservations are swept too.
    auto& files = found[std::string(name->token)];
    if (!name->lock) files.emplace_back(e->d_name);
  }
  const int dfd = ::dirfd(d.get());
  std::size_t removed = 0;
  for (const auto& [token, files] : found) {
    std::string lock = import_lock_name(token);
    UniqueFd fd(::openat(dfd, lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.ok()) {
      struct stat st{};
      // A held lock, or a lock name that is not a regular file, leaves all of the token's files
      // alone.
      if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    } else if (errno != ENOENT) {
      continue;
    }
    for (const auto& f : files) removed += ::unlinkat(dfd, f.c_str(), 0) == 0;
    if (!fd.ok()) continue;
    // Notes are read only when a lock file exists, and the lock file itself is unlinked last,
    // after the reservations it lists.
    for (const auto& name : read_import_notes(fd.get())) removed += remove_left_reservation(dfd, name);
    ::unlinkat(dfd, lock.c_str(), 0);
  }
  return removed;
}

int note_reservation(int lock_fd, const std::string& name) {
  // Each name is written with a trailing NUL as its separator, so "a.jpg" writes six bytes.
  const std::string line = name + '\0';
  for (std::size_t at = 0; at < line.size();) {
    // A short write continues from where it stopped and EINTR retries. Any other error returns its
    // errno; success returns 0.
    ssize_t n = ::write(lock_fd, line.data() + at, line.size() - at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    at += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace kestrelbay::sorter::importing
