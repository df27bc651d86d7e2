#pragma once
// A TCP relay on the loopback that can cut its connections after a number of
// bytes, to make real mid-transfer connection losses.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrelbay::testing {

class TcpRelay {
 public:
  // Listens on listen_host:listen_port (0: a port chosen now) and forwards each
  // connection to target_host:target_port.
  TcpRelay(std::string listen_host, std::uint16_t listen_port, std::string target_host, std::uint16_t target_port);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  std::uint16_t port() const { return port_; }
  // Once `client_bytes` more bytes went from clients to the target (over all
  // connections), resets the connection that carried the last of them. Once.
  void cut_after(std::uint64_t client_bytes);
  // Resets every open connection now.
  void cut_all();
  // Connections made from now on go to this address instead (open ones stay).
  void retarget(std::string target_host, std::uint16_t target_port);
  std::uint64_t cuts() const { return cuts_.load(); }
  std::uint64_t connections() const { return connections_.load(); }

 private:
  void accept_loop();
  void pump(int client, int server);

  std::string target_host_;
  std::uint16_t target_port_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::int64_t> budget_{-1};  // bytes left before the cut; -1 = none
  std::atomic<std::uint64_t> cut_epoch_{0};
  std::atomic<std::uint64_t> cuts_{0};
  std::atomic<std::uint64_t> connections_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> pumps_;
};

// A loopback port free now (bound and released); racy only against other processes.
std::uint16_t free_loopback_port(const std::string& host = "127.0.0.1");

}  // namespace kestrelbay::testing
