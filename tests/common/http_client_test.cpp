/*
 * Tests http_send and the shared HttpClient against a local HttpStandIn server. The chain handler
 * sends /hop/N through N redirects to a page, which lets the tests check several rules. These
 * include the redirect limit, that every redirect target passes the same scheme and host check as
 * the first address, and how method, body and credentials carry across hops. Others check that
 * HEAD does not wait for a body, that one total timeout spans all hops, and that one client serves
 * concurrent calls.
 */
#include <gtest/gtest.h>

#include <future>

#include "common/http_client.hpp"
#include "support/google_test_server.hpp"

namespace kestrelbay {
namespace {
using namespace std::chrono_literals;
using testing::CannedReply;
using testing::HttpExchange;
using testing::HttpStandIn;

// Builds a redirect reply with the given status and Location header and a small HTML body.
CannedReply redirect(int status, std::string location) {
  CannedReply r{status, "text/html", "<a>moved</a>"};
  r.headers = {{"Location", std::move(location)}};
  return r;
}

// "/hop/N" sends the client on to "/hop/N-1"; "/hop/0" is the page.
HttpStandIn::Handler chain() {
  return [](const HttpExchange& ex) {
    if (ex.path.rfind("/hop/", 0) == 0) {
      // substr(5) skips the five characters of /hop/, leaving the hop count for stoi.
      const int n = std::stoi(ex.path.substr(5));
      if (n > 0) return redirect(302, "/hop/" + std::to_string(n - 1));
    }
    CannedReply page{200, "text/plain", "landed"};
    // X-Seen-Method echoes the method the final request arrived with, so a test can see whether a
    // redirect changed it.
    page.headers = {{"Last-Modified", "Tue, 31 Dec 2024 23:30:00 -0600"}, {"X-Seen-Method", ex.method}};
    return page;
  };
}

// Every request gets a 5 second total limit unless the test overrides it.
HttpRequest get(const std::string& url, int max_redirects) {
  HttpRequest r;
  r.url = url;
  r.max_redirects = max_redirects;
  r.total_timeout = 5s;
  return r;
}

TEST(HttpRedirects, FollowedUpToTheLimitAndNoFurther) {
  HttpStandIn site(chain());
  struct Case {
    int hops, limit;
    long status;  // 0: an error
  };
  // With limit L a chain of N hops succeeds when N <= L and fails when N = L + 1, but limit 0
  // hands back the first 302 itself instead of failing.
  const Case cases[] = {{0, 0, 200}, {3, 0, 302}, {1, 1, 200}, {3, 3, 200}, {4, 3, 0}, {10, 10, 200}, {11, 10, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.hops) + " hops, limit " + std::to_string(c.limit));
    auto r = http_send(get(site.base() + "/hop/" + std::to_string(c.hops), c.limit));
    if (c.status == 0) {
      ASSERT_FALSE(r.ok());
      // The error names the limit, not the number of hops attempted.
      EXPECT_EQ(r.error(), "error following redirect: more than " + std::to_string(c.limit) + " redirects");
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(r->body, "landed");
    }
  }
}

TEST(HttpRedirects, EveryHopPassesTheAddressCheck) {
  HttpStandIn site([](const HttpExchange& ex) {
    if (ex.path == "/to-ftp") return redirect(301, "ftp://127.0.0.1/file");
    if (ex.path == "/to-file") return redirect(302, "file:///etc/passwd");
    if (ex.path == "/to-plain") return redirect(307, "http://gallery.example.com/page");
    return CannedReply{404, "text/plain", "no"};
  });
  // Redirects to ftp, to file and to plain http on a non-loopback host are each refused with the
  // prefix error following redirect: before any request goes there.
  const std::pair<const char*, const char*> cases[] = {
      {"/to-ftp", "error following redirect: Refusing address with scheme ftp: only https is allowed"},
      {"/to-file", "error following redirect: Refusing address with scheme file: only https is allowed"},
      {"/to-plain",
       "error following redirect: Refusing plain http to gallery.example.com: only loopback hosts may use http"},
  };
  for (const auto& [path, error] : cases) {
    auto r = http_send(get(site.base() + path, 10));
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error(), error);
  }
  EXPECT_EQ(site.requests().size(), 3u) << "nothing was sent to a refused address";
}

