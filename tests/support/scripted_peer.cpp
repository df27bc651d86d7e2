/*
 * Runs a loopback TCP listener whose acceptor thread gives each accepted connection a worker
 * thread. The worker wraps the socket in a Conn, runs the test's script on it, then closes it. All
 * of Conn's waits poll in 50 ms steps and check the peer's shared stop_ flag, so raising it in the
 * destructor makes the scripts' sends, reads and holds return. The destructor joins the acceptor,
 * then every worker. serve_ftp_refusing_uploads is a ready-made script built on Conn.
 */
#include "support/scripted_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace kestrelbay::testing {
namespace {

using Clock = std::chrono::steady_clock;

int listen_loopback(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The port is left 0 so the kernel chooses one; getsockname reads it back. Any failure closes
  // the socket and throws.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("scripted peer cannot listen");
  }
  port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

bool ScriptedPeer::Conn::send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (stop_.load()) return false;
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    // MSG_NOSIGNAL turns a vanished client into a failed send rather than SIGPIPE. A partial send
    // shrinks the view and the loop sends the rest.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The gap is waited in 10 ms sleeps so stop_ is still checked, and it also follows the last byte.
// Three bytes with a 100 ms gap take about 300 ms.
bool ScriptedPeer::Conn::send_slowly(std::string_view bytes, std::chrono::milliseconds gap) {
  for (char c : bytes) {
    if (!send(std::string_view(&c, 1))) return false;
    auto until = Clock::now() + gap;
    while (Clock::now() < until) {
      if (stop_.load()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return true;
}

// `limit` runs from this call. A line ends at LF with one trailing CR removed, and bytes after it
// stay in in_ for the next call.
std::optional<std::string> ScriptedPeer::Conn::read_line(std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  for (;;) {
    auto nl = in_.find('\n');
    if (nl != std::string::npos) {
      std::string line = in_.substr(0, nl);
      in_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (stop_.load() || Clock::now() >= end) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    in_.append(buf, static_cast<std::size_t>(n));
  }
}

void ScriptedPeer::Conn::hold(std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (!stop_.load() && Clock::now() < end) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    // Anything the client sends is thrown away. A recv of 0 or an error means the client left,
    // which ends the wait early.
    if (::recv(fd_, buf, sizeof buf, 0) <= 0) return;
  }
}

ScriptedPeer::ScriptedPeer(Script script) : script_(std::move(script)) {
  listen_fd_ = listen_loopback(port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

ScriptedPeer::~ScriptedPeer() {
  // stop_ is raised before the joins, so Conn calls in running scripts return within about 50 ms.
  stop_.store(true);
  acceptor_.join();
  ::close(listen_fd_);
  std::lock_guard lock(mu_);
  for (auto& t : workers_) t.join();
}

void ScriptedPeer::accept_loop() {
  while (!stop_.load()) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted before the worker thread starts, so connections() includes scripts that are still
    // running.
    connections_.fetch_add(1);
    std::lock_guard lock(mu_);
    workers_.emplace_back([this, fd] {
      Conn c(fd, stop_);
      script_(c);
      ::close(fd);
    });
  }
}

void serve_ftp_refusing_uploads(ScriptedPeer::Conn& c, const std::string& stor_reply) {
  if (!c.send("220 scripted server\r\n")) return;
  // Holds the listener from the last EPSV. A new EPSV replaces it, and STOR uses it up.
  int data_listener = -1;
  for (;;) {
    auto line = c.read_line();
    if (!line) break;
    std::string verb = line->substr(0, line->find(' '));
    std::string answer;
    if (verb == "USER") answer = "331 password please";
    else if (verb == "PASS") answer = "230 logged in";
    else if (verb == "TYPE") answer = "200 binary";
    else if (verb == "CWD") answer = "250 here";
    else if (verb == "SIZE") answer = "550 no such file";
    else if (verb == "EPSV") {
      if (data_listener >= 0) ::close(data_listener);
      std::uint16_t port = 0;
      data_listener = listen_loopback(port);
      answer = "229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)";
    } else if (verb == "STOR") {
      int data = -1;
      if (data_listener >= 0) {
        pollfd p{data_listener, POLLIN, 0};
        // Waits up to 5 s for the client's data connection. The listener is closed either way.
        if (::poll(&p, 1, 5000) > 0) data = ::accept4(data_listener, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(data_listener);
        data_listener = -1;
      }
      answer = stor_reply;
      // For "150 go\r\n451 no\r\n", end is 8, so "150 go\r\n" goes first. The upload is then
      // drained until the client closes or stays quiet for 5 s, and the rest follows as the final
      // reply.
      if (data >= 0 && answer.rfind('1', 0) == 0) {
        const auto end = answer.find("\r\n") + 2;
        if (!c.send(answer.substr(0, end))) break;
        answer.erase(0, end);
        char sink[4096];
        pollfd p{data, POLLIN, 0};
        while (::poll(&p, 1, 5000) > 0 && ::recv(data, sink, sizeof sink, 0) > 0) {
        }
      }
      // The data connection closes before the final reply goes out. When the reply is not 1xx, it
      // is closed without reading anything.
      if (data >= 0) ::close(data);
    } else if (verb == "QUIT") {
      c.send("221 bye\r\n");
      break;
    } else {
      answer = "502 not here";
    }
    if (!c.send(answer + "\r\n")) break;
  }
  // A listener from an EPSV that no STOR used is closed when the session ends.
  if (data_listener >= 0) ::close(data_listener);
}

}  // namespace kestrelbay::testing
