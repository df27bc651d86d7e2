// The SFTP session against a real sshd started by the test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>

#include "support/dropbear_sftp_test_server.hpp"
#include "support/proftpd_sftp_test_server.hpp"
#include "support/sftp_relay.hpp"
#include "support/sshd_test_server.hpp"
#include "support/test_app.hpp"
#include "support/test_data.hpp"
#include "upload/sftp_session.hpp"

namespace kestrelbay::upload {
namespace {

namespace fs = std::filesystem;
using testing::random_bytes;
using testing::sha256;
using testing::SftpRelay;
using testing::SshdTestServer;
using testing::TempDir;

SshdTestServer& server() { return testing::shared_sshd(); }

// A source over bytes in memory, from a start offset; optionally failing after a count.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string data, std::size_t start = 0) : data_(std::move(data)), pos_(start) {}
  Result<std::size_t> read(char* buf, std::size_t len) override {
    if (fail_after_ && delivered_ >= *fail_after_) return Err(fail_text_);
    std::size_t n = std::min(len, data_.size() - pos_);
    std::copy_n(data_.data() + pos_, n, buf);
    pos_ += n;
    delivered_ += n;
    return n;
  }
  void fail_after(std::size_t n, std::string text) {
    fail_after_ = n;
    fail_text_ = std::move(text);
  }
  std::size_t delivered() const { return delivered_; }

 private:
  std::string data_;
  std::size_t pos_;
  std::size_t delivered_ = 0;
  std::optional<std::size_t> fail_after_;
  std::string fail_text_;
};

// Hands its bytes out in uneven sizes, never more than asked.
class ChoppySource : public ByteSource {
 public:
  explicit ChoppySource(std::string data) : data_(std::move(data)) {}
  Result<std::size_t> read(char* buf, std::size_t len) override {
    static constexpr std::size_t kSizes[] = {1, 30000, 7, 200001, 65536, 3, 262144};
    std::size_t n = std::min({len, kSizes[turn_++ % std::size(kSizes)], data_.size() - pos_});
    std::copy_n(data_.data() + pos_, n, buf);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  std::size_t pos_ = 0, turn_ = 0;
};

// Bytes without end, for transfers that only a stop or a fault ends.
class EndlessSource : public ByteSource {
 public:
  Result<std::size_t> read(char* buf, std::size_t len) override {
    std::fill_n(buf, len, 'x');
    delivered += len;
    return len;
  }
  std::atomic<std::size_t> delivered{0};
};

class SftpTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server().running()) << server().error(); }

  ConnectParams params(std::uint16_t port = 0) const {
    ConnectParams p;
    p.host = "127.0.0.1";
    p.port = port ? port : server().port();
    p.username = server().user();
    p.password = server().password();
    return p;
  }
  fs::path known_hosts() const { return config_ / "com.orvel.kestrelbay" / "known_hosts"; }
  std::unique_ptr<RemoteSession> connect(std::uint16_t port = 0) {
    auto s = make_sftp_session(params(port), known_hosts());
    EXPECT_TRUE(s.ok()) << s.error();
    return s ? std::move(*s) : nullptr;
  }
  fs::path remote(const std::string& name) const { return server().root() / name; }

  TempDir config_;
};

TEST_F(SftpTest, FirstConnectTrustsTheHostKeyAndLaterOnesMatchIt) {
  auto first = connect();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind(), SessionKind::Sftp);
  std::string kept = testing::read_file(known_hosts());
  EXPECT_EQ(kept, "[127.0.0.1]:" + std::to_string(server().port()) + " " + server().host_public_key() + "\n");
  EXPECT_EQ(fs::status(known_hosts()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_TRUE(connect());
  EXPECT_EQ(testing::read_file(known_hosts()), kept);
}

TEST_F(SftpTest, ChangedHostKeyIsRefusedBeforeThePasswordIsSent) {
  const std::string name = "[127.0.0.1]:" + std::to_string(server().port());
  const std::size_t log_before = server().log_text().size();
  // Same key type replaced, and a key of another type where ours was known.
  for (const std::string type : {"ed25519", "ecdsa"}) {
    SCOPED_TRACE(type);
    std::string other = testing::make_unrelated_public_key(type);
    ASSERT_FALSE(other.empty());
    std::string before = "# kept as it is\nsomehost.example " + other + "\n" + name + " " + other + "\n";
    testing::write_file(known_hosts(), before);

    auto s = make_sftp_session(params(), known_hosts());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().rfind("SSH Handshake failed: ", 0), 0u) << s.error();
    EXPECT_NE(s.error().find("has changed"), std::string::npos) << s.error();
    EXPECT_EQ(s.error().find(server().password()), std::string::npos);
    EXPECT_EQ(testing::read_file(known_hosts()), before);
  }
  const std::string log = server().log_text().substr(log_before);
  EXPECT_NE(log.find("Connection from"), std::string::npos) << log;
  EXPECT_EQ(log.find("password for"), std::string::npos) << log;
}

