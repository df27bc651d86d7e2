/*
 * End-to-end tests that start a real VideoServer on a loopback port and drive it over HTTP,
 * checking status codes, bodies and headers. The fixture starts a fresh server on a two-thread
 * runtime for each test, writes a 5000-byte patterned clip into a temp dir, and builds
 * /stream?path= URLs by percent-encoding an absolute file path. One HttpClient serves each test,
 * so its requests share a connection and a test can count new connections. The tests cover whole
 * and ranged reads, file-name quirks, which files may be served, routing, cross-origin and Host
 * headers, conditional requests, large and concurrent transfers, malformed input, and start_server
 * on its own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <thread>

#include "support/test_app.hpp"
#include "video_server/http_client.hpp"
#include "video_server/query.hpp"
#include "video_server/server.hpp"

namespace kestrelbay::video_server {
namespace {

namespace fs = std::filesystem;
using video_test::HttpClient;
using video_test::HttpReply;
using video_test::percent_encode;

using video_test::kOrigin;

// Bytes that differ with their position, so a wrong offset shows.
std::string pattern(std::size_t n) {
  // Byte i is (i*131 + i/251) mod 256; e.g. i=2 gives 262 mod 256 = 6. Since 131*256 is a multiple
  // of 256, bytes 256 apart differ only by the i/251 term, which grows by 1 or 2 there, so a shift
  // of 256 changes every byte.
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return s;
}

class VideoServerTest : public ::testing::Test {
 protected:
  // ASSERT here stops the test before any request when the server cannot start; every test that
  // reads clip_ expects exactly pattern(5000).
  void SetUp() override {
    auto started = VideoServer::start(runtime_, kOrigin);
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    clip_ = dir_ / "clip.mp4";
    testing::write_file(clip_, pattern(5000));
  }
  // The server is released here while the runtime it was started on still exists; runtime_ is
  // declared first, so it is destroyed last.
  void TearDown() override { server_.reset(); }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }
  // The whole absolute path, slashes included, is one encoded value, so the server receives it as
  // a single path field.
  std::string url_for(const fs::path& p) const { return base() + "/stream?path=" + percent_encode(p.string()); }
  // Headers are raw "Name: value" lines; a header given here, such as Host, replaces the one the
  // client would send itself.
  HttpReply get(const fs::path& p, const std::vector<std::string>& headers = {}, const std::string& method = "GET") {
    return client_.request(url_for(p), headers, method);
  }

  core::Runtime runtime_{2};
  std::unique_ptr<VideoServer> server_;
  testing::TempDir dir_;
  fs::path clip_;
  HttpClient client_;
};

// Last-Modified must equal the mtime's whole seconds formatted as an HTTP date, and HEAD must
// repeat each of the four headers with an empty body.
TEST_F(VideoServerTest, ServesTheWholeFileAndHeadGivesTheSameHeaders) {
  auto r = get(clip_);
  ASSERT_EQ(r.status, 200) << r.error;
  EXPECT_EQ(r.body, pattern(5000));
  EXPECT_EQ(r.header("content-type"), "video/mp4");
  EXPECT_EQ(r.header("content-length"), "5000");
  EXPECT_EQ(r.header("accept-ranges"), "bytes");
  struct stat st {};
  ASSERT_EQ(::stat(clip_.c_str(), &st), 0);
  EXPECT_EQ(r.header("last-modified"), format_http_date(st.st_mtim.tv_sec));

  auto h = get(clip_, {}, "HEAD");
  ASSERT_EQ(h.status, 200) << h.error;
  EXPECT_TRUE(h.body.empty());
  for (const char* name : {"content-type", "content-length", "accept-ranges", "last-modified"})
    EXPECT_EQ(h.header(name), r.header(name)) << name;
}

TEST_F(VideoServerTest, AnswersOneByteRange) {
  const auto all = pattern(5000);
  struct Case {
    const char* range;
    long status;
    const char* content_range;
    std::size_t first, len;
  };
  const Case cases[] = {
      {"bytes=0-", 206, "bytes 0-4999/5000", 0, 5000},
      {"bytes=1000-1999", 206, "bytes 1000-1999/5000", 1000, 1000},
      {"bytes=-100", 206, "bytes 4900-4999/5000", 4900, 100},
      {"bytes=4990-99999", 206, "bytes 4990-4999/5000", 4990, 10},
      {"bytes=5000-", 416, "bytes */5000", 0, 0},
      {"bytes=9000-9999", 416, "bytes */5000", 0, 0},
  };
  for (const auto& c : cases) {
    auto r = get(clip_, {std::string("Range: ") + c.range});
    ASSERT_EQ(r.status, c.status) << c.range << " " << r.error;
    EXPECT_EQ(r.header("content-range"), c.content_range) << c.range;
    if (c.status == 206) {
      EXPECT_EQ(r.body, all.substr(c.first, c.len)) << c.range;
      EXPECT_EQ(r.header("content-length"), std::to_string(c.len)) << c.range;
      EXPECT_EQ(r.header("content-type"), "video/mp4");
    }
  }
  auto multi = get(clip_, {"Range: bytes=0-10,20-30"});
  // Two ranges are refused with 416 and a text body rather than answered as multipart.
  EXPECT_EQ(multi.status, 416);
  EXPECT_EQ(multi.body, "Cannot serve multipart range requests");
  // HEAD has no ranges by HTTP's rules: the whole file's headers.
  auto head = get(clip_, {"Range: bytes=0-9"}, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), "5000");
}

