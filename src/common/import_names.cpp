/*
 * Parses and builds the program's own temporary and lock file names, and reads the name
 * reservations noted in lock files. import_reservations opens each given lock file inside dir,
 * reads its NUL-terminated notes with read_import_notes, and keeps only the names that are still
 * empty regular files. The copy-part helpers handle the separate ".{name}.part-{tag}" form.
 */
#include "common/import_names.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/fd.hpp"

namespace kestrelbay {

namespace {

constexpr std::string_view kPrefix = ".kb-import-";
constexpr std::string_view kLock = ".lock";
constexpr std::string_view kPart = ".part";

// An empty string gives false, so an empty token or number never passes.
bool all_of(std::string_view s, std::string_view set) {
  return !s.empty() && s.find_first_not_of(set) == std::string_view::npos;
}

}  // namespace

std::optional<ImportName> parse_import_name(std::string_view name) {
  if (name.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view rest = name.substr(kPrefix.size());
  // The token ends at the first '-' or '.'; e.g. ".kb-import-3fa9-12.part" gives token "3fa9" and
  // tail "-12.part".
  const auto end = rest.find_first_of("-.");
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view token = rest.substr(0, end), tail = rest.substr(end);
  if (!all_of(token, "0123456789abcdef")) return std::nullopt;
  // The token is a view into name and is valid only while the caller's string lives.
  if (tail == kLock) return ImportName{token, true};
  // The tail must be '-', at least one digit, then ".part"; "-.part" fails the size check.
  if (tail.size() > 1 + kPart.size() && tail[0] == '-' && tail.substr(tail.size() - kPart.size()) == kPart &&
      all_of(tail.substr(1, tail.size() - 1 - kPart.size()), "0123456789"))
    return ImportName{token, false};
  return std::nullopt;
}

std::string import_lock_name(std::string_view token) {
  return std::string(kPrefix) + std::string(token) + std::string(kLock);
}

std::string import_part_name(std::string_view token, std::uint64_t n) {
  return std::string(kPrefix) + std::string(token) + "-" + std::to_string(n) + std::string(kPart);
}

std::vector<std::string> read_import_notes(int lock_fd) {
  std::string notes;
  char buf[1 << 16];
  // pread at offset notes.size() leaves the descriptor's position untouched and continues where
  // the last read ended; it stops at end of file, on an error, or once the limit is reached, which
  // it may pass by less than one 64 KiB read.
  for (ssize_t n; notes.size() < kMaxImportNotes;) {
    n = ::pread(lock_fd, buf, sizeof buf, static_cast<off_t>(notes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    notes.append(buf, static_cast<std::size_t>(n));
  }
  std::vector<std::string> names;
  // A name still being written has no NUL yet and is left out.
  for (std::size_t at = 0, end; (end = notes.find('\0', at)) != std::string::npos; at = end + 1) {
    std::string name = notes.substr(at, end - at);
    // Drops empty, slash-containing, "." and ".." entries so each kept name is a single entry in
    // dir.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") continue;
    names.push_back(std::move(name));
  }
  return names;
}

std::unordered_set<std::string> import_reservations(const std::filesystem::path& dir,
                                                    const std::vector<std::string>& lock_names) {
  std::unordered_set<std::string> out;
  UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder that cannot be opened yields an empty set.
  if (!dfd.ok()) return out;
  for (const auto& lock : lock_names) {
    // O_NOFOLLOW refuses a link at the lock name, O_NONBLOCK keeps the open from blocking on a
    // FIFO, and only regular files are read.
    UniqueFd fd(::openat(dfd.get(), lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st{};
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    for (auto& name : read_import_notes(fd.get())) {
      // Only a regular file, not a link, of size 0 counts; a reserved name already renamed over
      // holds data and is left out.
      if (::fstatat(dfd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
        out.insert(std::move(name));
    }
  }
  return out;
}

namespace {
constexpr std::string_view kCopyPartMark = ".part-";
}

bool is_copy_part_name(std::string_view n) {
  // Requires a leading '.', then ".part-" and an 8-character hex tag at the end; the shortest
  // accepted name is 15 characters.
  if (n.size() < 1 + kCopyPartMark.size() + kCopyPartTagLength || n[0] != '.') return false;
  const auto tag = n.substr(n.size() - kCopyPartTagLength);
  if (n.substr(n.size() - kCopyPartTagLength - kCopyPartMark.size(), kCopyPartMark.size()) != kCopyPartMark)
    return false;
  return all_of(tag, "0123456789abcdef");
}

std::string copy_part_name(std::string_view name, std::string_view tag) {
  // Trims name so the whole stays within NAME_MAX: with NAME_MAX 255, room is 255 − 1 − 6 − 8 =
  // 240.
  constexpr std::size_t room = NAME_MAX - 1 - kCopyPartMark.size() - kCopyPartTagLength;
  return "." + std::string(name.substr(0, room)) + std::string(kCopyPartMark) +
         std::string(tag.substr(0, kCopyPartTagLength));
}

}  // namespace kestrelbay
