#include "sorter/file_ops.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "common/atomic_file.hpp"
#include "common/fd.hpp"
#include "common/import_names.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "sorter/asset_item.hpp"

namespace kestrelbay::sorter {

bool path_taken(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

bool same_object(const fs::path& a, const fs::path& b) {
  struct stat sa{}, sb{};
  return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

namespace {

std::string part_name(const std::string& name) { return copy_part_name(name, new_item_id()); }

}  // namespace

int rename_noting(const fs::path& from, const fs::path& to, bool note) {
  if (!note) return rename_noreplace(from, to);
  MoveNotes notes(to.parent_path());
  return rename_noreplace_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), notes.reserving());
}

Result<void> copy_file_noreplace(const fs::path& from, const fs::path& to) {
  UniqueFd in;
  // Non-blocking: a FIFO named like a photo must not hold the copy forever.
  in.reset(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (in.get() < 0) return Err(last_os_error());
  struct stat st{};
  if (::fstat(in.get(), &st) != 0) return Err(last_os_error());
  if (!S_ISREG(st.st_mode)) return Err(os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  if (int flags = ::fcntl(in.get(), F_GETFL); flags >= 0) ::fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK);
  if (path_taken(to)) return Err(os_error_text(EEXIST));

  fs::path dir = to.parent_path();
  remove_dead_copy_parts(dir);
  fs::path temp;
  UniqueFd out;
  for (int attempt = 0; attempt < 16 && out.get() < 0; ++attempt) {
    temp = dir / part_name(to.filename().native());
    out.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) {
      if (errno != EEXIST) return Err(last_os_error());
      continue;
    }
    // Ours while it is written (see remove_dead_copy_parts); where the file
    // system gives no locks the copy goes on without one. A sweep may have
    // taken it for a dead copy's between its making and the lock: another name.
    while (::flock(out.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat held{}, named{};
    if (::fstat(out.get(), &held) != 0) {
      const int err = errno;
      ::unlink(temp.c_str());
      return Err(os_error_text(err));
    }
    if (::lstat(temp.c_str(), &named) != 0 || held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
      out.reset();
      continue;
    }
  }
  if (out.get() < 0) return Err(os_error_text(EEXIST));

  auto fail = [&](int err) -> Result<void> {
    ::unlink(temp.c_str());
    ::close(out.release());
    return Err(os_error_text(err));
  };
  if (int err = copy_fd_contents(in.get(), out.get())) return fail(err);
  // The scan orders and groups by modification time, so it travels along.
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return fail(errno);
  if (::futimens(out.get(), times) != 0) return fail(errno);
  if (::fsync(out.get()) != 0) return fail(errno);
  // Named while still locked, so no cleanup can take it for a dead copy.
  if (int err = rename_noting(temp, to, st.st_size > 0)) return fail(err);
  const int closing = out.release();
  if (::close(closing) != 0) return Err(last_os_error());
  // The new name is on disk before the caller removes the source.
  if (auto synced = sync_directory(dir.empty() ? fs::path(".") : dir); !synced) return Err(synced.error());
  return Ok();
}

Result<void> move_file(const fs::path& from, const fs::path& to) {
  // Only files (and folders, which only a rename moves) travel; a FIFO, socket
  // or device under a photo's name would block the copy or lose its nature.
  struct stat st{};
  const bool known = ::stat(from.c_str(), &st) == 0;
  if (known && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return Err("'" + path_to_utf8(from) + "' is not a regular file");
  if (rename_noting(from, to, known && S_ISREG(st.st_mode) && st.st_size > 0) == 0) return Ok();
  if (auto r = copy_file_noreplace(from, to); !r) return Err("Copy failed: " + r.error());
  if (::unlink(from.c_str()) != 0) return Err("Delete failed: " + last_os_error());
  return Ok();
}

Result<void> check_single_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return Err("Invalid name '" + std::string(name.substr(0, name.find('\0'))) +
               "': a name must be a single file name, not a path");
  return Ok();
}

Result<void> check_path_text(std::string_view path) {
  if (path.find('\0') != std::string_view::npos)
    return Err("Invalid path '" + std::string(path.substr(0, path.find('\0'))) + "': it contains a NUL character");
  return Ok();
}

NameParts split_name(std::string_view name) {
  if (name == "..") return {std::string(name), std::nullopt};
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), std::nullopt};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

bool same_path(const fs::path& a, const fs::path& b) {
  auto norm = [](const fs::path& p) {
    auto s = p.lexically_normal().native();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  };
  return norm(a) == norm(b);
}

std::string file_name_of(const std::string& text) {
  std::string s = text;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  auto slash = s.rfind('/');
  std::string name = slash == std::string::npos ? s : s.substr(slash + 1);
  if (name == "." || name == ".." || name == "/") return {};
  return name;
}

}  // namespace kestrelbay::sorter