// The encoded name carries spaces, a '#' and non-ASCII bytes intact, and the upper-case .MOV still
// maps to quicktime.
TEST_F(VideoServerTest, NamesWithSpacesNonAsciiAndPlusSigns) {
  auto spaced = dir_ / "Kitchen take 2 \xC3\xA9t\xC3\xA9 \xE5\xB1\xB1 #1.MOV";
  testing::write_file(spaced, "moov");
  auto r = get(spaced);
  EXPECT_EQ(r.status, 200) << r.error;
  EXPECT_EQ(r.body, "moov");
  EXPECT_EQ(r.header("content-type"), "video/quicktime");

  auto plus = dir_ / "a+b.mp4";
  testing::write_file(plus, "plus");
  EXPECT_EQ(get(plus).status, 200);  // sent as %2B
  // A raw plus is a space, so it names another, missing file.
  auto raw = client_.request(base() + "/stream?path=" + percent_encode(dir_.path().string()) + "%2Fa+b.mp4");
  // The directory part is encoded but the '+' is sent raw, so the server decodes it to a space:
  // 404 until "a b.mp4" exists, then that file's body.
  EXPECT_EQ(raw.status, 404);
  testing::write_file(dir_ / "a b.mp4", "space");
  raw = client_.request(base() + "/stream?path=" + percent_encode(dir_.path().string()) + "%2Fa+b.mp4");
  EXPECT_EQ(raw.body, "space");
}

// Only the name decides the type here; each file holds the same one byte.
TEST_F(VideoServerTest, ContentTypeComesFromTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.MP4", "video/mp4"},      {"b.m4v", "video/x-m4v"},      {"c.mov", "video/quicktime"},
      {"d.avi", "video/x-msvideo"}, {"e.mkv", "video/x-matroska"}, {"f.webm", "video/webm"},
      {"g.ogg", "audio/ogg"},
  };
  for (const auto& [name, type] : cases) {
    testing::write_file(dir_ / name, "x");
    auto r = get(dir_ / name);
    EXPECT_EQ(r.status, 200) << name;
    EXPECT_EQ(r.header("content-type"), type) << name;
  }
}

