#pragma once
// A TCP relay on 127.0.0.1 in front of a test server, to make real faults: it
// cuts a connection after N bytes from the client, or stops forwarding.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrelbay::testing {

class SftpRelay {
 public:
  explicit SftpRelay(std::uint16_t target_port);
  ~SftpRelay();
  SftpRelay(const SftpRelay&) = delete;
  SftpRelay& operator=(const SftpRelay&) = delete;

  std::uint16_t port() const { return port_; }
  // Each connection is closed on both sides once its client has sent this many
  // bytes (0: never). Read live, so it can change during a transfer. With `once`
  // only the first connection that reaches the count is cut.
  void set_cut_after(std::uint64_t bytes, bool once = false) {
    cut_once_ = once;
    cut_after_ = bytes;
  }
  int cuts() const { return cuts_; }
  // While paused nothing is forwarded, in either direction; the sockets stay open.
  void set_paused(bool paused) { paused_ = paused; }
  int connections() const { return connections_; }
  // Connections made from now on go to this port instead (open ones stay).
  void retarget(std::uint16_t target_port) { target_ = target_port; }

 private:
  void accept_loop();
  void pump(int client);

  std::atomic<std::uint16_t> target_;
  std::uint16_t port_ = 0;
  int listen_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> cut_after_{0};
  std::atomic<bool> cut_once_{false};
  std::atomic<int> cuts_{0};
  std::atomic<bool> paused_{false};
  std::atomic<int> connections_{0};
  std::mutex mu_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace kestrelbay::testing
