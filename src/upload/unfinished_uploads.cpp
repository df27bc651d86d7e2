#include "upload/unfinished_uploads.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <ctime>
#include <string_view>
#include <thread>
#include <vector>

#include "common/atomic_file.hpp"
#include "common/fd.hpp"
#include "common/log.hpp"
#include "common/os_error.hpp"

namespace kestrelbay::upload {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader = "kestrelbay unfinished uploads 1\n";
// A journal past this size is rewritten with only the files still open: a
// batch of thousands of small files adds two lines each.
constexpr std::uint64_t kCompactAt = 1u << 20;
// Far past any record this program writes: a larger file is none of its own,
// and is not read into memory.
constexpr std::uint64_t kLargestRecord = 16u << 20;
// Another copy of the program holds the lock for one look or change, a few
// milliseconds. One that keeps it longer (stopped, or on a stalled disk) is
// waited for this long once; after that nothing waits until the lock is free.
constexpr auto kLockWait = std::chrono::milliseconds(500);

std::string escaped(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::optional<std::string> unescaped(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i == s.size()) return std::nullopt;
    switch (s[i]) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      default: return std::nullopt;
    }
  }
  return out;
}

std::optional<std::uint64_t> number(std::string_view s) {
  std::uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  for (;;) {
    auto tab = line.find('\t');
    out.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return out;
    line.remove_prefix(tab + 1);
  }
}

std::string key_fields(const UnfinishedKey& k) {
  return escaped(k.server) + "\t" + escaped(k.user) + "\t" + escaped(k.path);
}

std::string put_line(const UnfinishedKey& k, const UnfinishedFile& f) {
  return "+\t" + key_fields(k) + "\t" + (f.whole_up_to ? std::to_string(*f.whole_up_to) : std::string("-")) + "\t" +
         std::to_string(f.window) + "\n";
}

std::string remove_line(const UnfinishedKey& k) { return "-\t" + key_fields(k) + "\n"; }

// One journal line into the map; a line that does not read (the torn end of a
// killed write) is passed over.
void replay(std::string_view line, std::map<UnfinishedKey, UnfinishedFile>& files) {
  auto f = fields(line);
  if (f.size() < 4) return;
  auto server = unescaped(f[1]), user = unescaped(f[2]), path = unescaped(f[3]);
  if (!server || !user || !path) return;
  UnfinishedKey key{*server, *user, *path};
  if (f[0] == "-" && f.size() == 4) {
    files.erase(key);
  } else if (f[0] == "+" && f.size() == 6) {
    UnfinishedFile file;
    if (f[4] != "-") {
      file.whole_up_to = number(f[4]);
      if (!file.whole_up_to) return;
    }
    auto window = number(f[5]);
    if (!window) return;
    file.window = *window;
    files[key] = file;
  }
}

// Why the lock was not taken: another copy keeps it, the wait was stopped, or
// the lock file cannot be used.
enum class LockMiss { Kept, Stopped, Failed };