TEST_F(SftpTest, WrongPasswordFailsWithTheAuthTextAndNeverShowsIt) {
  auto p = params();
  p.password = "not-the-Password-42";
  auto s = make_sftp_session(p, known_hosts());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("SSH Auth failed: ", 0), 0u) << s.error();
  EXPECT_EQ(s.error().find(p.password), std::string::npos);
}

// A listener that accepts and never says a word.
struct SilentServer {
  SilentServer() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~SilentServer() { ::close(fd); }
  int fd;
  std::uint16_t port;
};

TEST_F(SftpTest, ConnectFailuresNameTheStepThatFailed) {
  SilentServer silent;
  std::uint16_t closed_port;
  {
    SilentServer gone;
    closed_port = gone.port;
  }
  struct Case {
    const char* what;
    std::uint16_t port;
    std::chrono::milliseconds connect_limit;
    bool stop;
    std::string prefix;
    std::string contains;
  };
  const Case cases[] = {
      {"nothing listens", closed_port, std::chrono::seconds(15), false, "TCP Connect failed: ", "refused"},
      {"server never speaks", silent.port, std::chrono::milliseconds(300), false, "SSH Handshake failed: ",
       "timed out"},
      {"stopped while waiting", silent.port, std::chrono::seconds(60), true, "SSH Handshake failed: ",
       "Transfer cancelled by user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = params(c.port);
    p.timeouts.connect = c.connect_limit;
    if (c.stop) {
      auto calls = std::make_shared<int>(0);
      p.stop = [calls]() -> std::optional<std::string> {
        if (++*calls > 3) return "Transfer cancelled by user";
        return std::nullopt;
      };
    }
    auto s = make_sftp_session(p, known_hosts());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().rfind(c.prefix, 0), 0u) << s.error();
    EXPECT_NE(s.error().find(c.contains), std::string::npos) << s.error();
  }
  EXPECT_FALSE(fs::exists(known_hosts()));
}

TEST_F(SftpTest, UploadFailuresSayWhatFailedAndWhetherToRetry) {
  auto s = connect();
  ASSERT_TRUE(s);
  const std::string root = server().root().string();
  struct Case {
    const char* what;
    std::string path;
    std::optional<std::size_t> fail_after;  // the source fails after this many bytes
    std::uint64_t expected;
    std::string prefix;
    bool permanent;
  };
  const Case cases[] = {
      {"no such folder", root + "/missing/a.jpg", std::nullopt, 10, "SFTP Open failed: ", true},
      {"line break in the path", root + "/a\nb.jpg", std::nullopt, 10, "SFTP Open failed: ", true},
      {"NUL in the path", root + std::string("/a\0b.jpg", 8), std::nullopt, 10, "SFTP Open failed: ", true},
      {"local read fails", root + "/read.jpg", 4, 10, "Read error: disk went away", false},
      {"remote size differs", root + "/short.jpg", std::nullopt, 11, "Write error: the size check failed: the server reports 10 bytes",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySource src("0123456789");
    if (c.fail_after) src.fail_after(*c.fail_after, "disk went away");
    auto out = s->upload(c.path, 0, c.expected, src);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error->rfind(c.prefix, 0), 0u) << *out.error;
    EXPECT_EQ(out.permanent, c.permanent) << *out.error;
  }
  // The refused names never reached the server, and the session still works.
  EXPECT_FALSE(fs::exists(remote("a")));
  MemorySource ok("fine");
  EXPECT_TRUE(s->upload(root + "/after.jpg", 0, 4, ok).ok());
}

TEST_F(SftpTest, UnevenReadsArriveWholeThroughTheWriteWindow) {
  auto s = connect();
  ASSERT_TRUE(s);
  // Long enough for the window's buffer to move its unanswered bytes to the front.
  const std::string data = random_bytes(9 * 1048576 + 4321, 5);
  ChoppySource src(data);
  auto out = s->upload(server().root().string() + "/choppy.bin", 0, data.size(), src);
  ASSERT_TRUE(out.ok()) << *out.error;
  EXPECT_EQ(sha256(testing::read_file(remote("choppy.bin"))), sha256(data));
}

