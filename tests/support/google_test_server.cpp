#include "support/google_test_server.hpp"
#include "support/socket_io.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace kestrelbay::testing {

namespace {
// '+' becomes a space, and '%' followed by two hex digits becomes that byte; any other '%' is kept
// as it is. So "a%20b+c" gives "a b c".
std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() &&
               std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Codes not listed get the phrase "Status".
const char* reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

// Splits at '&', then at the first '='. A name without '=' gets an empty value, and a repeated
// name keeps its last value. "a=1&b&a=2" gives a="2" and b="". Empty text gives an empty map.
std::map<std::string, std::string> parse_form(std::string_view text) {
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    auto amp = text.find('&');
    auto pair = text.substr(0, amp);
    auto eq = pair.find('=');
    out[percent_decode(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return out;
}

GoogleStandIn::GoogleStandIn(Handler handler) : handler_(std::move(handler)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // sin_port stays 0 from the zero-initialised address, so the system picks the port, which
  // getsockname then reads back.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 64) != 0)
    throw std::runtime_error("stand-in server: cannot listen");
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, once port_ and the listener are set.
  acceptor_ = std::thread([this] { accept_loop(); });
}

GoogleStandIn::~GoogleStandIn() {
  // Setting stop_ and releasing first wakes hung workers, whose wait also checks stop_. The
  // acceptor notices stop_ within one 50 ms poll.
  stop_ = true;
  release_hung();
  acceptor_.join();
  ::close(listener_);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    // Joined outside the lock, because a worker may still need mu_ to record its request.
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
}

void GoogleStandIn::set_handler(Handler handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

std::vector<HttpExchange> GoogleStandIn::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::size_t GoogleStandIn::count(std::string_view path) const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& r : requests_) n += r.path == path;
  return n;
}

void GoogleStandIn::release_hung() {
  {
    std::lock_guard lock(mu_);
    // Hung workers compare this number with the one they saw on arrival. A connection that starts
    // hanging after this call keeps waiting for the next one.
    ++release_generation_;
  }
  released_cv_.notify_all();
}

void GoogleStandIn::accept_loop() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    // The short timeout lets the loop check stop_ regularly.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void GoogleStandIn::serve(int fd) {
  std::string data;
  char buf[8192];
  size_t header_end = std::string::npos;
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A peer that closes before the blank line ends the headers is not recorded.
    if (n <= 0) {
      ::close(fd);
      return;
    }
    data.append(buf, static_cast<size_t>(n));
  }
  HttpExchange ex;
  std::string head = data.substr(0, header_end);
  std::string rest = data.substr(header_end + 4);
  size_t line_end = head.find("\r\n");
  std::string request_line = head.substr(0, line_end);
  auto sp1 = request_line.find(' ');
  auto sp2 = request_line.find(' ', sp1 + 1);
  ex.method = request_line.substr(0, sp1);
  ex.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  auto q = ex.target.find('?');
  ex.path = ex.target.substr(0, q);
  if (q != std::string::npos) ex.query = parse_form(std::string_view(ex.target).substr(q + 1));
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      // Header names are lower-cased and leading spaces are cut from values; a repeated header
      // keeps its last value.
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      ex.headers[name] = value;
    }
    pos = e + 2;
  }
  size_t length = 0;
  if (auto it = ex.headers.find("content-length"); it != ex.headers.end()) length = std::stoul(it->second);
  // Reads up to Content-Length; if the peer closes early, the body is shorter, and bytes past the
  // length are dropped.
  while (rest.size() < length) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    rest.append(buf, static_cast<size_t>(n));
  }
  ex.body = rest.substr(0, length);

  Handler handler;
  {
    std::lock_guard lock(mu_);
    // Recorded before the handler runs, so dropped and hung requests are counted too. The handler
    // is copied and then called outside the lock, so it may itself call requests(), count() or
    // set_handler().
    requests_.push_back(ex);
    handler = handler_;
  }
  CannedReply reply = handler(ex);
  if (reply.drop) {
    ::close(fd);
    return;
  }
  if (reply.hang) {
    std::unique_lock lock(mu_);
    const auto generation = release_generation_;
    released_cv_.wait(lock, [&] { return stop_ || release_generation_ != generation; });
    lock.unlock();
    ::close(fd);
    return;
  }
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_of(reply.status) + "\r\n";
  if (!reply.content_type.empty()) out += "Content-Type: " + reply.content_type + "\r\n";
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  // Every answer closes the connection, so each connection carries exactly one request.
  out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
  // A HEAD answer announces its body but never sends it.
  if (ex.method != "HEAD") out += reply.body;
  send_all(fd, out);
  ::close(fd);
}

// The JSON shape of a Google API error: code, message, one entry in "errors" with domain "global"
// and the reason, and status. Arguments are inserted as given.
std::string google_error_body(int code, std::string_view message, std::string_view reason, std::string_view status) {
  return "{\n  \"error\": {\n    \"code\": " + std::to_string(code) + ",\n    \"message\": \"" + std::string(message) +
         "\",\n    \"errors\": [\n      {\n        \"message\": \"" + std::string(message) +
         "\",\n        \"domain\": \"global\",\n        \"reason\": \"" + std::string(reason) +
         "\"\n      }\n    ],\n    \"status\": \"" + std::string(status) + "\"\n  }\n}\n";
}

std::string oauth_error_body(std::string_view error, std::string_view description) {
  return "{\n  \"error\": \"" + std::string(error) + "\",\n  \"error_description\": \"" + std::string(description) +
         "\"\n}";
}

}  // namespace kestrelbay::testing
