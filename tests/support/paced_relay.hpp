#pragma once
// A slow link for the upload tests: a relay on 127.0.0.1 in front of a test
// server that passes each direction of each connection at its own pace (a
// token bucket of `bytes_per_sec` with a burst of 32 KiB), as a weak mobile
// or rural uplink does. It reads only what it may pass on, so what the client
// sends beyond that waits in its own socket, as in a modem's queue; the two
// directions never queue behind each other, so an answer is never starved by
// the client's writes (a shared queue, such as a token bucket on one loopback,
// drops the server's few packets while the client's fill it, for many seconds).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrelbay::testing {

class PacedRelay {
 public:
  PacedRelay(std::uint16_t target_port, std::uint64_t bytes_per_sec);
  ~PacedRelay();
  PacedRelay(const PacedRelay&) = delete;
  PacedRelay& operator=(const PacedRelay&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  struct Link {
    int client = -1, server = -1;
    std::thread up, down;
  };
  void accept_loop();
  void pass(int from, int to);

  std::uint16_t target_;
  std::uint64_t rate_;
  std::uint16_t port_ = 0;
  int listen_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::unique_ptr<Link>> links_;
  std::thread acceptor_;
};

}  // namespace kestrelbay::testing