// Each listed path must give 404 without leaking the text file: wrong extensions, a video name
// linking to text, a dangling link, a directory, a FIFO, relative paths and an empty path. The
// extension judged is the resolved target's, so link.mp4 fails while alias.mp4 is served as
// matroska.
TEST_F(VideoServerTest, ServesOnlyRegularVideoFilesByTheirResolvedName) {
  testing::write_file(dir_ / "notes.txt", "secret");
  testing::write_file(dir_ / "photo.jpg", "jpeg");
  testing::write_file(dir_ / "take.mkv", "matroska");
  fs::create_symlink(dir_ / "notes.txt", dir_ / "link.mp4");
  fs::create_symlink(dir_ / "take.mkv", dir_ / "alias.mp4");
  fs::create_symlink(dir_ / "nowhere.mp4", dir_ / "dangling.mp4");
  fs::create_directory(dir_ / "folder.mp4");
  ASSERT_EQ(::mkfifo((dir_ / "pipe.mp4").c_str(), 0600), 0);

  for (const fs::path& p : {dir_ / "notes.txt", dir_ / "photo.jpg", dir_ / "missing.mp4", dir_ / "link.mp4",
                            dir_ / "dangling.mp4", dir_ / "folder.mp4", dir_ / "pipe.mp4", fs::path("clip.mp4"),
                            fs::path("./clip.mp4"), fs::path("")}) {
    auto r = get(p);
    EXPECT_EQ(r.status, 404) << p;
    EXPECT_EQ(r.body.find("secret"), std::string::npos) << p;
  }
  // A NUL must not cut the name short to another file.
  auto nul = client_.request(base() + "/stream?path=" + percent_encode((dir_ / "notes.txt").string()) +
                             "%00.mp4");
  EXPECT_EQ(nul.status, 404);

  // A link between two video names serves the file it resolves to.
  auto alias = get(dir_ / "alias.mp4");
  EXPECT_EQ(alias.status, 200);
  EXPECT_EQ(alias.body, "matroska");
  EXPECT_EQ(alias.header("content-type"), "video/x-matroska");
  // A path through "..": resolved first, then judged.
  EXPECT_EQ(get(dir_ / "folder.mp4" / ".." / "clip.mp4").status, 200);
}

// Only the exact target /stream is routed: other paths give 404, other methods on it 405, and a
// missing or misnamed query field 400. OPTIONS without preflight headers is treated as a plain
// method.
TEST_F(VideoServerTest, RoutesMethodsAndMissingQuery) {
  struct Case {
    std::string target;
    std::string method;
    long status;
  };
  const Case cases[] = {
      {"/", "GET", 404},
      {"/stream/", "GET", 404},
      {"/other?path=/a.mp4", "GET", 404},
      {"/stream?path=" + percent_encode(clip_.string()), "POST", 405},
      {"/stream?path=" + percent_encode(clip_.string()), "DELETE", 405},
      {"/stream?path=" + percent_encode(clip_.string()), "OPTIONS", 405},  // not a preflight
      {"/stream", "GET", 400},
      {"/stream?file=/a.mp4", "HEAD", 400},
  };
  for (const auto& c : cases) {
    auto r = client_.request(base() + c.target, {}, c.method);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << r.error;
  }
  auto bad = client_.request(base() + "/stream?name=x");
  // rfind at position 0 tests that the body starts with the prefix.
  EXPECT_EQ(bad.body.rfind("Failed to deserialize query string: ", 0), 0u) << bad.body;
  // The 405 answer lists the permitted methods in Allow.
  EXPECT_EQ(client_.request(base() + "/stream?path=" + percent_encode(clip_.string()), {}, "POST")
                .header("allow"),
            "GET,HEAD");
}

