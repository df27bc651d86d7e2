#include "calendar_availability/oauth_loopback.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "calendar_availability/commands.hpp"
#include "support/test_app.hpp"

namespace kestrelbay::calendar_availability {
namespace {

// A loopback address of port 3456: 127.0.0.1, or [::1] with `v6`.
struct Loopback {
  explicit Loopback(bool v6 = false, std::uint16_t port = 3456) {
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(port);
      a->sin6_addr = in6addr_loopback;
      size = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&storage);
      a->sin_family = AF_INET;
      a->sin_port = htons(port);
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      size = sizeof *a;
    }
  }
  int family() const { return storage.ss_family; }
  const sockaddr* addr() const { return reinterpret_cast<const sockaddr*>(&storage); }
  sockaddr_storage storage{};
  socklen_t size = 0;
};

// Whether this machine has [::1]: tried on a port of the system's choice.
bool has_ipv6_loopback() {
  int s = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  Loopback any_port(true, 0);
  const bool ok = ::bind(s, any_port.addr(), any_port.size) == 0;
  ::close(s);
  return ok;
}

// A real client socket on port 3456, connected once the receiver listens.
class Peer {
 public:
  explicit Peer(bool v6 = false) {
    const Loopback to(v6);
    for (int attempt = 0; attempt < 500; ++attempt) {
      fd_ = ::socket(to.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(fd_, to.addr(), to.size) == 0) return;
      ::close(fd_);
      fd_ = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "receiver never listened";
  }
  ~Peer() {
    if (fd_ >= 0) ::close(fd_);
  }
  void send(std::string_view bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size()); }
  void shut() { ::shutdown(fd_, SHUT_WR); }
  std::string read_all() {
    std::string out;
    char buf[1024];
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    for (ssize_t n; (n = ::recv(fd_, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  int fd_ = -1;
};

struct LoopbackApp {
  LoopbackApp() {
    app.app().manage(std::make_shared<UrlOpener>(UrlOpener{[this](std::string_view url) -> Result<void> {
      opened.push_back(std::string(url));
      if (fail_open) return Err("No application is registered as handling this file");
      return Ok();
    }}));
  }
  testing::TestApp app{register_commands};
  std::vector<std::string> opened;
  bool fail_open = false;
};

// Bound like the receiver binds, so connections of earlier tests lingering in
// TIME_WAIT do not count as a holder of the port.
int bind_3456(bool v6 = false) {
  const Loopback at(v6);
  int s = ::socket(at.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (v6) ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (::bind(s, at.addr(), at.size) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// The address as the page builds it, and its state as the maker's server sends it back.
const std::string kAuthUrl = "https://maker.example/auth/google?user=m%201&flow=loopback&state=5f%2Bc9";
const std::string kState = "state=5f%2Bc9";
const std::string kTarget = "/callback?" + kState + "&token=r%2F1&access=ya29.a&email=me%40example.com";
const std::string kReturn = "GET /?token=1&access=2&email=3&" + kState + " HTTP/1.1\r\n\r\n";

bool refused(const std::string& answer) { return answer.rfind("HTTP/1.1 400 Bad Request\r\n", 0) == 0; }

// The local file a file:// address names ("" for any other address).
std::string file_of(const std::string& uri) {
  if (uri.rfind("file://", 0) != 0) return "";
  std::string out;
  for (size_t i = 7; i < uri.size(); ++i) {
    if (uri[i] == '%' && i + 2 < uri.size()) {
      out += static_cast<char>(std::stoi(uri.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += uri[i];
    }
  }
  return out;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Where the page the browser was handed sends it, as a browser reads its refresh.
std::string forwarded_to(const std::string& uri) {
  const std::string html = read_text(file_of(uri));
  const std::string mark = "content=\"0; url=";
  auto at = html.find(mark);
  if (at == std::string::npos) return "no refresh in: " + html;
  std::string url = html.substr(at + mark.size(), html.find('"', at + mark.size()) - at - mark.size());
  for (const auto& [entity, c] : {std::pair{"&#39;", "'"}, {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
    for (size_t i; (i = url.find(entity)) != std::string::npos;) url.replace(i, std::string_view(entity).size(), c);
  return url;
}

// Any local program or web page can reach the port: only the request that
// carries this sign-in's state ends the wait, every other one is refused and
// the receiver goes on listening for the browser.
TEST(OAuthLoopback, OnlyTheReturnWithThisSignInsStateEndsTheWait) {
  LoopbackApp t;
  auto pending = t.app.start("start_oauth_loopback", {{"authUrl", kAuthUrl}});
  Peer idle;  // connects and says nothing
  Peer stalled;
  stalled.send("GET /callback?" + kState);  // half a line, then nothing more
  const std::string tokens = "token=r&access=a&email=e";
  const std::string strangers[] = {
      "GET /?x HTTP/1.1\r\n\r\n",
      "GET /callback?" + tokens + " HTTP/1.1\r\n\r\n",                  // no state
      "GET /callback?" + tokens + "&state=5f%2Bc8 HTTP/1.1\r\n\r\n",    // wrong state
      "GET /callback?" + tokens + "&state=5f%2Bc HTTP/1.1\r\n\r\n",     // its beginning
      "GET /callback?" + tokens + "&state=5f%2Bc99 HTTP/1.1\r\n\r\n",   // longer
      "GET /callback?" + tokens + "&state= HTTP/1.1\r\n\r\n",           // empty
      "GET /callback?state=x&" + kState + " HTTP/1.1\r\n\r\n",          // the page reads the first
      "GET /callback#" + kState + " HTTP/1.1\r\n\r\n",                  // a fragment is no query
      "GET /favicon.ico HTTP/1.1\r\nHost: localhost:3456\r\n\r\n",
      "POST /callback?" + kState + " HTTP/1.1\r\n\r\n",
      "OPTIONS /callback?" + kState + " HTTP/1.1\r\n\r\n",
      "GET\r\n\r\n",
      "\r\n",
  };
  for (const auto& request : strangers) {
    Peer stranger;
    stranger.send(request);
    EXPECT_TRUE(refused(stranger.read_all())) << request;
  }
  {
    Peer half;  // the right state, but the line never ends
    half.send("GET /callback?" + kState);
    half.shut();
    EXPECT_TRUE(refused(half.read_all()));
  }
  // Every refusal came from the wait, after the browser was handed its page.
  ASSERT_EQ(t.opened.size(), 1u);
  EXPECT_EQ(forwarded_to(t.opened[0]), kAuthUrl);
  // A peer that never finishes its line is refused once its time is up.
  EXPECT_TRUE(refused(stalled.read_all()));
  EXPECT_FALSE(t.app.wait(pending, std::chrono::milliseconds(50))) << "still waiting";

  // The browser may come back on either loopback address of localhost.
  Peer browser(has_ipv6_loopback());
  // The request line arrives in two pieces; the receiver reads on to its end.
  browser.send("GET " + kTarget.substr(0, 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  browser.send(kTarget.substr(10) + " HTTP/1.1\r\nHost: localhost:3456\r\n\r\n");
  const std::string page = browser.read_all();
  ASSERT_TRUE(t.app.wait(pending, std::chrono::seconds(10)));
  ASSERT_TRUE(pending.reply->value().ok()) << pending.reply->value().error();
  EXPECT_EQ(pending.reply->value().value(), kTarget);
  // The browser got a private page that forwards it, not the address itself;
  // the page is gone with the wait.
  ASSERT_EQ(t.opened.size(), 1u);
  EXPECT_EQ(t.opened[0].find("state"), std::string::npos) << t.opened[0];
  EXPECT_FALSE(std::filesystem::exists(file_of(t.opened[0])));
  EXPECT_EQ(page, oauth_reply_page());
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<", 0), 0u);
  for (const char* part : {"<title>Auth Success</title>", "<h2>Authentication Successful!</h2>",
                           "You can safely close this tab and return to the app.", "2000", "100vh", "#1e1e1e"})
    EXPECT_NE(page.find(part), std::string::npos) << part;
  EXPECT_EQ(page.find("Content-Length"), std::string::npos);
}

// Binds the port the ways another program could; answers those that worked.
std::vector<std::string> binds_that_work(bool v6) {
  struct Way {
    const char* name;
    bool v6, any, reuse_port, v6_only;
  };
  const Way ways[] = {
      {"127.0.0.1", false, false, false, false}, {"127.0.0.1 SO_REUSEPORT", false, false, true, false},
      {"0.0.0.0", false, true, false, false},    {"[::1]", true, false, false, true},
      {"[::1] SO_REUSEPORT", true, false, true, true}, {"[::]", true, true, false, false},
  };
  std::vector<std::string> worked;
  for (const auto& w : ways) {
    if (w.v6 && !v6) continue;
    Loopback at(w.v6);
    if (w.any && w.v6) reinterpret_cast<sockaddr_in6*>(&at.storage)->sin6_addr = in6addr_any;
    if (w.any && !w.v6) reinterpret_cast<sockaddr_in*>(&at.storage)->sin_addr.s_addr = htonl(INADDR_ANY);
    int s = ::socket(at.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1, zero = 0;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (w.reuse_port) ::setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    if (w.v6) ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, w.v6_only ? &one : &zero, sizeof one);
    if (::bind(s, at.addr(), at.size) == 0 && ::listen(s, 1) == 0) worked.push_back(w.name);
    ::close(s);
  }
  return worked;
}

// While the wait runs no other listener gets the port, on either loopback
// address, even after a stranger's request; so none can catch the browser's return.
TEST(OAuthLoopback, HoldsThePortOnBothLoopbacksUntilTheReturn) {
  const bool v6 = has_ipv6_loopback();
  if (!v6) std::cout << "[ NOTE ] this machine has no [::1]; only 127.0.0.1 is held\n";
  LoopbackApp t;
  auto pending = t.app.start("start_oauth_loopback", {{"authUrl", kAuthUrl}});
  {
    Peer stranger;
    stranger.send("GET /?from=a-web-page HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(refused(stranger.read_all()));
  }
  EXPECT_EQ(binds_that_work(v6), std::vector<std::string>{});
  // Nor as another user.
  if (::geteuid() == 0) {
    pid_t child = ::fork();
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
      ::_exit(static_cast<int>(binds_that_work(v6).size()));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  EXPECT_FALSE(t.app.wait(pending, std::chrono::milliseconds(50))) << "still waiting";
  ASSERT_TRUE(t.app.call("cancel_oauth_loopback").ok());
  ASSERT_TRUE(t.app.wait(pending, std::chrono::seconds(10)));
  EXPECT_EQ(pending.reply->value().error(), kSignInCancelled);
  for (bool on_v6 : {false, v6}) {
    int s = bind_3456(on_v6);
    EXPECT_GE(s, 0) << "free again on " << (on_v6 ? "[::1]" : "127.0.0.1");
    if (s >= 0) ::close(s);
  }
}

// A return with this sign-in's state but no tokens (a refused sign-in, or a
// peer that learnt the state) is answered, and the wait goes on: the port stays
// held on both addresses, so nobody else can catch the browser's real return,
// which still signs in.
TEST(OAuthLoopback, AReturnWithoutTokensKeepsThePortForTheRealOne) {
  const bool v6 = has_ipv6_loopback();
  const std::string without[] = {"/callback?error=access_denied&" + kState, "/callback?token=a&access=b&" + kState,
                                 "/?" + kState, "/?state=5f%2bc9"};
  LoopbackApp t;
  auto pending = t.app.start("start_oauth_loopback", {{"authUrl", kAuthUrl}});
  for (const auto& target : without) {
    Peer early(v6);
    early.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:3456\r\n\r\n");
    const std::string page = early.read_all();
    EXPECT_EQ(page, oauth_not_completed_page()) << target;
    EXPECT_EQ(page.find("Successful"), std::string::npos);
  }
  EXPECT_FALSE(t.app.wait(pending, std::chrono::milliseconds(50))) << "still waiting";
  EXPECT_EQ(binds_that_work(v6), std::vector<std::string>{});
  if (::geteuid() == 0) {
    pid_t child = ::fork();
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
      ::_exit(static_cast<int>(binds_that_work(v6).size()));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  Peer browser;
  browser.send("GET " + kTarget + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(browser.read_all(), oauth_reply_page());
  ASSERT_TRUE(t.app.wait(pending, std::chrono::seconds(10)));
  ASSERT_TRUE(pending.reply->value().ok()) << pending.reply->value().error();
  EXPECT_EQ(pending.reply->value().value(), kTarget);
}

// Scoped value of an environment variable.
struct EnvVar {
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~EnvVar() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
  const char* name_;
  std::optional<std::string> old_;
};

// The page that forwards the browser: in a fresh folder only this user can
// enter, readable only by this user, under the runtime folder when that is
// private, and removed again.
TEST(ForwardPage, PrivateFolderAndFileThatForwardThenGo) {
  testing::TempDir tmp;
  const auto runtime = tmp.path() / "runtime";
  std::filesystem::create_directory(runtime);
  ::chmod(runtime.c_str(), 0700);
  std::string dir, file;
  {
    EnvVar at("XDG_RUNTIME_DIR", runtime.c_str());
    auto page = ForwardPage::make(kAuthUrl);
    ASSERT_TRUE(page);
    file = page->path();
    dir = std::filesystem::path(file).parent_path();
    EXPECT_EQ(std::filesystem::path(dir).parent_path(), runtime);
    struct stat st{};
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(forwarded_to(page->uri()), kAuthUrl);
    EXPECT_EQ(file_of(page->uri()), file);
  }
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(dir));

  // A runtime folder others may enter is passed over for a fresh temporary one.
  ::chmod(runtime.c_str(), 0755);
  {
    EnvVar at("XDG_RUNTIME_DIR", runtime.c_str());
    EnvVar tmpdir("TMPDIR", tmp.path().c_str());
    auto page = ForwardPage::make(kAuthUrl);
    ASSERT_TRUE(page);
    EXPECT_EQ(std::filesystem::path(page->path()).parent_path().parent_path(), tmp.path());
  }
  // Quotes and markup in the address stay part of it; white space would cut it short.
  {
    const std::string odd = "https://a.example/?user=o'neil\"<b>&state=1";
    auto page = ForwardPage::make(odd);
    ASSERT_TRUE(page);
    EXPECT_EQ(forwarded_to(page->uri()), odd);
    EXPECT_EQ(read_text(page->path()).find("<b>"), std::string::npos);
  }
  EXPECT_FALSE(ForwardPage::make("https://a.example/?state=1 x"));
}

// No private runtime folder (su, sudo, an ssh login) and a temporary folder
// that takes nothing (full, or not this user's): the page goes to the user's
// own cache folder, made when missing; a cache folder that is not this user's
// own is passed over.
TEST(ForwardPage, TheUsersCacheFolderWhenTheTemporaryOneTakesNothing) {
  testing::TempDir tmp;
  const auto home = tmp.path() / "home";
  std::filesystem::create_directory(home);
  testing::write_file(tmp.path() / "full", "");  // no folder can be made in it
  EnvVar no_runtime("XDG_RUNTIME_DIR", nullptr);
  EnvVar full_tmp("TMPDIR", (tmp.path() / "full").c_str());
  EnvVar no_cache("XDG_CACHE_HOME", nullptr);
  EnvVar at_home("HOME", home.c_str());
  std::string dir;
  {
    auto page = ForwardPage::make(kAuthUrl);
    ASSERT_TRUE(page);
    dir = std::filesystem::path(page->path()).parent_path();
    EXPECT_EQ(std::filesystem::path(dir).parent_path(), home / ".cache");
    struct stat st{};
    ASSERT_EQ(::lstat((home / ".cache").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "a cache folder made for it is the user's alone";
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::lstat(page->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(forwarded_to(page->uri()), kAuthUrl);
  }
  EXPECT_FALSE(std::filesystem::exists(dir));
  // $XDG_CACHE_HOME names it when set.
  {
    EnvVar cache("XDG_CACHE_HOME", (home / "xdg-cache").c_str());
    auto page = ForwardPage::make(kAuthUrl);
    ASSERT_TRUE(page);
    EXPECT_EQ(std::filesystem::path(page->path()).parent_path().parent_path(), home / "xdg-cache");
  }
  // One that others may write to is no private place for it.
  ::chmod((home / ".cache").c_str(), 0777);
  EXPECT_FALSE(ForwardPage::make(kAuthUrl));
  ::chmod((home / ".cache").c_str(), 0755);
  EXPECT_TRUE(ForwardPage::make(kAuthUrl)) << "readable by others is fine: its own folder is 0700";
  // Another user's home, as $HOME may be under sudo.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((home / ".cache").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(ForwardPage::make(kAuthUrl));
    EXPECT_TRUE(std::filesystem::is_empty(home / ".cache"));
  }
}

// Where no private page can be written anywhere, no browser is started with
// the address (its state would stand on the browser's command line, readable
// by every user): the window is told, shows the address with Copy and Cancel,
// as where no browser can be started, and the address opened by hand signs in.
TEST(ForwardPage, NowhereToWriteItStartsNoBrowser) {
  testing::TempDir tmp;
  testing::write_file(tmp.path() / "full", "");
  EnvVar no_runtime("XDG_RUNTIME_DIR", nullptr);
  EnvVar full_tmp("TMPDIR", (tmp.path() / "full").c_str());
  EnvVar full_cache("XDG_CACHE_HOME", (tmp.path() / "full" / "cache").c_str());
  EXPECT_FALSE(ForwardPage::make(kAuthUrl));

  LoopbackApp t;
  auto pending = t.app.start("start_oauth_loopback", {{"authUrl", kAuthUrl}});
  const auto told = [&] {
    const auto e = t.app.host().emitted();
    return !e.empty() && e.back().event == "sign-in-browser-failed";
  };
  for (int i = 0; i < 200 && !told(); ++i) t.app.wait(pending, std::chrono::milliseconds(50));
  ASSERT_TRUE(told());
  EXPECT_EQ(parse_json(t.app.host().emitted().back().payload)->at("reason"), std::string(kNoPrivatePage));
  EXPECT_EQ(t.opened, std::vector<std::string>{}) << "no browser, and nothing else, is handed the address";
  EXPECT_FALSE(t.app.wait(pending, std::chrono::milliseconds(50))) << "still waiting";
  Peer by_hand;
  by_hand.send(kReturn);
  by_hand.read_all();
  ASSERT_TRUE(t.app.wait(pending, std::chrono::seconds(10)));
  EXPECT_TRUE(pending.reply->value().ok());
  EXPECT_TRUE(t.opened.empty());

  // Called without the window's hook, the call ends with the reason and opens nothing.
  bool opened = false;
  EXPECT_EQ(run_oauth_loopback(kAuthUrl, [&](std::string_view) -> Result<void> { opened = true; return Ok(); }).error(),
            kNoPrivatePage);
  EXPECT_FALSE(opened);
}

// A program that makes a page in each environment it is given, in turn, and
// holds them; killed (SIGKILL: no destructor runs) once they are made, or
// running until `keep` is closed. Answers its pid and the pages' folders.
std::pair<pid_t, std::vector<std::filesystem::path>> pages_of_a_child(
    const std::vector<std::function<void()>>& envs, bool killed, int* keep = nullptr) {
  int paths[2], hold[2];
  EXPECT_EQ(::pipe2(paths, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(hold, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(paths[0]);
    ::close(hold[1]);
    std::vector<ForwardPage> pages;
    std::string out;
    for (const auto& env : envs) {
      env();
      auto page = ForwardPage::make(kAuthUrl);
      if (!page) ::_exit(3);
      out += std::filesystem::path(page->path()).parent_path().string() + "\n";
      pages.push_back(std::move(*page));
    }
    (void)!::write(paths[1], out.data(), out.size());
    ::close(paths[1]);
    if (killed) ::raise(SIGKILL);
    char c;
    (void)!::read(hold[0], &c, 1);  // until the test lets it go
    pages.clear();
    ::_exit(0);
  }
  ::close(paths[1]);
  ::close(hold[0]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(paths[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  ::close(paths[0]);
  std::vector<std::filesystem::path> dirs;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) dirs.push_back(line);
  if (killed) {
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ::close(hold[1]);
  } else {
    *keep = hold[1];
  }
  return {child, dirs};
}

// A sign-in whose program was killed leaves its page behind: the next sign-in
// removes it, wherever it was left, but not a running sign-in's page, nor a
// folder of the same name that is not such a page's.
TEST(ForwardPage, ASignInAfterAKilledOneRemovesItsPage) {
  testing::TempDir tmp;
  const auto runtime = tmp.path() / "runtime";
  const auto home = tmp.path() / "home";
  const auto temp = tmp.path() / "tmp";
  for (const auto& d : {runtime, home, temp}) std::filesystem::create_directory(d);
  ::chmod(runtime.c_str(), 0700);
  EnvVar at_home("HOME", home.c_str());
  EnvVar no_cache("XDG_CACHE_HOME", nullptr);
  EnvVar tmpdir("TMPDIR", temp.c_str());
  EnvVar at("XDG_RUNTIME_DIR", runtime.c_str());

  int keep = -1;
  const auto [running, still] = pages_of_a_child({[] {}}, false, &keep);
  ASSERT_EQ(still.size(), 1u);
  // The runtime folder's, the temporary folder's (the runtime folder not
  // private), the cache folder's (the temporary folder full too).
  const auto [killed, left] = pages_of_a_child(
      {[] {}, [] { ::unsetenv("XDG_RUNTIME_DIR"); },
       [&] { ::setenv("TMPDIR", (temp / "full").c_str(), 1); }},
      true);
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[0].parent_path(), runtime);
  EXPECT_EQ(left[1].parent_path(), temp);
  EXPECT_EQ(left[2].parent_path(), home / ".cache");
  for (const auto& d : left) EXPECT_TRUE(std::filesystem::exists(d / "sign-in.html")) << d;
  // Not a page's folder: another mode, and a name that is not mkdtemp's.
  const auto other_mode = temp / "kestrelbay-sign-in-AbCdEf";
  const auto other_name = temp / "kestrelbay-sign-in-notmine";
  std::filesystem::create_directory(other_mode);
  ::chmod(other_mode.c_str(), 0755);
  std::filesystem::create_directory(other_name);
  ::chmod(other_name.c_str(), 0700);

  // The next sign-in.
  LoopbackApp t;
  auto pending = t.app.start("start_oauth_loopback", {{"authUrl", kAuthUrl}});
  Peer browser;
  browser.send(kReturn);
  browser.read_all();
  ASSERT_TRUE(t.app.wait(pending, std::chrono::seconds(10)));
  EXPECT_TRUE(pending.reply->value().ok()) << pending.reply->value().error();
  for (const auto& d : left) EXPECT_FALSE(std::filesystem::exists(d)) << d;
  EXPECT_TRUE(std::filesystem::exists(still[0] / "sign-in.html")) << "a running sign-in's page stays";
  EXPECT_TRUE(std::filesystem::exists(other_mode));
  EXPECT_TRUE(std::filesystem::exists(other_name));
  // The running one ends as usual and takes its page with it.
  ::close(keep);
  int status = 0;
  ASSERT_EQ(::waitpid(running, &status, 0), running);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(std::filesystem::exists(still[0]));
  EXPECT_TRUE(std::filesystem::is_empty(runtime));
  EXPECT_TRUE(std::filesystem::is_empty(home / ".cache"));
}

TEST(OAuthLoopback, LineFeedOnlyAndInvalidUtf8) {
  LoopbackApp t;
  auto pending = t.app.start("start_oauth_loopback", {{"authUrl", kAuthUrl}});
  Peer browser;
  browser.send("GET /cb?email=a\xff&access=b&token=c&" + kState + "\n");
  browser.read_all();
  ASSERT_TRUE(t.app.wait(pending, std::chrono::seconds(10)));
  EXPECT_EQ(pending.reply->value().value(), "/cb?email=a\xEF\xBF\xBD&access=b&token=c&" + kState);
}

TEST(OAuthLoopback, PortTakenOrOpenerFails) {
  LoopbackApp t;
  // Taken on either loopback address, the browser's return could reach the holder.
  for (bool v6 : {false, has_ipv6_loopback()}) {
    int holder = bind_3456(v6);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    auto r = t.app.call("start_oauth_loopback", {{"authUrl", kAuthUrl}});
    ::close(holder);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to bind to port 3456: Address already in use (os error 98)") << v6;
    EXPECT_TRUE(t.opened.empty()) << "the browser is not opened without a listener";
  }
  // Without a state nothing could tell the browser's return from a stranger's request.
  for (const char* address : {"https://maker.example/auth/google?user=m&flow=loopback", "https://a.example/?state=",
                              "https://a.example/#state=1"}) {
    EXPECT_EQ(t.app.call("start_oauth_loopback", {{"authUrl", address}}).error(), kNoSignInState);
    EXPECT_TRUE(t.opened.empty());
  }
  // No browser: the page is told why, and the receiver waits for the address
  // opened by hand.
  t.fail_open = true;
  {
    auto pending = t.app.start("start_oauth_loopback", {{"authUrl", kAuthUrl}});
    // The event reaches the page through the main-thread queue that wait() runs.
    const auto told = [&] {
      const auto e = t.app.host().emitted();
      return !e.empty() && e.back().event == "sign-in-browser-failed";
    };
    for (int i = 0; i < 200 && !told(); ++i) t.app.wait(pending, std::chrono::milliseconds(50));
    ASSERT_TRUE(told());
    EXPECT_EQ(parse_json(t.app.host().emitted().back().payload)->at("reason"),
              "No application is registered as handling this file");
    EXPECT_FALSE(t.app.wait(pending, std::chrono::milliseconds(50))) << "still waiting";
    Peer by_hand;
    by_hand.send(kReturn);
    by_hand.read_all();
    ASSERT_TRUE(t.app.wait(pending, std::chrono::seconds(10)));
    EXPECT_TRUE(pending.reply->value().ok());
  }
  // Called without that hook, the failure ends the call and closes the listener.
  EXPECT_EQ(run_oauth_loopback(kAuthUrl, [](std::string_view) -> Result<void> { return Err("no browser"); })
                .error(),
            "no browser");
  t.fail_open = false;
  auto pending = t.app.start("start_oauth_loopback", {{"authUrl", kAuthUrl}});
  Peer browser;
  browser.send(kReturn);
  browser.read_all();
  ASSERT_TRUE(t.app.wait(pending, std::chrono::seconds(10)));
  EXPECT_TRUE(pending.reply->value().ok());

  EXPECT_EQ(t.app.call("start_oauth_loopback", {{"authUrl", "file:///etc/passwd"}}).error(),
            "The sign-in address must be an http or https URL");
}

// The user gives up a sign-in no browser took: the wait ends at once and the
// port is free for the next sign-in; a cancel with nothing running does nothing.
TEST(OAuthLoopback, CancelEndsTheWaitAndFreesThePort) {
  LoopbackApp t;
  EXPECT_TRUE(t.app.call("cancel_oauth_loopback").ok());
  t.fail_open = true;
  auto pending = t.app.start("start_oauth_loopback", {{"authUrl", kAuthUrl}});
  { Peer listening; }
  EXPECT_FALSE(t.app.wait(pending, std::chrono::milliseconds(50))) << "still waiting";
  ASSERT_TRUE(t.app.call("cancel_oauth_loopback").ok());
  ASSERT_TRUE(t.app.wait(pending, std::chrono::seconds(10)));
  ASSERT_FALSE(pending.reply->value().ok());
  EXPECT_EQ(pending.reply->value().error(), kSignInCancelled);
  int s = bind_3456();
  EXPECT_GE(s, 0) << "the port is free again";
  if (s >= 0) ::close(s);

  auto next = t.app.start("start_oauth_loopback", {{"authUrl", kAuthUrl}});
  Peer browser;
  browser.send(kReturn);
  browser.read_all();
  ASSERT_TRUE(t.app.wait(next, std::chrono::seconds(10)));
  EXPECT_TRUE(next.reply->value().ok()) << "an earlier cancel does not reach a later sign-in";
}

// The page runs one sign-in at a time: a wait still running when the next
// starts is one whose page was loaded again; it ends, and the new one gets the port.
TEST(OAuthLoopback, ANewSignInEndsOneWhosePageIsGone) {
  LoopbackApp t;
  auto orphan = t.app.start("start_oauth_loopback", {{"authUrl", kAuthUrl}});
  { Peer listening; }
  const std::string next_url = "https://maker.example/auth/google?user=m&flow=loopback&state=second";
  auto next = t.app.start("start_oauth_loopback", {{"authUrl", next_url}});
  ASSERT_TRUE(t.app.wait(orphan, std::chrono::seconds(10)));
  EXPECT_EQ(orphan.reply->value().error(), kSignInCancelled);
  Peer stale;  // the first sign-in's return no longer ends anything
  stale.send(kReturn);
  EXPECT_TRUE(refused(stale.read_all()));
  Peer browser;
  browser.send("GET /?token=1&access=2&email=3&state=second HTTP/1.1\r\n\r\n");
  browser.read_all();
  ASSERT_TRUE(t.app.wait(next, std::chrono::seconds(10)));
  ASSERT_TRUE(next.reply->value().ok()) << next.reply->value().error();
  EXPECT_EQ(next.reply->value().value(), "/?token=1&access=2&email=3&state=second");
}

TEST(OAuthLoopback, DeadlinePassesAndFreesThePort) {
  auto r = run_oauth_loopback(kAuthUrl, [](std::string_view) { return Ok(); },
                              LoopbackOptions{3456, std::chrono::milliseconds(300), std::chrono::milliseconds(100)});
  EXPECT_EQ(r.error(), "Authentication timed out after 5 minutes.");
  int s = bind_3456();
  EXPECT_GE(s, 0);
  if (s >= 0) ::close(s);
}

TEST(RequestTarget, FirstLineSecondWord) {
  const std::pair<std::string, std::string> cases[] = {
      {"GET /a?b=1 HTTP/1.1\r\nHost: x\r\n\r\n", "/a?b=1"},
      {"GET /a?b=1\r\n", "/a?b=1"},
      {"GET /a?b=1\n", "/a?b=1"},
      {"GET\r\n", ""},
      {"", ""},
      {"  GET \t /x   HTTP/1.1", "/x"},
      {"GET\n/second-line", ""},
  };
  for (const auto& [bytes, target] : cases) EXPECT_EQ(request_target(bytes), target) << bytes;
  EXPECT_TRUE(carries_sign_in("/?email=a&token=&access=b#frag"));
  EXPECT_FALSE(carries_sign_in("/?tokens=a&access=b&email=c"));
  EXPECT_FALSE(carries_sign_in("/token/access/email"));
}

TEST(RequestTarget, ReturnOfThisSignIn) {
  EXPECT_EQ(query_value(kAuthUrl, "state"), "5f+c9");
  EXPECT_EQ(query_value(kAuthUrl, "user"), "m 1");
  EXPECT_EQ(query_value("/cb?a=1", "state"), std::nullopt);
  EXPECT_EQ(query_value("/cb?state", "state"), "");
  const std::pair<const char*, bool> cases[] = {
      {"/callback?state=5f%2Bc9&error=access_denied", true},
      {"/?state=5f%2bc9", true},
      {"/?x=1&state=5f%2Bc9#frag", true},
      {"/?%73tate=5f%2Bc9", true},  // the key as the page reads it
      {"/?state=5f+c9", false},     // "+" is a space
      {"/?state=5f%2Bc", false},
      {"/?state=5f%2Bc9x", false},
      {"/?state=", false},
      {"/?mystate=5f%2Bc9", false},
      {"/state=5f%2Bc9", false},
      {"/#?state=5f%2Bc9", false},
  };
  for (const auto& [target, returns] : cases) EXPECT_EQ(returns_sign_in(target, "5f+c9"), returns) << target;
  EXPECT_FALSE(returns_sign_in("/?state=", "")) << "no state ends nothing";
}

}  // namespace
}  // namespace kestrelbay::calendar_availability
