#pragma once
// A link with a round trip of its own for the upload benchmarks, where the
// number of requests a client keeps unanswered decides its speed. Preferred: a
// network namespace whose loopback delays every packet (netem), with the server
// and both clients inside it; it needs root and the netem queue. Else a relay
// on 127.0.0.1 that hands every chunk on after the same one-way delay. And a
// slow link: a namespace whose loopback passes a token bucket (tbf).
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.hpp"

namespace kestrelbay::bench {

// A network namespace whose loopback passes every packet through `qdisc` (tc's
// words after "root", e.g. "netem delay 20ms"), entered by the calling thread
// (what it starts afterwards, threads and processes, lives in it too) and left
// and removed at the end. `mtu`, when given, is the loopback's.
class LoopbackNamespace {
 public:
  LoopbackNamespace(const std::string& qdisc, const std::string& missing, int mtu = 0)
      : name_("kb-bench-" + std::to_string(::getpid()) + "-" + std::to_string(made()++)) {
    if (::geteuid() != 0) {
      why_ = "not root";
      return;
    }
    if (run("ip netns add " + name_ + " 2>/dev/null") != 0) {
      why_ = "ip netns add failed";
      return;
    }
    added_ = true;
    const std::string mtu_words = mtu > 0 ? " mtu " + std::to_string(mtu) : std::string();
    if (run("ip -n " + name_ + " link set lo" + mtu_words + " up 2>/dev/null") != 0) {
      why_ = "the namespace's loopback does not come up";
      return;
    }
    if (run("tc -n " + name_ + " qdisc add dev lo root " + qdisc + " 2>/dev/null") != 0) {
      why_ = missing;
      return;
    }
    home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int ns = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    if (home_ < 0 || ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) {
      why_ = "setns failed";
      if (ns >= 0) ::close(ns);
      return;
    }
    ::close(ns);
    entered_ = true;
  }
  ~LoopbackNamespace() { leave(); }
  LoopbackNamespace(const LoopbackNamespace&) = delete;
  LoopbackNamespace& operator=(const LoopbackNamespace&) = delete;

  bool entered() const { return entered_; }
  const std::string& why_not() const { return why_; }
  // Back to the namespace the thread came from, and the namespace removed
  // (what still lives in it keeps it until it ends).
  void leave() {
    if (entered_) (void)::setns(home_, CLONE_NEWNET);
    entered_ = false;
    if (home_ >= 0) ::close(home_);
    home_ = -1;
    if (added_) (void)run("ip netns del " + name_ + " 2>/dev/null");
    added_ = false;
  }

 private:
  static int& made() {
    static int n = 0;
    return n;
  }
  std::string name_;
  std::string why_;
  int home_ = -1;
  bool added_ = false, entered_ = false;
};

// `one_way` of delay on the loopback (netem).
class NetemNamespace : public LoopbackNamespace {
 public:
  explicit NetemNamespace(std::chrono::milliseconds one_way)
      : LoopbackNamespace("netem delay " + std::to_string(one_way.count()) + "ms", "tc has no netem queue here") {}
};

// A slow uplink on the loopback: a token bucket of `rate` (tc tbf, a burst of
// 32 kb, a queue of 2 s) and an MTU of 1500, as a weak mobile or rural line.
// Both directions share its one queue.
class SlowNamespace : public LoopbackNamespace {
 public:
  explicit SlowNamespace(const std::string& rate)
      : LoopbackNamespace("tbf rate " + rate + " burst 32kb latency 2s", "tc has no tbf queue here", 1500) {}
};

// Forwards each connection made to its port to `target_port` on 127.0.0.1,
// handing every chunk on `one_way` after it arrived, in both directions; the
// bandwidth is the loopback's.
class DelayRelay {
 public:
  DelayRelay(std::uint16_t target_port, std::chrono::milliseconds one_way)
      : target_port_(target_port), delay_(one_way) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 16) != 0) return;
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~DelayRelay() {
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& c : links_) {
      ::shutdown(c->client, SHUT_RDWR);
      ::shutdown(c->server, SHUT_RDWR);
      for (auto& d : c->dirs) {
        {
          std::lock_guard lock(d.mu);
          d.eof = true;
        }
        d.cv.notify_all();
      }
      for (auto& t : c->threads) t.join();
      ::close(c->client);
      ::close(c->server);
    }
    ::close(listen_fd_);
  }
  DelayRelay(const DelayRelay&) = delete;
  DelayRelay& operator=(const DelayRelay&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Direction {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::pair<Clock::time_point, std::string>> queue;
    bool eof = false;
  };
  struct Link {
    int client = -1, server = -1;
    Direction dirs[2];  // 0: client to server, 1: back
    std::vector<std::thread> threads;
  };

  static sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }

  void accept_loop() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a = loopback(target_port_);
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
      Link* l = link.get();
      l->threads.emplace_back([this, l] { take_in(l->client, l->dirs[0]); });
      l->threads.emplace_back([this, l] { hand_on(l->dirs[0], l->server); });
      l->threads.emplace_back([this, l] { take_in(l->server, l->dirs[1]); });
      l->threads.emplace_back([this, l] { hand_on(l->dirs[1], l->client); });
      links_.push_back(std::move(link));
    }
  }

  void take_in(int from, Direction& d) {
    std::vector<char> buf(256 * 1024);
    for (;;) {
      ssize_t n = ::recv(from, buf.data(), buf.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard lock(d.mu);
      if (n <= 0) {
        d.eof = true;
        d.cv.notify_all();
        return;
      }
      d.queue.emplace_back(Clock::now() + delay_, std::string(buf.data(), static_cast<std::size_t>(n)));
      d.cv.notify_all();
    }
  }

  void hand_on(Direction& d, int to) {
    for (;;) {
      std::pair<Clock::time_point, std::string> chunk;
      {
        std::unique_lock lock(d.mu);
        d.cv.wait(lock, [&] { return d.eof || !d.queue.empty(); });
        if (d.queue.empty()) {
          ::shutdown(to, SHUT_WR);
          return;
        }
        chunk = std::move(d.queue.front());
        d.queue.pop_front();
      }
      std::this_thread::sleep_until(chunk.first);
      for (std::size_t off = 0; off < chunk.second.size();) {
        ssize_t n = ::send(to, chunk.second.data() + off, chunk.second.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        off += static_cast<std::size_t>(n);
      }
    }
  }

  std::uint16_t target_port_;
  std::chrono::milliseconds delay_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::unique_ptr<Link>> links_;  // touched by the acceptor only, until it is joined
};

}  // namespace kestrelbay::bench
