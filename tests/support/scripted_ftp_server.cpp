/*
 * Runs an FTP server on the loopback interface. The constructor picks a free port and starts an
 * acceptor thread, and each control connection gets its own thread running serve. Serve reads
 * CRLF-terminated commands, logs them, and replies from the folder, file, stalled and aborted
 * maps, which the test's setters fill under the same mutex. For data, each EPSV opens a listener
 * that the next transfer command uses up. Destruction raises stop_ and shuts sockets down so
 * waiting threads wake, joins every thread, and only then closes the descriptors.
 */
#include "support/scripted_ftp_server.hpp"
#include "support/socket_io.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace kestrelbay::testing {

namespace {

// The address's port is left 0, so the kernel picks a free one; getsockname reads it back into
// `port`.
int listen_on_loopback(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    throw std::runtime_error("scripted FTP server: cannot listen");
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// Waits up to 5 s for a connection.
int accept_within(int fd) {
  pollfd p{fd, POLLIN, 0};
  // Gives -1 on a 5 s timeout or a poll error, and the caller treats that as no data connection.
  if (::poll(&p, 1, 5000) <= 0) return -1;
  return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
}

// Bytes after the first CRLF stay in `buf` for the next call, so pipelined commands are kept.
// Returns false after 10 s of silence, on end of stream, or on a receive error. Lines split only
// on CRLF, never on a bare LF.
bool read_line(int fd, std::string& buf, std::string& line) {
  for (;;) {
    auto nl = buf.find("\r\n");
    if (nl != std::string::npos) {
      line = buf.substr(0, nl);
      buf.erase(0, nl + 2);
      return true;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return false;
    char tmp[4096];
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<std::size_t>(n));
  }
}

}  // namespace

ScriptedFtpServer::ScriptedFtpServer(Options options) : options_(options) {
  listen_fd_ = listen_on_loopback(port_);
  // The root is always a known folder, so CWD "/" succeeds, and LIST there sends an empty listing
  // until set_folder replaces it.
  folders_["/"] = {"", ""};
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The acceptor is joined before sessions_ and session_fds_ are read, so no session is added while
// they are walked. Shutting the session sockets down makes read_line in each session return so the
// joins finish. Descriptors are closed only after every join, so no session thread is still using
// one when it is closed.
ScriptedFtpServer::~ScriptedFtpServer() {
  stop_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  for (int fd : session_fds_) ::shutdown(fd, SHUT_RDWR);
  for (auto& t : sessions_) t.join();
  for (int fd : session_fds_) ::close(fd);
}

void ScriptedFtpServer::set_folder(const std::string& path, std::string list_text, std::string mlsd_text) {
  std::lock_guard<std::mutex> g(mu_);
  folders_[path] = {std::move(list_text), std::move(mlsd_text)};
}

void ScriptedFtpServer::set_file(const std::string& path, std::string bytes) {
  std::lock_guard<std::mutex> g(mu_);
  files_[path] = std::move(bytes);
}

std::string ScriptedFtpServer::file(const std::string& path) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = files_.find(path);
  return it == files_.end() ? std::string() : it->second;
}

void ScriptedFtpServer::set_stalled_file(const std::string& path, std::string control_text) {
  std::lock_guard<std::mutex> g(mu_);
  // The placeholder makes SIZE find the path and answer "213 10" (its length), while RETR takes
  // the stalled branch first, so these bytes never go out.
  files_[path] = "never sent";
  stalled_[path] = std::move(control_text);
}

void ScriptedFtpServer::set_aborted_file(const std::string& path, AbortedFile file) {
  std::lock_guard<std::mutex> g(mu_);
  // The empty entry makes SIZE answer 213 rather than 550, with the number taken from
  // AbortedFile::size.
  files_[path] = std::string();
  aborted_[path] = std::move(file);
}

std::size_t ScriptedFtpServer::sessions() const {
  std::lock_guard<std::mutex> g(mu_);
  // Counts every control connection ever accepted, including ended ones, because session_fds_ only
  // grows.
  return session_fds_.size();
}

std::vector<std::string> ScriptedFtpServer::commands() const {
  std::lock_guard<std::mutex> g(mu_);
  return commands_;
}

void ScriptedFtpServer::accept_loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 100 ms poll means stop_ is checked at least that often. mu_ is taken only for the push,
    // never across the wait.
    if (::poll(&p, 1, 100) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> g(mu_);
    session_fds_.push_back(fd);
    sessions_.emplace_back([this, fd] { serve(fd); });
  }
}

