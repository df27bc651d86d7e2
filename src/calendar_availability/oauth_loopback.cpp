#include "calendar_availability/oauth_loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>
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
    "<p>You can close this tab. To try again, cancel the sign-in in the app and start it anew.</p></body></html>";

// Every request that is not this sign-in's return gets this, and the wait goes on.
constexpr std::string_view kRefusal =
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

namespace {
// The query of an address or target, without its fragment; nullopt without a "?".
std::optional<std::string_view> query_of(std::string_view url) {
  url = url.substr(0, url.find('#'));
  auto q = url.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  return url.substr(q + 1);
}

// Calls `each` with every key=value pair of a query, the key decoded, until it answers true.
template <typename Each>
void for_each_pair(std::string_view query, Each each) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    if (!pair.empty() && each(form_decode(pair.substr(0, eq)), value)) return;
    if (amp == std::string_view::npos) return;
    query.remove_prefix(amp + 1);
  }
}

// Looks at every byte of `expected` whatever `got` holds, so the time taken
// does not tell how long a matching start a guess had.
bool same_secret(std::string_view expected, std::string_view got) {
  volatile unsigned char diff = expected.size() != got.size() ? 1 : 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    const unsigned char g = i < got.size() ? static_cast<unsigned char>(got[i]) : 0;
    diff = diff | (static_cast<unsigned char>(expected[i]) ^ g);
  }
  return diff == 0;
}
}  // namespace

std::optional<std::string> query_value(std::string_view url, std::string_view key) {
  auto query = query_of(url);
  if (!query) return std::nullopt;
  std::optional<std::string> found;
  for_each_pair(*query, [&](const std::string& k, std::string_view value) {
    if (k != key) return false;
    found = form_decode(value);
    return true;
  });
  return found;
}

bool carries_sign_in(std::string_view target) {
  auto query = query_of(target);
  if (!query) return false;
  bool token = false, access = false, email = false;
  for_each_pair(*query, [&](const std::string& key, std::string_view) {
    token |= key == "token";
    access |= key == "access";
    email |= key == "email";
    return false;
  });
  return token && access && email;
}

bool returns_sign_in(std::string_view target, std::string_view state) {
  auto got = query_value(target, "state");
  return !state.empty() && got && same_secret(state, *got);
}

std::string_view oauth_reply_page() { return kReplyPage; }
std::string_view oauth_not_completed_page() { return kNotCompletedPage; }