TEST_F(SftpTest, StopCheckEndsARunningTransfer) {
  auto s = connect();
  ASSERT_TRUE(s);
  EndlessSource src;
  s->set_stop_check([&src]() -> std::optional<std::string> {
    if (src.delivered >= 8u * 1048576) return "Transfer cancelled by user";
    return std::nullopt;
  });
  auto out = s->upload(server().root().string() + "/endless.bin", 0, 1ull << 40, src);
  ASSERT_FALSE(out.ok());
  EXPECT_NE(out.error->find("Transfer cancelled by user"), std::string::npos) << *out.error;
  EXPECT_FALSE(out.permanent);
}

TEST_F(SftpTest, StalledLinkHitsTheTimeLimitInsteadOfHanging) {
  SftpRelay relay(server().port());
  auto p = params(relay.port());
  p.timeouts.data_idle = std::chrono::milliseconds(500);
  auto s = make_sftp_session(p, known_hosts());
  ASSERT_TRUE(s.ok()) << s.error();
  EndlessSource src;
  (*s)->set_stop_check([&]() -> std::optional<std::string> {
    if (src.delivered >= 2u * 1048576) relay.set_paused(true);
    return std::nullopt;
  });
  auto out = (*s)->upload(server().root().string() + "/stalled.bin", 0, 1ull << 40, src);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error->rfind("Write error: timed out", 0), 0u) << *out.error;
  // Later calls on the broken session answer at once instead of waiting again.
  EXPECT_FALSE((*s)->remote_size(server().root().string() + "/stalled.bin").has_value());
  MemorySource again("x");
  auto next = (*s)->upload(server().root().string() + "/next.bin", 0, 1, again);
  ASSERT_FALSE(next.ok());
  EXPECT_EQ(next.error->rfind("SFTP error: ", 0), 0u) << *next.error;
}

// Reads from a remote file into a string, in the chunks a progress reader
// asks for; optionally giving up after a count of bytes.
struct Collect {
  std::string bytes;
  std::uint64_t total = 0;
  std::optional<std::size_t> give_up_after;
  DownloadSink sink() {
    return [this](ByteSource& src, std::uint64_t announced) -> Result<void> {
      total = announced;
      std::vector<char> buf(64 * 1024 + 3);
      for (;;) {
        if (give_up_after && bytes.size() >= *give_up_after) return Err("given up");
        auto got = src.read(buf.data(), buf.size());
        if (!got) return Err(got.error());
        if (*got == 0) return Ok();
        bytes.append(buf.data(), *got);
      }
    };
  }
};

// The cases below run against each real server the tests start: OpenSSH's,
// which offers limits@openssh.com; ProFTPD's, which leaves the session to
// its own lengths and answers in its own ways; and dropbear, whose channel
// window is 24 KiB and widens only as it reads (with OpenSSH's sftp-server).
enum class Server { OpenSsh, Proftpd, Dropbear };

class SftpEachServerTest : public ::testing::TestWithParam<Server> {
 protected:
  void SetUp() override {
    if (!srv().running()) {
      if (GetParam() != Server::OpenSsh) GTEST_SKIP() << srv().error();
      FAIL() << srv().error();
    }
  }
  testing::SftpTestServer& srv() const {
    if (GetParam() == Server::Proftpd) return testing::shared_proftpd();
    if (GetParam() == Server::Dropbear) return testing::shared_dropbear();
    return testing::shared_sshd();
  }
  std::unique_ptr<RemoteSession> connect(std::uint16_t port = 0) {
    ConnectParams p;
    p.host = "127.0.0.1";
    p.port = port ? port : srv().port();
    p.username = srv().user();
    p.password = srv().password();
    auto s = make_sftp_session(p, config_ / "com.orvel.kestrelbay" / "known_hosts");
    EXPECT_TRUE(s.ok()) << s.error();
    return s ? std::move(*s) : nullptr;
  }
  // A name in the upload folder, on the disk and as the session names it.
  fs::path local(const std::string& name) const { return srv().root() / name; }
  std::string remote(const std::string& name) const { return srv().remote_root() + "/" + name; }

  TempDir config_;
};

