/*
 * Wraps a download or upload's ByteSource so that every read first checks for a cancel or a newer
 * transfer, then pays off a speed limit by sleeping, and reports progress; FileSource supplies a
 * local file's bytes underneath. Throttling and the speed text use a RateMeter, which may be
 * shared across consecutive readers, so its window and byte count outlive any one reader. The
 * limit is re-read from limit_source before each read, and the meter's window restarts whenever
 * the limit changes.
 */
#include "upload/progress_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

#include "common/os_error.hpp"
#include "common/text.hpp"

namespace kestrelbay::upload {

std::uint64_t mbps_to_bytes_per_sec(double mbps) {
  if (!(mbps > 0)) return 0;  // NaN too
  // One megabit is 1,000,000 bits, or 125,000 bytes: 2.5 Mbps gives 312,500 bytes per second.
  double bytes = mbps * 125000.0;
  // 2^64 as a double: anything at or above it saturates.
  if (bytes >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(bytes);
}

std::string speed_text(double rate) {
  char buf[64];
  // The test is strictly above 1 MiB/s, so exactly 1048576 bytes/s prints as "1024 KB/s".
  if (rate > 1048576.0) std::snprintf(buf, sizeof buf, "%.2f MB/s", rate / 1048576.0);
  else std::snprintf(buf, sizeof buf, "%.0f KB/s", rate / 1024.0);
  return buf;
}

ProgressTrackingReader::ProgressTrackingReader(ByteSource& inner, core::App app, std::string filename,
                                               std::uint64_t total, std::uint64_t transferred,
                                               TransferFlags flags, ReaderClock clock)
    : inner_(inner),
      app_(std::move(app)),
      filename_(std::move(filename)),
      total_(total),
      transferred_(transferred),
      flags_(std::move(flags)),
      clock_(std::move(clock)),
      meter_(flags_.meter ? flags_.meter : std::make_shared<RateMeter>()) {
  last_report_ = clock_.now();
  RateMeter& m = *meter_;
  // A shared meter already begun by an earlier reader keeps its window and start time, so the time
  // since this reader was opened is not counted as paid for.
  if (!m.begun) {
    m = RateMeter{};
    m.begun = true;
    m.limit = flags_.current_limit;
    m.window_start = m.started = last_report_;
  }
  // The bytes done before this transfer count towards the speed, as its own.
  m.bytes += transferred_;
}

Result<std::size_t> ProgressTrackingReader::read(char* buf, std::size_t len) {
  // With both atomics present, stop_text decides between cancel and superseded; otherwise each
  // present one is checked alone, cancel first.
  if (flags_.cancel_flag && flags_.session_counter) {
    if (auto why = stop_text(*flags_.cancel_flag, *flags_.session_counter, flags_.generation, kCancelledText))
      return Err(*why);
  } else {
    if (flags_.cancel_flag && flags_.cancel_flag->load()) return Err(kCancelledText);
    if (flags_.session_counter && flags_.session_counter->load() != flags_.generation) return Err(kSupersededText);
  }
  RateMeter& m = *meter_;
  if (flags_.limit_source) {
    auto limit = flags_.limit_source->load();
    // Bytes read under the old limit must not count against the new one, so the window starts
    // over.
    if (limit != m.limit) {
      m.limit = limit;
      m.window_bytes = 0;
      m.window_start = clock_.now();
    }
  }
  auto n = inner_.read(buf, len);
  if (!n) return n;
  transferred_ += *n;
  m.window_bytes += *n;
  m.bytes += *n;

  if (m.limit != 0) {
    // The sleep comes after the read. Example: a 100,000 B/s limit with 50,000 window bytes gives
    // due = 0.5 s; if 0.3 s has elapsed, the reader sleeps 0.2 s.
    double due = static_cast<double>(m.window_bytes) / static_cast<double>(m.limit);
    double elapsed = std::chrono::duration<double>(clock_.now() - m.window_start).count();
    if (due > elapsed) {
      auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(due - elapsed));
      if (clock_.sleep) clock_.sleep(wait);
      else std::this_thread::sleep_for(wait);
    }
  }

  auto now = clock_.now();
  // When total is 0, only the 100 ms interval triggers a report; otherwise a complete transfer
  // reports on every read.
  if (now - last_report_ >= std::chrono::milliseconds(100) || (total_ > 0 && transferred_ >= total_)) report(now);
  return n;
}

void ProgressTrackingReader::report(std::chrono::steady_clock::time_point now) {
  if (flags_.last_activity) flags_.last_activity->store(unix_now_secs());
  double secs = std::chrono::duration<double>(now - meter_->started).count();
  double rate = secs > 0 ? static_cast<double>(meter_->bytes) / secs : 0.0;
  // An unknown total (0) reports as 100%.
  double pct = total_ == 0 ? 100.0 : static_cast<double>(transferred_) / static_cast<double>(total_) * 100.0;
  Json payload = Json::object();
  payload["percentage"] = pct;
  payload["speed"] = speed_text(rate);
  payload["filename"] = filename_;
  if (flags_.job != 0) payload["job"] = flags_.job;
  (void)app_.emit("upload-progress", payload);
  last_report_ = now;
}

Result<void> ProgressTrackingReader::rewind_to_start() {
  KB_TRY(inner_.rewind_to_start());
  // Clamped with min so the unsigned count cannot wrap below zero.
  meter_->bytes -= std::min(meter_->bytes, transferred_);
  transferred_ = 0;
  return Ok();
}

Result<std::unique_ptr<FileSource>> FileSource::open(const std::filesystem::path& path) {
  std::unique_ptr<FileSource> s(new FileSource());
  s->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (s->fd_ < 0) return Err(last_os_error());
  ::posix_fadvise(s->fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  return s;
}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> FileSource::seek(std::uint64_t offset) {
  // A larger value would turn negative in the cast to off_t.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return Err("offset out of range");
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return Err(last_os_error());
  return Ok();
}

Result<std::size_t> FileSource::read(char* buf, std::size_t len) {
  std::size_t done = 0;
  // Short reads loop until the chunk is full; at end of file the partial count is returned, and
  // the next call returns 0.
  while (done < len) {
    ssize_t n = ::read(fd_, buf + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(last_os_error());
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace kestrelbay::upload
