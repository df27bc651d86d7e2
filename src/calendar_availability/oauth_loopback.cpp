#include "calendar_availability/oauth_loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>
#include <vector>

#include "common/fd.hpp"
#include "common/log.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "platform/opener.hpp"

namespace kestrelbay::calendar_availability {

namespace {
constexpr size_t kReadLimit = 4096;
constexpr size_t kMaxPending = 16;

constexpr std::string_view kReplyPage =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n"
    "<!DOCTYPE html><html><head><title>Auth Success</title><style>body{font-family:sans-serif;"
    "display:flex;flex-direction:column;align-items:center;justify-content:center;height:100vh;"
    "margin:0;background:#1e1e1e;color:#fff;}</style></head><body><h2>Authentication Successful!</h2>"
    "<p>You can safely close this tab and return to the app.</p><script>setTimeout(function(){"
    "window.close();},2000);</script></body></html>";

constexpr std::string_view kNotCompletedPage =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n"
    "<!DOCTYPE html><html><head><title>Sign-in not completed</title><style>body{font-family:sans-serif;"
    "display:flex;flex-direction:column;align-items:center;justify-content:center;height:100vh;"
    "margin:0;background:#1e1e1e;color:#fff;}</style></head><body><h2>Sign-in was not completed.</h2>"
    "<p>You can close this tab and try again from the app.</p></body></html>";

constexpr std::string_view kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 12\r\nConnection: close\r\n\r\n"
    "Bad Request\n";

struct Pending {
  UniqueFd sock;
  std::string bytes;
  std::chrono::steady_clock::time_point deadline;
};

// A failed write only costs the browser its page; the answer stands.
void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 2000) <= 0) return;
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::string first_line(std::string_view bytes) {
  std::string text = utf8_lossy(bytes);
  if (auto nl = text.find('\n'); nl != std::string::npos) {
    text.resize(nl);
    if (!text.empty() && text.back() == '\r') text.pop_back();
  }
  return text;
}
}  // namespace

std::string request_target(std::string_view bytes) {
  const std::string line = first_line(bytes);
  auto w = words(line);
  return w.size() >= 2 ? std::string(w[1]) : std::string();
}

bool carries_sign_in(std::string_view target) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return false;
  std::string_view query = target.substr(q + 1);
  if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  bool token = false, access = false, email = false;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    std::string_view key = pair.substr(0, pair.find('='));
    token |= key == "token";
    access |= key == "access";
    email |= key == "email";
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return token && access && email;
}

bool ends_sign_in(std::string_view target) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return false;
  return target.substr(0, q) != "/favicon.ico";
}

std::string_view oauth_reply_page() { return kReplyPage; }
std::string_view oauth_not_completed_page() { return kNotCompletedPage; }

