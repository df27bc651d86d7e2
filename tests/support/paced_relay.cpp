#include "support/paced_relay.hpp"

#include "support/socket_io.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace kestrelbay::testing {
namespace {

using Clock = std::chrono::steady_clock;
// Both the bucket's burst allowance and the size of each pass thread's stack buffer, so one recv
// never takes more than a full bucket allows.
constexpr std::uint64_t kPacedBurst = 32 * 1024;

}  // namespace

PacedRelay::PacedRelay(std::uint16_t target_port, std::uint64_t bytes_per_sec)
    : target_(target_port), rate_(std::max<std::uint64_t>(1, bytes_per_sec)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback_address(0);
  socklen_t len = sizeof a;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 16) != 0) return;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

PacedRelay::~PacedRelay() {
  stop_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  std::lock_guard lock(mu_);
  for (auto& l : links_) {
    ::shutdown(l->client, SHUT_RDWR);
    ::shutdown(l->server, SHUT_RDWR);
    l->up.join();
    l->down.join();
    ::close(l->client);
    ::close(l->server);
  }
  ::close(listen_fd_);
}

void PacedRelay::accept_loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms timeout lets the loop see stop_ even when no connection arrives.
    if (::poll(&p, 1, 50) <= 0) continue;
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback_address(target_);
    if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(server);
      ::close(client);
      continue;
    }
    int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto link = std::make_unique<Link>();
    link->client = client;
    link->server = server;
    link->up = std::thread([this, client, server] { pass(client, server); });
    link->down = std::thread([this, client, server] { pass(server, client); });
    std::lock_guard lock(mu_);
    links_.push_back(std::move(link));
  }
}

// Passes `from`'s bytes to `to`, never more than the bucket holds.
void PacedRelay::pass(int from, int to) {
  const auto begun = Clock::now();
  std::uint64_t passed = 0;
  char buf[kPacedBurst];
  while (!stop_) {
    const double secs = std::chrono::duration<double>(Clock::now() - begun).count();
    // earned counts every byte allowed since the thread began, plus one burst up front. passed
    // counts the bytes already sent.
    const auto earned = static_cast<std::uint64_t>(secs * static_cast<double>(rate_)) + kPacedBurst;
    const std::uint64_t may = earned > passed ? earned - passed : 0;
    // A little at a time, as a link's packets go.
    if (may < 1500) {
      // Sleeps until about 1500 bytes are earned, plus 1 ms to round up: at 10000 bytes/s with may
      // at 500, that is 1000*1000/10000+1 = 101 ms.
      const auto wait_ms = static_cast<int>((1500 - may) * 1000 / rate_) + 1;
      ::poll(nullptr, 0, wait_ms);
      continue;
    }
    pollfd p{from, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    // What waited for the bucket earns no more than a burst.
    std::uint64_t take = may;
    if (take > kPacedBurst) {
      // Raising passed caps the backlog: after 10 s idle at 10000 bytes/s, earned is 132768,
      // passed becomes 100000 and take is 32768.
      passed = earned - kPacedBurst;
      take = kPacedBurst;
    }
    ssize_t n = ::recv(from, buf, static_cast<std::size_t>(std::min<std::uint64_t>(take, sizeof buf)), 0);
    if (n < 0 && errno == EINTR) continue;
    // A closed or failed source, or a failed send, ends this direction. The write side of `to` is
    // then shut, so its peer sees end of stream.
    if (n <= 0 || !send_all(to, std::string_view(buf, static_cast<std::size_t>(n)))) break;
    passed += static_cast<std::uint64_t>(n);
  }
  ::shutdown(to, SHUT_WR);
}

}  // namespace kestrelbay::testing
