#pragma once
// Managed state of remote transfers, created at start-up and shared by every
// transfer command and the tasks they start.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/text.hpp"

namespace kestrelbay::upload {

class ConnectionWrapper;  // one open FTP, FTPS or SFTP session with its own lock

struct FtpState {
  // The slot lock is held only to look at or swap the connection; the
  // connection's own lock is held for a whole operation.
  std::mutex slot_lock;
  std::shared_ptr<ConnectionWrapper> connection;
  std::atomic<std::uint64_t> last_activity{unix_now_secs()};
  std::atomic<bool> monitor_running{false};
};

struct UploadState {
  std::atomic<bool> cancel{false};
  std::atomic<std::uint64_t> generation{0};
  std::atomic<std::uint64_t> upload_limit_bps{0};    // bytes per second, 0 = no limit
  std::atomic<std::uint64_t> download_limit_bps{0};
};

}  // namespace kestrelbay::upload