// Allow-Origin echoes only the exact configured origin, with Vary naming Origin; near misses such
// as a longer host, another scheme or "null" still get 200, just without CORS headers. A preflight
// from the page is answered with wildcard methods and headers, one from elsewhere with none of
// them.
TEST_F(VideoServerTest, GrantsCrossOriginOnlyToThePage) {
  auto own = get(clip_, {std::string("Origin: ") + kOrigin});
  EXPECT_EQ(own.header("access-control-allow-origin"), kOrigin);
  EXPECT_NE(own.header("vary").find("Origin"), std::string::npos);

  for (const char* other : {"http://127.0.0.1:1", "kestrelbay://localhost.evil", "null", "https://example.com"}) {
    auto r = get(clip_, {std::string("Origin: ") + other});
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.has("access-control-allow-origin")) << other;
  }
  EXPECT_FALSE(get(clip_).has("access-control-allow-origin"));

  auto preflight = get(clip_, {std::string("Origin: ") + kOrigin, "Access-Control-Request-Method: GET",
                               "Access-Control-Request-Headers: range"},
                       "OPTIONS");
  EXPECT_EQ(preflight.status, 200);
  EXPECT_EQ(preflight.header("access-control-allow-origin"), kOrigin);
  EXPECT_EQ(preflight.header("access-control-allow-methods"), "*");
  EXPECT_EQ(preflight.header("access-control-allow-headers"), "*");
  auto foreign = get(clip_, {"Origin: https://example.com", "Access-Control-Request-Method: GET"}, "OPTIONS");
  EXPECT_FALSE(foreign.has("access-control-allow-origin"));
  EXPECT_FALSE(foreign.has("access-control-allow-methods"));
}

TEST_F(VideoServerTest, RefusesAForeignHostHeader) {
  for (const char* host : {"localhost", "evil.example", "127.0.0.1", "127.0.0.1:1"}) {
    std::string header = std::string("Host: ") + host + (std::string(host) == "localhost" ? ":" + std::to_string(server_->port()) : "");
    auto r = get(clip_, {header});
    EXPECT_EQ(r.status, 400) << host;
    EXPECT_TRUE(r.body.find("Host") != std::string::npos) << r.body;
  }
  EXPECT_EQ(get(clip_, {"Host: 127.0.0.1:" + std::to_string(server_->port())}).status, 200);
}

// If-None-Match is judged before If-Modified-Since, so a non-matching tag gives 200 even with a
// current date. Dates compare in whole seconds: lm matches, an hour earlier does not. If-Range
// with an older date or the tag "abc" falls back to the full 200 body.
TEST_F(VideoServerTest, ConditionalRequests) {
  struct stat st {};
  ASSERT_EQ(::stat(clip_.c_str(), &st), 0);
  const auto lm = format_http_date(st.st_mtim.tv_sec);
  const auto before = format_http_date(st.st_mtim.tv_sec - 3600);
  struct Case {
    std::vector<std::string> headers;
    long status;
    std::size_t body;
  };
  const Case cases[] = {
      {{"If-Modified-Since: " + lm}, 304, 0},
      {{"If-Modified-Since: " + before}, 200, 5000},
      {{"If-Modified-Since: not a date"}, 200, 5000},
      {{"If-None-Match: *"}, 304, 0},
      {{"If-None-Match: \"abc\""}, 200, 5000},
      {{"If-None-Match: \"abc\"", "If-Modified-Since: " + lm}, 200, 5000},  // the tag list decides
      {{"If-Unmodified-Since: " + before}, 412, 0},
      {{"If-Unmodified-Since: " + lm}, 200, 5000},
      {{"If-Match: \"abc\""}, 412, 0},
      {{"If-Match: *"}, 200, 5000},
      {{"Range: bytes=0-9", "If-Range: " + lm}, 206, 10},
      {{"Range: bytes=0-9", "If-Range: " + before}, 200, 5000},
      {{"Range: bytes=0-9", "If-Range: \"abc\""}, 200, 5000},
  };
  for (const auto& c : cases) {
    auto r = get(clip_, c.headers);
    EXPECT_EQ(r.status, c.status) << c.headers.front() << " " << r.error;
    // A 412 body is left unchecked, but every answer, 304 and 412 included, must carry
    // Last-Modified.
    if (c.status != 412) {
      EXPECT_EQ(r.body.size(), c.body) << c.headers.front();
    }
    EXPECT_EQ(r.header("last-modified"), lm) << c.headers.front();
  }
}