TEST_P(SftpEachServerTest, UploadsFilesWithTheirFoldersAndModes) {
  auto s = connect();
  ASSERT_TRUE(s);
  const std::string top = srv().remote_root().empty() ? "/" : srv().remote_root();
  ASSERT_TRUE(s->make_dir(top, "House").ok());
  ASSERT_TRUE(s->make_dir(top, "House").ok());  // exists already: ignored
  ASSERT_TRUE(s->make_dir(remote("House"), "Kitchen").ok());
  EXPECT_EQ(fs::status(local("House/Kitchen")).permissions(), fs::perms(0755));

  // Around one write of the fallback length, and a file of many writes out at once.
  const std::size_t sizes[] = {0, 1, 32767, 32768, 32769, 3 * 1048576 + 123};
  unsigned seed = 80;
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string data = random_bytes(size, seed++);
    const std::string name = "House/Kitchen/" + std::to_string(size) + ".jpg";
    EXPECT_FALSE(s->remote_size(remote(name)).has_value());
    MemorySource src(data);
    auto out = s->upload(remote(name), 0, data.size(), src);
    ASSERT_TRUE(out.ok()) << *out.error;
    EXPECT_EQ(sha256(testing::read_file(local(name))), sha256(data));
    EXPECT_EQ(fs::status(local(name)).permissions(), fs::perms(0644));
    EXPECT_EQ(s->remote_size(remote(name)), data.size());
  }

  // A fresh upload truncates what was there.
  const std::string big = "House/Kitchen/" + std::to_string(sizes[std::size(sizes) - 1]) + ".jpg";
  MemorySource small("tiny");
  ASSERT_TRUE(s->upload(remote(big), 0, 4, small).ok());
  EXPECT_EQ(testing::read_file(local(big)), "tiny");
}

// ProFTPD offers no limits@openssh.com: the session writes in the 32,768 bytes
// every server takes, and keeps many of them out at once.
class SftpProftpdTest : public SftpEachServerTest {};

TEST_P(SftpProftpdTest, WritesWithoutTheServersLimitsUseTheFallbackLength) {
  auto& proftpd = testing::shared_proftpd();
  auto s = connect();
  ASSERT_TRUE(s);
  const std::string data = random_bytes(2 * 1048576 + 5, 90);
  MemorySource src(data);
  ASSERT_TRUE(s->upload(remote("fallback.bin"), 0, data.size(), src).ok());
  s.reset();
  // The log counts each file's bytes from its opening on.
  std::istringstream log(proftpd.request_log());
  std::size_t writes = 0, total = 0, longest = 0;
  for (std::string request, path, bytes; log >> request >> path >> bytes;) {
    if (request != "WRITE" || !path.ends_with("/fallback.bin")) continue;
    ++writes;
    const std::size_t now = std::stoul(bytes);
    longest = std::max(longest, now - total);
    total = now;
  }
  EXPECT_EQ(total, data.size()) << proftpd.request_log();
  EXPECT_EQ(longest, 32768u);
  EXPECT_EQ(writes, (data.size() + 32767) / 32768);
}

TEST_P(SftpEachServerTest, ResumeWritesAtTheOffsetWhateverLiesBeyondIt) {
  auto s = connect();
  ASSERT_TRUE(s);
  const std::string whole = random_bytes(1000);
  struct Case {
    const char* what;
    std::string remote_before;
  };
  const Case cases[] = {
      {"remote holds the first 400 bytes", whole.substr(0, 400)},
      // An append would land after these 600 bytes and leave the wrong tail.
      {"remote holds 400 good bytes and a stale tail", whole.substr(0, 400) + std::string(200, '#')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::write_file(local("resume.bin"), c.remote_before);
    srv().give_to_user(local("resume.bin"));
    MemorySource src(whole, 400);
    auto out = s->upload(remote("resume.bin"), 400, whole.size(), src);
    ASSERT_TRUE(out.ok()) << *out.error;
    EXPECT_EQ(src.delivered(), 600u);
    EXPECT_EQ(sha256(testing::read_file(local("resume.bin"))), sha256(whole));
  }
}

// OpenSSH's server reads at most 261120 bytes a request, ProFTPD's the
// fallback's 32,768: files of many requests, more than are kept out at once,
// arrive byte for byte, also when the size a listing gave is behind the file
// (it grew) or ahead of it.
TEST_P(SftpEachServerTest, DownloadsOfManyReadsArriveByteForByte) {
  auto s = connect();
  ASSERT_TRUE(s);
  constexpr std::size_t kRead = 261120;
  struct Case {
    const char* what;
    std::size_t size;
    std::optional<std::uint64_t> listed;
  };
  const Case cases[] = {
      {"empty", 0, std::nullopt},
      {"one byte", 1, std::nullopt},
      {"exactly one read", kRead, std::nullopt},
      {"one byte past one read", kRead + 1, std::nullopt},
      {"past the reads kept out", 5 * 1048576 + 7, std::nullopt},
      {"listed size behind the file", 3 * kRead + 11, kRead - 5},
      {"listed size ahead of the file", 2 * kRead + 3, 9 * kRead},
      {"listed as empty", kRead + 99, 0},
  };
  unsigned seed = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string data = random_bytes(c.size, seed++);
    testing::write_file(local("down.bin"), data);
    Collect got;
    auto r = s->download(remote("down.bin"), false, got.sink(), c.listed);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(got.total, c.listed.value_or(c.size));
    EXPECT_EQ(got.bytes.size(), data.size());
    EXPECT_EQ(sha256(got.bytes), sha256(data));
  }

  // A reader given up mid-file leaves reads unanswered; the next file is still whole.
  const std::string big = random_bytes(6 * 1048576, 60);
  testing::write_file(local("big.bin"), big);
  Collect cut;
  cut.give_up_after = 1048576;
  auto r = s->download(remote("big.bin"), false, cut.sink());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, RemoteStage::Local);
  EXPECT_EQ(r.error().text, "given up");
  Collect again;
  ASSERT_TRUE(s->download(remote("big.bin"), false, again.sink()));
  EXPECT_EQ(sha256(again.bytes), sha256(big));
  EXPECT_FALSE(s->broken());
}

