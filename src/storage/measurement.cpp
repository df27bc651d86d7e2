#include "storage/measurement.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/text.hpp"

namespace kestrelbay::storage {
namespace fs = std::filesystem;

namespace {

// Explicit stack of folders; each is opened without following a link. `visit`
// sees every listed entry with its own metadata, and whether it is the
// program's own: a temporary or record file, or an empty name that an import
// reserved and has not filled yet (known once the folder's lock files are).
template <class Visit>
void walk_tree(const fs::path& root, Visit&& visit) {
  std::vector<std::string> stack{root.native()};
  std::vector<std::pair<std::string, struct stat>> empties;
  std::vector<std::string> locks;
  while (!stack.empty()) {
    std::string dir_path = std::move(stack.back());
    stack.pop_back();
    int fd = ::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      continue;
    }
    empties.clear();
    locks.clear();
    while (dirent* e = ::readdir(dir)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const bool own = is_own_file_name(name);
      // A partial copy of a folder is the program's, with all that is in it.
      if (S_ISDIR(st.st_mode) && !own) {
        std::string child = dir_path;
        if (child.empty() || child.back() != '/') child += '/';
        child += name;
        stack.push_back(std::move(child));
      }
      if (own) {
        if (auto parsed = parse_import_name(name); parsed && parsed->lock) locks.emplace_back(name);
      } else if (S_ISREG(st.st_mode) && st.st_size == 0) {
        empties.emplace_back(name, st);
        continue;
      }
      visit(name, st, own);
    }
    if (!empties.empty()) {
      std::unordered_set<std::string> reserved;
      if (!locks.empty()) reserved = import_reservations(dir_path, locks);
      for (const auto& [name, st] : empties) visit(std::string_view(name), st, reserved.count(name) > 0);
    }
    ::closedir(dir);
  }
}

}  // namespace

TreeMeasure measure_tree(const fs::path& folder) {
  TreeMeasure m;
  walk_tree(folder, [&](std::string_view, const struct stat& st, bool own) {
    if (S_ISDIR(st.st_mode) || own) return;
    m.count += 1;
    m.bytes = saturating_add(m.bytes, st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0);
  });
  return m;
}

TreeSummary summarize_tree(const fs::path& folder) {
  TreeSummary s;
  auto take = [&](const struct stat& st) {
    auto t = mtime_secs(st.st_mtim);
    if (t && (!s.newest_mtime || *t > *s.newest_mtime)) s.newest_mtime = t;
  };
  struct stat self {};
  if (::lstat(folder.c_str(), &self) == 0) take(self);
  walk_tree(folder, [&](std::string_view, const struct stat& st, bool own) {
    take(st);
    if (S_ISDIR(st.st_mode) || own) return;
    s.measure.count += 1;
    s.measure.bytes =
        saturating_add(s.measure.bytes, st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0);
  });
  return s;
}

std::optional<std::uint64_t> newest_mtime_in_tree(const fs::path& path) {
  std::optional<std::uint64_t> newest;
  auto take = [&](const struct stat& st) {
    auto t = mtime_secs(st.st_mtim);
    if (t && (!newest || *t > *newest)) newest = t;
  };
  struct stat self {};
  if (::lstat(path.c_str(), &self) == 0) {
    take(self);
    if (!S_ISDIR(self.st_mode)) return newest;
  }
  walk_tree(path, [&](std::string_view, const struct stat& st, bool) { take(st); });
  return newest;
}

std::optional<std::uint64_t> created_secs_at(int dirfd, const char* name) {
  struct statx sx {};
  if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0) return std::nullopt;
  if (!(sx.stx_mask & STATX_BTIME) || sx.stx_btime.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(sx.stx_btime.tv_sec);
}

std::optional<std::uint64_t> created_secs(const fs::path& path) {
  return created_secs_at(AT_FDCWD, path.c_str());
}

std::optional<std::uint64_t> mtime_secs(const struct timespec& t) {
  if (t.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(t.tv_sec);
}

std::uint64_t now_secs() { return unix_now_secs(); }

}  // namespace kestrelbay::storage
