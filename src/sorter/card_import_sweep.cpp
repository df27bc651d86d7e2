#include "sorter/card_import_sweep.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <vector>

#include "sorter/card_import_shared.hpp"

namespace kestrelbay::sorter::importing {

std::size_t sweep_leftovers(const fs::path& dir, Names* names, bool* listed) {
  int err = 0;
  DirPtr d = open_dir_nofollow(dir, err);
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
    std::string notes;
    char buf[1 << 16];
    for (ssize_t n; notes.size() < kMaxNotes && (n = ::read(fd.get(), buf, sizeof buf)) > 0;)
      notes.append(buf, static_cast<std::size_t>(n));
    for (std::size_t at = 0, end; (end = notes.find('\0', at)) != std::string::npos; at = end + 1) {
      const std::string name = notes.substr(at, end - at);
      struct stat st{};
      if (name.empty() || name.find('/') != std::string::npos || name == "." || name == ".." ||
          ::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0)
        continue;
      removed += ::unlinkat(dfd, name.c_str(), 0) == 0;
    }
    ::unlinkat(dfd, lock.c_str(), 0);
  }
  return removed;
}

int note_reservation(int lock_fd, const std::string& name) {
  const std::string line = name + '\0';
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

}  // namespace kestrelbay::sorter::importing