Result<std::string> run_oauth_loopback(std::string_view auth_url, const OpenUrl& open,
                                       const LoopbackOptions& options) {
  const std::string bind_prefix = "Failed to bind to port " + std::to_string(options.port) + ": ";
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.get() < 0) return Err(bind_prefix + last_os_error());
  int one = 1;
  // Lets a new call bind while an old connection lingers in TIME_WAIT; two
  // listeners on the port are still refused.
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(options.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener.get(), 16) != 0)
    return Err(bind_prefix + last_os_error());

  if (auto opened = open(auth_url); !opened) {
    if (!options.open_failed) return Err(opened.error());
    native_log("⚠️", "No browser could be opened for the sign-in: " + opened.error());
    options.open_failed(opened.error());
  }
  native_log("🔐", "Waiting for the browser sign-in on 127.0.0.1:" + std::to_string(options.port));

  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + options.deadline;
  std::vector<Pending> pending;
  for (;;) {
    const auto now = clock::now();
    if (now >= deadline) return Err("Authentication timed out after 5 minutes.");
    // Peers that sent no request line in time are dropped.
    for (auto it = pending.begin(); it != pending.end();)
      it = it->deadline <= now ? pending.erase(it) : it + 1;

    auto wake = deadline;
    for (const auto& p : pending) wake = std::min(wake, p.deadline);
    const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1;

    std::vector<pollfd> fds;
    fds.push_back({listener.get(), POLLIN, 0});
    for (const auto& p : pending) fds.push_back({p.sock.get(), POLLIN, 0});
    if (options.cancel_fd >= 0) fds.push_back({options.cancel_fd, POLLIN, 0});
    int rc = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(wait_ms, 60'000)));
    if (rc < 0) {
      if (errno == EINTR) continue;
      return Err("Failed to accept connection: " + last_os_error());
    }
    if (options.cancel_fd >= 0) {
      if (fds.back().revents & POLLIN) {
        native_log("🛑", "Sign-in cancelled");
        return Err(std::string(kSignInCancelled));
      }
      fds.pop_back();
    }

    // Requests first, so a finished sign-in is not held up by new peers.
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Pending& p = pending[i - 1];
      char buf[kReadLimit];
      const size_t room = kReadLimit - p.bytes.size();
      ssize_t n = ::recv(p.sock.get(), buf, room, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n > 0) p.bytes.append(buf, static_cast<size_t>(n));
      const bool complete = n <= 0 || p.bytes.find('\n') != std::string::npos || p.bytes.size() >= kReadLimit;
      if (!complete) continue;
      const std::string line = first_line(p.bytes);
      auto w = words(line);
      // The first answer ends the wait, a refusal too: the page tells the user.
      if (w.size() >= 2 && w[0] == "GET" && ends_sign_in(w[1])) {
        const bool signed_in = carries_sign_in(w[1]);
        send_all(p.sock.get(), signed_in ? kReplyPage : kNotCompletedPage);
        native_log(signed_in ? "✅" : "⚠️", signed_in ? "Browser sign-in received" : "Browser sign-in ended without tokens");
        return std::string(w[1]);
      }
      send_all(p.sock.get(), kBadRequest);
      p.sock.reset();
    }
    pending.erase(std::remove_if(pending.begin(), pending.end(), [](const Pending& p) { return p.sock.get() < 0; }),
                  pending.end());

    if (fds[0].revents & POLLIN) {
      int c = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c < 0) {
        if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED)
          return Err("Failed to accept connection: " + last_os_error());
        continue;
      }
      if (pending.size() >= kMaxPending) pending.erase(pending.begin());
      pending.push_back(Pending{UniqueFd(c), {}, clock::now() + options.read_deadline});
    }
  }
}

namespace {
// The wake-up of every running wait, so a cancel reaches the one the page sees.
struct RunningWaits {
  std::mutex mu;
  std::set<int> fds;
};
RunningWaits& running_waits() {
  static RunningWaits w;
  return w;
}

class RegisteredWait {
 public:
  RegisteredWait() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_.get() < 0) return;
    std::lock_guard lock(running_waits().mu);
    running_waits().fds.insert(fd_.get());
  }
  ~RegisteredWait() {
    if (fd_.get() < 0) return;
    std::lock_guard lock(running_waits().mu);
    running_waits().fds.erase(fd_.get());
  }
  RegisteredWait(const RegisteredWait&) = delete;
  RegisteredWait& operator=(const RegisteredWait&) = delete;
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};
}  // namespace

void cancel_oauth_loopback() {
  std::lock_guard lock(running_waits().mu);
  for (int fd : running_waits().fds) {
    const std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  }
}

Result<std::string> start_oauth_loopback(core::App app, std::string auth_url) {
  if (auth_url.rfind("https://", 0) != 0 && auth_url.rfind("http://", 0) != 0)
    return Err("The sign-in address must be an http or https URL");
  RegisteredWait wait;
  OpenUrl open = [](std::string_view url) { return platform::open_with_default_handler(url); };
  if (auto seam = app.try_state<UrlOpener>(); seam && seam->open) open = seam->open;
  LoopbackOptions options;
  // The page shows the reason and the address to open by hand.
  options.open_failed = [app](const std::string& reason) {
    (void)app.emit("sign-in-browser-failed", Json{{"reason", reason}});
  };
  options.cancel_fd = wait.fd();
  return run_oauth_loopback(auth_url, open, options);
}

}  // namespace kestrelbay::calendar_availability