namespace {
constexpr std::string_view kPagePrefix = "kestrelbay-sign-in-";
constexpr const char* kPageName = "sign-in.html";

// A folder only this user may enter: its own, a directory, no access for others.
bool private_folder(const char* path) {
  struct stat st{};
  return path && path[0] == '/' && ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

bool absolute(const char* path) { return path && path[0] == '/'; }

// The user's own cache folder: $XDG_CACHE_HOME, else ~/.cache (the account's
// home where $HOME is unset).
std::string cache_folder() {
  if (const char* x = std::getenv("XDG_CACHE_HOME"); absolute(x)) return x;
  if (const char* h = std::getenv("HOME"); absolute(h)) return std::string(h) + "/.cache";
  std::vector<char> buf(16384);
  passwd pw{}, *found = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !absolute(pw.pw_dir)) return {};
  return std::string(pw.pw_dir) + "/.cache";
}

// The cache folder, made when missing, when it is this user's and nobody else
// may write to it; "" otherwise (a home that is someone else's, as $HOME may
// be under sudo).
std::string own_cache_folder() {
  const std::string cache = cache_folder();
  if (cache.empty()) return {};
  (void)::mkdir(cache.c_str(), 0700);
  struct stat st{};
  if (::stat(cache.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return {};
  if ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0) return {};
  return cache;
}

// Removes the pages of sign-ins whose program is gone from `base`: the folders
// of this user named like a page's, mode 0700, that no running program holds
// its lock on (the lock goes with the process, however it ended).
void remove_left_behind(const std::string& base) {
  DirPtr dir(::opendir(base.c_str()));
  if (!dir) return;
  const int at = ::dirfd(dir.get());
  while (dirent* e = ::readdir(dir.get())) {
    const std::string_view name = e->d_name;
    if (name.size() != kPagePrefix.size() + 6 || name.substr(0, kPagePrefix.size()) != kPagePrefix) continue;
    UniqueFd folder(::openat(at, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st{};
    if (!folder.ok() || ::fstat(folder.get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700)
      continue;
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a running sign-in's
    ::unlinkat(folder.get(), kPageName, 0);
    if (::unlinkat(at, e->d_name, AT_REMOVEDIR) == 0) native_log("🧹", "Removed the page of a sign-in whose program had ended");
  }
}

std::string path_in_uri(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string html_attribute(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}
}  // namespace

std::optional<ForwardPage> ForwardPage::try_in(const std::string& base, std::string_view html) {
  // A fresh folder of mode 0700 made by this call: nobody else can have put
  // anything in it, nor look inside.
  std::string dir = base + "/" + std::string(kPagePrefix) + "XXXXXX";
  if (!::mkdtemp(dir.data())) return std::nullopt;
  ForwardPage page;
  page.dir_ = dir;
  // Written through the folder itself, whatever its name comes to stand for.
  page.folder_.reset(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st{};
  if (!page.folder_.ok() || ::fstat(page.folder_.get(), &st) != 0 || st.st_uid != ::geteuid() ||
      !S_ISDIR(st.st_mode))
    return std::nullopt;
  // 0700 whatever the umask took from it.
  if ((st.st_mode & 07777) != 0700 && ::fchmod(page.folder_.get(), 0700) != 0) return std::nullopt;
  // Held while the page lives: a later sign-in removes only a folder whose lock is free.
  if (::flock(page.folder_.get(), LOCK_EX) != 0 || ::fstat(page.folder_.get(), &st) != 0 || st.st_nlink == 0)
    return std::nullopt;  // taken for a dead one's in the moment before the lock
  UniqueFd fd(::openat(page.folder_.get(), kPageName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.ok()) return std::nullopt;
  page.file_ = dir + "/" + kPageName;
  while (!html.empty()) {
    ssize_t n = ::write(fd.get(), html.data(), html.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    html.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd.release()) != 0) return std::nullopt;
  return page;
}

std::optional<ForwardPage> ForwardPage::make(std::string_view url) {
  // White space would cut the address short inside the refresh.
  for (unsigned char c : url)
    if (c <= ' ' || c == 0x7f) return std::nullopt;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string tmp = absolute(tmpdir) ? tmpdir : "/tmp";
  // Every folder a page may have been left in, whether or not it is taken now.
  std::vector<std::string> swept = {tmp, "/tmp", cache_folder()};
  if (absolute(runtime)) swept.push_back(runtime);
  std::sort(swept.begin(), swept.end());
  swept.erase(std::unique(swept.begin(), swept.end()), swept.end());
  for (const auto& base : swept)
    if (!base.empty()) remove_left_behind(base);

  // Unquoted, the refresh's address runs to the end of its content, quotes included.
  const std::string to = html_attribute(url);
  const std::string html =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
      "<meta http-equiv=\"refresh\" content=\"0; url=" + to + "\"><title>Sign-in</title></head><body>"
      "<p>Opening the sign-in&hellip; <a href=\"" + to + "\">Continue</a></p></body></html>\n";
  // Best first: the runtime folder when it is private, the temporary folder,
  // the user's own cache folder. One that is full (space or inodes), or that
  // this user cannot write to, is passed over for the next.
  if (private_folder(runtime))
    if (auto page = try_in(runtime, html)) return page;
  if (auto page = try_in(tmp, html)) return page;
  if (const std::string cache = own_cache_folder(); !cache.empty())
    if (auto page = try_in(cache, html)) return page;
  return std::nullopt;
}

ForwardPage::ForwardPage(ForwardPage&& other) noexcept
    : dir_(std::exchange(other.dir_, {})), file_(std::exchange(other.file_, {})), folder_(std::move(other.folder_)) {}

ForwardPage::~ForwardPage() {
  if (!file_.empty() && folder_.ok()) ::unlinkat(folder_.get(), kPageName, 0);
  if (!dir_.empty()) ::rmdir(dir_.c_str());
}

std::string ForwardPage::uri() const { return "file://" + path_in_uri(file_); }

namespace {
// A listener on the loopback port, or the bind error text with its code in `err`.
Result<UniqueFd> listen_on(int family, std::uint16_t port, int& err) {
  const auto failed = [&] {
    err = errno;
    return Err(os_error_text(err));
  };
  UniqueFd listener(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.ok()) return failed();
  int one = 1;
  // Lets a new call bind while an old connection lingers in TIME_WAIT; a
  // second listener on the port is still refused, as long as this one listens.
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int rc;
  if (family == AF_INET6) {
    ::setsockopt(listener.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(port);
    addr.sin6_addr = in6addr_loopback;
    rc = ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  if (rc != 0 || ::listen(listener.get(), 16) != 0) return failed();
  return listener;
}

// What a machine without IPv6 answers for [::1]; anything else (the port
// taken there) is a failure like the IPv4 one.
bool no_ipv6(int err) { return err == EAFNOSUPPORT || err == EADDRNOTAVAIL || err == EPROTONOSUPPORT; }
}  // namespace

Result<std::string> run_oauth_loopback(std::string_view auth_url, const OpenUrl& open,
                                       const LoopbackOptions& options) {
  const std::string state = query_value(auth_url, "state").value_or("");
  if (state.empty()) return Err(std::string(kNoSignInState));
  const std::string bind_prefix = "Failed to bind to port " + std::to_string(options.port) + ": ";
  std::vector<UniqueFd> listeners;
  int err = 0;
  auto v4 = listen_on(AF_INET, options.port, err);
  if (!v4) return Err(bind_prefix + v4.error());
  listeners.push_back(std::move(*v4));
  if (auto v6 = listen_on(AF_INET6, options.port, err))
    listeners.push_back(std::move(*v6));
  else if (!no_ipv6(err))
    return Err(bind_prefix + v6.error());

  // Lives until the wait ends: the browser may read it late.
  const auto forward = ForwardPage::make(auth_url);
  if (!forward) {
    // Handed to a browser, the address would stand on its command line, where
    // any user of the machine reads the state: the window shows it instead.
    if (!options.open_failed) return Err(std::string(kNoPrivatePage));
    native_log("⚠️", "No private page could be written for the sign-in; its address is shown in the window, no browser is started");
    options.open_failed(std::string(kNoPrivatePage));
  } else if (auto opened = open(forward->uri()); !opened) {
    if (!options.open_failed) return Err(opened.error());
    native_log("⚠️", "No browser could be opened for the sign-in: " + opened.error());
    options.open_failed(opened.error());
  }
  native_log("🔐", "Waiting for the browser sign-in on localhost:" + std::to_string(options.port));

  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + options.deadline;
  std::vector<Pending> pending;
  bool told_refusal = false, told_no_tokens = false;
  // A stranger's request, a half line or one that never ended: refused, and the wait goes on.
  const auto refuse = [&](Pending& p) {
    send_all(p.sock.get(), kRefusal);
    p.sock.reset();
    if (!told_refusal) native_log("⚠️", "Refused a request on the sign-in port that is not this sign-in's return");
    told_refusal = true;
  };
  for (;;) {
    const auto now = clock::now();
    if (now >= deadline) return Err("Authentication timed out after 5 minutes.");
    for (auto& p : pending)
      if (p.deadline <= now) refuse(p);
    std::erase_if(pending, [](const Pending& p) { return !p.sock.ok(); });

    auto wake = deadline;
    for (const auto& p : pending) wake = std::min(wake, p.deadline);
    const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1;

    std::vector<pollfd> fds;
    for (const auto& l : listeners) fds.push_back({l.get(), POLLIN, 0});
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
    const size_t first_peer = listeners.size();
    for (size_t i = first_peer; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Pending& p = pending[i - first_peer];
      char buf[kReadLimit];
      const size_t room = kReadLimit - p.bytes.size();
      ssize_t n = ::recv(p.sock.get(), buf, room, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n > 0) p.bytes.append(buf, static_cast<size_t>(n));
      const bool whole_line = p.bytes.find('\n') != std::string::npos;
      if (!whole_line && n > 0 && p.bytes.size() < kReadLimit) continue;
      const std::string line = first_line(p.bytes);
      auto w = words(line);
      // Only the browser knows the state; its return with tokens ends the wait.
      if (whole_line && w.size() >= 2 && w[0] == "GET" && returns_sign_in(w[1], state)) {
        if (carries_sign_in(w[1])) {
          send_all(p.sock.get(), kReplyPage);
          native_log("✅", "Browser sign-in received");
          return std::string(w[1]);
        }
        // A refused sign-in, or a peer that learnt the state: ending here would
        // free the port for whoever binds it next, before the real return.
        send_all(p.sock.get(), kNotCompletedPage);
        p.sock.reset();
        if (!told_no_tokens) native_log("⚠️", "A return of this sign-in came without tokens; still waiting");
        told_no_tokens = true;
        continue;
      }
      refuse(p);
    }
    std::erase_if(pending, [](const Pending& p) { return !p.sock.ok(); });

    for (size_t l = 0; l < listeners.size(); ++l) {
      if (!(fds[l].revents & POLLIN)) continue;
      int c = ::accept4(listeners[l].get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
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
  std::condition_variable ended;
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
    running_waits().ended.notify_all();
  }
  RegisteredWait(const RegisteredWait&) = delete;
  RegisteredWait& operator=(const RegisteredWait&) = delete;
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

void wake_all(const RunningWaits& w) {
  for (int fd : w.fds) {
    const std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  }
}

// The page runs one sign-in at a time, so a wait still running when a new one
// starts belongs to a page that is gone (loaded again after its web process
// died): nobody can take its answer. It ends, and frees the port, first.
void end_orphaned_waits() {
  auto& w = running_waits();
  std::unique_lock lock(w.mu);
  if (w.fds.empty()) return;
  native_log("🛑", "An earlier sign-in's page is gone; that sign-in ends");
  wake_all(w);
  w.ended.wait_for(lock, std::chrono::seconds(5), [&] { return w.fds.empty(); });
}
}  // namespace

void cancel_oauth_loopback() {
  std::lock_guard lock(running_waits().mu);
  wake_all(running_waits());
}

Result<std::string> start_oauth_loopback(core::App app, std::string auth_url) {
  if (auth_url.rfind("https://", 0) != 0 && auth_url.rfind("http://", 0) != 0)
    return Err("The sign-in address must be an http or https URL");
  end_orphaned_waits();
  RegisteredWait wait;
  // The forwarding page goes to the browser itself: a local .html file would
  // otherwise open in whatever handles that type, which may be no browser.
  OpenUrl open = [](std::string_view url) {
    return url.rfind("file://", 0) == 0 ? platform::open_page_in_browser(url) : platform::open_with_default_handler(url);
  };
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
