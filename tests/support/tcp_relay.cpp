#include "support/tcp_relay.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kestrelbay::testing {

namespace {

sockaddr_in make_addr(const std::string& host, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) throw std::runtime_error("bad address " + host);
  return a;
}

void reset_close(int fd) {
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

}  // namespace

std::uint16_t free_loopback_port(const std::string& host) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto a = make_addr(host, 0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed: " + std::string(strerror(errno)));
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

TcpRelay::TcpRelay(std::string listen_host, std::uint16_t listen_port, std::string target_host,
                   std::uint16_t target_port)
    : target_host_(std::move(target_host)), target_port_(target_port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  auto a = make_addr(listen_host, listen_port);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("relay bind failed: " + std::string(strerror(errno)));
  }
  socklen_t len = sizeof a;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

TcpRelay::~TcpRelay() {
  stop_.store(true);
  acceptor_.join();
  std::lock_guard<std::mutex> g(mu_);
  for (auto& t : pumps_) t.join();
  ::close(listen_fd_);
}

void TcpRelay::cut_after(std::uint64_t client_bytes) { budget_.store(static_cast<std::int64_t>(client_bytes)); }

void TcpRelay::cut_all() { cut_epoch_.fetch_add(1); }

void TcpRelay::retarget(std::string target_host, std::uint16_t target_port) {
  std::lock_guard<std::mutex> g(mu_);
  target_host_ = std::move(target_host);
  target_port_ = target_port;
}

void TcpRelay::accept_loop() {
  while (!stop_.load()) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    {
      std::lock_guard<std::mutex> g(mu_);
      a = make_addr(target_host_, target_port_);
    }
    if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(server);
      reset_close(client);
      continue;
    }
    int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    connections_.fetch_add(1);
    std::lock_guard<std::mutex> g(mu_);
    pumps_.emplace_back([this, client, server] { pump(client, server); });
  }
}

void TcpRelay::pump(int client, int server) {
  std::uint64_t epoch = cut_epoch_.load();
  bool client_open = true, server_open = true;
  char buf[65536];
  auto cut = [&] {
    cuts_.fetch_add(1);
    reset_close(client);
    reset_close(server);
  };
  while (!stop_.load() && (client_open || server_open)) {
    if (cut_epoch_.load() != epoch) return cut();
    pollfd p[2] = {{client, static_cast<short>(client_open ? POLLIN : 0), 0},
                   {server, static_cast<short>(server_open ? POLLIN : 0), 0}};
    if (::poll(p, 2, 50) <= 0) continue;
    if (client_open && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) {
        client_open = false;
        ::shutdown(server, SHUT_WR);
      } else {
        ssize_t send_n = n;
        bool cut_now = false;
        auto left = budget_.load();
        while (left >= 0) {
          if (n >= left) {
            if (budget_.compare_exchange_weak(left, -1)) {
              send_n = left;
              cut_now = true;
              break;
            }
          } else if (budget_.compare_exchange_weak(left, left - n)) {
            break;
          }
        }
        if (send_n > 0) ::send(server, buf, static_cast<size_t>(send_n), MSG_NOSIGNAL);
        if (cut_now) return cut();
      }
    }
    if (server_open && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t n = ::recv(server, buf, sizeof buf, 0);
      if (n <= 0) {
        server_open = false;
        ::shutdown(client, SHUT_WR);
      } else {
        ::send(client, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
      }
    }
  }
  ::close(client);
  ::close(server);
}

}  // namespace kestrelbay::testing