// Listing, downloads, renames, removes and uploads share one SFTP channel:
// each channel starts a server process, and a server may allow only one.
TEST_P(SftpEachServerTest, FileWorkAndUploadsShareOneChannel) {
  const fs::path dir = local("one-channel");
  fs::create_directories(dir);
  testing::write_file(dir / "a.jpg", random_bytes(700000, 70));
  srv().give_to_user(dir);
  srv().give_to_user(dir / "a.jpg");
  const std::size_t log_before = srv().log_text().size();
  auto s = connect();
  ASSERT_TRUE(s);
  const std::string d = remote("one-channel");
  ASSERT_TRUE(s->list_dir(d));
  Collect got;
  ASSERT_TRUE(s->download(d + "/a.jpg", false, got.sink()));
  ASSERT_TRUE(s->rename(d + "/a.jpg", d + "/b.jpg"));
  ASSERT_TRUE(s->create_dir(d + "/sub"));
  ASSERT_TRUE(s->is_dir_followed(d + "/sub"));
  ASSERT_TRUE(s->canonical_path(d + "/sub/.."));
  MemorySource src("uploaded");
  ASSERT_TRUE(s->upload(d + "/sub/c.jpg", 0, 8, src).ok());
  ASSERT_TRUE(s->remove_file(d + "/sub/c.jpg", false));
  ASSERT_TRUE(s->remove_dir(d + "/sub"));
  auto listed = s->list_dir(d);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().name, "b.jpg");
  s.reset();

  const std::string log = srv().log_text().substr(log_before);
  const char* opened = GetParam() == Server::Proftpd    ? "'subsystem' channel request for 'sftp'"
                       : GetParam() == Server::Dropbear ? "sftp-server started"
                                                        : "Starting session: ";
  std::size_t channels = 0;
  for (std::size_t at = 0; (at = log.find(opened, at)) != std::string::npos; ++at) ++channels;
  EXPECT_EQ(channels, 1u) << log;
}

