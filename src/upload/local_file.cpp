/*
 * Writes a download into a temporary file in the target folder and renames it over the final name
 * on commit. The destructor unlinks the temporary file when no commit succeeded. WriteBehind feeds
 * those writes and commits to one worker thread, which is started by the first queued job. Callers
 * take one of at most kBuffers buffers, fill it and queue it, and the worker returns the buffer to
 * the free list. All shared state sits under one mutex, with one condition variable waking the
 * worker and any caller blocked in take() or finish().
 */
#include "upload/local_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>

#include "common/os_error.hpp"

namespace kestrelbay::upload {

namespace {

constexpr const char* kPrefix = ".kestrelbay-";
constexpr const char* kSuffix = ".part";

// Short and fixed in length, so a long final name cannot make it too long.
std::string temp_name() {
  // Seeded once from random_device and advanced by a fixed step on each call, then mixed with the
  // process id, so concurrent threads and processes rarely pick the same name.
  static std::atomic<std::uint64_t> serial{std::random_device{}()};
  std::uint64_t v = serial.fetch_add(0x9E3779B97F4A7C15ull) ^ static_cast<std::uint64_t>(::getpid());
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return std::string(kPrefix) + buf + kSuffix;
}

}  // namespace

bool is_incoming_temp_name(const std::string& name) {
  return name.starts_with(kPrefix) && name.ends_with(kSuffix);
}

Result<IncomingFile> IncomingFile::create(const std::filesystem::path& final_path) {
  std::filesystem::path dir = final_path.parent_path();
  // A name clash (EEXIST) retries with a fresh name, nine opens in all (tries 0 to 8). Any other
  // open error returns at once.
  for (int tries = 0;; ++tries) {
    std::filesystem::path temp = dir / temp_name();
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return IncomingFile(fd, std::move(temp), final_path);
    if (errno != EEXIST || tries >= 8) return Err(last_os_error());
  }
}

IncomingFile::IncomingFile(IncomingFile&& o) noexcept
    : fd_(o.fd_),
      temp_(std::move(o.temp_)),
      final_(std::move(o.final_)),
      committed_(o.committed_) {
  // Marked committed so the moved-from destructor neither closes the descriptor nor unlinks the
  // file the new object now owns.
  o.fd_ = -1;
  o.committed_ = true;
}

IncomingFile::~IncomingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temp_.c_str());
}

Result<void> IncomingFile::write(const char* data, std::size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd_, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(last_os_error());
    }
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return Ok();
}

Result<void> IncomingFile::commit() {
  // fd_ is cleared before close so the destructor cannot close it twice. If close or rename fails,
  // committed_ stays false and the temporary file is unlinked later.
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return Err(last_os_error());
  // rename replaces a link at the final name itself, never what it points to.
  if (::rename(temp_.c_str(), final_.c_str()) != 0) return Err(last_os_error());
  committed_ = true;
  return Ok();
}

WriteBehind::~WriteBehind() {
  {
    std::lock_guard lock(mu_);
    quit_ = true;
  }
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

char* WriteBehind::take() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (failed_) return nullptr;
    if (!free_.empty()) {
      char* buf = free_.back();
      free_.pop_back();
      return buf;
    }
    // Buffers are allocated lazily, up to kBuffers. After that, the caller blocks until a job
    // finishes or give_back returns a buffer.
    if (owned_.size() < kBuffers) {
      owned_.push_back(std::make_unique<char[]>(kChunk));
      return owned_.back().get();
    }
    cv_.wait(lock);
  }
}

void WriteBehind::give_back(char* buf) {
  {
    std::lock_guard lock(mu_);
    free_.push_back(buf);
  }
  cv_.notify_all();
}

void WriteBehind::write(std::shared_ptr<IncomingFile> file, char* buf, std::size_t len, std::string prefix) {
  push({std::move(file), buf, len, std::move(prefix)});
}

void WriteBehind::commit(std::shared_ptr<IncomingFile> file, std::string prefix) {
  push({std::move(file), nullptr, 0, std::move(prefix)});
}

void WriteBehind::push(Job job) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
    // The thread is created with the first job, so a WriteBehind that never queues work never
    // starts one.
    if (!worker_.joinable()) worker_ = std::thread([this] { loop(); });
  }
  cv_.notify_all();
}

Result<void> WriteBehind::finish() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return jobs_.empty() && !running_; });
  if (failed_) return Err(*failed_);
  return Ok();
}

std::optional<std::string> WriteBehind::failure() {
  std::lock_guard lock(mu_);
  return failed_;
}

void WriteBehind::loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // quit_ with nothing left
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    // After a failure, later jobs are still dequeued but not run. This returns their buffers to
    // the free list and lets finish() see an empty queue.
    const bool skip = failed_.has_value();
    running_ = true;
    // The lock is dropped during disk I/O so callers can queue jobs meanwhile. running_ keeps
    // finish() from returning between dequeue and completion.
    lock.unlock();
    std::optional<std::string> error;
    if (!skip) {
      auto r = job.buf ? job.file->write(job.buf, job.len) : job.file->commit();
      if (!r) error = job.prefix + r.error();
    }
    // The file's last reference may go here: an uncommitted one is removed.
    job.file.reset();
    lock.lock();
    if (error && !failed_) failed_ = std::move(error);
    if (job.buf) free_.push_back(job.buf);
    running_ = false;
    cv_.notify_all();
  }
}

}  // namespace kestrelbay::upload
