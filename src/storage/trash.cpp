#include "storage/trash.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "common/fd.hpp"
#include "common/import_names.hpp"
#include "common/leftovers.hpp"
#include "common/no_replace.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "storage/measurement.hpp"
#include "storage/protected_folders.hpp"

namespace kestrelbay::storage {
namespace fs = std::filesystem;

// ---- records --------------------------------------------------------------

void to_json(Json& j, const TrashMoveResult& r) {
  j = Json::object();
  j["moved"] = r.moved;
  j["movedCount"] = r.moved_count;
  j["movedBytes"] = r.moved_bytes;
  j["failed"] = r.failed;
  j["kept"] = r.kept;
}

void to_json(Json& j, const ClearResult& r) {
  j = Json::object();
  j["removed"] = r.removed;
  j["failed"] = r.failed;
}

// ---- small pieces -----------------------------------------------------------

namespace {

std::mutex g_hook_mu;
std::shared_ptr<FaultHook> g_hook;

// errno to inject for this step, 0 in normal runs.
int fault(std::string_view step, std::string_view name) {
  std::shared_ptr<FaultHook> hook;
  {
    std::lock_guard lock(g_hook_mu);
    hook = g_hook;
  }
  return hook && *hook ? (*hook)(step, name) : 0;
}

const char* kOtherFileSystem = "refusing to cross into another file system";

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<std::string> resolve(const std::string& path) {
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) return Err("Could not resolve \"" + path + "\": " + last_os_error());
  std::string out(r);
  std::free(r);
  return out;
}

// Component-wise: `inner` lies strictly below `outer` (both canonical).
bool is_inside(const std::string& inner, const std::string& outer) {
  if (inner.size() <= outer.size() || inner.compare(0, outer.size(), outer) != 0) return false;
  return outer == "/" || inner[outer.size()] == '/';
}

// One file or folder name: no separator, not empty, not "." or "..".
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

UniqueFd open_dir_at(int at, const char* name) {
  return UniqueFd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::optional<std::string> unlink_at(int dirfd, const std::string& name, int flags) {
  if (int e = fault(flags & AT_REMOVEDIR ? "rmdir" : "unlink", name)) return os_error_text(e);
  if (::unlinkat(dirfd, name.c_str(), flags) != 0) return last_os_error();
  return std::nullopt;
}

// Removes `name` inside `parent`: a folder with everything in it, anything else
// (a link included) as one entry. Walks by open folder handles, never follows a
// link and never enters a folder of another device than `dev`. Carries on past
// single failures and gives the first one.
std::optional<std::string> remove_entry_at(int parent, const std::string& name, dev_t dev) {
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_os_error();
  if (!S_ISDIR(st.st_mode)) return unlink_at(parent, name, 0);
  if (st.st_dev != dev) return std::string(kOtherFileSystem);

  struct Frame {
    DIR* dir;
    int fd;
    std::string name;
  };
  std::vector<Frame> stack;
  std::optional<std::string> first;
  auto note = [&](std::optional<std::string> e) {
    if (e && !first) first = std::move(e);
  };
  // Opens a child folder and checks, on the handle itself, that it is ours.
  auto push = [&](int at, const std::string& child) -> bool {
    UniqueFd fd = open_dir_at(at, child.c_str());
    if (!fd.ok()) {
      note(last_os_error());
      return false;
    }
    struct stat cst {};
    if (::fstat(fd.get(), &cst) != 0 || cst.st_dev != dev) {
      note(std::string(kOtherFileSystem));
      return false;
    }
    DIR* d = ::fdopendir(fd.get());
    if (!d) {
      note(last_os_error());
      return false;
    }
    int raw = fd.release();
    stack.push_back({d, raw, child});
    return true;
  };
  if (!push(parent, name)) return first;
  while (!stack.empty()) {
    errno = 0;
    dirent* e = ::readdir(stack.back().dir);
    if (!e) {
      if (errno != 0) note(last_os_error());
      std::string done = std::move(stack.back().name);
      ::closedir(stack.back().dir);
      stack.pop_back();
      note(unlink_at(stack.empty() ? parent : stack.back().fd, done, AT_REMOVEDIR));
      continue;
    }
    std::string child = e->d_name;
    if (child == "." || child == "..") continue;
    const int at = stack.back().fd;
    bool dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat cst {};
      dir = ::fstatat(at, child.c_str(), &cst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(cst.st_mode);
    }
    if (dir) push(at, child);
    else note(unlink_at(at, child, 0));
  }
  return first;
}

struct Listed {
  std::string name;  // raw bytes, as the folder holds it
  unsigned char type;
};

Result<std::vector<Listed>> list_folder(int fd, const std::string& shown_path) {
  int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR* d = dup >= 0 ? ::fdopendir(dup) : nullptr;
  if (!d) {
    auto text = last_os_error();
    if (dup >= 0) ::close(dup);
    return Err("Could not read \"" + shown_path + "\": " + text);
  }
  std::vector<Listed> out;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    out.push_back({std::string(n), type});
  }
  ::closedir(d);
  return out;
}

// Serialises every read-modify-write of one folder's manifest, across threads
// and processes: flock conflicts between separate opens of the same folder.
class FolderLock {
 public:
  explicit FolderLock(int fd) : fd_(fd) {
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FolderLock() { ::flock(fd_, LOCK_UN); }

 private:
  int fd_;
};

constexpr off_t kMaxRecordFile = 256 << 20;

// The whole of a regular file inside the Trash, with its stat; none when it is
// missing, not a regular file or unreasonably large.
std::optional<std::string> read_record_file(int trash_fd, std::string_view name, struct stat* st) {
  UniqueFd fd(::openat(trash_fd, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok()) return std::nullopt;
  if (::fstat(fd.get(), st) != 0 || !S_ISREG(st->st_mode) || st->st_size > kMaxRecordFile) return std::nullopt;
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
    if (bytes.size() > static_cast<size_t>(kMaxRecordFile)) return std::nullopt;
  }
  return bytes;
}

// `written` receives the manifest's last write, zero when there is none.
TrashManifest read_manifest_at(int trash_fd, struct timespec* written = nullptr) {
  struct stat st {};
  auto bytes = read_record_file(trash_fd, kManifestName, &st);
  if (written) *written = bytes ? st.st_mtim : timespec{0, 0};
  return bytes ? parse_manifest(*bytes) : TrashManifest{};
}

Result<void> write_manifest_at(int trash_fd, const TrashManifest& m) {
  std::string data;
  try {
    data = encode_manifest(m);
  } catch (const std::exception& e) {
    return Err(std::string("Could not encode the trash record: ") + e.what());
  }
  const std::string tmp(kManifestTempName), target(kManifestName);
  // An earlier temp file (or a link planted under its name) is replaced, never followed.
  ::unlinkat(trash_fd, tmp.c_str(), 0);
  int err = fault("manifest_open", tmp);
  UniqueFd fd(err ? -1
                  : ::openat(trash_fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             0644));
  if (!fd.ok()) return Err("Could not open the temporary trash record: " + os_error_text(err ? err : errno));
  // A temp file that did not make it is removed, so no torn record stays behind.
  auto fail = [&](const char* what, int code) -> Result<void> {
    ::close(fd.release());
    ::unlinkat(trash_fd, tmp.c_str(), 0);
    return Err(std::string(what) + os_error_text(code));
  };
  const char* p = data.data();
  size_t left = data.size();
  if (int e = fault("manifest_write", tmp)) return fail("Could not write the trash record: ", e);
  while (left > 0) {
    ssize_t n = ::write(fd.get(), p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("Could not write the trash record: ", errno);
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (int e = fault("manifest_flush", tmp)) return fail("Could not flush the trash record: ", e);
  if (::fsync(fd.get()) != 0) return fail("Could not flush the trash record: ", errno);
  if (::close(fd.release()) != 0) {
    int e = errno;
    ::unlinkat(trash_fd, tmp.c_str(), 0);
    return Err("Could not flush the trash record: " + os_error_text(e));
  }
  err = fault("manifest_rename", tmp);
  if (err || ::renameat(trash_fd, tmp.c_str(), trash_fd, target.c_str()) != 0) {
    int e = err ? err : errno;
    ::unlinkat(trash_fd, tmp.c_str(), 0);
    return Err("Could not replace the trash record: " + os_error_text(e));
  }
  ::fsync(trash_fd);  // the rename survives a crash; a failure only weakens that
  return Ok();
}

// ---- arrival records ----------------------------------------------------------

// Change time strictly after `t`.
bool changed_after(const struct stat& st, const struct timespec& t) {
  return st.st_ctim.tv_sec > t.tv_sec || (st.st_ctim.tv_sec == t.tv_sec && st.st_ctim.tv_nsec > t.tv_nsec);
}

std::string partial_name() {
  unsigned char b[8];
  if (::getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) {
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t v = (static_cast<std::uint64_t>(::getpid()) << 32) ^ ++counter ^ now_secs();
    std::memcpy(b, &v, sizeof b);
  }
  static const char* hex = "0123456789abcdef";
  std::string out(kPartialPrefix);
  for (unsigned char c : b) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// Appends one line per arrival (written before the entry is moved, so a killed
// run leaves no entry in the Trash that no line names) and one per cross-volume
// copy in progress (so a killed copy is found and removed). Nothing moves
// without its line: once a line cannot be written (a full disk), every later
// one fails the same way and the run stops.
class Journal {
 public:
  explicit Journal(int trash_fd) : trash_fd_(trash_fd) {}

  Result<void> arriving(const std::string& name, std::uint64_t at) {
    return append(Json{{"name", record_key(name)}, {"at", at}});
  }
  Result<void> copying(const std::string& partial) { return append(Json{{"partial", partial}}); }
  bool written() const { return written_; }
  void remove() {
    fd_ = UniqueFd();
    ::unlinkat(trash_fd_, std::string(kJournalName).c_str(), 0);
    written_ = false;
  }

 private:
  Result<void> append(const Json& line) {
    if (failed_) return Err(*failed_);
    auto fail = [&](int code) -> Result<void> {
      failed_ = "Could not write the trash record: " + os_error_text(code);
      return Err(*failed_);
    };
    if (!fd_.ok()) {
      if (int e = fault("journal", kJournalName)) return fail(e);
      fd_ = UniqueFd(::openat(trash_fd_, std::string(kJournalName).c_str(),
                              O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
      if (!fd_.ok()) return fail(errno);
      written_ = true;
      struct stat st {};
      if (::fstat(fd_.get(), &st) != 0) return fail(errno);
      if (!S_ISREG(st.st_mode)) {
        fd_ = UniqueFd();
        return fail(EINVAL);
      }
    }
    // One write per line: a killed process leaves whole lines only. A short
    // write is cut back off, so the next run's first line starts on its own.
    const std::string text = line.dump() + "\n";
    const off_t before = ::lseek(fd_.get(), 0, SEEK_END);
    int err = fault("journal_write", kJournalName);
    if (!err) {
      ssize_t n;
      do n = ::write(fd_.get(), text.data(), text.size());
      while (n < 0 && errno == EINTR);
      if (n < 0) err = errno;
      else if (n != static_cast<ssize_t>(text.size())) err = ENOSPC;
    }
    if (err) {
      if (before >= 0) (void)!::ftruncate(fd_.get(), before);
      return fail(err);
    }
    return Ok();
  }

  int trash_fd_;
  UniqueFd fd_;
  std::optional<std::string> failed_;
  bool written_ = false;
};

// The entry a record names, as it stands in the Trash folder. A text that is
// valid UTF-8 and bears escape characters may be a literal name: that wins
// when such an entry exists.
std::string disk_name(int tfd, const std::string& key) {
  std::string name = record_name(key);
  struct stat st {};
  if (name != key && ::fstatat(tfd, key.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return key;
  return name;
}

struct Records {
  TrashManifest manifest;
  bool journal_found = false;  // an earlier run's journal was folded in
  bool changed = false;        // differs from the manifest file
};

// The manifest as the Trash stands: a record whose entry changed after the
// record was written counts as written now (it can't be older than that), and
// the journal of a run that never finished is folded in, its partial copies
// removed.
Records load_records(int tfd, dev_t dev, std::uint64_t now) {
  Records r;
  struct timespec written {};
  r.manifest = read_manifest_at(tfd, &written);
  for (auto& [key, at] : r.manifest.entries) {
    if (at >= now) continue;
    const std::string name = disk_name(tfd, key);
    struct stat st {};
    if (is_plain_name(name) && ::fstatat(tfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        changed_after(st, written)) {
      at = now;
      r.changed = true;
    }
  }

  struct stat jst {};
  auto journal = read_record_file(tfd, kJournalName, &jst);
  if (!journal) {
    // Not a file of ours (a folder or link planted under its name) is left alone.
    if (::fstatat(tfd, std::string(kJournalName).c_str(), &jst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(jst.st_mode))
      r.journal_found = true;
    return r;
  }
  r.journal_found = true;
  r.changed = true;
  std::string_view rest = *journal;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    auto j = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) continue;  // a torn last line
    if (auto p = j.find("partial"); p != j.end() && p->is_string()) {
      const std::string partial = p->get<std::string>();
      if (partial.rfind(kPartialPrefix, 0) == 0 && is_plain_name(partial))
        (void)remove_entry_at(tfd, partial, dev);
      continue;
    }
    auto n = j.find("name");
    auto a = j.find("at");
    if (n == j.end() || !n->is_string() || a == j.end() || !a->is_number_unsigned()) continue;
    const std::string key = n->get<std::string>();
    const std::string name = disk_name(tfd, key);
    struct stat st {};
    if (!is_plain_name(name) || ::fstatat(tfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    std::uint64_t at = a->get<std::uint64_t>();
    if (changed_after(st, jst.st_mtim) && at < now) at = now;
    r.manifest.entries[key] = at;
  }
  return r;
}

// ---- copying across volumes -------------------------------------------------

std::optional<std::string> copy_file_bytes(int in, int out) {
  if (int err = copy_fd_contents(in, out)) return os_error_text(err);
  return std::nullopt;
}

void copy_times_and_mode(int fd, const struct stat& st) {
  ::fchmod(fd, st.st_mode & 07777);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(fd, times);
}

// Copies `sname` in `sdir` to `dname` in `ddir`, stopping at the first error.
// Every file and folder is flushed to disk before it counts as copied. The top
// entry is created exclusively; `created` tells that something was written
// and must be cleaned up. `bytes` adds up what a measurement of the tree gives.
std::optional<std::string> copy_tree_at(int sdir, const std::string& sname, int ddir,
                                        const std::string& dname, dev_t sdev, bool top, bool* created,
                                        std::uint64_t* bytes) {
  struct stat st {};
  if (::fstatat(sdir, sname.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_os_error();
  if (int e = fault("copy", sname)) return os_error_text(e);
  auto count = [&] {
    if (!is_own_file_name(sname) && st.st_size > 0)
      *bytes = saturating_add(*bytes, static_cast<std::uint64_t>(st.st_size));
  };
  if (S_ISLNK(st.st_mode)) {
    if (top) return std::string("cannot copy a link across volumes");
    // Nested links are recreated as links; their targets are never read.
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    ssize_t n = ::readlinkat(sdir, sname.c_str(), target.data(), target.size());
    if (n < 0) return last_os_error();
    target.resize(static_cast<size_t>(n));
    if (::symlinkat(target.c_str(), ddir, dname.c_str()) != 0) return last_os_error();
    count();
    return std::nullopt;
  }
  if (S_ISREG(st.st_mode)) {
    UniqueFd in(::openat(sdir, sname.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in.ok()) return last_os_error();
    struct stat ist {};
    if (::fstat(in.get(), &ist) != 0) return last_os_error();
    if (!S_ISREG(ist.st_mode)) return std::string("cannot copy a special file across volumes");
    UniqueFd out(::openat(ddir, dname.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.ok()) return last_os_error();
    if (top) *created = true;
    if (auto e = copy_file_bytes(in.get(), out.get())) return e;
    copy_times_and_mode(out.get(), st);
    if (::fsync(out.get()) != 0) return last_os_error();
    if (::close(out.release()) != 0) return last_os_error();
    count();
    return std::nullopt;
  }
  if (S_ISDIR(st.st_mode)) {
    if (st.st_dev != sdev) return std::string(kOtherFileSystem);
    if (::mkdirat(ddir, dname.c_str(), 0700) != 0) return last_os_error();
    if (top) *created = true;
    UniqueFd in = open_dir_at(sdir, sname.c_str());
    if (!in.ok()) return last_os_error();
    UniqueFd out = open_dir_at(ddir, dname.c_str());
    if (!out.ok()) return last_os_error();
    auto listed = list_folder(in.get(), sname);
    if (!listed) return std::move(listed).take_error().message;
    for (const auto& child : *listed) {
      if (auto e = copy_tree_at(in.get(), child.name, out.get(), child.name, sdev, false, created, bytes))
        return e;
    }
    copy_times_and_mode(out.get(), st);
    if (::fsync(out.get()) != 0) return last_os_error();
    return std::nullopt;
  }
  return std::string("cannot copy a special file across volumes");
}

struct MovedEntry {
  std::string name;                    // its name in the Trash
  std::optional<std::uint64_t> bytes;  // what a copy counted on its way
};

// Moves one entry into the Trash under the first free name and gives that name.
// The name is taken with a no-replace rename, so nothing already in the Trash
// is ever replaced; only a rename refused because the Trash is on another
// volume falls back to copy-and-delete. The copy is written under a partial
// name, flushed, and only then given its name; the source goes last.
// Where the Trash's file system has neither no-replace renames nor hard
// links, a file's name there is reserved first and noted (MoveNotes), so that
// a run killed in between leaves no empty file that counts as an entry; one
// such reservation met on the way goes before the name is passed over.
// `unrecorded` is set when the journal refused its line: nothing was moved and
// the run must stop.
Result<MovedEntry> move_entry(int sdir, const std::string& name, dev_t sdev, int tdir, dev_t tdev,
                              const std::string& trash, Journal& journal, std::uint64_t at, bool& unrecorded) {
  constexpr std::uint64_t kLastNumbered = 9999;
  std::string partial;  // the flushed copy, once made
  std::uint64_t copied = 0;
  auto drop_partial = [&] {
    if (!partial.empty()) (void)remove_entry_at(tdir, partial, tdev);
  };
  struct stat own {};
  const bool file = ::fstatat(sdir, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(own.st_mode) &&
                    own.st_size > 0;
  MoveNotes notes(trash);
  bool swept = false;
  for (std::uint64_t n = 1; n <= kLastNumbered + 1; ++n) {
    const std::string cand = n == 1                ? name
                             : n <= kLastNumbered ? numbered_name(name, n)
                                                  : numbered_name(name, now_secs());
    struct stat st {};
    if (::fstatat(tdir, cand.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (file && !swept && S_ISREG(st.st_mode) && st.st_size == 0) {
        swept = true;
        if (remove_dead_import_files(trash) > 0 && ::fstatat(tdir, cand.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
          --n;  // free again: the same name
          continue;
        }
      }
      continue;
    }
    if (auto j = journal.arriving(cand, at); !j) {
      unrecorded = true;
      drop_partial();
      return Err(j.error());
    }
    const std::string& from = partial.empty() ? name : partial;
    const int from_dir = partial.empty() ? sdir : tdir;
    int err = fault("rename", name);
    if (!err) {
      err = rename_noreplace_at(from_dir, from.c_str(), tdir, cand.c_str(), file ? notes.reserving() : nullptr);
      if (err == 0) {
        if (partial.empty()) return MovedEntry{cand, std::nullopt};
        ::fsync(tdir);  // the copy bears its name on disk before the source goes
        if (auto e = remove_entry_at(sdir, name, sdev)) return Err(*e);
        return MovedEntry{cand, copied};
      }
    }
    if (err == EEXIST) continue;
    if (err != EXDEV || !partial.empty()) {
      drop_partial();
      return Err(os_error_text(err));
    }
    partial = partial_name();
    if (auto j = journal.copying(partial); !j) {
      unrecorded = true;
      return Err(j.error());
    }
    bool created = false;
    if (auto e = copy_tree_at(sdir, name, tdir, partial, sdev, true, &created, &copied)) {
      if (created) (void)remove_entry_at(tdir, partial, tdev);
      return Err(*e);
    }
    --n;  // the same name, now for the copy
  }
  drop_partial();
  return Err("no free name is left for it in the Trash folder");
}

struct OpenedFolder {
  UniqueFd fd;
  dev_t dev = 0;
};

Result<OpenedFolder> open_resolved(const std::string& resolved) {
  OpenedFolder f;
  f.fd = UniqueFd(::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!f.fd.ok() || ::fstat(f.fd.get(), &st) != 0)
    return Err("Could not read \"" + resolved + "\": " + last_os_error());
  f.dev = st.st_dev;
  return f;
}

}  // namespace

void set_fault_hook(FaultHook hook) {
  std::lock_guard lock(g_hook_mu);
  g_hook = hook ? std::make_shared<FaultHook>(std::move(hook)) : nullptr;
}

// ---- manifest -----------------------------------------------------------------

TrashManifest parse_manifest(std::string_view bytes) {
  TrashManifest m;
  if (!is_valid_utf8(bytes)) return m;
  auto doc = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return m;
  auto it = doc.find("entries");
  if (it == doc.end() || !it->is_object()) return m;
  for (const auto& [name, at] : it->items()) {
    if (!at.is_number_unsigned()) return TrashManifest{};
    m.entries[name] = at.get<std::uint64_t>();
  }
  return m;
}

std::string encode_manifest(const TrashManifest& m) {
  nlohmann::json entries = nlohmann::json::object();
  for (const auto& [name, at] : m.entries) entries[name] = at;
  nlohmann::json doc = nlohmann::json::object();
  doc["entries"] = std::move(entries);
  return doc.dump();
}

namespace {
constexpr char32_t kEscapeBase = 0xEF00;
bool is_escape_char(char32_t c) { return c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF; }
// The 3-byte sequence at s[i] as a code point (the caller checked its length).
char32_t three_byte_char(std::string_view s, size_t i) {
  return (static_cast<char32_t>(static_cast<unsigned char>(s[i]) & 0x0F) << 12) |
         (static_cast<char32_t>(static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6) |
         static_cast<char32_t>(static_cast<unsigned char>(s[i + 2]) & 0x3F);
}
void append_escape(std::string& out, unsigned char byte) {
  const char32_t c = kEscapeBase + byte;
  out += static_cast<char>(0xE0 | (c >> 12));
  out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (c & 0x3F));
}
}  // namespace

std::string record_key(std::string_view name) {
  if (is_valid_utf8(name)) return std::string(name);
  std::string out;
  for (size_t i = 0; i < name.size();) {
    const size_t n = utf8_sequence_length(name, i);
    if (n == 0 || (n == 3 && is_escape_char(three_byte_char(name, i)))) {
      const size_t bytes = n == 0 ? 1 : n;
      for (size_t k = 0; k < bytes; ++k) append_escape(out, static_cast<unsigned char>(name[i + k]));
      i += bytes;
    } else {
      out.append(name.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string record_name(std::string_view key) {
  std::string out;
  bool escaped = false;
  for (size_t i = 0; i < key.size();) {
    const size_t n = utf8_sequence_length(key, i);
    if (n == 3 && is_escape_char(three_byte_char(key, i))) {
      out += static_cast<char>(three_byte_char(key, i) - kEscapeBase);
      escaped = true;
    } else {
      out.append(key.substr(i, n == 0 ? 1 : n));
    }
    i += n == 0 ? 1 : n;
  }
  // Only a name that is not UTF-8 was ever escaped; anything else is literal text.
  return escaped && !is_valid_utf8(out) ? out : std::string(key);
}

TrashManifest read_manifest(const fs::path& trash) {
  UniqueFd fd(::open(trash.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.ok() ? read_manifest_at(fd.get()) : TrashManifest{};
}

Result<void> write_manifest(const fs::path& trash, const TrashManifest& m) {
  UniqueFd fd(::open(trash.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.ok()) return Err("Could not open the temporary trash record: " + last_os_error());
  return write_manifest_at(fd.get(), m);
}

std::string numbered_name(std::string_view name, std::uint64_t n) {
  auto dot = name.rfind('.');
  const std::string num = " (" + std::to_string(n) + ")";
  if (dot == std::string_view::npos || dot == 0) return std::string(name) + num;
  return std::string(name.substr(0, dot)) + num + std::string(name.substr(dot));
}

// ---- operations -----------------------------------------------------------------

Result<TrashMoveResult> move_contents_to_trash(const std::string& source, const std::string& trash,
                                               std::optional<std::uint64_t> max_age_secs,
                                               std::optional<std::uint64_t> armed_at) {
  if (trim(source).empty() || trim(trash).empty()) return Err("No folder was given.");
  if (!is_folder(source)) return Err("\"" + source + "\" is not a folder.");
  if (!is_folder(trash)) return Err("The Trash folder \"" + trash + "\" is not there.");
  auto src = resolve(source);
  if (!src) return std::move(src).take_error();
  auto dst = resolve(trash);
  if (!dst) return std::move(dst).take_error();
  if (is_protected(*src))
    return Err("\"" + *src + "\" is a system or top-level folder and can't be emptied from here.");
  if (*src == *dst) return Err("The Trash folder and the folder being emptied are the same folder.");
  if (is_inside(*dst, *src))
    return Err("The Trash folder is inside the folder being emptied. Choose a Trash folder somewhere else.");
  if (is_inside(*src, *dst))
    return Err("The folder being emptied is inside the Trash folder. Choose a Trash folder somewhere else.");
  const std::uint64_t now = now_secs();
  if (now == 0) return Err("The system clock could not be read.");
  std::uint64_t cutoff = 0;
  const bool sweep = max_age_secs.has_value();
  if (sweep) {
    if (*max_age_secs == 0) return Err("A retention period of zero was given; refusing to sweep.");
    cutoff = *max_age_secs > now ? 0 : now - *max_age_secs;
    if (!armed_at) return Err("The automatic sweep was asked to run without an arming time.");
  }

  auto src_dir = open_resolved(*src);
  if (!src_dir) return std::move(src_dir).take_error();
  auto trash_dir = open_resolved(*dst);
  if (!trash_dir) return std::move(trash_dir).take_error();
  const int tfd = trash_dir->fd.get();
  FolderLock lock(tfd);
  Records records = load_records(tfd, trash_dir->dev, now);
  TrashManifest& manifest = records.manifest;
  Journal journal(tfd);
  // A journal left by a run that never finished is folded in and written at once.
  if (records.journal_found) {
    if (write_manifest_at(tfd, manifest)) {
      journal.remove();
      records.journal_found = false;
    }
  }
  // What killed imports, moves and copies left in the folder is theirs, not
  // the user's: it goes now, never what a running one holds.
  remove_dead_import_files(*src);
  remove_dead_copy_parts(*src);
  auto listed = list_folder(src_dir->fd.get(), *src);
  if (!listed) return std::move(listed).take_error();
  // Nor are the empty names a running one reserved there and has not filled yet.
  std::vector<std::string> locks;
  for (const auto& entry : *listed)
    if (auto own = parse_import_name(entry.name); own && own->lock) locks.push_back(entry.name);
  const auto reserved = locks.empty() ? std::unordered_set<std::string>() : import_reservations(*src, locks);

  TrashMoveResult result;
  std::optional<std::string> stopped;  // why the journal stopped the run
  const int sfd = src_dir->fd.get();
  for (const auto& entry : *listed) {
    // An import's, a move's or a copy's own files stay with it: a running one still writes them.
    if (is_own_temp_name(entry.name) || reserved.count(entry.name)) continue;
    const std::string shown = utf8_lossy(entry.name);
    const fs::path full = fs::path(*src) / entry.name;
    const bool is_dir = entry.type == DT_DIR, is_link = entry.type == DT_LNK;
    struct stat st {};
    const bool have_stat = ::fstatat(sfd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    // A folder is walked once, and only when its creation time makes it a candidate.
    std::optional<std::uint64_t> folder_bytes;
    if (sweep) {
      auto created = created_secs_at(sfd, entry.name.c_str());
      bool eligible = created && *created >= *armed_at;
      if (eligible) {
        std::optional<std::uint64_t> newest;
        if (is_dir) {
          auto summary = summarize_tree(full);
          newest = summary.newest_mtime;
          folder_bytes = summary.measure.bytes;
        } else if (have_stat) {
          newest = mtime_secs(st.st_mtim);
        }
        eligible = newest && *newest < cutoff;
      }
      if (!eligible) {
        result.kept += 1;
        continue;
      }
    }
    // Across volumes the copy counts a folder's bytes on its way; no walk before it.
    const bool across = src_dir->dev != trash_dir->dev;
    std::optional<std::uint64_t> size;
    if (is_dir) size = folder_bytes ? folder_bytes : across ? std::nullopt : std::optional(measure_tree(full).bytes);
    else size = !is_link && have_stat && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;

    bool unrecorded = false;
    auto moved = move_entry(sfd, entry.name, src_dir->dev, tfd, trash_dir->dev, *dst, journal, now, unrecorded);
    if (unrecorded) {
      stopped = moved.error();
      break;
    }
    if (!moved) {
      result.failed.push_back(shown + " (" + moved.error() + ")");
      continue;
    }
    manifest.entries[record_key(moved->name)] = now;
    result.moved.push_back(utf8_lossy(moved->name));
    result.moved_count += 1;
    result.moved_bytes = saturating_add(result.moved_bytes, size ? *size : moved->bytes.value_or(0));
  }
  if (result.moved_count > 0 || (records.changed && records.journal_found)) {
    auto w = write_manifest_at(tfd, manifest);
    if (!w) result.failed.push_back("trash record (" + w.error() + ")");
    else journal.remove();
  } else if (journal.written() && !records.journal_found) {
    journal.remove();  // it names only moves that failed
  }
  // What moved before the stop is in the journal at least; the next opening of
  // this Trash folds it in when the manifest could not take it now.
  if (stopped) return Err(*stopped);
  return result;
}

Result<ClearResult> purge_trash(const std::string& trash, std::uint64_t max_age_secs) {
  if (trim(trash).empty()) return Err("No Trash folder was given.");
  if (max_age_secs == 0) return Err("A retention period of zero was given; refusing to purge.");
  if (!is_folder(trash)) return Err("The Trash folder \"" + trash + "\" is not there.");
  auto dst = resolve(trash);
  if (!dst) return std::move(dst).take_error();
  if (is_protected(*dst))
    return Err("\"" + *dst + "\" is a system or top-level folder and can't be used as the Trash.");
  const std::uint64_t now = now_secs();
  if (now == 0) return Err("The system clock could not be read.");
  const std::uint64_t cutoff = max_age_secs > now ? 0 : now - max_age_secs;

  auto dir = open_resolved(*dst);
  if (!dir) return std::move(dir).take_error();
  const int tfd = dir->fd.get();
  FolderLock lock(tfd);
  Records records = load_records(tfd, dir->dev, now);
  TrashManifest& manifest = records.manifest;
  // A name that is not one plain name never reaches the disk: it counts as gone.
  auto exists = [&](const std::string& key) {
    const std::string name = disk_name(tfd, key);
    struct stat st {};
    return is_plain_name(name) && ::fstatat(tfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  };
  std::vector<std::string> due;
  for (const auto& [key, at] : manifest.entries)
    if (at < cutoff) due.push_back(key);

  ClearResult result;
  for (const auto& key : due) {
    if (!exists(key)) {
      manifest.entries.erase(key);
      continue;
    }
    const std::string name = disk_name(tfd, key);
    if (auto e = remove_entry_at(tfd, name, dir->dev)) {
      result.failed.push_back(utf8_lossy(name) + " (" + *e + ")");
      continue;
    }
    manifest.entries.erase(key);
    result.removed += 1;
  }
  for (auto it = manifest.entries.begin(); it != manifest.entries.end();) {
    if (!exists(it->first)) it = manifest.entries.erase(it);
    else ++it;
  }
  auto w = write_manifest_at(tfd, manifest);
  if (!w) result.failed.push_back("trash record (" + w.error() + ")");
  else if (records.journal_found) Journal(tfd).remove();
  return result;
}

Result<ClearResult> clear_contents(const std::string& folder) {
  if (trim(folder).empty()) return Err("No folder was given.");
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return Err("\"" + folder + "\" no longer exists.");
  if (!S_ISDIR(st.st_mode)) return Err("\"" + folder + "\" is not a folder.");
  auto resolved = resolve(folder);
  if (!resolved) return std::move(resolved).take_error();
  if (is_protected(*resolved))
    return Err("\"" + *resolved + "\" is a system or top-level folder and can't be emptied from here.");
  auto dir = open_resolved(*resolved);
  if (!dir) return std::move(dir).take_error();
  FolderLock lock(dir->fd.get());
  auto listed = list_folder(dir->fd.get(), *resolved);
  if (!listed) return std::move(listed).take_error();
  ClearResult result;
  for (const auto& entry : *listed) {
    if (auto e = remove_entry_at(dir->fd.get(), entry.name, dir->dev))
      result.failed.push_back(utf8_lossy(entry.name) + " (" + *e + ")");
    else
      result.removed += 1;
  }
  return result;
}

}  // namespace kestrelbay::storage
