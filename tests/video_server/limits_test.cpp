// What other clients and other users can do to the video server: idle and
// trickling connections, a flood of them, and a process of another user.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <cstdio>
#include <thread>

#include "support/test_app.hpp"
#include "video_server/http_client.hpp"
#include "video_server/peer_user.hpp"
#include "video_server/server.hpp"

namespace kestrelbay::video_server {
namespace {

using namespace std::chrono_literals;
using video_test::HttpClient;
using video_test::percent_encode;
using tcp = boost::asio::ip::tcp;

using video_test::kOrigin;

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// True once the server closed the connection (end of stream or reset).
bool closed_by_server(int fd, std::chrono::milliseconds within) {
  auto end = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) > 0) {
      char buf[512];
      if (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) <= 0) return true;
    }
  }
  return false;
}

class VideoServerLimitsTest : public ::testing::Test {
 protected:
  void start(ServerLimits limits) {
    auto started = VideoServer::start(runtime_, kOrigin, limits);
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    testing::write_file(dir_ / "clip.mp4", "the clip's bytes");
  }
  void TearDown() override {
    for (int fd : fds_) ::close(fd);
    server_.reset();
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + "/stream?path=" +
           percent_encode((dir_ / "clip.mp4").string());
  }
  std::string head_text() const {
    return "GET /stream?path=" + percent_encode((dir_ / "clip.mp4").string()) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
           std::to_string(server_->port()) + "\r\n";
  }

  core::Runtime runtime_{2};
  std::unique_ptr<VideoServer> server_;
  testing::TempDir dir_;
  std::vector<int> fds_;
};

TEST_F(VideoServerLimitsTest, IdleSlowAndStalledClientsAreClosed) {
  ServerLimits limits;
  limits.header_read = 300ms;
  limits.idle = 300ms;
  start(limits);
  struct Case {
    const char* what;
    std::function<void(int)> act;
  };
  const std::string head = head_text();
  const Case cases[] = {
      {"connected and silent", [](int) {}},
      {"a head that never ends", [&](int fd) { ::send(fd, head.data(), head.size(), MSG_NOSIGNAL); }},
      {"kept alive after an answer",
       [&](int fd) {
         std::string whole = head + "\r\n";
         ::send(fd, whole.data(), whole.size(), MSG_NOSIGNAL);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int fd = connect_to(server_->port());
    ASSERT_GE(fd, 0);
    fds_.push_back(fd);
    c.act(fd);
    // A trickle keeps bytes coming, but not the whole head within its limit.
    EXPECT_TRUE(closed_by_server(fd, 5s));
  }
  auto trickle = connect_to(server_->port());
  fds_.push_back(trickle);
  bool closed = false;
  for (std::size_t i = 0; i < head.size() && !closed; ++i) {
    ::send(trickle, head.data() + i, 1, MSG_NOSIGNAL);
    closed = closed_by_server(trickle, 50ms);
  }
  EXPECT_TRUE(closed) << "a head sent a byte at a time outlived its limit";
  HttpClient client;
  EXPECT_EQ(client.request(url()).status, 200);
}

// One process holds far more connections than the cap, idle or trickling a
// head; a new client's request is still answered.
TEST_F(VideoServerLimitsTest, AFloodOfIdleOrTricklingConnectionsCannotShutOthersOut) {
  // Room for the flood and the server's side of it, but not for both in full:
  // a server that kept every connection would run out of descriptors.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max < 2048) GTEST_SKIP() << "too few file descriptors for the flood";
  rlimit tight = saved;
  tight.rlim_cur = 2048;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  struct Restore {
    rlimit r;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &r); }
  } restore{saved};
  start({});
  const std::string head = head_text();
  for (int i = 0; i < 1100; ++i) {
    int fd = connect_to(server_->port());
    ASSERT_GE(fd, 0) << i;
    fds_.push_back(fd);
    if (i % 2) ::send(fd, head.data(), 20, MSG_NOSIGNAL);  // the start of a head, never its end
  }
  HttpClient client;
  auto r = client.request(url());
  EXPECT_EQ(r.status, 200) << r.error;
  EXPECT_EQ(r.body, "the clip's bytes");
  EXPECT_LT(server_->open_connections(), ServerLimits{}.max_connections + 10);
  // The oldest of the flood were closed to make room.
  EXPECT_TRUE(closed_by_server(fds_.front(), 2s));
}

