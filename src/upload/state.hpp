#pragma once
// Managed state of remote transfers, created at start-up and shared by every
// transfer command and the tasks they start.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/text.hpp"
#include "upload/session.hpp"
#include "upload/unfinished_uploads.hpp"

namespace kestrelbay::upload {

// One of the three kinds (Plain, Tls, Sftp), told by session->kind().
struct ActiveConnection {
  std::unique_ptr<RemoteSession> session;
  SessionKind kind() const { return session->kind(); }
};

// The server and login a connection was opened with. A reconnect opens the
// same again: whatever the page sends later names a server, not this one.
struct ConnectionLogin {
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string password;  // never put into a log line or an error text
  std::string tls_mode;
};

// The connection lock: held for a whole operation. The connection inside may be
// replaced in place (a reconnect) while the slot keeps the same wrapper.
class ConnectionWrapper {
 public:
  ConnectionWrapper(ActiveConnection c, ConnectionLogin login) : conn_(std::move(c)), login_(std::move(login)) {}
  std::mutex& lock() { return lock_; }
  // Only with lock() held.
  ActiveConnection& connection() { return conn_; }
  // Fixed for the wrapper's life; a reconnect keeps it.
  const ConnectionLogin& login() const { return login_; }

 private:
  std::mutex lock_;
  ActiveConnection conn_;
  const ConnectionLogin login_;
};

struct FtpState {
  // The slot lock is held only to look at or swap the connection; the
  // connection's own lock is held for a whole operation.
  std::mutex slot_lock;
  std::shared_ptr<ConnectionWrapper> connection;
  std::atomic<std::uint64_t> last_activity{unix_now_secs()};
  std::atomic<bool> monitor_running{false};
  // One monitor task per state: a connect re-arms a running one instead of
  // starting another.
  std::mutex monitor_mu;
  bool monitor_alive = false;
  std::uint64_t idle_limit_secs = 300;
  // Network time limits of every session opened through this state.
  SessionTimeouts timeouts;
};

struct UploadState {
  std::atomic<bool> cancel_flag{false};
  std::atomic<std::uint64_t> session_counter{0};
  std::atomic<std::uint64_t> upload_limit{0};    // bytes per second, 0 = no limit
  std::atomic<std::uint64_t> download_limit{0};
  // Pause between two attempts at one file.
  std::atomic<std::int64_t> retry_wait_ms{5000};
  // Remote files begun and not yet closed whole, in this run or an earlier one.
  UnfinishedUploads unfinished;
};

}  // namespace kestrelbay::upload
