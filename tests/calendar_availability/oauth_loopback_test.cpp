#include "calendar_availability/oauth_loopback.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "calendar_availability/commands.hpp"
#include "support/test_app.hpp"

namespace kestrelbay::calendar_availability {
namespace {

// A real client socket on 127.0.0.1:3456, connected once the receiver listens.
class Peer {
 public:
  Peer() {
    for (int attempt = 0; attempt < 500; ++attempt) {
      fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(3456);
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return;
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
int bind_3456() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(3456);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

const std::string kTarget = "/callback?token=r%2F1&access=ya29.a&email=me%40example.com";

TEST(OAuthLoopback, IgnoresIdleAndWrongPeersUntilTheSignInArrives) {
  LoopbackApp t;
  auto pending = t.app.start("start_oauth_loopback", {{"authUrl", "https://accounts.example.com/o/oauth2/auth?x=1"}});
  Peer idle;  // connects and says nothing
  Peer favicon;
  favicon.send("GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1:3456\r\n\r\n");
  EXPECT_EQ(favicon.read_all().rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
  Peer partial;  // the right keys but not a GET
  partial.send("POST " + kTarget + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(partial.read_all().rfind("HTTP/1.1 400", 0), 0u);
  Peer no_query;
  no_query.send("GET /callback HTTP/1.1\r\n\r\n");
  EXPECT_EQ(no_query.read_all().rfind("HTTP/1.1 400", 0), 0u);
  Peer favicon_query;
  favicon_query.send("GET /favicon.ico?v=2 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(favicon_query.read_all().rfind("HTTP/1.1 400", 0), 0u);
  Peer preflight;
  preflight.send("OPTIONS " + kTarget + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(preflight.read_all().rfind("HTTP/1.1 400", 0), 0u);
  EXPECT_FALSE(t.app.wait(pending, std::chrono::milliseconds(50))) << "still waiting";

  Peer browser;
  // The request line arrives in two pieces; the receiver reads on to its end.
  browser.send("GET " + kTarget.substr(0, 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  browser.send(kTarget.substr(10) + " HTTP/1.1\r\nHost: 127.0.0.1:3456\r\n\r\n");
  const std::string page = browser.read_all();
  ASSERT_TRUE(t.app.wait(pending, std::chrono::seconds(10)));
  ASSERT_TRUE(pending.reply->value().ok()) << pending.reply->value().error();
  EXPECT_EQ(pending.reply->value().value(), kTarget);
  EXPECT_EQ(t.opened, std::vector<std::string>{"https://accounts.example.com/o/oauth2/auth?x=1"});
  EXPECT_EQ(page, oauth_reply_page());
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<", 0), 0u);
  for (const char* part : {"<title>Auth Success</title>", "<h2>Authentication Successful!</h2>",
                           "You can safely close this tab and return to the app.", "2000", "100vh", "#1e1e1e"})
    EXPECT_NE(page.find(part), std::string::npos) << part;
  EXPECT_EQ(page.find("Content-Length"), std::string::npos);
}

// A refused or cancelled sign-in comes back without tokens; the wait ends at
// once and the page reads the failure from the query.
TEST(OAuthLoopback, ACallbackWithoutTokensEndsTheWaitAtOnce) {
  const std::string refusals[] = {"/callback?error=access_denied&state=s1", "/callback?token=a&access=b",
                                  "/?state=s1"};
  for (const auto& target : refusals) {
    LoopbackApp t;
    auto pending = t.app.start("start_oauth_loopback", {{"authUrl", "https://a.example/"}});
    Peer browser;
    browser.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:3456\r\n\r\n");
    const std::string page = browser.read_all();
    ASSERT_TRUE(t.app.wait(pending, std::chrono::seconds(10))) << target;
    ASSERT_TRUE(pending.reply->value().ok()) << pending.reply->value().error();
    EXPECT_EQ(pending.reply->value().value(), target);
    EXPECT_EQ(page, oauth_not_completed_page());
    EXPECT_EQ(page.find("Successful"), std::string::npos);
  }
}

TEST(OAuthLoopback, LineFeedOnlyAndInvalidUtf8) {
  LoopbackApp t;
  auto pending = t.app.start("start_oauth_loopback", {{"authUrl", "https://a.example/"}});
  Peer browser;
  browser.send("GET /cb?email=a\xff&access=b&token=c\n");
  browser.read_all();
  ASSERT_TRUE(t.app.wait(pending, std::chrono::seconds(10)));
  EXPECT_EQ(pending.reply->value().value(), "/cb?email=a\xEF\xBF\xBD&access=b&token=c");
}

TEST(OAuthLoopback, PortTakenOrOpenerFails) {
  LoopbackApp t;
  {
    int holder = bind_3456();
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    auto r = t.app.call("start_oauth_loopback", {{"authUrl", "https://a.example/"}});
    ::close(holder);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to bind to port 3456: Address already in use (os error 98)");
    EXPECT_TRUE(t.opened.empty()) << "the browser is not opened without a listener";
  }
  // No browser: the page is told why, and the receiver waits for the address
  // opened by hand.
  t.fail_open = true;
  {
    auto pending = t.app.start("start_oauth_loopback", {{"authUrl", "https://a.example/"}});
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
    by_hand.send("GET /?token=1&access=2&email=3 HTTP/1.1\r\n\r\n");
    by_hand.read_all();
    ASSERT_TRUE(t.app.wait(pending, std::chrono::seconds(10)));
    EXPECT_TRUE(pending.reply->value().ok());
  }
  // Called without that hook, the failure ends the call and closes the listener.
  EXPECT_EQ(run_oauth_loopback("https://a.example/", [](std::string_view) -> Result<void> { return Err("no browser"); })
                .error(),
            "no browser");
  t.fail_open = false;
  auto pending = t.app.start("start_oauth_loopback", {{"authUrl", "https://a.example/"}});
  Peer browser;
  browser.send("GET /?token=1&access=2&email=3 HTTP/1.1\r\n\r\n");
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
  auto pending = t.app.start("start_oauth_loopback", {{"authUrl", "https://a.example/"}});
  { Peer listening; }
  EXPECT_FALSE(t.app.wait(pending, std::chrono::milliseconds(50))) << "still waiting";
  ASSERT_TRUE(t.app.call("cancel_oauth_loopback").ok());
  ASSERT_TRUE(t.app.wait(pending, std::chrono::seconds(10)));
  ASSERT_FALSE(pending.reply->value().ok());
  EXPECT_EQ(pending.reply->value().error(), kSignInCancelled);
  int s = bind_3456();
  EXPECT_GE(s, 0) << "the port is free again";
  if (s >= 0) ::close(s);

  auto next = t.app.start("start_oauth_loopback", {{"authUrl", "https://a.example/"}});
  Peer browser;
  browser.send("GET /?token=1&access=2&email=3 HTTP/1.1\r\n\r\n");
  browser.read_all();
  ASSERT_TRUE(t.app.wait(next, std::chrono::seconds(10)));
  EXPECT_TRUE(next.reply->value().ok()) << "an earlier cancel does not reach a later sign-in";
}

TEST(OAuthLoopback, DeadlinePassesAndFreesThePort) {
  auto r = run_oauth_loopback("https://a.example/", [](std::string_view) { return Ok(); },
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
  EXPECT_TRUE(ends_sign_in("/?error=access_denied"));
  EXPECT_TRUE(ends_sign_in("/callback?"));
  EXPECT_FALSE(ends_sign_in("/callback"));
  EXPECT_FALSE(ends_sign_in("/favicon.ico?x=1"));
}

}  // namespace
}  // namespace kestrelbay::calendar_availability
