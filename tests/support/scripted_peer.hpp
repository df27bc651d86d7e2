#pragma once
// A hostile or odd server on 127.0.0.1 that follows a script written by the
// test: every accepted connection runs the script on its own thread. Scripts
// stop when the peer is destroyed, so none outlives its test.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kestrelbay::testing {

class ScriptedPeer {
 public:
  class Conn {
   public:
    Conn(int fd, const std::atomic<bool>& stop) : fd_(fd), stop_(stop) {}
    // False once the client left or the peer is stopping.
    bool send(std::string_view bytes);
    // One byte at a time, `gap` apart.
    bool send_slowly(std::string_view bytes, std::chrono::milliseconds gap);
    // One line without its CR LF, or nothing when none came within `limit`.
    std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Waits until the client leaves or the peer stops, at most `limit`.
    void hold(std::chrono::milliseconds limit = std::chrono::seconds(30));
    bool stopping() const { return stop_.load(); }
    int fd() const { return fd_; }

   private:
    int fd_;
    const std::atomic<bool>& stop_;
    std::string in_;
  };
  using Script = std::function<void(Conn&)>;

  explicit ScriptedPeer(Script script);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  std::uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }

 private:
  void accept_loop();

  Script script_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex mu_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A small FTP server for scripts: greets, takes any login, answers TYPE, CWD,
// SIZE (no such file), EPSV (with a real data port) and QUIT, and answers every
// STOR with `stor_reply` (e.g. "452 Insufficient storage space") after the data
// connection was made. A reply that opens with a 1xx line ("150 go\r\n451 ...")
// sends that line first, takes the data to its end, then sends the rest.
// Serves until the client leaves.
void serve_ftp_refusing_uploads(ScriptedPeer::Conn& c, const std::string& stor_reply);

}  // namespace kestrelbay::testing
