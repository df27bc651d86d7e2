#include "common/leftovers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <vector>

#include "common/import_names.hpp"

namespace kestrelbay {

namespace {

bool is_dot_or_dotdot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

DirPtr open_dir_nofollow(const std::filesystem::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* d = ::fdopendir(fd);
  if (!d) ::close(fd);
  return DirPtr(d);
}

// A listing of the folder open at `dfd`, of its own, from its start.
DirPtr list_at(int dfd) {
  int listing = ::openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return nullptr;
  DIR* d = ::fdopendir(listing);
  if (!d) ::close(listing);
  return DirPtr(d);
}

// A reservation is removed only while the sweep holds its lock: a taker of a
// killed program's reservation holds it until its file bears the name.
bool remove_left_reservation(int dfd, const std::string& name) {
  UniqueFd fd(::openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat held{}, named{};
  if (!fd.ok() || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode) || held.st_size != 0 ||
      ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::fstatat(dfd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      named.st_dev != held.st_dev || named.st_ino != held.st_ino || named.st_size != 0)
    return false;
  return ::unlinkat(dfd, name.c_str(), 0) == 0;
}

// Whether lock files in the folder note `name`: one nobody holds (`dead`), one
// that is held or cannot be locked here (`running`). A shared lock is enough to
// tell: a running program holds its own exclusively.
void noters_of(int dfd, const std::string& name, bool* dead, bool* running) {
  DirPtr d = list_at(dfd);
  if (!d) return;
  while (dirent* e = ::readdir(d.get())) {
    auto parsed = parse_import_name(e->d_name);
    if (!parsed || !parsed->lock) continue;
    UniqueFd fd(::openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st{};
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const bool unheld = ::flock(fd.get(), LOCK_SH | LOCK_NB) == 0;
    bool* which = unheld ? dead : running;
    if (!which || *which) continue;
    for (const auto& noted : read_import_notes(fd.get()))
      if (noted == name) {
        *which = true;
        break;
      }
  }
}

bool noted_by_dead_program(int dfd, const std::string& name) {
  bool dead = false;
  noters_of(dfd, name, &dead, nullptr);
  return dead;
}

bool empty_file_at(int dfd, const std::string& name) {
  struct stat st{};
  return ::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

std::string random_token() {
  static constexpr char kHex[] = "0123456789abcdef";
  unsigned char b[8];
  std::string out;
  if (::getrandom(b, sizeof b, 0) == static_cast<ssize_t>(sizeof b)) {
    for (unsigned char c : b) out += {kHex[c >> 4], kHex[c & 15]};
    return out;
  }
  struct timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  using U = unsigned long long;
  for (U v : {static_cast<U>(::getpid()), static_cast<U>(now.tv_nsec), static_cast<U>(now.tv_sec)})
    for (; v; v >>= 4) out += kHex[v & 15];
  return out;
}

}  // namespace

int note_reservation(int lock_fd, std::string_view name) {
  std::string line(name);
  line += '\0';
  for (std::size_t at = 0; at < line.size();) {
    ssize_t n = ::write(lock_fd, line.data() + at, line.size() - at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    at += static_cast<std::size_t>(n);
  }
  return 0;
}

Reserver reserver_of(const std::string& dir, const std::string& name) {
  UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dfd.ok() || !empty_file_at(dfd.get(), name)) return Reserver::None;
  bool dead = false, running = false;
  noters_of(dfd.get(), name, &dead, &running);
  if (dead) {
    // Locked: a running program renames its file over it now, or takes it over.
    UniqueFd fd(::openat(dfd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.ok() && ::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) return Reserver::Dead;
    return Reserver::Running;
  }
  return running ? Reserver::Running : Reserver::None;
}

int take_over_reservation(const std::string& dir, const std::string& name, const std::string& temp) {
  UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dfd.ok()) return errno;
  UniqueFd held(::openat(dfd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!held.ok()) return errno == ENOENT ? ENOENT : EEXIST;
  struct stat st{};
  // Locked: another program's reservation on its way, or one taken over already.
  if (::fstat(held.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0 ||
      ::flock(held.get(), LOCK_EX | LOCK_NB) != 0 || !noted_by_dead_program(dfd.get(), name))
    return EEXIST;
  return rename_over_reservation(AT_FDCWD, temp.c_str(), dfd.get(), name.c_str(), held.get());
}

std::size_t remove_dead_import_files(const std::filesystem::path& dir, FolderNames* names, bool* listed) {
  DirPtr d = open_dir_nofollow(dir);
  if (listed) *listed = d != nullptr;
  if (!d) return 0;
  std::map<std::string, std::vector<std::string>> found;  // token -> its temporary files
  while (true) {
    errno = 0;
    dirent* e = ::readdir(d.get());
    if (!e) {
      if (errno && listed) *listed = false;
      break;
    }
    auto name = parse_import_name(e->d_name);
    if (!name) {
      if (names && !is_dot_or_dotdot(e->d_name)) names->emplace(e->d_name, false);
      continue;
    }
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
      if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    } else if (errno != ENOENT) {
      continue;
    }
    for (const auto& f : files) removed += ::unlinkat(dfd, f.c_str(), 0) == 0;
    if (!fd.ok()) continue;
    for (const auto& name : read_import_notes(fd.get())) removed += remove_left_reservation(dfd, name);
    ::unlinkat(dfd, lock.c_str(), 0);
  }
  return removed;
}

// A copy holds a lock on its part file while it writes. A part file nobody
// holds was left by a copy that died (a killed program): it goes. Where the
// file system gives no locks, a part file goes once nothing has changed it for
// `quiet`: a copy changes its part with every write.
void remove_dead_copy_parts(const std::filesystem::path& dir, std::chrono::seconds quiet) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return;
  const int dfd = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    if (!is_copy_part_name(e->d_name)) continue;
    UniqueFd f;
    f.reset(::openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat held{}, named{};
    if (f.get() < 0 || ::fstat(f.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
    if (::flock(f.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK || errno == EINTR) continue;
      struct timespec now{};
      ::clock_gettime(CLOCK_REALTIME, &now);
      if (now.tv_sec - held.st_ctim.tv_sec < quiet.count()) continue;
    }
    if (::fstatat(dfd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino && named.st_ctim.tv_sec == held.st_ctim.tv_sec &&
        named.st_ctim.tv_nsec == held.st_ctim.tv_nsec)
      ::unlinkat(dfd, e->d_name, 0);
  }
  ::closedir(d);
}

MoveNotes::~MoveNotes() {
  // Removed while still held, so that no sweep takes the reservation for a dead move's meanwhile.
  if (lock_.ok()) ::unlink(lock_path_.c_str());
}

int MoveNotes::note(std::string_view name) {
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const std::filesystem::path dir = dir_.empty() ? std::filesystem::path(".") : dir_;
  for (int attempt = 0; attempt < 16 && !lock_.ok(); ++attempt) {
    const std::string path = (dir / import_lock_name(random_token())).native();
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.ok()) {
      if (errno == EEXIST) continue;
      return errno;
    }
    // Held by a sweep that took the file for a dead program's and removes it;
    // where locks cannot be had at all, no sweep can take one either.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
    struct stat held{}, named{};
    if (::fstat(fd.get(), &held) != 0 || ::lstat(path.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino)
      continue;
    lock_ = std::move(fd);
    lock_path_ = path;
  }
  if (!lock_.ok()) return EEXIST;
  return note_reservation(lock_.get(), name);
}

}  // namespace kestrelbay
