/*
 * Creates an owner-only folder chain, flushes a folder's entries to disk, and replaces a file by
 * writing a sibling temporary file and renaming it over the target. write_file_atomic runs open,
 * fchmod, write, fsync, close and rename in that order, then syncs the parent folder, so the
 * rename only ever exposes fully flushed data. Before each stage it records that stage in
 * options.failed_step, so after an error that field holds the stage that failed.
 */
#include "common/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/os_error.hpp"

namespace kestrelbay {

Result<void> ensure_private_dir(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> missing;
  // Walks up from dir until it reaches an ancestor that exists, collecting the absent ones deepest
  // first; e.g. for a/b/c where only a exists, missing becomes {a/b/c, a/b}.
  for (std::filesystem::path p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) break;
    missing.push_back(p);
    // The root is its own parent_path, so this ends the walk even when nothing along the path
    // exists.
    if (p == p.parent_path()) break;
  }
  // Creates shallowest first, since mkdir needs the parent to exist; EEXIST is accepted because
  // another process may create the same folder between the stat and the mkdir.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return Err(last_os_error());
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return Err(last_os_error());
  if (!S_ISDIR(st.st_mode)) return Err(os_error_text(ENOTDIR));
  // Only a folder owned by the effective user is tightened, and a chmod failure is ignored; group
  // and other bits are cleared, e.g. 0755 becomes 0700.
  if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) (void)::chmod(dir.c_str(), st.st_mode & 0700);
  return Ok();
}

Result<void> sync_directory(const std::filesystem::path& dir) {
  // A target with no folder part gives an empty dir, which means the current directory.
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Err(last_os_error());
  int rc = ::fsync(fd);
  // errno is saved before close, which may overwrite it.
  int err = errno;
  ::close(fd);
  if (rc != 0) return Err(os_error_text(err));
  return Ok();
}

Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view data,
                               const AtomicWriteOptions& options) {
  const auto dir = target.parent_path();
  const std::string temp_name =
      options.temp_name ? *options.temp_name : target.filename().string() + ".tmp";
  const auto temp = dir / temp_name;

  auto step = [&](AtomicWriteStep at) {
    if (options.failed_step) *options.failed_step = at;
  };
  step(AtomicWriteStep::Open);
  // Clears whatever is at the temporary name so that O_EXCL below can succeed; the unlink result
  // is ignored because an absent name is fine.
  if (options.exclusive) (void)::unlink(temp.c_str());
  int fd = ::open(temp.c_str(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (options.no_follow ? O_NOFOLLOW : 0) |
                      (options.exclusive ? O_EXCL : 0),
                  options.mode);
  if (fd < 0) return Err(last_os_error());
  // Closes fd only while it is still open, then removes the temporary file; callers set fd to -1
  // once it is closed so it is never closed twice.
  auto fail = [&](int err) -> Result<void> {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return Err(os_error_text(err));
  };
  // O_CREAT keeps an old temp file's mode; set ours explicitly.
  if (::fchmod(fd, options.mode) != 0) return fail(errno);
  step(AtomicWriteStep::Write);
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    // A short write advances p and loops for the rest; EINTR retries without advancing.
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  step(AtomicWriteStep::Flush);
  if (::fsync(fd) != 0) return fail(errno);
  // close can report a delayed write error; fd is marked closed first because the descriptor is
  // released either way.
  if (::close(fd) != 0) {
    fd = -1;
    return fail(errno);
  }
  fd = -1;
  step(AtomicWriteStep::Replace);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    // The complete temporary file is left in place, and errno is read here before any other call
    // can change it.
    if (options.keep_temp_if_rename_fails) return Err(last_os_error());
    return fail(errno);
  }
  // The data is in place; a failed folder sync only weakens durability.
  (void)sync_directory(dir);
  return Ok();
}

}  // namespace kestrelbay
