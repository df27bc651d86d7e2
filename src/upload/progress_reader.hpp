#pragma once
// The byte source every transfer reads through: stops on cancel or a newer
// transfer, holds the live speed limit, keeps the idle clock fresh and reports
// "upload-progress" at most every 100 ms (and on every read once complete).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "core/app.hpp"
#include "upload/session.hpp"
#include "upload/transfer_stop.hpp"

namespace kestrelbay::upload {

inline constexpr const char* kCancelledText = "Transfer cancelled by user";
inline constexpr const char* kSupersededText = "Session superseded";

// What a check of a transfer of `generation` answers: `cancelled` after a Stop,
// kSupersededText after a newer transfer began, nothing to go on.
inline std::optional<std::string> stop_text(const std::atomic<bool>& cancel_flag,
                                            const std::atomic<std::uint64_t>& counter, std::uint64_t generation,
                                            const char* cancelled) {
  switch (transfer_stop(cancel_flag, counter, generation)) {
    case TransferStop::Cancelled: return std::string(cancelled);
    case TransferStop::Superseded: return std::string(kSupersededText);
    case TransferStop::None: break;
  }
  return std::nullopt;
}

// Megabits per second to bytes per second; NaN and values at or below 0 give 0.
std::uint64_t mbps_to_bytes_per_sec(double mbps);
// "2.50 MB/s" above 1 MiB/s, else "50 KB/s".
std::string speed_text(double bytes_per_sec);

// Time and sleep, replaceable so the throttle can be checked exactly.
struct ReaderClock {
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::nanoseconds)> sleep;  // empty: the real sleep
};

// The speed limit's window and the bytes and clock of the speed text. A reader
// keeps its own; the readers of files that follow one another in one stream
// (an SFTP batch's files opened ahead, read while the one before them still
// writes) share one, so the limit and the speed are those of the stream, not
// of each file: a file opened ahead would otherwise count the time since it
// was opened as paid for. Used by the transfer's one thread only.
struct RateMeter {
  bool begun = false;
  std::uint64_t limit = 0;  // the limit the window runs under
  std::chrono::steady_clock::time_point window_start{}, started{};
  std::uint64_t window_bytes = 0;
  std::uint64_t bytes = 0;  // what the speed text counts since `started`
  // The next reader made with it begins it anew, as a reader of its own would.
  void restart() { begun = false; }
};

struct TransferFlags {
  std::shared_ptr<std::atomic<bool>> cancel_flag;
  std::shared_ptr<std::atomic<std::uint64_t>> session_counter;
  std::uint64_t generation = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> limit_source;
  std::uint64_t current_limit = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> last_activity;
  // Shared with the readers before and after it in one stream; none: its own.
  std::shared_ptr<RateMeter> meter = nullptr;
  // The board's job of the transfer, named in its progress events (0: none).
  std::uint64_t job = 0;
};

class ProgressTrackingReader final : public ByteSource {
 public:
  ProgressTrackingReader(ByteSource& inner, core::App app, std::string filename, std::uint64_t total,
                         std::uint64_t transferred, TransferFlags flags, ReaderClock clock = {});

  Result<std::size_t> read(char* buf, std::size_t len) override;
  Result<void> rewind_to_start() override;
  std::uint64_t transferred() const { return transferred_; }

 private:
  void report(std::chrono::steady_clock::time_point now);

  ByteSource& inner_;
  core::App app_;
  std::string filename_;
  std::uint64_t total_;
  std::uint64_t transferred_;
  TransferFlags flags_;
  ReaderClock clock_;
  std::shared_ptr<RateMeter> meter_;
  std::chrono::steady_clock::time_point last_report_;
};

// A local file, read straight into the caller's (large) chunks.
class FileSource final : public ByteSource {
 public:
  static Result<std::unique_ptr<FileSource>> open(const std::filesystem::path& path);
  ~FileSource() override;
  Result<void> seek(std::uint64_t offset);
  // Fills the whole chunk unless the file ends first.
  Result<std::size_t> read(char* buf, std::size_t len) override;
  Result<void> rewind_to_start() override { return seek(0); }

 private:
  FileSource() = default;
  int fd_ = -1;
};

}  // namespace kestrelbay::upload