// What each file operation answers when the server says no, and when the path
// cannot be sent: the stage, whether it counts as a refusal, the text.
TEST_P(SftpEachServerTest, FileOperationRefusalsKeepTheirWording) {
  auto s = connect();
  ASSERT_TRUE(s);
  const fs::path dir = local("refusals");
  fs::create_directories(dir / "full");
  testing::write_file(dir / "full/in.jpg", "in");
  testing::write_file(dir / "a.jpg", "a");
  testing::write_file(dir / "b.jpg", "b");
  srv().give_to_user(dir);
  srv().give_to_user(dir / "full");
  srv().give_to_user(dir / "full/in.jpg");
  srv().give_to_user(dir / "a.jpg");
  srv().give_to_user(dir / "b.jpg");
  const std::string d = remote("refusals");
  auto status = [](RemoteStatus r) { return r ? std::optional<RemoteError>() : r.error(); };
  auto take_all = [](ByteSource& src, std::uint64_t) -> Result<void> {
    char buf[4096];
    for (;;) {
      auto got = src.read(buf, sizeof buf);
      if (!got) return Err(got.error());
      if (*got == 0) return Ok();
    }
  };
  struct Answer {
    bool refused;
    std::string text;
    RemoteStage stage = RemoteStage::Op;
  };
  struct Case {
    const char* what;
    std::function<std::optional<RemoteError>()> run;
    Answer answer;
    std::optional<Answer> proftpd = std::nullopt;  // where its answer differs
  };
  const std::string no_such = "SFTP Protocol Error: no such file (SFTP status 2)";
  const std::string failure = "SFTP Protocol Error: failure (SFTP status 4)";
  const std::string no_open = "Failed opening remote file: no such file (SFTP status 2)";
  const Case cases[] = {
      {"list a missing folder", [&] { auto r = s->list_dir(d + "/none"); return r ? std::nullopt : std::optional(r.error()); },
       {true, no_open}},
      {"list a file", [&] { auto r = s->list_dir(d + "/a.jpg"); return r ? std::nullopt : std::optional(r.error()); },
       {true, no_open}, Answer{true, "Failed opening remote file: failure (SFTP status 4)"}},
      {"download a missing file", [&] { return status(s->download(d + "/none.jpg", false, take_all)); }, {true, no_open}},
      // The reader's failure reaches the sink, whose text is the answer; ProFTPD
      // refuses to open a folder at all.
      {"download a folder", [&] { return status(s->download(d + "/full", false, take_all)); },
       {false, "SFTP READ error: failure (SFTP status 4)", RemoteStage::Local},
       Answer{true, "Failed opening remote file: permission denied (SFTP status 3)"}},
      {"remove a missing file", [&] { return status(s->remove_file(d + "/none.jpg", false)); }, {true, no_such}},
      {"remove a folder that holds files", [&] { return status(s->remove_dir(d + "/full")); }, {true, failure}},
      {"rename a missing file", [&] { return status(s->rename(d + "/none.jpg", d + "/c.jpg")); }, {true, no_such}},
      {"rename onto a file", [&] { return status(s->rename(d + "/a.jpg", d + "/b.jpg")); }, {true, failure},
       // ProFTPD answers with version 5's "file already exists" in a version 3 session.
       Answer{true, "File already exists and SSH_FXP_RENAME_OVERWRITE not specified"}},
      {"make a folder that exists", [&] { return status(s->create_dir(d + "/full")); }, {true, failure}},
      {"stat a missing path",
       [&] { auto r = s->is_dir_followed(d + "/none"); return r ? std::nullopt : std::optional(r.error()); },
       {true, no_such}},
      {"resolve a missing path",
       [&] { auto r = s->canonical_path(d + "/none/deeper"); return r ? std::nullopt : std::optional(r.error()); },
       {true, no_such}},
      {"line break in a path", [&] { return status(s->rename(d + "/a.jpg", d + "/x\ny")); },
       {true, "the path contains a line break or NUL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto e = c.run();
    ASSERT_TRUE(e.has_value());
    const Answer& want = GetParam() == Server::Proftpd && c.proftpd ? *c.proftpd : c.answer;
    EXPECT_EQ(e->stage, want.stage);
    EXPECT_EQ(e->refused, want.refused);
    EXPECT_EQ(e->text, want.text);
  }
  // No refusal changed anything, and the session goes on.
  EXPECT_EQ(testing::read_file(dir / "a.jpg"), "a");
  EXPECT_EQ(testing::read_file(dir / "b.jpg"), "b");
  auto listed = s->list_dir(d);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 3u);
}

// A resume writes over what the server holds without truncating it. When it
// fails midway, the older tail past its last answered byte must go: a later
// resume from the remote size would take it for part of the file.
TEST_P(SftpEachServerTest, FailedResumeCutsTheFileBackToTheBytesAnswered) {
  auto s = connect();
  ASSERT_TRUE(s);
  const std::string whole = random_bytes(3 * 1048576, 21);
  const std::size_t have = 400 * 1024, sent = 1048576;
  struct Case {
    const char* what;
    bool stop;  // else the source fails
  };
  const Case cases[] = {{"whole read fails", false}, {"stopped", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::write_file(local("stale-tail.bin"), whole.substr(0, have) + std::string(2 * 1048576, '#'));
    srv().give_to_user(local("stale-tail.bin"));
    MemorySource src(whole, have);
    if (!c.stop) src.fail_after(sent, "disk went away");
    s->set_stop_check([&]() -> std::optional<std::string> {
      if (c.stop && src.delivered() >= sent) return "Transfer cancelled by user";
      return std::nullopt;
    });
    auto out = s->upload(remote("stale-tail.bin"), have, whole.size(), src);
    s->set_stop_check(nullptr);
    ASSERT_FALSE(out.ok());
    ASSERT_TRUE(out.confirmed_end.has_value());
    EXPECT_TRUE(out.cut_back);
    EXPECT_FALSE(out.damaged.has_value()) << *out.damaged;
    const std::string held = testing::read_file(local("stale-tail.bin"));
    EXPECT_EQ(held.size(), *out.confirmed_end);
    EXPECT_GE(held.size(), have + sent);
    EXPECT_EQ(sha256(held), sha256(whole.substr(0, held.size())));
  }
}

TEST_P(SftpEachServerTest, FailureWithWritesOutLeavesTheSessionUsable) {
  auto s = connect();
  ASSERT_TRUE(s);
  
  struct Case {
    const char* what;
    bool stop;  // else the source fails
    std::string text;
  };
  const Case cases[] = {
      {"local read fails", false, "Read error: disk went away"},
      {"stopped", true, "Write error: Transfer cancelled by user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySource src(random_bytes(6 * 1048576, 3));
    if (!c.stop) src.fail_after(3 * 1048576, "disk went away");
    s->set_stop_check([&]() -> std::optional<std::string> {
      if (c.stop && src.delivered() >= 3u * 1048576) return "Transfer cancelled by user";
      return std::nullopt;
    });
    auto out = s->upload(remote("cut-short.bin"), 0, 6 * 1048576, src);
    s->set_stop_check(nullptr);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(*out.error, c.text);
    // Every write sent before the failure was answered before the close, so
    // the same session goes on with whole files.
    const std::string next = random_bytes(2 * 1048576 + 9, 4);
    MemorySource again(next);
    auto after = s->upload(remote("after-cut.bin"), 0, next.size(), again);
    ASSERT_TRUE(after.ok()) << *after.error;
    EXPECT_EQ(sha256(testing::read_file(local("after-cut.bin"))), sha256(next));
  }
}

TEST_P(SftpEachServerTest, UploadCutMidFileResumesToTheSameBytes) {
  const std::string data = random_bytes(8 * 1048576 + 5, 11);
  const std::string path = remote("cut.bin");
  SftpRelay relay(srv().port());
  {
    auto s = connect(relay.port());
    ASSERT_TRUE(s);
    relay.set_cut_after(3 * 1048576);
    MemorySource src(data);
    auto out = s->upload(path, 0, data.size(), src);
    ASSERT_FALSE(out.ok());
    EXPECT_FALSE(out.permanent) << *out.error;
  }
  relay.set_cut_after(0);
  auto s = connect(relay.port());
  ASSERT_TRUE(s);
  auto have = s->remote_size(path);
  ASSERT_TRUE(have.has_value());
  ASSERT_LT(*have, data.size());
  MemorySource rest(data, *have);
  auto out = s->upload(path, *have, data.size(), rest);
  ASSERT_TRUE(out.ok()) << *out.error;
  EXPECT_EQ(sha256(testing::read_file(local("cut.bin"))), sha256(data));
}

// On a long round trip the writes kept unanswered decide the speed: as many as
// OpenSSH's sftp keeps out (64 of 32 KiB), whatever way the server opens the
// channel's window (sshd opens it at 0 and widens it only afterwards). The link stops once the transfer
// runs; what the session took in beyond what was answered is its window.
TEST_P(SftpEachServerTest, WritesKeptUnansweredFillAWideWindow) {
  SftpRelay relay(srv().port());
  ConnectParams p;
  p.host = "127.0.0.1";
  p.port = relay.port();
  p.username = srv().user();
  p.password = srv().password();
  p.timeouts.data_idle = std::chrono::milliseconds(500);
  auto s = make_sftp_session(p, config_ / "known_hosts");
  ASSERT_TRUE(s.ok()) << s.error();
  struct StallingSource : EndlessSource {
    SftpRelay* relay;
    Result<std::size_t> read(char* buf, std::size_t len) override {
      if (delivered >= 6u * 1048576) relay->set_paused(true);
      return EndlessSource::read(buf, len);
    }
  } src;
  src.relay = &relay;
  auto out = (*s)->upload(remote("unanswered.bin"), 0, 1ull << 40, src);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error->rfind("Write error: timed out", 0), 0u) << *out.error;
  ASSERT_TRUE(out.confirmed_end.has_value());
  ASSERT_LE(*out.confirmed_end, src.delivered.load());
  EXPECT_GE(src.delivered.load() - *out.confirmed_end, 1536u * 1024);
}

// A batch hands each next file over once the current one is read whole: it is
// opened and written while the current one's last writes, close and size check
// are answered. Every file arrives whole; a refused open of the file ahead is
// that file's own failure, told at its own call; a file dropped ahead is closed
// and the session goes on.
TEST_P(SftpEachServerTest, FilesOpenedAheadArriveWholeAndFailAlone) {
  auto s = connect();
  ASSERT_TRUE(s);
  const std::string top = srv().remote_root().empty() ? "/" : srv().remote_root();
  ASSERT_TRUE(s->make_dir(top, "Ahead").ok());
  // Sizes around one write, one window, and none at all.
  const std::size_t kinds[] = {0, 1, 32768, 300000, 2 * 1048576 + 5, 70000, 1048576};
  struct File {
    std::string path, data;
    std::unique_ptr<MemorySource> src;
  };
  std::vector<File> files;
  for (std::size_t i = 0; i < 40; ++i) {
    File f;
    f.path = remote("Ahead/" + std::to_string(i) + ".jpg");
    f.data = random_bytes(kinds[i % std::size(kinds)], static_cast<unsigned>(300 + i));
    f.src = std::make_unique<MemorySource>(f.data);
    files.push_back(std::move(f));
  }
  // The third is refused: its folder does not exist.
  files[2].path = remote("Nowhere/2.jpg");
  // Each ask hands over the file after the last one handed over, or after
  // the one being uploaded, as a batch does.
  std::size_t handed = 0, current = 0, asks = 0;
  auto next = [&]() -> std::optional<NextUpload> {
    handed = std::max(handed, current);
    if (handed + 1 >= files.size()) return std::nullopt;
    ++asks;
    File& n = files[++handed];
    return NextUpload{n.path, 0, n.data.size(), n.src.get()};
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    current = i;
    auto out = s->upload_then(files[i].path, 0, files[i].data.size(), *files[i].src, next);
    if (i == 2) {
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error->rfind("SFTP Open failed: ", 0), 0u) << *out.error;
      EXPECT_TRUE(out.permanent);
      EXPECT_FALSE(out.opened);
      continue;
    }
    ASSERT_TRUE(out.ok()) << *out.error;
  }
  // Most files were handed over ahead (not the one behind the refused one, nor
  // one asked for while as many files as are kept open were ahead).
  EXPECT_GE(asks, files.size() / 2);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i == 2) continue;
    const fs::path on_disk = local("Ahead/" + std::to_string(i) + ".jpg");
    EXPECT_EQ(sha256(testing::read_file(on_disk)), sha256(files[i].data)) << i;
  }
  EXPECT_FALSE(fs::exists(local("Nowhere")));

  // A file begun ahead and not uploaded: closed, and the session is usable.
  const std::string first = random_bytes(3 * 1048576, 500), dropped = random_bytes(4 * 1048576, 501);
  MemorySource a(first), b(dropped);
  bool given = false;
  auto out = s->upload_then(remote("Ahead/first.jpg"), 0, first.size(), a, [&]() -> std::optional<NextUpload> {
    if (std::exchange(given, true)) return std::nullopt;
    return NextUpload{remote("Ahead/dropped.jpg"), 0, dropped.size(), &b};
  });
  ASSERT_TRUE(out.ok()) << *out.error;
  EXPECT_EQ(s->drop_ahead(), std::vector<bool>{true});
  EXPECT_TRUE(s->drop_ahead().empty());
  EXPECT_LE(testing::read_file(local("Ahead/dropped.jpg")).size(), dropped.size());
  MemorySource again("after");
  ASSERT_TRUE(s->upload(remote("Ahead/after.jpg"), 0, 5, again).ok());
  EXPECT_EQ(testing::read_file(local("Ahead/after.jpg")), "after");
  EXPECT_FALSE(s->broken());
}

INSTANTIATE_TEST_SUITE_P(Servers, SftpProftpdTest, ::testing::Values(Server::Proftpd),
                         [](const auto&) { return "ProFTPD"; });
INSTANTIATE_TEST_SUITE_P(Servers, SftpEachServerTest,
                         ::testing::Values(Server::OpenSsh, Server::Proftpd, Server::Dropbear),
                         [](const auto& info) {
                           return info.param == Server::Proftpd    ? "ProFTPD"
                                  : info.param == Server::Dropbear ? "Dropbear"
                                                                   : "OpenSSH";
                         });

}  // namespace
}  // namespace kestrelbay::upload