TEST(PeerUser, FindsTheClientSocketInTheKernelTable) {
  const tcp::endpoint client(boost::asio::ip::make_address("127.0.0.1"), 0xD431);
  const tcp::endpoint server(boost::asio::ip::make_address("127.0.0.1"), 0x8D79);
  const std::string v4 =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:8D79 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1 0\n"
      "   1: 0100007F:8D79 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 2 1 0\n"
      "   2: 0100007F:D431 0100007F:8D79 01 00000000:00000000 00:00000000 00000000 65534        0 3 1 0\n";
  EXPECT_EQ(find_socket_uid(v4, client, server, false), uid_t{65534});
  EXPECT_EQ(find_socket_uid(v4, server, client, false), uid_t{1000});
  const tcp::endpoint other(boost::asio::ip::make_address("127.0.0.2"), 0xD431);
  EXPECT_FALSE(find_socket_uid(v4, other, server, false));
  const std::string time_wait =
      "   2: 0100007F:D431 0100007F:8D79 06 00000000:00000000 03:00000000 00000000     0        0 0 1 0\n";
  EXPECT_FALSE(find_socket_uid(time_wait, client, server, false));
  // A v6 socket reaching the v4 address shows it v4-mapped in tcp6.
  const std::string v6 =
      "   0: 0000000000000000FFFF00000100007F:D431 0000000000000000FFFF00000100007F:8D79 01 "
      "00000000:00000000 00:00000000 00000000  4242        0 5 1 0\n";
  EXPECT_EQ(find_socket_uid(v6, client, server, true), uid_t{4242});
  EXPECT_FALSE(find_socket_uid(v6, client, server, false));

  // And a real connection of this process is this process's user.
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket a(io), b(io);
  a.connect(acceptor.local_endpoint());
  acceptor.accept(b);
  EXPECT_EQ(loopback_peer_uid(b.remote_endpoint(), b.local_endpoint()), ::geteuid());
  tcp::socket mapped(io);
  boost::system::error_code ec;
  mapped.open(tcp::v6(), ec);
  mapped.set_option(boost::asio::ip::v6_only(false), ec);
  mapped.connect(tcp::endpoint(boost::asio::ip::make_address("::ffff:127.0.0.1"), acceptor.local_endpoint().port()), ec);
  if (!ec) {
    tcp::socket c(io);
    acceptor.accept(c);
    EXPECT_EQ(loopback_peer_uid(c.remote_endpoint(), c.local_endpoint()), ::geteuid());
  }
}

// A process of another local user reaches 127.0.0.1 too; it gets nothing.
TEST_F(VideoServerLimitsTest, AnotherUsersProcessIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "running a client as nobody needs root";
  start({});
  ::chmod((dir_ / "clip.mp4").c_str(), 0644);  // readable by anyone: only the server's check stands
  ::chmod(dir_.path().c_str(), 0755);
  auto run = [&](const std::string& as) {
    std::string cmd = as + "curl -s --noproxy '*' -o /dev/null -w '%{http_code}' '" + url() + "' 2>&1";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[256];
      while (auto n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
      ::pclose(p);
    }
    return out;
  };
  EXPECT_EQ(run("setpriv --reuid=nobody --regid=nogroup --clear-groups "), "403");
  EXPECT_EQ(run(""), "200");
  HttpClient client;
  EXPECT_EQ(client.request(url()).body, "the clip's bytes");
}

}  // namespace
}  // namespace kestrelbay::video_server
