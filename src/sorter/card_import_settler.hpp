#pragma once
// The card import's settling: completed files wait in batches, which threads
// of their own flush and then name, while the copy goes on.
#include <sys/types.h>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/fd.hpp"
#include "common/os_error.hpp"
#include "common/result.hpp"
#include "sorter/card_import_shared.hpp"
#include "sorter/card_import_sweep.hpp"

namespace kestrelbay::sorter::importing {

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

}  // namespace kestrelbay::sorter::importing