// Zero new connections on each later request shows the one client kept its connection, also after
// a HEAD and a 404.
TEST_F(VideoServerTest, StreamsLargeFilesOverOneKeptConnection) {
  // Several chunks and an odd tail.
  const auto big = pattern(3 * 1024 * 1024 + 12345);
  testing::write_file(dir_ / "big.webm", big);
  auto whole = get(dir_ / "big.webm");
  ASSERT_EQ(whole.status, 200) << whole.error;
  EXPECT_TRUE(whole.body == big);
  auto part = get(dir_ / "big.webm", {"Range: bytes=1000000-2999999"});
  ASSERT_EQ(part.status, 206);
  EXPECT_TRUE(part.body == big.substr(1000000, 2000000));
  EXPECT_EQ(part.new_connections, 0);  // kept alive
  EXPECT_EQ(get(clip_, {}, "HEAD").new_connections, 0);
  EXPECT_EQ(get(dir_ / "missing.mp4").new_connections, 0);
  EXPECT_EQ(get(clip_).body, pattern(5000));

  // Several clients at once, each seeking its own part.
  std::vector<std::thread> clients;
  std::vector<bool> ok(6, false);
  // Client i asks for 600000 bytes from i*500000, so neighbouring ranges overlap by 100000; the
  // last, i=5, ends at 3099999, inside the 3158073-byte file.
  for (std::size_t i = 0; i < ok.size(); ++i) {
    clients.emplace_back([&, i] {
      HttpClient c;
      std::size_t first = i * 500000;
      auto r = c.request(url_for(dir_ / "big.webm"),
                         {"Range: bytes=" + std::to_string(first) + "-" + std::to_string(first + 599999)});
      ok[i] = r.status == 206 && r.body == big.substr(first, 600000);
    });
  }
  for (auto& t : clients) t.join();
  for (std::size_t i = 0; i < ok.size(); ++i) EXPECT_TRUE(ok[i]) << i;
}

// The header line lacks a colon. The read loop ends only on an error such as end of stream, so the
// test also needs the server to close the connection after its 400.
TEST_F(VideoServerTest, MalformedRequestGetsA400AndTheServerGoesOn) {
  namespace net = boost::asio;
  net::io_context io;
  net::ip::tcp::socket s(io);
  s.connect({net::ip::make_address_v4("127.0.0.1"), server_->port()});
  std::string junk = "GET /stream?path=x HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n";
  net::write(s, net::buffer(junk));
  std::string reply;
  boost::system::error_code ec;
  char buf[1024];
  for (;;) {
    auto n = s.read_some(net::buffer(buf), ec);
    if (ec) break;
    reply.append(buf, n);
  }
  EXPECT_EQ(reply.rfind("HTTP/1.1 400", 0), 0u) << reply;
  // A client that drops its connection mid-body leaves the server serving.
  testing::write_file(dir_ / "big.mp4", pattern(4 * 1024 * 1024));
  {
    // This socket reads one buffer of the 4 MiB answer and is destroyed at the block's end,
    // dropping the connection mid-body; the next request must still succeed.
    net::ip::tcp::socket early(io);
    early.connect({net::ip::make_address_v4("127.0.0.1"), server_->port()});
    std::string req = "GET /stream?path=" + percent_encode((dir_ / "big.mp4").string()) +
                      " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n\r\n";
    net::write(early, net::buffer(req));
    early.read_some(net::buffer(buf), ec);
  }
  EXPECT_EQ(get(clip_).status, 200);
}

TEST(VideoServerStart, BindsLoopbackAtASystemChosenPort) {
  // start_server's server lives for the process, so its runtime does too.
  static auto* runtime = new core::Runtime(2);
  // start_server returns only a port; two calls must bind distinct non-zero ports, and the first
  // must serve a file like the fixture's server.
  auto a = start_server(*runtime, kOrigin);
  auto b = start_server(*runtime, kOrigin);
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_NE(*a, 0);
  EXPECT_NE(*a, *b);
  testing::TempDir dir;
  testing::write_file(dir / "c.mp4", "clip");
  HttpClient client;
  auto r = client.request("http://127.0.0.1:" + std::to_string(*a) + "/stream?path=" +
                          percent_encode((dir / "c.mp4").string()));
  EXPECT_EQ(r.status, 200) << r.error;
  EXPECT_EQ(r.body, "clip");
}

}  // namespace
}  // namespace kestrelbay::video_server
