#pragma once
// The card import's comparisons of a card file with one already in a folder:
// the rules for times a drive may have changed, and the reader of the kept
// file's side, which runs beside the import's own reads.
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>

namespace kestrelbay::sorter::importing {

namespace fs = std::filesystem;

// A comparison reads both files a piece at a time, each piece small enough to
// be still in the processor's cache when it is compared; a large file's two
// sides are read by two threads, each into its own core's cache.
constexpr std::size_t kComparePiece = 128u << 10;
constexpr std::size_t kParallelComparePiece = 512u << 10;
constexpr std::uint64_t kParallelCompare = 4u << 20;

// Reads up to `want` bytes at `off`; fewer only at the end of the file.
ssize_t pread_full(int fd, char* buf, std::size_t want, off_t off);

// Same file, unchanged since the first look.
bool same_object(const struct stat& a, const struct stat& b);

// Whether a kept file's time may be the card file's one (see card_import_compare.cpp).
bool times_match(const struct timespec& kept, const struct timespec& card);

// Whether `taken` holds the file `ours` is, bytes and time (as choose_target
// finds a file already there), and kept holding it while it was read. The
// other import that put it there may still be dropping its own temporary link
// to it (which changes its ctime), so a file changed during the read is read
// again, a few times at most.
bool holds_same_file(const fs::path& taken, const fs::path& ours);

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

}  // namespace kestrelbay::sorter::importing