std::string ScriptedFtpServer::resolve(const std::string& cwd, const std::string& arg) const {
  // Examples: cwd "/a" with arg "b/" gives "/a/b/" and then "/a/b"; cwd "/" with "x" gives "/x";
  // an absolute arg is kept as is. A lone "/" survives because the trimming stops at length 1.
  std::string p = !arg.empty() && arg[0] == '/' ? arg : (cwd == "/" ? "/" : cwd + "/") + arg;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

void ScriptedFtpServer::serve(int fd) {
  std::string buf, line, cwd = "/";
  // `pasv` is this session's EPSV listener, or -1 when there is none. `rest` is the REST offset,
  // which only the next STOR uses.
  int pasv = -1;
  std::size_t rest = 0;
  send_all(fd, "220 scripted server ready\r\n");
  while (!stop_ && read_line(fd, buf, line)) {
    {
      std::lock_guard<std::mutex> g(mu_);
      commands_.push_back(line);
    }
    auto sp = line.find(' ');
    // A line with no space is all verb. Only the verb is upper-cased, so paths keep their case.
    std::string verb = line.substr(0, sp), arg = sp == std::string::npos ? "" : line.substr(sp + 1);
    for (auto& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The preliminary reply, then the client's data connection (or a 425 and -1).
    auto open_data = [&](const char* preliminary) {
      send_all(fd, preliminary);
      // The listener is closed after a single accept attempt, so each EPSV serves at most one data
      // connection.
      int d = accept_within(pasv);
      ::close(pasv);
      pasv = -1;
      if (d < 0) send_all(fd, "425 no data connection\r\n");
      return d;
    };
    auto data_reply = [&](const std::string& payload) {
      if (pasv < 0) {
        send_all(fd, "425 no data connection\r\n");
        return;
      }
      int d = open_data("150 here it comes\r\n");
      if (d < 0) return;
      send_all(d, payload);
      ::close(d);
      send_all(fd, "226 done\r\n");
    };
    // Replies to the quick verbs are sent while mu_ is held. Branches that wait on a data
    // connection unlock first, so other sessions and the test's setters are not blocked for
    // seconds.
    std::unique_lock<std::mutex> g(mu_);
    if (verb == "USER") send_all(fd, "331 password please\r\n");
    else if (verb == "PASS") send_all(fd, "230 logged in\r\n");
    else if (verb == "TYPE") send_all(fd, "200 ok\r\n");
    else if (verb == "FEAT")
      send_all(fd, std::string("211-Features:\r\n EPSV\r\n SIZE\r\n") +
                       (options_.offer_mlsd ? " MLST type*;size*;modify*;\r\n" : "") + "211 End\r\n");
    else if (verb == "PWD") send_all(fd, "257 \"" + cwd + "\"\r\n");
    else if (verb == "CWD") {
      auto p = resolve(cwd, arg);
      if (folders_.count(p)) {
        cwd = p;
        send_all(fd, "250 ok\r\n");
      } else {
        send_all(fd, "550 no such folder\r\n");
      }
    } else if (verb == "EPSV") {
      if (pasv >= 0) ::close(pasv);
      std::uint16_t port = 0;
      pasv = listen_on_loopback(port);
      send_all(fd, "229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)\r\n");
    } else if (verb == "LIST" || (verb == "MLSD" && options_.offer_mlsd)) {
      auto it = folders_.find(cwd);
      std::string payload = it == folders_.end() ? "" : (verb == "LIST" ? it->second.first : it->second.second);
      g.unlock();
      data_reply(payload);
    } else if (verb == "SIZE") {
      auto it = files_.find(resolve(cwd, arg));
      auto aborted = aborted_.find(resolve(cwd, arg));
      // The size comes from AbortedFile::size when there is one, otherwise from the stored bytes'
      // length. With stored_size_plus_one, a file a STOR left with 5 bytes answers "213 6".
      std::uint64_t size = aborted != aborted_.end() ? aborted->second.size : it != files_.end() ? it->second.size() : 0;
      if (options_.stored_size_plus_one && stored_.count(resolve(cwd, arg))) ++size;
      send_all(fd, it == files_.end() ? "550 no such file\r\n" : "213 " + std::to_string(size) + "\r\n");
    } else if (verb == "RETR") {
      auto it = files_.find(resolve(cwd, arg));
      auto stalled = stalled_.find(resolve(cwd, arg));
      auto aborted = aborted_.find(resolve(cwd, arg));
      // Without a preceding EPSV, aborted and stalled files skip these branches. They reach the
      // plain branch through their files_ entry, and data_reply answers 425 there.
      if (aborted != aborted_.end() && pasv >= 0) {
        // The entry is copied before unlocking, so a setter that runs meanwhile cannot change it
        // under this session.
        AbortedFile file = aborted->second;
        g.unlock();
        int d = open_data("150 here it comes\r\n");
        if (d < 0) continue;
        send_all(d, file.head);
        ++waiting_;
        // Nothing more until the client closes its end.
        char sink[512];
        pollfd p{d, POLLIN, 0};
        bool closed = false;
        while (!stop_ && !closed) {
          // Anything the client sends here is discarded. A recv of 0 or an error means the client
          // closed its end.
          if (::poll(&p, 1, 100) > 0 && ::recv(d, sink, sizeof sink, 0) <= 0) closed = true;
        }
        ::close(d);
        // The wait ended because stop_ was raised, so the session ends without sending abort_text.
        if (!closed) break;
        ++given_up_;
        send_all(fd, file.abort_text);
        if (!file.late_text.empty()) {
          // The 300 ms pause makes late_text arrive as a separate reply that follows no command.
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          send_all(fd, file.late_text);
          ++late_sent_;
        }
      } else if (stalled != stalled_.end() && pasv >= 0) {
        // No 150 line is added here: the control connection gets exactly the raw text the test
        // gave, before the data connection is even accepted.
        std::string text = stalled->second;
        g.unlock();
        send_all(fd, text);
        int d = accept_within(pasv);
        ::close(pasv);
        pasv = -1;
        // Silent until the client gives up on it (or the server stops).
        char sink[512];
        pollfd p{d, POLLIN, 0};
        // When no client connected within 5 s, d is -1 and the wait is skipped.
        while (d >= 0 && !stop_) {
          int ready = ::poll(&p, 1, 100);
          if (ready > 0 && ::recv(d, sink, sizeof sink, 0) <= 0) break;
        }
        if (d >= 0) ::close(d);
      } else if (it == files_.end()) {
        send_all(fd, "550 no such file\r\n");
      } else {
        std::string bytes = it->second;
        g.unlock();
        data_reply(bytes);
      }
    } else if (verb == "REST") {
      // An argument that is not a number gives offset 0.
      rest = static_cast<std::size_t>(std::strtoull(arg.c_str(), nullptr, 10));
      send_all(fd, "350 restarting\r\n");
    } else if (verb == "STOR") {
      const std::string path = resolve(cwd, arg);
      // The offset is cleared here, so it applies only to this STOR, including a refused one.
      const std::size_t from = std::exchange(rest, 0);
      if (options_.refused_stors > 0) {
        // The counter is decremented under mu_. Closing the listener means the client has to send
        // EPSV again before retrying.
        --options_.refused_stors;
        if (pasv >= 0) ::close(pasv);
        pasv = -1;
        send_all(fd, "450 file busy, try again\r\n");
        continue;
      }
      g.unlock();
      if (pasv < 0) {
        send_all(fd, "425 no data connection\r\n");
        continue;
      }
      int d = open_data("150 send it\r\n");
      if (d < 0) continue;
      std::string got;
      char chunk[65536];
      for (;;) {
        pollfd p{d, POLLIN, 0};
        // Receives until end of stream, an error, or 10 s with no data.
        if (::poll(&p, 1, 10000) <= 0) break;
        ssize_t n = ::recv(d, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        got.append(chunk, static_cast<std::size_t>(n));
      }
      ::close(d);
      g.lock();
      std::string& f = files_[path];
      // For example, an existing "abcdef" with REST 4 and "XY" received becomes "abcdXY". An
      // offset past the end is clamped: "abc" with REST 10 gives "abcXY".
      f = f.substr(0, std::min(from, f.size())) + got;
      stored_.insert(path);
      g.unlock();
      send_all(fd, "226 stored\r\n");
    } else if (verb == "DELE" || verb == "RMD" || verb == "MKD" || verb == "RNTO") {
      // These verbs are accepted without touching any of the maps.
      send_all(fd, "250 ok\r\n");
    } else if (verb == "RNFR") {
      send_all(fd, "350 go on\r\n");
    } else if (verb == "QUIT") {
      send_all(fd, "221 bye\r\n");
      break;
    } else {
      send_all(fd, "502 not here\r\n");
    }
  }
  // fd is shut down but not closed here. Its number stays in session_fds_ until the destructor
  // closes it.
  if (pasv >= 0) ::close(pasv);
  ::shutdown(fd, SHUT_RDWR);  // closed by the destructor, after every session ended
}

}  // namespace kestrelbay::testing