TEST(HttpRedirects, MethodAndCredentialsAcrossHops) {
  HttpStandIn other(chain());
  HttpStandIn site([&](const HttpExchange& ex) {
    if (ex.path == "/see-other") return redirect(303, "/hop/0");
    if (ex.path == "/temporary") return redirect(307, "/hop/0");
    if (ex.path == "/elsewhere") return redirect(302, other.base() + "/hop/0");
    return chain()(ex);
  });
  // HEAD through two 302 hops stays HEAD and returns no body.
  auto head = get(site.base() + "/hop/2", 5);
  head.method = "HEAD";
  auto r = http_send(head);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r->header("x-seen-method"), "HEAD") << "HEAD stays HEAD";
  EXPECT_EQ(r->body, "");

  auto post = get(site.base() + "/see-other", 5);
  post.method = "POST";
  post.body = "a=1";
  ASSERT_TRUE(http_send(post).ok());
  post.url = site.base() + "/temporary";
  ASSERT_TRUE(http_send(post).ok());
  auto seen = site.requests();
  // Seven requests: three for the HEAD chain, then two each for the 303 and 307 cases, so index 4
  // is the request after 303 and index 6 the one after 307.
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen[4].method, "GET") << "303 asks for a GET";
  EXPECT_EQ(seen[4].body, "");
  EXPECT_EQ(seen[6].method, "POST") << "307 keeps the method and body";
  EXPECT_EQ(seen[6].body, "a=1");

  auto authorised = get(site.base() + "/elsewhere", 5);
  authorised.headers = {"Authorization: Bearer secret", "User-Agent: probe/1"};
  ASSERT_TRUE(http_send(authorised).ok());
  auto landed = other.requests().at(0);
  EXPECT_EQ(landed.headers.count("authorization"), 0u) << "credentials stay with their host";
  EXPECT_EQ(landed.headers["user-agent"], "probe/1");
  EXPECT_EQ(site.requests().back().headers["authorization"], "Bearer secret");
}

TEST(HttpRequests, HeadDoesNotWaitForTheAnnouncedBody) {
  HttpStandIn site([](const HttpExchange&) {
    CannedReply r{200, "image/jpeg", std::string(4096, 'x')};
    // Padding around the header value is trimmed, and header lookup ignores case.
    r.headers = {{"Last-Modified", "  Tue, 31 Dec 2024 23:30:00 GMT  "}};
    return r;
  });
  auto head = get(site.base() + "/image.jpg", 0);
  head.method = "HEAD";
  // The reply carries 4096 body bytes; returning within the 3 second limit shows HEAD did not wait
  // to read them.
  head.total_timeout = 3s;
  auto r = http_send(head);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "");
  ASSERT_NE(r->header("LAST-MODIFIED"), nullptr);
  EXPECT_EQ(*r->header("last-modified"), "Tue, 31 Dec 2024 23:30:00 GMT");
  EXPECT_EQ(r->header("Etag"), nullptr);
}

TEST(HttpRequests, TotalLimitCoversEveryHop) {
  HttpStandIn site([](const HttpExchange& ex) {
    std::this_thread::sleep_for(250ms);
    return chain()(ex);
  });
  auto r = get(site.base() + "/hop/3", 5);
  // Each hop costs 250 ms, so four requests need about a second; a 600 ms budget for the whole
  // exchange runs out by the third request.
  r.total_timeout = 600ms;
  auto answer = http_send(r);
  ASSERT_FALSE(answer.ok());
  EXPECT_NE(answer.error().find("timed out"), std::string::npos) << answer.error();
  EXPECT_LE(site.requests().size(), 3u);
}

TEST(HttpClientPool, SharedByConcurrentRequests) {
  HttpStandIn site(chain());
  HttpClient client;
  std::vector<std::future<Result<HttpResponse>>> calls;
  // Twelve calls on their own threads share one client, with hop counts 0, 1 and 2 under a limit
  // of 3.
  for (int i = 0; i < 12; ++i)
    calls.push_back(std::async(std::launch::async, [&, i] { return client.send(get(site.base() + "/hop/" + std::to_string(i % 3), 3)); }));
  for (auto& c : calls) {
    auto r = c.get();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->body, "landed");
  }
  // A refused address fails the same way through the shared client.
  EXPECT_EQ(client.send(get("http://gallery.example.com/x", 0)).error(),
            "Refusing plain http to gallery.example.com: only loopback hosts may use http");
}

TEST(StatusText, CodeAndReasonPhrase) {
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(302), "302 Found");
  // A code without a known phrase gives only the number.
  EXPECT_EQ(status_text(599), "599");
}

}  // namespace
}  // namespace kestrelbay
