/*
 * Forwards each connection accepted on an ephemeral loopback port to the target port: an acceptor
 * thread starts one pump thread per client, which dials the target and copies bytes both ways.
 * Every setting is an atomic the pumps read live. All loops poll the stop flag at least every 50
 * ms, so the destructor can end them.
 */
#include "support/sftp_relay.hpp"

#include "support/socket_io.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kestrelbay::testing {

SftpRelay::SftpRelay(std::uint16_t target_port) : target_(target_port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback_address(0);
  socklen_t len = sizeof a;
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listen_fd_, 16);
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  // Binding port 0 let the kernel pick a free port; getsockname reads back which one.
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

SftpRelay::~SftpRelay() {
  // The acceptor is joined before workers_ is walked, since only it appends to that vector.
  stop_ = true;
  acceptor_.join();
  ::close(listen_fd_);
  std::lock_guard lock(mu_);
  for (auto& t : workers_) t.join();
}

void SftpRelay::accept_loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ++connections_;
    std::lock_guard lock(mu_);
    workers_.emplace_back([this, client] { pump(client); });
  }
}

void SftpRelay::pump(int client) {
  int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback_address(target_);
  if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(server);
    ::close(client);
    return;
  }
  std::uint64_t upstream = 0;
  char buf[65536];
  bool open = true;
  while (open && !stop_) {
    // While paused neither socket is read, so data waits in the kernel; the 20 ms sleep keeps the
    // loop from spinning.
    if (paused_) {
      ::poll(nullptr, 0, 20);
      continue;
    }
    pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (::poll(p, 2, 50) <= 0) continue;
    if (p[0].revents) {
      std::size_t want = sizeof buf;
      std::uint64_t cut = cut_after_;
      // Reads no more than what is left before the cut, so the cut lands on the exact count: with
      // cut 100 and 90 bytes passed, want is 10. If the cut was lowered below what already passed,
      // want is 0 and the connection closes at once.
      if (cut > 0) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, cut - std::min(cut, upstream)));
      ssize_t n = want > 0 ? ::recv(client, buf, want, 0) : 0;
      if (n <= 0 || !send_all(server, std::string_view(buf, static_cast<std::size_t>(n)))) open = false;
      else upstream += static_cast<std::uint64_t>(n);
      if (cut > 0 && upstream >= cut) {
        open = false;
        ++cuts_;
        if (cut_once_) cut_after_ = 0;
      }
    }
    if (open && p[1].revents) {
      ssize_t n = ::recv(server, buf, sizeof buf, 0);
      if (n <= 0 || !send_all(client, std::string_view(buf, static_cast<std::size_t>(n)))) open = false;
    }
  }
  ::shutdown(client, SHUT_RDWR);
  ::shutdown(server, SHUT_RDWR);
  ::close(client);
  ::close(server);
}

}  // namespace kestrelbay::testing
