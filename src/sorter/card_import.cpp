#include "sorter/card_import.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <string_view>

#include "common/fd.hpp"
#include "common/import_names.hpp"
#include "common/log.hpp"
#include "common/no_replace.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "sorter/asset_item.hpp"
#include "sorter/file_ops.hpp"

namespace kestrelbay::sorter {

std::atomic<bool> CANCEL_IMPORT{false};

void cancel_import() { CANCEL_IMPORT.store(true, std::memory_order_relaxed); }

void to_json(Json& j, const ProgressPayload& p) {
  j = Json::object();
  j["current_file"] = p.current_file;
  j["bytes_copied"] = p.bytes_copied;
  j["total_bytes"] = p.total_bytes;
  j["bytes_per_second"] = p.bytes_per_second;
}

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Completed files wait under their temporary names until one flush of the
// file system covers a whole batch; a flush per file would cost more than the copy.
// Each flush also costs the device a commit of its own, which on a fast drive
// weighs as much as hundreds of megabytes: there a batch grows to what the
// drive has been taking in about half a second, up to four times the least.
constexpr std::uint64_t kBatchBytes = 256u << 20;
constexpr std::uint64_t kLargestBatchBytes = 4 * kBatchBytes;
constexpr double kBatchSeconds = 0.5;
constexpr std::size_t kBatchFiles = 1000;
// A batch spans at most this many folder locks, so the descriptors an import
// keeps open stay few however many folders a card holds.
constexpr std::size_t kBatchLocks = 128;

// A comparison reads both files a piece at a time, each piece small enough to
// be still in the processor's cache when it is compared; a large file's two
// sides are read by two threads, each into its own core's cache.
constexpr std::size_t kComparePiece = 128u << 10;
constexpr std::size_t kParallelComparePiece = 512u << 10;
constexpr std::uint64_t kParallelCompare = 4u << 20;

bool cancelled() { return CANCEL_IMPORT.load(std::memory_order_relaxed); }


enum class Kind { File, Folder, Link, Other };

Kind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return Kind::File;
  if (S_ISDIR(mode)) return Kind::Folder;
  if (S_ISLNK(mode)) return Kind::Link;
  return Kind::Other;
}

// The kind of a folder entry without following it; d_type when the file
// system gives one, else one lstat.
bool entry_kind(DIR* dir, const dirent* e, Kind& kind, struct stat* st_out) {
  switch (e->d_type) {
    case DT_REG: kind = Kind::File; break;
    case DT_DIR: kind = Kind::Folder; break;
    case DT_LNK: kind = Kind::Link; break;
    case DT_UNKNOWN: {
      struct stat st{};
      if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
      kind = kind_of(st.st_mode);
      if (st_out) *st_out = st;
      return true;
    }
    default: kind = Kind::Other; break;
  }
  return true;
}

bool is_dot_or_dotdot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

DirPtr open_dir_nofollow(const fs::path& p, int& err) {
  int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return nullptr;
  }
  DIR* d = ::fdopendir(fd);
  if (!d) {
    err = errno;
    ::close(fd);
  }
  return DirPtr(d);
}