// A lock file beside the record, locked: other copies of the program wait for
// it, up to `wait`, asking `stop` as they do. Opened without following links
// or blocking; what is there and is no regular file is not ours, and is replaced.
Result<UniqueFd> lock_record(const fs::path& lock_path, std::chrono::milliseconds wait,
                             const std::function<bool()>& stop, LockMiss& miss) {
  miss = LockMiss::Failed;
  for (int tries = 0; tries < 3; ++tries) {
    UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    struct stat st {};
    if (!fd.ok() && errno != ELOOP) return Err(last_os_error());
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      (void)::unlink(lock_path.c_str());
      continue;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return Err(last_os_error());
      if (std::chrono::steady_clock::now() >= deadline) {
        miss = LockMiss::Kept;
        return Err("another copy of the program keeps it locked");
      }
      if (stop && stop()) {
        miss = LockMiss::Stopped;
        return Err("stopped");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Locked the file that still has the name, not one replaced meanwhile.
    struct stat named {};
    if (::lstat(lock_path.c_str(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino)
      return fd;
  }
  return Err("its lock file " + lock_path.string() + " cannot be made");
}

// Opened for reading and appending, without following a link or waiting on a FIFO.
UniqueFd open_record(const fs::path& file) {
  return UniqueFd(::open(file.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

// "unfinished-uploads.unreadable-20261217-094418", a free name beside the record.
fs::path aside_name(const fs::path& file) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  const std::string base = file.filename().string() + ".unreadable-" + stamp;
  fs::path name = file.parent_path() / base;
  struct stat st {};
  for (int n = 2; ::lstat(name.c_str(), &st) == 0 && n < 1000; ++n)
    name = file.parent_path() / (base + "-" + std::to_string(n));
  return name;
}

Result<std::string> read_range(int fd, std::uint64_t from, std::uint64_t to) {
  std::string text(to - from, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(from + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(last_os_error());
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

}  // namespace

void UnfinishedUploads::use_file(const fs::path& file) {
  std::lock_guard hold(mu_);
  if (!file_) file_ = file;
}

void UnfinishedUploads::set_notice_sink(std::function<void(const std::string&)> sink) {
  std::lock_guard hold(mu_);
  sink_ = std::move(sink);
}

void UnfinishedUploads::set_stop(std::function<bool()> stop) {
  std::lock_guard hold(mu_);
  stop_ = std::move(stop);
}

std::optional<UnfinishedFile> UnfinishedUploads::find(const UnfinishedKey& key, Wait wait) {
  std::lock_guard hold(mu_);
  auto held = open_locked(wait);
  auto it = files_.find(key);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

void UnfinishedUploads::put(const UnfinishedKey& key, const UnfinishedFile& file, Wait wait) {
  change(key, file, wait);
}

void UnfinishedUploads::remove(const UnfinishedKey& key) { change(key, std::nullopt, Wait::Bounded); }

void UnfinishedUploads::flush() {
  std::lock_guard hold(mu_);
  if (!unwritten_.empty()) (void)open_locked(Wait::None);
}

void UnfinishedUploads::change(const UnfinishedKey& key, const std::optional<UnfinishedFile>& file, Wait wait) {
  std::lock_guard hold(mu_);
  auto held = open_locked(wait);
  auto it = files_.find(key);
  if (file ? it != files_.end() && it->second == *file : it == files_.end()) return;
  if (file) files_[key] = *file;
  else files_.erase(it);
  if (held) write_locked(file ? put_line(key, *file) : remove_line(key));
  else if (file_) unwritten_[key] = file;
}

void UnfinishedUploads::apply_unwritten_locked() {
  for (const auto& [key, file] : unwritten_) {
    if (file) files_[key] = *file;
    else files_.erase(key);
  }
}

void UnfinishedUploads::notice_locked(const std::string& text) {
  native_log("⚠️", text);
  if (sink_) sink_("⚠️ " + text);
}

void UnfinishedUploads::warn_locked(const std::string& what) {
  file_.reset();
  // From here on the map alone holds them.
  apply_unwritten_locked();
  unwritten_.clear();
  if (warned_) return;
  warned_ = true;
  notice_locked("The record of unfinished uploads " + what + "; it is kept for this run only");
}

std::optional<UniqueFd> UnfinishedUploads::open_locked(Wait wait) {
  if (!file_) return std::nullopt;
  const fs::path dir = file_->parent_path();
  if (!dir_ready_) {
    if (auto d = ensure_private_dir(dir); !d) {
      warn_locked("cannot be kept in " + dir.string() + ": " + d.error());
      return std::nullopt;
    }
    dir_ready_ = true;
  }
  const bool waits = wait == Wait::Bounded && !lock_kept_;
  LockMiss miss{};
  auto lock = lock_record(file_->string() + ".lock", waits ? kLockWait : std::chrono::milliseconds(0), stop_, miss);
  if (!lock && miss == LockMiss::Failed) {
    warn_locked("cannot be locked at " + file_->string() + ": " + lock.error());
    return std::nullopt;
  }
  if (!lock) {
    if (miss == LockMiss::Kept && waits) {
      lock_kept_ = true;
      notice_locked("The record of unfinished uploads at " + file_->string() +
                    " is kept locked by another copy of the program: its changes are kept in memory and written "
                    "once the lock is free, and no upload waits for it");
    }
    // Read as it stands, without changing it: its lines are written whole and
    // a rewrite replaces it by rename, so what is read is never half of one.
    if (refresh_locked(false)) apply_unwritten_locked();
    return std::nullopt;
  }
  lock_kept_ = false;
  if (!refresh_locked(true)) return std::nullopt;
  // What changed while another copy kept the lock, over what the record holds now.
  apply_unwritten_locked();
  std::string lines;
  for (const auto& [key, file] : unwritten_) lines += file ? put_line(key, *file) : remove_line(key);
  unwritten_.clear();
  // Rewritten with the files still open at first use, so the folder and the
  // file have their modes before any line is appended.
  if (!compacted_) compact_locked();
  else if (!lines.empty()) write_locked(lines);
  if (!file_) return std::nullopt;
  return std::move(*lock);
}

// Takes in what the record holds now: the lines added since the last look
// when it is the file read then, all of it when another copy has rewritten it.
// Without the lock (`locked` false) nothing is moved aside: what cannot be
// read now is read once the lock is taken.
bool UnfinishedUploads::refresh_locked(bool locked) {
  auto set_aside = [&](const std::string& why) { return locked && set_aside_locked(why); };
  UniqueFd fd = open_record(*file_);
  if (!fd.ok()) {
    if (errno == ENOENT) {
      // None yet, or removed: what this run knows goes into a new one.
      record_.reset();
      seen_.reset();
      rewrite_ = true;
      return true;
    }
    // What the name holds cannot be opened as a file; other failures (no
    // descriptor left, say) are no fault of the record's, which stays.
    const int err = errno;
    if (err == ELOOP) return set_aside("it is a symbolic link");
    if (err == EISDIR || err == ENXIO || err == EACCES || err == EPERM) return set_aside(os_error_text(err));
    warn_locked("cannot be opened at " + file_->string() + ": " + os_error_text(err));
    return false;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    warn_locked("cannot be read from " + file_->string() + ": " + last_os_error());
    return false;
  }
  if (!S_ISREG(st.st_mode)) return set_aside("it is not a regular file");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kLargestRecord) return set_aside("it holds " + std::to_string(size) + " bytes");
  const std::pair<std::uint64_t, std::uint64_t> id{st.st_dev, st.st_ino};
  // Another file than the one read last (rewritten by another copy), or cut short: read whole.
  const bool anew = !seen_ || *seen_ != id || size < read_to_;
  auto text = read_range(fd.get(), anew ? 0 : read_to_, size);
  if (!text) {
    warn_locked("cannot be read from " + file_->string() + ": " + text.error());
    return false;
  }
  std::string_view rest = *text;
  std::uint64_t taken = 0;
  if ((anew || read_to_ == 0) && !rest.empty()) {
    if (rest.substr(0, kHeader.size()) != kHeader) return set_aside("its first line is not one this version reads");
    taken = kHeader.size();
    rest.remove_prefix(kHeader.size());
  }
  if (anew) {
    files_.clear();
    read_to_ = 0;
  }
  // Only whole lines: a last one without its end is the torn end of a write.
  for (auto nl = rest.find('\n'); nl != std::string_view::npos; nl = rest.find('\n')) {
    replay(rest.substr(0, nl), files_);
    rest.remove_prefix(nl + 1);
    taken += nl + 1;
  }
  seen_ = id;
  read_to_ += taken;
  size_ = size;
  // Empty (no header) or ending in half a line: the next change writes it whole.
  rewrite_ = size == 0 || read_to_ < size;
  record_ = std::move(fd);
  return true;
}

// A record this program cannot take is kept under another name, and a new one
// begun with what this run knows.
bool UnfinishedUploads::set_aside_locked(const std::string& why) {
  const fs::path aside = aside_name(*file_);
  if (::rename(file_->c_str(), aside.c_str()) != 0) {
    warn_locked("cannot be read (" + why + ") nor moved aside: " + last_os_error());
    return false;
  }
  notice_locked("The record of unfinished uploads could not be read (" + why + "); it is kept as " +
                aside.string() + " and a new one is begun");
  record_.reset();
  seen_.reset();
  rewrite_ = true;
  return true;
}

void UnfinishedUploads::compact_locked() {
  std::string text(kHeader);
  for (const auto& [key, file] : files_) text += put_line(key, file);
  AtomicWriteOptions opts;
  opts.mode = 0600;
  opts.no_follow = true;
  opts.exclusive = true;
  if (auto w = write_file_atomic(*file_, text, opts); !w) {
    warn_locked("cannot be written to " + file_->string() + ": " + w.error());
    return;
  }
  compacted_ = true;
  // Only this copy holds the lock: the file at the name is the one just written.
  record_ = open_record(*file_);
  struct stat st {};
  if (record_.ok() && ::fstat(record_.get(), &st) == 0 && S_ISREG(st.st_mode)) {
    seen_ = std::pair<std::uint64_t, std::uint64_t>{st.st_dev, st.st_ino};
    read_to_ = size_ = text.size();
    rewrite_ = false;
  } else {
    record_.reset();
    seen_.reset();
    rewrite_ = true;
  }
}

void UnfinishedUploads::write_locked(const std::string& line) {
  if (rewrite_ || !record_.ok() || size_ + line.size() > kCompactAt) {
    // The map already holds this change.
    compact_locked();
    return;
  }
  // One write() per line: it reaches the page cache whole or not at all, and
  // survives the program being killed; no flush per file is needed for that.
  ssize_t n;
  do {
    n = ::write(record_.get(), line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(line.size())) {
    read_to_ += line.size();
    size_ += line.size();
    return;
  }
  // Half a line may be there now: the next look finds it and the next change
  // rewrites the whole file.
  if (n < 0) warn_locked("cannot be written to " + file_->string() + ": " + last_os_error());
}

}  // namespace kestrelbay::upload
