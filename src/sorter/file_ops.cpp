#include "sorter/file_ops.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/atomic_file.hpp"
#include "common/os_error.hpp"
#include "sorter/asset_item.hpp"

namespace kestrelbay::sorter {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

int copy_bytes(int in, int out) {
  // copy_file_range keeps the data in the kernel; fall back to read/write
  // where the file systems cannot do it.
  while (true) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n == 0) return 0;
    if (n > 0) continue;
    if (errno == EINTR) continue;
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

}  // namespace

int rename_noreplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return err;
  // A file system without the flag: a check first, then a plain rename.
  if (path_taken(to)) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool path_taken(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

bool same_object(const fs::path& a, const fs::path& b) {
  struct stat sa{}, sb{};
  return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

Result<void> copy_file_noreplace(const fs::path& from, const fs::path& to) {
  Fd in;
  in.fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in.fd < 0) return Err(last_os_error());
  struct stat st{};
  if (::fstat(in.fd, &st) != 0) return Err(last_os_error());
  if (!S_ISREG(st.st_mode)) return Err(os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  if (path_taken(to)) return Err(os_error_text(EEXIST));

  fs::path dir = to.parent_path();
  fs::path temp;
  Fd out;
  for (int attempt = 0; attempt < 16 && out.fd < 0; ++attempt) {
    temp = dir / ("." + to.filename().string() + ".part-" + new_item_id().substr(0, 8));
    out.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out.fd < 0 && errno != EEXIST) return Err(last_os_error());
  }
  if (out.fd < 0) return Err(os_error_text(EEXIST));

  auto fail = [&](int err) -> Result<void> {
    ::close(out.fd);
    out.fd = -1;
    ::unlink(temp.c_str());
    return Err(os_error_text(err));
  };
  if (int err = copy_bytes(in.fd, out.fd)) return fail(err);
  // The scan orders and groups by modification time, so it travels along.
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::fchmod(out.fd, st.st_mode & 07777) != 0) return fail(errno);
  if (::futimens(out.fd, times) != 0) return fail(errno);
  if (::fsync(out.fd) != 0) return fail(errno);
  if (::close(out.fd) != 0) {
    out.fd = -1;
    int err = errno;
    ::unlink(temp.c_str());
    return Err(os_error_text(err));
  }
  out.fd = -1;
  if (int err = rename_noreplace(temp, to)) {
    ::unlink(temp.c_str());
    return Err(os_error_text(err));
  }
  (void)sync_directory(dir.empty() ? fs::path(".") : dir);
  return Ok();
}

Result<void> move_file(const fs::path& from, const fs::path& to) {
  if (rename_noreplace(from, to) == 0) return Ok();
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