// Walks a source folder as the copy will: regular files count, sub-folders are
// entered, links and special files are left out. `folders` gets every
// sub-folder's path relative to the root.
std::uint64_t walk_size(const fs::path& dir, const fs::path& rel, std::vector<fs::path>* folders) {
  int err = 0;
  DirPtr d = open_dir_nofollow(dir, err);
  if (!d) return 0;
  std::uint64_t total = 0;
  while (dirent* e = ::readdir(d.get())) {
    if (is_dot_or_dotdot(e->d_name)) continue;
    Kind kind{};
    struct stat st{};
    st.st_size = -1;
    if (!entry_kind(d.get(), e, kind, &st)) continue;
    if (kind == Kind::Folder) {
      if (folders) folders->push_back(rel / e->d_name);
      total += walk_size(dir / e->d_name, rel / e->d_name, folders);
    } else if (kind == Kind::File) {
      if (st.st_size < 0 && ::fstatat(::dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISREG(st.st_mode)) total += static_cast<std::uint64_t>(st.st_size);
    }
  }
  return total;
}

struct ObjectId {
  dev_t dev;
  ino_t ino;
  bool operator<(const ObjectId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

// True when `target` (which need not exist yet) would lie inside, or be, one
// of the folders in `roots`. Compares device and inode along the real path of
// its deepest existing ancestor, so links and bind mounts cannot hide it.
bool lies_inside(const fs::path& target, const std::set<ObjectId>& roots, std::set<std::string>& checked) {
  fs::path p = target;
  struct stat st{};
  while (::lstat(p.c_str(), &st) != 0) {
    if (!p.has_relative_path()) return false;
    p = p.parent_path();
  }
  if (!checked.insert(p.native()).second) return false;
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return false;
  fs::path real(buf);
  fs::path prefix;
  for (const auto& part : real) {
    prefix /= part;
    if (::stat(prefix.c_str(), &st) == 0 && roots.count(ObjectId{st.st_dev, st.st_ino})) return true;
  }
  return false;
}

// An import holds a lock on a file beside its temporary files for as long as
// they may be there. The kernel drops the lock however the import ends, so a
// later import tells a killed one's leftovers from files still being written.
struct FolderLock {
  fs::path dir;
  std::string token;
  UniqueFd fd;
  dev_t dev;  // of the folder, and so of every temporary file made in it
  std::uint64_t parts = 0;
  FolderLock(fs::path d, std::string t, UniqueFd f, dev_t v)
      : dir(std::move(d)), token(std::move(t)), fd(std::move(f)), dev(v) {}
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  // The last of its files is renamed or removed: the lock file goes while still held.
  ~FolderLock() { ::unlink((dir / import_lock_name(token)).c_str()); }
};

// Where a file system has neither no-replace renames nor hard links, a file
// gets its final name by a rename over an empty reservation of that name; the
// import notes each such name in its lock file first, so that a reservation a
// killed import left (an empty file under a card file's name) is known again.
// Names end with a NUL, as a name can hold any other byte.
constexpr std::size_t kMaxNotes = 64u << 20;

// Removes what imports killed on their way left in `dir`: the temporary files
// of every lock file nobody holds, or of none (a lock file is made before the
// first of its files and removed after the last), and the reservations its
// notes name that are still empty. Files whose lock is held, or where locks
// cannot be taken, are left alone. Returns how many went. `names`, when given,
// gets every other name the folder held (as not the import's); `listed` says
// whether the whole folder could be read.
using Names = std::unordered_map<std::string, bool>;  // name -> chosen by this import
std::size_t sweep_leftovers(const fs::path& dir, Names* names = nullptr, bool* listed = nullptr) {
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

// The chunk buffers are aligned to pages (to huge pages where the system gives
// them): reads into a buffer a few bytes off a page boundary run markedly slower.
struct FreeBuffer {
  void operator()(char* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<char, FreeBuffer>;
Buffer zeroed_buffer(std::size_t size) {
  void* p = nullptr;
  if (::posix_memalign(&p, 2u << 20, size) != 0) throw std::bad_alloc();
  std::memset(p, 0, size);
  return Buffer(static_cast<char*>(p));
}

// Made on first use: most imports copy in the kernel and never need one.
char* chunk_buffer(Buffer& b) {
  if (!b) b = zeroed_buffer(kImportChunk);
  return b.get();
}

std::string could_not(const char* what, const fs::path& p, const std::string& text) {
  return "Could not " + std::string(what) + " " + path_to_utf8(p) + ": " + text;
}

// Reads up to `want` bytes at `off`; fewer only at the end of the file.
ssize_t pread_full(int fd, char* buf, std::size_t want, off_t off) {
  std::size_t got = 0;
  while (got < want) {
    ssize_t n = ::pread(fd, buf + got, want - got, off + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Reads the kept file's side of a comparison on a thread of its own while the
// import reads the card's, so that the two copies out of the page cache run
// side by side. One job is a chunk, read a piece at a time; the import compares
// each piece as soon as both sides have it.
class SideReader {
 public:
  SideReader() = default;
  SideReader(const SideReader&) = delete;
  SideReader& operator=(const SideReader&) = delete;
  ~SideReader() {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Every start is followed by a finish before the buffer is used again.
  void start(int fd, char* buf, std::size_t want, off_t off, std::size_t piece) {
    {
      std::lock_guard lock(mu_);
      job_ = Job{fd, buf, want, off, piece};
      ready_ = 0;
      failed_ = ended_ = stop_ = false;
      busy_ = true;
    }
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    cv_.notify_all();
  }

  // Waits until the first `upto` bytes are in, or the file ended before them;
  // how many are in, or -1 when the read failed.
  ssize_t wait_for(std::size_t upto) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return ready_ >= upto || ended_; });
    return failed_ ? -1 : static_cast<ssize_t>(ready_);
  }

  // Stops the job after the piece in hand; the buffer is the caller's again.
  void finish() {
    std::unique_lock lock(mu_);
    stop_ = true;
    cv_.wait(lock, [&] { return !busy_; });
  }

 private:
  struct Job {
    int fd;
    char* buf;
    std::size_t want;
    off_t off;
    std::size_t piece;
  };

  void run() {
    std::unique_lock lock(mu_);
    while (true) {
      cv_.wait(lock, [&] { return (busy_ && !ended_) || quit_; });
      if (quit_) return;
      const Job job = job_;
      std::size_t at = ready_;
      while (at < job.want && !stop_) {
        lock.unlock();
        const std::size_t piece = std::min(job.piece, job.want - at);
        ssize_t n = pread_full(job.fd, job.buf + at, piece, job.off + static_cast<off_t>(at));
        lock.lock();
        if (n < 0) failed_ = true;
        else at = ready_ = at + static_cast<std::size_t>(n);
        if (n != static_cast<ssize_t>(piece)) break;
        cv_.notify_all();
      }
      ended_ = true;
      busy_ = false;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  Job job_{};
  std::size_t ready_ = 0;
  bool busy_ = false, ended_ = false, failed_ = false, stop_ = false, quit_ = false;
  std::thread thread_;
};

// Paths joined as text: an fs::path splits itself into its parts, a cost per file.
std::string joined(const std::string& dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out += dir;
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

struct Pending {
  std::string temp_name;
  std::string final_name;
  std::uint64_t size;
  std::shared_ptr<FolderLock> lock;  // of its folder; held until the file is renamed or removed
  const std::string& dir() const { return lock->dir.native(); }
  dev_t dev() const { return lock->dev; }
};

// What one flush covers: the files to name once it is done, and every device
// written since the last one, a file still being copied included, so that a
// large file is on its way to the disk long before its last chunk.
struct Batch {
  std::vector<Pending> files;
  std::set<dev_t> devices;
  fs::path writing;  // the file in hand's final path, if one was being copied
  std::uint64_t bytes = 0;
  std::size_t locks = 0;  // folder locks its files hold, at most

  void merge(Batch&& more) {
    std::move(more.files.begin(), more.files.end(), std::back_inserter(files));
    devices.merge(more.devices);
    if (writing.empty()) writing = std::move(more.writing);
    bytes += more.bytes;
    locks += more.locks;
  }
};

// Flushes handed-over batches and renames their files into place on threads of
// their own, so the copy goes on while the disk catches up. Two flushes run at
// once: while one waits for the device to commit, the next one's data is
// already being written. Batches handed over meanwhile join into one, which the
// next free flush takes whole, so a slow device gets fewer, larger flushes; the
// copy waits only when that one would hold more than a few batches' bytes or
// one batch's folder locks (each an open descriptor).
class Settler {
 public:
  Settler() = default;
  Settler(const Settler&) = delete;
  Settler& operator=(const Settler&) = delete;
  ~Settler() { (void)finish(); }

  // Before the first byte goes to a device: each flusher syncs through a
  // descriptor of its own, opened now, so that it is told of every write that
  // fails from here on, also one that failed before its flush began.
  Result<void> watch(const fs::path& dir, dev_t dev) {
    std::lock_guard lock(mu_);
    if (devices_.count(dev)) return Ok();
    std::array<UniqueFd, kFlushers> fds;
    for (auto& fd : fds) {
      fd.reset(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!fd.ok()) return Err(last_os_error());
    }
    devices_.emplace(dev, std::move(fds));
    return Ok();
  }

  // Starts writing out what the copy has put of a large file so far, on a
  // flusher thread: the copying thread never waits for the device's queue. A
  // range still waiting when the next comes is joined with it.
  void write_out(const std::shared_ptr<UniqueFd>& fd, std::uint64_t from, std::uint64_t to) {
    std::lock_guard lock(mu_);
    if (write_out_.fd == fd) write_out_.to = to;
    else write_out_ = WriteOut{fd, from, to};
    start();
    cv_.notify_all();
  }

  Result<void> hand_over(Batch batch) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] {
      return queue_.empty() || (queue_.back().bytes + batch.bytes <= kWaitingBytes &&
                                queue_.back().locks + batch.locks <= kBatchLocks);
    });
    if (!first_handed_) first_handed_ = Clock::now();
    // Whole files get their names even after another file failed.
    if (queue_.empty()) queue_.push_back(std::move(batch));
    else queue_.back().merge(std::move(batch));
    start();
    cv_.notify_all();
    if (error_) return Err(*error_);
    return Ok();
  }

  // Bytes a second the flushes have settled since the first hand-over; 0 before one ended.
  double settled_rate() {
    std::lock_guard lock(mu_);
    if (!settled_bytes_) return 0;
    const double secs = std::chrono::duration<double>(Clock::now() - *first_handed_).count();
    return secs > 0 ? static_cast<double>(settled_bytes_) / secs : 0;
  }

  // Settles everything handed over; the first failure, if any.
  Result<void> finish() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
      cv_.notify_all();
    }
    for (auto& t : threads_) t.join();
    threads_.clear();
    std::lock_guard lock(mu_);
    for (auto& b : queue_) discard(b.files);
    queue_.clear();
    if (error_) return Err(*error_);
    return Ok();
  }

  std::optional<std::string> failure() {
    std::lock_guard lock(mu_);
    return error_;
  }

 private:
  static constexpr std::size_t kFlushers = 2;
  static constexpr std::uint64_t kWaitingBytes = 4 * kBatchBytes;

  static void discard(std::vector<Pending>& files) {
    for (const auto& p : files) ::unlink(joined(p.dir(), p.temp_name).c_str());
    files.clear();
  }

  struct WriteOut {
    std::shared_ptr<UniqueFd> fd;
    std::uint64_t from = 0, to = 0;
  };

  void start() {
    if (threads_.empty())
      for (std::size_t i = 0; i < kFlushers; ++i) threads_.emplace_back([this, i] { run(i); });
  }

  void run(std::size_t self) {
    std::unique_lock lock(mu_);
    while (true) {
      // The first flusher also starts the write-outs, batches first: the
      // other is always free for a batch while a write-out waits on the device.
      const bool writes_out = self == 0;
      cv_.wait(lock, [&] { return !queue_.empty() || (writes_out && write_out_.fd) || stop_; });
      if (queue_.empty() && write_out_.fd && writes_out) {
        WriteOut w = std::exchange(write_out_, {});
        lock.unlock();
        ::sync_file_range(w.fd->get(), static_cast<off64_t>(w.from), static_cast<off64_t>(w.to - w.from),
                          SYNC_FILE_RANGE_WRITE);
        lock.lock();
        continue;
      }
      if (queue_.empty()) return;
      Batch batch = std::move(queue_.front());
      queue_.pop_front();
      cv_.notify_all();
      lock.unlock();
      Result<void> r = settle(batch, self);
      lock.lock();
      if (r) settled_bytes_ += batch.bytes;
      if (!r && !error_) error_ = r.error();
      cv_.notify_all();
    }
  }

  Result<void> settle(Batch& batch, std::size_t self);

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Batch> queue_;
  WriteOut write_out_;
  std::map<dev_t, std::array<UniqueFd, kFlushers>> devices_;
  std::map<dev_t, std::string> failed_;  // device -> why a flush of it failed; it stays failed
  std::optional<Clock::time_point> first_handed_;
  std::uint64_t settled_bytes_ = 0;
  bool stop_ = false;
  std::optional<std::string> error_;
  std::vector<std::thread> threads_;
};

// A file of one chunk costs more in opening, naming and closing than in its
// bytes. While the import opens the next such file, this thread copies the one
// before: the two halves of the work run side by side. Jobs finish in the order
// given; once one fails, the later ones are not copied.
struct SmallCopy {
  UniqueFd in, out;
  struct stat st{};
  fs::path src;
  std::string temp_name, final_name, shown;
  std::uint64_t counted = 0;  // bytes of it the counter already moved through (a comparison)
  std::shared_ptr<FolderLock> lock;  // of the folder it goes to
  std::optional<std::string> error;  // set by the lane when it failed or was not copied
  const std::string& dir() const { return lock->dir.native(); }
};

class CopyLane {
 public:
  using Work = std::function<Result<void>(SmallCopy&)>;
  explicit CopyLane(Work work) : work_(std::move(work)) {}
  CopyLane(const CopyLane&) = delete;
  CopyLane& operator=(const CopyLane&) = delete;
  ~CopyLane() {
    (void)drain();
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Waits while the lane holds its fill of files still to copy (each two
  // descriptors), until it is down to half. Wake-ups cost system calls on both
  // sides: a sleeping lane is woken once a few files wait, not for each.
  void push(SmallCopy job) {
    std::unique_lock lock(mu_);
    if (todo_.size() >= kInFlight) {
      ++waiting_;
      cv_.wait(lock, [&] { return todo_.size() <= kLowWater; });
      --waiting_;
    }
    todo_.push_back(std::move(job));
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    if (idle_ && todo_.size() >= kWakeAt) cv_.notify_all();
  }

  // The finished jobs, in order; `all`: waits until every job is finished.
  std::vector<SmallCopy> take(bool all) {
    std::unique_lock lock(mu_);
    if (all && (!todo_.empty() || busy_)) {
      ++waiting_;
      if (idle_) cv_.notify_all();
      cv_.wait(lock, [&] { return todo_.empty() && !busy_; });
      --waiting_;
    }
    std::vector<SmallCopy> out(std::make_move_iterator(done_.begin()), std::make_move_iterator(done_.end()));
    done_.clear();
    return out;
  }
  std::vector<SmallCopy> drain() { return take(true); }

 private:
  static constexpr std::size_t kInFlight = 32, kLowWater = kInFlight / 2, kWakeAt = 8;

  void run() {
    std::unique_lock lock(mu_);
    while (true) {
      if (todo_.empty() && !quit_) {
        idle_ = true;
        cv_.wait(lock, [&] { return !todo_.empty() || quit_; });
        idle_ = false;
      }
      if (todo_.empty()) return;
      SmallCopy job = std::move(todo_.front());
      todo_.pop_front();
      busy_ = true;
      const bool skip = failed_;
      lock.unlock();
      if (skip) {
        job.out.reset();
        ::unlink(joined(job.dir(), job.temp_name).c_str());
        job.error = "not copied after an earlier failure";
      } else if (auto r = work_(job); !r) {
        job.error = r.error();
      }
      job.in.reset();
      lock.lock();
      if (job.error) failed_ = true;
      busy_ = false;
      done_.push_back(std::move(job));
      if (waiting_ && todo_.size() <= kLowWater) cv_.notify_all();
    }
  }

  Work work_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<SmallCopy> todo_, done_;
  bool busy_ = false, failed_ = false, quit_ = false, idle_ = false;
  int waiting_ = 0;  // callers asleep until the lane moves on
  std::thread thread_;
};

Result<void> close_copy(UniqueFd& out, const struct stat& st, const std::string& temp, const fs::path& final_path);

class Import {
 public:
  Import(std::uint64_t total, const ProgressSink& sink)
      : total_(total), sink_(sink), start_(Clock::now()) {
    // Straight from the system: a pool of random bytes would be shared by a
    // forked process, and with it the names of the temporary files.
    unsigned char b[6];
    if (::getrandom(b, sizeof b, 0) == static_cast<ssize_t>(sizeof b)) {
      static constexpr char kHex[] = "0123456789abcdef";
      for (unsigned char c : b) id_ += {kHex[c >> 4], kHex[c & 15]};
    } else {
      std::string id = new_item_id();
      id_ = id.substr(0, 8) + id.substr(9, 4);
    }
  }

  ~Import() {
    // Whatever was never put in place goes; nothing partial stays behind.
    for (const auto& job : lane_.drain())
      if (!job.error) ::unlink(joined(job.dir(), job.temp_name).c_str());
    for (const auto& p : pending_) ::unlink(joined(p.dir(), p.temp_name).c_str());
  }

  Result<void> copy_with_progress(const fs::path& src, const fs::path& dest_dir, bool follow_link);
  Result<void> copy_dir_recursive_with_progress(const fs::path& src, const fs::path& dest);
  // Once per folder the import writes in, before it writes there.
  void sweep(const fs::path& dir);

  // Waits for the files on the copy lane; the first failure among them.
  Result<void> finish_copies();
  // Flushes the completed files and renames them into place.
  Result<void> settle();
  // `writing`: the final path of a file still being copied, whose part so far the flush covers.
  Result<void> hand_over(const fs::path& writing = {});

 private:
  enum class Target { Copy, Skip };
  enum class Compared { Same, Different, Changed };
  Result<Target> choose_target(const fs::path& dir, const std::string& name, const fs::path& src, int in,
                               const struct stat& opened, const std::string& shown, std::string& chosen);
  Result<Compared> same_bytes(const fs::path& src, int in, const fs::path& other, std::uint64_t size,
                              const std::string& shown);
  // `lane`: copied on the copy lane, which moves no counter and hands over nothing.
  Result<void> copy_bytes(int in, int out, dev_t out_dev, const fs::path& src, const fs::path& dest,
                          const std::string& shown, const struct stat& opened, bool lane = false);
  Result<void> copy_small(SmallCopy& job);
  // Takes what the lane finished into the batch; `all`: waits for every file on it.
  Result<void> collect(bool all);
  Result<void> add_pending(std::string temp_name, std::string final_name, std::uint64_t size,
                           std::shared_ptr<FolderLock> lock);
  Result<std::shared_ptr<FolderLock>> lock_for(const fs::path& dir, const fs::path& shown_path);
  // The part of the file in hand's size that one pass over it moves the counter through.
  struct Span {
    std::uint64_t from, to;
  };
  void advance(const Span& span, std::uint64_t pos, std::uint64_t size, const std::string& shown);
  void reach(std::uint64_t pos, const std::string& shown);
  void progress(const std::string& shown);

  std::uint64_t total_;
  const ProgressSink& sink_;
  Clock::time_point start_;
  std::uint64_t copied_ = 0;
  Buffer buffer_;
  Buffer other_buffer_;  // the destination's side of a comparison
  std::string id_;
  std::uint64_t serial_ = 0;
  std::shared_ptr<FolderLock> lock_;  // of the folder the last file went to
  const FolderLock* last_pending_lock_ = nullptr;
  std::size_t pending_locks_ = 0;
  std::set<std::string> swept_;
  // Per folder, the names it held when the import came to it (false) and the
  // ones this import chose there (true): a card file's name not among them
  // needs no look at the folder. One that came since is found when the file is
  // named, which never replaces a file.
  std::unordered_map<std::string, Names> present_;
  // Marks a chosen final name as this import's.
  void reserve(const fs::path& dir, const std::string& name);
  // Bytes of the file in hand already counted: comparisons and the copy after
  // them share its size, so the counter never passes the total.
  std::uint64_t counted_ = 0;
  std::vector<Pending> pending_;
  std::uint64_t unflushed_bytes_ = 0;  // written since the last hand-over
  std::uint64_t batch_bytes_ = kBatchBytes;  // what makes a batch now
  std::set<dev_t> devices_written_;     // since the last hand-over
  std::unordered_set<std::string> reserved_;  // final paths chosen in folders it could not list
  Settler settler_;
  SideReader side_reader_;
  // Which in-kernel copy works for a pair of devices; learnt on the first file.
  // The lane uses it only while the import's own thread copies nothing.
  enum class Method { CopyRange, SendFile, ReadWrite };
  std::map<std::pair<dev_t, dev_t>, Method> methods_;
  Buffer lane_buffer_;  // the lane's own, for plain reads and writes
  std::optional<std::string> lane_error_;
  // Last: it is stopped before anything it uses goes.
  CopyLane lane_{[this](SmallCopy& job) { return copy_small(job); }};
};

void Import::progress(const std::string& shown) {
  if (!sink_) return;
  ProgressPayload p;
  p.current_file = shown;
  p.bytes_copied = copied_;
  p.total_bytes = total_;
  double secs = std::chrono::duration<double>(Clock::now() - start_).count();
  p.bytes_per_second = secs > 0 ? static_cast<double>(copied_) / secs : 0.0;
  sink_(p);
}

void Import::reach(std::uint64_t pos, const std::string& shown) {
  if (pos <= counted_) return;
  copied_ += pos - counted_;
  counted_ = pos;
  progress(shown);
}

// `pos` of `size` bytes done in a pass that covers `span` of the counter.
void Import::advance(const Span& span, std::uint64_t pos, std::uint64_t size, const std::string& shown) {
  if (size == 0) return;
  auto part = static_cast<unsigned __int128>(span.to - span.from) * std::min(pos, size) / size;
  reach(span.from + static_cast<std::uint64_t>(part), shown);
}


bool same_object(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Whether `other` holds exactly the `size` bytes of the source. A file that
// cannot be read counts as different: another copy under a free name loses
// nothing, a skip might. The bytes are read through a descriptor, so an equal
// answer holds only if the name still leads to that same, unchanged file.
Result<Import::Compared> Import::same_bytes(const fs::path& src, int in, const fs::path& other,
                                            std::uint64_t size, const std::string& shown) {
  UniqueFd fd(::open(other.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return Compared::Different;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != size)
    return Compared::Different;
  chunk_buffer(buffer_);
  chunk_buffer(other_buffer_);
  ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  // A difference leaves the copy still to do: the comparison moves the counter
  // through half of what is left of the file, the copy or the skip the rest.
  const Span span{counted_, counted_ + (size - counted_) / 2};
  // Handing pieces to the other thread costs more than it saves for small files.
  const bool parallel = size >= kParallelCompare;
  const std::size_t step = parallel ? kParallelComparePiece : kComparePiece;
  for (std::uint64_t off = 0; off < size;) {
    if (cancelled()) return Err(kCancelled);
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kImportChunk, size - off));
    if (parallel) side_reader_.start(fd.get(), other_buffer_.get(), want, static_cast<off_t>(off), step);
    for (std::size_t at = 0; at < want; at += step) {
      const std::size_t piece = std::min(step, want - at);
      const auto pos = static_cast<off_t>(off + at);
      ssize_t a = pread_full(in, buffer_.get() + at, piece, pos);
      if (a < 0) {
        auto text = could_not("read", src, last_os_error());
        if (parallel) side_reader_.finish();
        return Err(text);
      }
      ssize_t b = 0;
      if (parallel) {
        ssize_t in_hand = side_reader_.wait_for(at + piece);
        b = in_hand < 0 ? -1 : std::min<ssize_t>(in_hand - static_cast<ssize_t>(at), static_cast<ssize_t>(piece));
      } else {
        b = pread_full(fd.get(), other_buffer_.get() + at, piece, pos);
      }
      if (a != static_cast<ssize_t>(piece) || b != a ||
          std::memcmp(buffer_.get() + at, other_buffer_.get() + at, piece) != 0) {
        if (parallel) side_reader_.finish();
        return Compared::Different;
      }
    }
    if (parallel) side_reader_.finish();
    off += want;
    advance(span, off, size, shown);
  }
  struct stat now{};
  if (::lstat(other.c_str(), &now) != 0 || !same_object(st, now)) return Compared::Changed;
  return Compared::Same;
}

// Drives keep coarser times than cards (FAT two seconds, exFAT through FUSE
// whole seconds, the kernel's exFAT 10 ms): times this close may be one, and
// the bytes decide.
bool close_times(const struct timespec& a, const struct timespec& b) {
  std::int64_t ns = (static_cast<std::int64_t>(a.tv_sec) - b.tv_sec) * 1'000'000'000 + (a.tv_nsec - b.tv_nsec);
  return ns >= -2'000'000'000 && ns <= 2'000'000'000;
}

// Drives hold a narrower span of times than a card may carry and put a time
// beyond it at its nearer end: FAT and exFAT 1980 to 2107 (in the zone the
// drive keeps, up to 14 hours off UTC), 32-bit seconds (ext4 with small inodes,
// XFS without big timestamps) December 1901 to January 2038. A kept time at
// such an end, with the card's time beyond it, may be that time; the bytes decide.
struct HeldSpan {
  std::int64_t first, last, zone;
};
constexpr HeldSpan kHeldSpans[] = {
    {315'532'800, 4'354'819'199, 14 * 3600},  // 1980-01-01 00:00:00 to 2107-12-31 23:59:59 UTC
    {INT32_MIN, INT32_MAX, 0},
};

bool times_match(const struct timespec& kept, const struct timespec& card) {
  if (close_times(kept, card)) return true;
  const std::int64_t k = kept.tv_sec, c = card.tv_sec, slack = 2;
  auto near = [&](std::int64_t end, std::int64_t zone) { return k >= end - zone - slack && k <= end + zone + slack; };
  for (const auto& span : kHeldSpans) {
    if (c < k && near(span.first, span.zone)) return true;
    if (c > k && near(span.last, span.zone)) return true;
  }
  return false;
}

std::string numbered(const std::string& name, int n) {
  auto parts = split_name(name);
  std::string out = parts.stem + "_" + std::to_string(n);
  if (parts.ext) out += "." + *parts.ext;
  return out;
}

Result<Import::Target> Import::choose_target(const fs::path& dir, const std::string& name, const fs::path& src,
                                             int in, const struct stat& opened, const std::string& shown,
                                             std::string& chosen) {
  const auto known = present_.find(dir.native());
  Names* names = known == present_.end() ? nullptr : &known->second;
  for (int n = 0;; ++n) {
    if (n == INT_MAX) return Err(could_not("write", dir / name, os_error_text(EEXIST)));
    std::string candidate = n == 0 ? name : numbered(name, n);
    if (names) {
      auto held = names->find(candidate);
      if (held == names->end()) {
        chosen = std::move(candidate);
        return Target::Copy;
      }
      if (held->second) continue;
    }
    const std::string full = joined(dir.native(), candidate);
    if (!names && reserved_.count(full)) continue;
    // A name that changed during its comparison is looked at again; one that
    // keeps changing is left to whatever writes it.
    for (int look = 0; look < 3; ++look) {
      struct stat st{};
      if (::lstat(full.c_str(), &st) != 0) {
        if (errno != ENOENT) return Err(could_not("read", full, last_os_error()));
        chosen = candidate;
        return Target::Copy;
      }
      // Perhaps another import's reservation of the name, about to hold its file.
      if (look == 0 && S_ISREG(st.st_mode) && st.st_size == 0 && opened.st_size > 0) {
        UniqueFd settled(open_settled(AT_FDCWD, full.c_str()));
        continue;
      }
      // The same card imported again: the file is already there. Two cameras
      // can write files of one name, size and time, so only equal bytes count.
      if (!S_ISREG(st.st_mode) || st.st_size != opened.st_size || !times_match(st.st_mtim, opened.st_mtim)) break;
      auto same = same_bytes(src, in, full, static_cast<std::uint64_t>(opened.st_size), shown);
      if (!same) return Err(same.error());
      if (*same == Compared::Same) {
        // Equal to what the card held only if the card's file stayed as it was opened.
        struct stat now{};
        if (::fstat(in, &now) != 0) return Err(could_not("read", src, last_os_error()));
        if (!same_object(opened, now))
          return Err(path_to_utf8(src) + " changed while it was compared with " + path_to_utf8(full));
        chosen = candidate;
        return Target::Skip;
      }
      if (*same == Compared::Different) break;
    }
  }
}

// Copies the bytes the source held when it was opened. A file that ends
// early, goes on past that size, or is no longer the file it was at the open
// (written to, even with its old time put back, or replaced) changed under the
// copy and fails: what reaches its name is the whole file.
Result<void> Import::copy_bytes(int in, int out, dev_t out_dev, const fs::path& src, const fs::path& dest,
                                const std::string& shown, const struct stat& opened, bool lane) {
  const auto size = static_cast<std::uint64_t>(opened.st_size);
  auto key = std::make_pair(opened.st_dev, out_dev);
  auto it = methods_.find(key);
  Method method = it == methods_.end() ? Method::CopyRange : it->second;
  bool learnt = it != methods_.end();
  const Span span{lane ? 0 : counted_, size};
  // A file of more than one chunk is written out chunk by chunk on a flusher
  // thread, through a descriptor of its own that outlives this copy's.
  std::shared_ptr<UniqueFd> write_out;
  if (size > kImportChunk && !lane) {
    write_out = std::make_shared<UniqueFd>(::fcntl(out, F_DUPFD_CLOEXEC, 0));
    if (!write_out->ok()) write_out.reset();
  }
  // The last chunk asks for one byte more than is left: a file that goes on
  // past its size shows it there, with no read of its end of its own.
  std::uint64_t done = 0;
  while (true) {
    if (cancelled()) return Err(kCancelled);
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kImportChunk, size - done + 1));
    ssize_t n = -1;
    if (method == Method::CopyRange) {
      n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
      if (n < 0 && !learnt && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        method = Method::SendFile;
        continue;
      }
      // Some file systems answer 0 instead of refusing; the plain read decides,
      // unless the call has moved bytes of this file and it is at its end.
      if (n == 0 && !(learnt && done == size)) {
        method = Method::ReadWrite;
        continue;
      }
    } else if (method == Method::SendFile) {
      n = ::sendfile(out, in, nullptr, want);
      if (n < 0 && !learnt && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        method = Method::ReadWrite;
        continue;
      }
      if (n == 0 && !(learnt && done == size)) {
        method = Method::ReadWrite;
        continue;
      }
    } else {
      char small[4096];
      char* buffer = want <= sizeof small ? small : chunk_buffer(lane ? lane_buffer_ : buffer_);
      n = ::read(in, buffer, want);
      if (n < 0 && errno != EINTR) return Err(could_not("read", src, last_os_error()));
      if (n > 0) {
        for (ssize_t w = 0; w < n;) {
          ssize_t m = ::write(out, buffer + w, static_cast<size_t>(n - w));
          if (m < 0) {
            if (errno == EINTR) continue;
            return Err(could_not("write", dest, last_os_error()));
          }
          w += m;
        }
      }
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err("Could not copy " + path_to_utf8(src) + " to " + path_to_utf8(dest) + ": " + last_os_error());
    }
    if (!learnt && n > 0) {
      methods_[key] = method;
      learnt = true;
    }
    if (n == 0 && done == size) break;
    if (n == 0)
      return Err(path_to_utf8(src) + " changed while it was copied: it ended after " + std::to_string(done) +
                 " of its " + std::to_string(size) + " bytes");
    if (static_cast<std::uint64_t>(n) > size - done)
      return Err(path_to_utf8(src) + " changed while it was copied: it grew past its " + std::to_string(size) +
                 " bytes");
    if (write_out) settler_.write_out(write_out, done, done + static_cast<std::uint64_t>(n));
    done += static_cast<std::uint64_t>(n);
    // Short of the byte asked for beyond the size: the end of the file.
    const bool ended = done == size && static_cast<std::size_t>(n) < want;
    if (!lane) {
      unflushed_bytes_ += static_cast<std::uint64_t>(n);
      advance(span, done, size, shown);
      // A large file is flushed in parts while it is copied, as many small ones
      // are, so the disk is busy all along; the last part goes with its batch.
      if (unflushed_bytes_ >= batch_bytes_ && done < size) {
        KB_TRY(hand_over(dest));
        devices_written_.insert(out_dev);
      }
    }
    if (ended) break;
  }
  // The end of the file counts as one more chunk would, after the cancel test.
  if (cancelled()) return Err(kCancelled);
  struct stat now{};
  if (::fstat(in, &now) != 0) return Err(could_not("read", src, last_os_error()));
  if (!same_object(opened, now))
    return Err(path_to_utf8(src) + " changed while it was copied: it was written to or replaced");
  return Ok();
}

Result<void> Import::copy_with_progress(const fs::path& src, const fs::path& dest_dir, bool follow_link) {
  if (cancelled()) return Err(kCancelled);
  if (auto failed = settler_.failure()) return Err(*failed);
  // Non-blocking so that a FIFO cannot hold the import at open.
  UniqueFd in(::open(src.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW)));
  if (in.get() < 0) return Err(last_os_error());
  struct stat st{};
  if (::fstat(in.get(), &st) != 0) return Err(last_os_error());
  if (!S_ISREG(st.st_mode)) {
    native_log("⚠️", "Import skips " + path_to_utf8(src) + ": not a regular file or folder");
    return Ok();
  }
  std::string name = src.filename().native();
  std::string shown = utf8_lossy(name);
  std::string final_name;
  counted_ = 0;
  auto target = choose_target(dest_dir, name, src, in.get(), st, shown, final_name);
  if (!target) return Err(target.error());
  if (*target == Target::Skip) {
    reach(static_cast<std::uint64_t>(st.st_size), shown);
    return Ok();
  }

  const fs::path final_path = dest_dir / final_name;
  auto lock = lock_for(dest_dir, final_path);
  if (!lock) return Err(lock.error());
  std::string temp_name;
  UniqueFd out;
  for (int attempt = 0; attempt < 16 && out.get() < 0; ++attempt) {
    temp_name = import_part_name((*lock)->token, (*lock)->parts++);
    // The mode the user's other files get, whatever the card shows (FAT and
    // exFAT show every file executable).
    out.reset(::open(joined(dest_dir.native(), temp_name).c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.get() < 0 && errno != EEXIST) return Err(could_not("write", final_path, last_os_error()));
  }
  if (out.get() < 0) return Err(could_not("write", final_path, os_error_text(EEXIST)));
  const std::string temp = joined(dest_dir.native(), temp_name);
  const dev_t dev = (*lock)->dev;

  auto fail = [&](std::string text) -> Result<void> {
    out.reset();
    ::unlink(temp.c_str());
    return Err(std::move(text));
  };
  if (auto watched = settler_.watch(dest_dir, dev); !watched)
    return fail(could_not("write", final_path, watched.error()));
  devices_written_.insert(dev);
  reserve(dest_dir, final_name);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size <= kImportChunk) {
    SmallCopy job;
    job.in = std::move(in);
    job.out = std::move(out);
    job.st = st;
    job.src = src;
    job.temp_name = std::move(temp_name);
    job.final_name = std::move(final_name);
    job.shown = std::move(shown);
    job.counted = counted_;
    job.lock = std::move(*lock);
    lane_.push(std::move(job));
    return collect(false);
  }
  // The lane's files first: the counter and the batch take files in order.
  if (auto r = collect(true); !r) return fail(r.error());
  if (auto r = copy_bytes(in.get(), out.get(), dev, src, final_path, shown, st); !r) return fail(r.error());
  KB_TRY(close_copy(out, st, temp, final_path));
  return add_pending(std::move(temp_name), std::move(final_name), size, std::move(*lock));
}

// The folder scan orders and groups by modification time: the card's goes along.
Result<void> close_copy(UniqueFd& out, const struct stat& st, const std::string& temp, const fs::path& final_path) {
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  int err = ::futimens(out.get(), times) == 0 ? 0 : errno;
  if (::close(out.release()) != 0 && !err) err = errno;
  if (!err) return Ok();
  ::unlink(temp.c_str());
  return Err(could_not("write", final_path, os_error_text(err)));
}

Result<void> Import::copy_small(SmallCopy& job) {
  const std::string temp = joined(job.dir(), job.temp_name);
  const fs::path final_path = joined(job.dir(), job.final_name);
  if (auto r = copy_bytes(job.in.get(), job.out.get(), job.lock->dev, job.src, final_path, job.shown, job.st, true); !r) {
    job.out.reset();
    ::unlink(temp.c_str());
    return r;
  }
  return close_copy(job.out, job.st, temp, final_path);
}

Result<void> Import::add_pending(std::string temp_name, std::string final_name, std::uint64_t size,
                                 std::shared_ptr<FolderLock> lock) {
  if (lock.get() != last_pending_lock_) {
    last_pending_lock_ = lock.get();
    ++pending_locks_;
  }
  pending_.push_back(Pending{std::move(temp_name), std::move(final_name), size, std::move(lock)});
  if (unflushed_bytes_ >= batch_bytes_ || pending_.size() >= kBatchFiles || pending_locks_ >= kBatchLocks)
    return hand_over();
  return Ok();
}

Result<void> Import::collect(bool all) {
  std::optional<std::string> handing;
  for (auto& job : lane_.take(all)) {
    // The first failure is the one that stopped the lane; the files after it were not copied.
    if (job.error) {
      if (!lane_error_) lane_error_ = std::move(job.error);
      continue;
    }
    const auto size = static_cast<std::uint64_t>(job.st.st_size);
    unflushed_bytes_ += size;
    // After a stop the counter stays where the page last saw it; the file still gets its name.
    if (size > job.counted && !cancelled()) {
      copied_ += size - job.counted;
      progress(job.shown);
    }
    // Every whole file joins the batch, also after a hand-over failed.
    auto added = add_pending(std::move(job.temp_name), std::move(job.final_name), size, std::move(job.lock));
    if (!added && !handing) handing = added.error();
  }
  if (lane_error_) return Err(*lane_error_);
  if (handing) return Err(*handing);
  return Ok();
}

Result<void> Import::finish_copies() { return collect(true); }

// The lock that covers this import's temporary files in `dir`. A new one each
// time the import comes to a folder: an earlier one may still be settling.
Result<std::shared_ptr<FolderLock>> Import::lock_for(const fs::path& dir, const fs::path& shown_path) {
  if (lock_ && lock_->dir == dir) return lock_;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string token = id_ + std::to_string(serial_++);
    fs::path path = dir / import_lock_name(token);
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.ok()) {
      if (errno == EEXIST) continue;
      return Err(could_not("write", shown_path, last_os_error()));
    }
    // Held by a sweep that took the file for a dead import's and removes it.
    // Where locks cannot be had at all, no sweep can take one either.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
    // A sweep may have locked and removed it between its making and our lock.
    struct stat held{}, named{};
    if (::fstat(fd.get(), &held) != 0 || ::lstat(path.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino)
      continue;
    lock_ = std::make_shared<FolderLock>(dir, std::move(token), std::move(fd), held.st_dev);
    return lock_;
  }
  return Err(could_not("write", shown_path, os_error_text(EEXIST)));
}

void Import::reserve(const fs::path& dir, const std::string& name) {
  if (auto known = present_.find(dir.native()); known != present_.end()) known->second[name] = true;
  else reserved_.insert(joined(dir.native(), name));
}

void Import::sweep(const fs::path& dir) {
  if (!swept_.insert(dir.native()).second) return;
  Names names;
  bool listed = false;
  std::size_t n = sweep_leftovers(dir, &names, &listed);
  if (listed) present_.emplace(dir.native(), std::move(names));
  if (n)
    native_log("🧹", "Import removed " + std::to_string(n) + " temporary files an interrupted import left in " +
                         path_to_utf8(dir));
}

Result<void> Import::copy_dir_recursive_with_progress(const fs::path& src, const fs::path& dest) {
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return Err(os_error_text(ec));
  sweep(dest);
  int err = 0;
  DirPtr d = open_dir_nofollow(src, err);
  if (!d) return Err(os_error_text(err));
  while (true) {
    errno = 0;
    dirent* e = ::readdir(d.get());
    if (!e) break;
    if (is_dot_or_dotdot(e->d_name)) continue;
    if (cancelled()) return Err(kCancelled);
    Kind kind{};
    if (!entry_kind(d.get(), e, kind, nullptr)) continue;
    fs::path from = src / e->d_name;
    switch (kind) {
      case Kind::Folder: KB_TRY(copy_dir_recursive_with_progress(from, dest / e->d_name)); break;
      case Kind::File: KB_TRY(copy_with_progress(from, dest, false)); break;
      case Kind::Link:
        native_log("⚠️", "Import skips the link " + path_to_utf8(from) + ": links are not followed");
        break;
      case Kind::Other:
        native_log("⚠️", "Import skips " + path_to_utf8(from) + ": not a regular file or folder");
        break;
    }
  }
  return Ok();
}

Result<void> Import::hand_over(const fs::path& writing) {
  Batch batch{std::exchange(pending_, {}), std::exchange(devices_written_, {}), writing, unflushed_bytes_,
              pending_locks_};
  unflushed_bytes_ = 0;
  pending_locks_ = 0;
  last_pending_lock_ = nullptr;
  auto handed = settler_.hand_over(std::move(batch));
  batch_bytes_ = static_cast<std::uint64_t>(std::clamp(settler_.settled_rate() * kBatchSeconds,
                                                      static_cast<double>(kBatchBytes),
                                                      static_cast<double>(kLargestBatchBytes)));
  return handed;
}

Result<void> Import::settle() {
  auto copies = finish_copies();
  auto handed = hand_over();
  auto finished = settler_.finish();
  if (!copies) return copies;
  if (!handed) return handed;
  return finished;
}

// Writes a name into the lock file before it is reserved; see kMaxNotes.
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

// Whether `taken` holds the file `ours` is, bytes and time (as choose_target
// finds a file already there), and kept holding it while it was read. The
// other import that put it there may still be dropping its own temporary link
// to it (which changes its ctime), so a file changed during the read is read
// again, a few times at most.
bool holds_same_file(const fs::path& taken, const fs::path& ours) {
  enum class Look { Same, Different, Changed };
  auto look = [&]() {
    UniqueFd a(open_settled(AT_FDCWD, taken.c_str()));
    UniqueFd b(::open(ours.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat sa{}, sb{};
    if (!a.ok() || !b.ok() || ::fstat(a.get(), &sa) != 0 || ::fstat(b.get(), &sb) != 0 || !S_ISREG(sa.st_mode) ||
        sa.st_size != sb.st_size || !times_match(sa.st_mtim, sb.st_mtim))
      return Look::Different;
    std::vector<char> x(kComparePiece), y(kComparePiece);
    const auto size = static_cast<std::uint64_t>(sa.st_size);
    for (std::uint64_t off = 0; off < size;) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kComparePiece, size - off));
      const ssize_t m = pread_full(a.get(), x.data(), want, static_cast<off_t>(off));
      if (m != static_cast<ssize_t>(want) || pread_full(b.get(), y.data(), want, static_cast<off_t>(off)) != m ||
          std::memcmp(x.data(), y.data(), want) != 0)
        return Look::Different;
      off += want;
    }
    struct stat now{};
    return ::lstat(taken.c_str(), &now) == 0 && same_object(sa, now) ? Look::Same : Look::Changed;
  };
  for (int tries = 0; tries < 3; ++tries) {
    const Look seen = look();
    if (seen != Look::Changed) return seen == Look::Same;
  }
  return false;
}

// One file that cannot be flushed or named does not take the others with it:
// each whole file gets its name, a failed one's temporary file goes, and the
// first failure is the answer. A device whose flush failed once is never
// trusted again in this import.
Result<void> Settler::settle(Batch& batch, std::size_t self) {
  std::optional<std::string> first;
  for (const auto& p : batch.files) batch.devices.insert(p.dev());
  for (dev_t dev : batch.devices) {
    int fd = -1;
    {
      std::lock_guard lock(mu_);
      if (auto it = devices_.find(dev); it != devices_.end()) fd = it->second[self].get();
    }
    int err = fd < 0 ? EBADF : ::syncfs(fd) == 0 ? 0 : errno;
    std::lock_guard lock(mu_);
    if (err) failed_.emplace(dev, os_error_text(err));
  }
  std::map<dev_t, std::string> failed;
  {
    std::lock_guard lock(mu_);
    failed = failed_;
  }
  for (auto& p : batch.files) {
    const std::string temp = joined(p.dir(), p.temp_name);
    if (auto bad = failed.find(p.dev()); bad != failed.end()) {
      ::unlink(temp.c_str());
      if (!first) first = could_not("write", joined(p.dir(), p.final_name), bad->second);
      continue;
    }
    std::string name = p.final_name;
    const int lock_fd = p.lock->fd.get();
    const ReservingNote note = [&name, lock_fd](std::string_view) { return note_reservation(lock_fd, name); };
    for (int n = 1;; ++n) {
      const std::string to = joined(p.dir(), name);
      int err = rename_noreplace_at(AT_FDCWD, temp.c_str(), AT_FDCWD, to.c_str(), p.size > 0 ? &note : nullptr);
      if (err == 0) break;
      // Something else took the name since it was chosen: another import of
      // the same card, whose file is this one, or a different file.
      if (err == EEXIST && holds_same_file(to, temp)) {
        ::unlink(temp.c_str());
        break;
      }
      if (err != EEXIST || n == INT_MAX) {
        ::unlink(temp.c_str());
        if (!first) first = could_not("write", joined(p.dir(), p.final_name), os_error_text(err));
        break;
      }
      name = numbered(p.final_name, n);
    }
  }
  for (dev_t dev : batch.devices)
    if (auto bad = failed.find(dev); !first && bad != failed.end() && !batch.writing.empty())
      first = could_not("write", batch.writing, bad->second);
  batch.files.clear();
  if (first) return Err(*first);
  return Ok();
}

}  // namespace

std::uint64_t get_dir_size(const fs::path& dir) { return walk_size(dir, {}, nullptr); }

std::size_t remove_dead_import_files(const fs::path& dir) { return sweep_leftovers(dir); }

Result<void> copy_media(const std::vector<std::string>& sources, const std::string& destination,
                        const ProgressSink& sink) {
  CANCEL_IMPORT.store(false, std::memory_order_relaxed);
  KB_TRY(check_path_text(destination));
  // An empty text would quietly mean the program's working folder.
  if (destination.empty()) return Err("No destination folder was given");
  for (const auto& s : sources) KB_TRY(check_path_text(s));
  fs::path dest = fs::absolute(fs::path(destination)).lexically_normal();

  // Count, and refuse whatever would copy a file onto itself or write into a
  // source folder, before anything is written.
  std::uint64_t total = 0;
  std::set<ObjectId> source_folders;
  std::vector<std::pair<fs::path, std::vector<fs::path>>> trees;
  for (const auto& s : sources) {
    fs::path src(s);
    struct stat st{};
    if (::stat(src.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      std::vector<fs::path> folders;
      total += walk_size(src, {}, &folders);
      source_folders.insert(ObjectId{st.st_dev, st.st_ino});
      trees.emplace_back(src, std::move(folders));
    } else {
      if (S_ISREG(st.st_mode)) total += static_cast<std::uint64_t>(st.st_size);
      fs::path target = dest / src.filename();
      struct stat ts{};
      if (::stat(target.c_str(), &ts) == 0 && ts.st_dev == st.st_dev && ts.st_ino == st.st_ino)
        return Err("Cannot import " + path_to_utf8(src) + " onto itself: it already lies in " + path_to_utf8(dest));
    }
  }
  std::set<std::string> checked;
  for (const auto& [src, folders] : trees) {
    bool inside = lies_inside(dest, source_folders, checked);
    for (std::size_t i = 0; !inside && i < folders.size(); ++i)
      inside = lies_inside(dest / folders[i], source_folders, checked);
    if (inside)
      return Err("Cannot import " + path_to_utf8(src) + " into " + path_to_utf8(dest) +
                 ": the destination lies inside a source folder");
  }

  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return Err(os_error_text(ec));

  Import import(total, sink);
  import.sweep(dest);
  Result<void> outcome = Ok();
  for (const auto& s : sources) {
    if (cancelled()) {
      outcome = Err(kCancelled);
      break;
    }
    fs::path src(s);
    std::error_code dir_ec;
    outcome = fs::is_directory(src, dir_ec) ? import.copy_dir_recursive_with_progress(src, dest)
                                            : import.copy_with_progress(src, dest, true);
    if (!outcome) break;
  }
  // A failure on the copy lane came first: its file was handed over before anything after it.
  if (auto copies = import.finish_copies(); !copies) outcome = copies;
  // Files finished before a stop or a failure stay, flushed and under their names.
  auto settled = import.settle();
  if (!outcome) return outcome;
  return settled;
}

}  // namespace kestrelbay::sorter
