/*
 * Tests FtpSession against two kinds of server: a vsftpd-backed FtpTestServer in plain, explicit
 * and implicit TLS modes, and a ScriptedFtpServer that records every command. Data comes from
 * StringSource, an in-memory ByteSource. The recorded commands let tests count CWD and SIZE, and
 * error strings are checked by prefix for the step that failed. Tests that need vsftpd start with
 * REQUIRE_VSFTPD.
 */
#include "upload/ftp_session.hpp"

#include <gtest/gtest.h>

#include "support/ftp_test_server.hpp"
#include "support/scripted_ftp_server.hpp"
#include "support/test_app.hpp"

namespace kestrelbay::upload {
namespace {

using testing::FtpTestServer;
using Mode = FtpTestServer::Mode;

// ByteSource over a string. read copies up to len bytes from pos_ and returns 0 at the end. pos_
// is public so a test can start mid-string for a resume.
class StringSource : public ByteSource {
 public:
  explicit StringSource(std::string s) : s_(std::move(s)) {}
  Result<std::size_t> read(char* buf, std::size_t len) override {
    std::size_t n = std::min(len, s_.size() - pos_);
    std::copy_n(s_.data() + pos_, n, buf);
    pos_ += n;
    return n;
  }
  Result<void> rewind_to_start() override {
    pos_ = 0;
    return Ok();
  }
  std::size_t pos_ = 0;

 private:
  std::string s_;
};

// Five-second connect and reply limits. Passing another password gives the failed-login case.
ConnectParams params(const FtpTestServer& s, std::string password = FtpTestServer::password()) {
  ConnectParams p;
  p.host = s.host();
  p.port = s.port();
  p.username = FtpTestServer::user();
  p.password = std::move(password);
  p.timeouts.connect = std::chrono::seconds(5);
  p.timeouts.reply = std::chrono::seconds(5);
  return p;
}

// Any login does for the scripted server.
ConnectParams scripted_params(const testing::ScriptedFtpServer& s) {
  ConnectParams p;
  p.host = "127.0.0.1";
  p.port = s.port();
  p.username = "u";
  p.password = "p";
  return p;
}

// A path without a slash gets folder "/". A trailing slash gives an empty name. A relative path
// keeps its relative folder.
TEST(SplitRemotePath, FolderAndName) {
  struct Case {
    const char *in, *folder, *name;
  } cases[] = {{"/a/b.jpg", "/a", "b.jpg"}, {"/b.jpg", "/", "b.jpg"}, {"b.jpg", "/", "b.jpg"},
               {"/a/b/", "/a/b", ""},     {"a/b", "a", "b"}};
  for (const auto& c : cases) {
    auto [f, n] = split_remote_path(c.in);
    EXPECT_EQ(f, c.folder) << c.in;
    EXPECT_EQ(n, c.name) << c.in;
  }
}

// Each security mode against the server mode it fits: upload, size, resume.
TEST(FtpSession, UploadsAndResumesInEveryMode) {
  REQUIRE_VSFTPD();
  struct Case {
    Mode server;
    FtpSecurity client;
    SessionKind kind;
  } cases[] = {{Mode::Plain, FtpSecurity::Plain, SessionKind::Plain},
               {Mode::Explicit, FtpSecurity::Explicit, SessionKind::Tls},
               {Mode::Implicit, FtpSecurity::Implicit, SessionKind::Tls}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.server));
    FtpTestServer server({c.server});
    // Only the implicit case passes true as the third argument.
    auto s = FtpSession::open(params(server), c.client, c.client == FtpSecurity::Implicit);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ((*s)->kind(), c.kind);
    ASSERT_TRUE((*s)->make_dir("/", "dir"));
    // Making a folder that already exists must succeed too.
    ASSERT_TRUE((*s)->make_dir("/", "dir"));  // an existing folder is fine

    std::string body(300000, 'a');
    // A repeating a–z pattern, so a resume from the wrong offset shows up in the final comparison.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    StringSource first(body.substr(0, 1000));
    // Arguments are the remote path, the start offset (0) and the final size (1000).
    auto up = (*s)->upload("/dir/f.bin", 0, 1000, first);
    ASSERT_TRUE(up.ok()) << *up.error;
    EXPECT_EQ((*s)->remote_size("/dir/f.bin"), 1000u);
    // data_was_reused is checked only for TLS sessions.
    if (c.kind == SessionKind::Tls) {
      EXPECT_TRUE((*s)->data_was_reused());
    }

    StringSource rest(body.substr(1000));
    // Resumes at byte 1000 and ends at 300000, the full body.
    up = (*s)->upload("/dir/f.bin", 1000, body.size(), rest);
    ASSERT_TRUE(up.ok()) << *up.error;
    EXPECT_EQ(testing::read_file(server.root() / "dir" / "f.bin"), body);
    // A missing file has no size.
    EXPECT_FALSE((*s)->remote_size("/dir/missing.bin"));
    (*s)->quit();
  }
}

// A folder of many files is entered once, not once per file; another CWD in
// between, or a folder removed or renamed, makes the next upload enter it again.
TEST(FtpSession, EntersAFolderOnceForItsFiles) {
  testing::ScriptedFtpServer server;
  // The scripted server only knows the folders registered here.
  server.set_folder("/", "");
  server.set_folder("/a", "");
  server.set_folder("/b", "");
  auto s = FtpSession::open(scripted_params(server), FtpSecurity::Plain);
  ASSERT_TRUE(s) << s.error();
  auto put = [&](const std::string& path) {
    StringSource src("bytes of " + path);
    // "bytes of " is 9 chars, so the expected size is 9 plus the path length.
    auto out = (*s)->upload(path, 0, 9 + path.size(), src);
    EXPECT_TRUE(out.ok()) << path << ": " << out.error.value_or("");
    EXPECT_EQ(server.file(path), "bytes of " + path);
  };
  put("/a/1.bin");
  put("/a/2.bin");
  put("/b/3.bin");
  put("/a/4.bin");
  EXPECT_FALSE((*s)->remote_size("/b/3.bin") == std::nullopt);
  put("/a/5.bin");
  ASSERT_TRUE((*s)->remove_dir("/a/old").ok());
  put("/a/6.bin");
  put("/a/7.bin");
  std::vector<std::string> cwds;
  for (const auto& c : server.commands())
    if (c.rfind("CWD ", 0) == 0) cwds.push_back(c);
  // Trace: 1 enters /a, 2 reuses it, 3 enters /b, 4 enters /a, remote_size enters /b, 5 enters /a,
  // remove_dir drops the cached folder so 6 enters /a, and 7 reuses it. That is six CWDs.
  EXPECT_EQ(cwds, (std::vector<std::string>{"CWD /a", "CWD /b", "CWD /a", "CWD /b", "CWD /a", "CWD /a"}));
}

// A whole new file is not asked for its size after the server said complete:
// what went over the data connection is what it holds, and a source that gave
// other than the expected size fails as before. A resumed file is asked.
TEST(FtpSession, OnlyAResumedFileIsAskedItsSizeAfterwards) {
  testing::ScriptedFtpServer server;
  server.set_folder("/", "");
  server.set_folder("/a", "");
  auto s = FtpSession::open(scripted_params(server), FtpSecurity::Plain);
  ASSERT_TRUE(s) << s.error();
  auto sizes_asked = [&] {
    int n = 0;
    // Counts SIZE commands the session sent.
    for (const auto& c : server.commands()) n += c.rfind("SIZE ", 0) == 0;
    return n;
  };
  StringSource whole("0123456789");
  auto out = (*s)->upload("/a/whole.bin", 0, 10, whole);
  EXPECT_TRUE(out.ok()) << out.error.value_or("");
  EXPECT_EQ(sizes_asked(), 0);

  StringSource grew("0123456789abc");  // the local file grew while it was sent
  // The source gives 13 bytes where 10 were declared. The failure is not permanent, so it can be
  // retried.
  out = (*s)->upload("/a/grew.bin", 0, 10, grew);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(*out.error, "FTP Error: remote size 13 after upload, expected 10");
  EXPECT_FALSE(out.permanent);

  StringSource tail("0123456789");
  // The source starts at byte 4 to match the resume offset of 4.
  tail.pos_ = 4;
  out = (*s)->upload("/a/whole.bin", 4, 10, tail);
  EXPECT_TRUE(out.ok()) << out.error.value_or("");
  // Only the resumed upload asked for a size, so the count goes from 0 to 1.
  EXPECT_EQ(sizes_asked(), 1);
  // The resumed tail rewrites bytes 4 to 9 with the same content, so the file is unchanged.
  EXPECT_EQ(server.file("/a/whole.bin"), "0123456789");
}

TEST(FtpSession, ImplicitFallsBackToExplicitOnAPlainTextServer) {
  REQUIRE_VSFTPD();
  FtpTestServer server({Mode::Explicit});
  auto s = FtpSession::open(params(server), FtpSecurity::Implicit, true);
  ASSERT_TRUE(s) << s.error();
  // The server only speaks explicit TLS, yet the session still ends up as TLS.
  EXPECT_EQ((*s)->kind(), SessionKind::Tls);
}

TEST(FtpSession, RefusalsCarryTheirStep) {
  REQUIRE_VSFTPD();
  FtpTestServer plain({Mode::Plain});
  FtpTestServer wrong_cert({Mode::Explicit, true});
  FtpTestServer implicit_wrong({Mode::Implicit, true});
  struct Case {
    ConnectParams p;
    FtpSecurity sec;
    bool implicit;
    std::string prefix;
    std::string detail;
  } cases[] = {
      {params(plain, "not-the-password"), FtpSecurity::Plain, false, "FTP Login failed: 530", ""},
      {params(wrong_cert), FtpSecurity::Explicit, false, "Explicit TLS Upgrade failed: ", "certificate verify failed"},
      {params(implicit_wrong), FtpSecurity::Implicit, true, "Implicit TLS Upgrade failed: ", "mismatch"},
      // A plain-only server refuses AUTH TLS: no silent fall back to clear text.
      {params(plain), FtpSecurity::Explicit, false, "Explicit TLS Upgrade failed: ", ""},
  };
  for (auto& c : cases) {
    // Each refusal must start with its step's prefix, carry the expected detail, and never contain
    // the password.
    auto s = FtpSession::open(c.p, c.sec, c.implicit);
    ASSERT_FALSE(s) << c.prefix;
    EXPECT_EQ(s.error().rfind(c.prefix, 0), 0u) << s.error();
    EXPECT_NE(s.error().find(c.detail), std::string::npos) << s.error();
    EXPECT_EQ(s.error().find(c.p.password), std::string::npos);
  }
  auto p = params(plain);
  // Nothing listens on this port, so the TCP connect itself fails.
  p.port = testing::free_loopback_port();
  auto closed = FtpSession::open(p, FtpSecurity::Plain);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().rfind("FTP Connect failed: ", 0), 0u) << closed.error();
  closed = FtpSession::open(p, FtpSecurity::Explicit);
  // The same refused connect reports a different prefix when TLS is requested.
  EXPECT_EQ(closed.error().rfind("FTPS TCP Connect failed: ", 0), 0u) << closed.error();
}

TEST(FtpSession, LineBreaksNeverReachTheServer) {
  REQUIRE_VSFTPD();
  FtpTestServer server({Mode::Plain});
  auto s = FtpSession::open(params(server), FtpSecurity::Plain);
  ASSERT_TRUE(s) << s.error();
  // A CR LF pair, a bare LF, and an embedded NUL (the length 4 keeps the NUL). Each must be
  // refused permanently before anything is sent.
  for (std::string bad : {std::string("/a\r\nDELE x"), std::string("/a\nb"), std::string("/a\0b", 4)}) {
    StringSource src("x");
    auto up = (*s)->upload(bad, 0, 1, src);
    ASSERT_FALSE(up.ok());
    EXPECT_TRUE(up.permanent);
    EXPECT_FALSE((*s)->remote_size(bad));
    EXPECT_FALSE((*s)->command("MKD " + bad));
  }
  // The session is still usable.
  EXPECT_TRUE((*s)->make_dir("/", "ok"));
  EXPECT_TRUE(std::filesystem::is_directory(server.root() / "ok"));
}

TEST(FtpSession, StopCheckEndsAWaitingTransfer) {
  REQUIRE_VSFTPD();
  FtpTestServer server({Mode::Explicit});
  auto s = FtpSession::open(params(server), FtpSecurity::Explicit);
  ASSERT_TRUE(s) << s.error();
  class Failing : public ByteSource {
   public:
    // Every read fails, as if the user cancelled.
    Result<std::size_t> read(char*, std::size_t) override { return Err("Transfer cancelled by user"); }
  } src;
  auto up = (*s)->upload("/x.bin", 0, 10, src);
  ASSERT_FALSE(up.ok());
  // The source's error is passed on with the FTPS Error: prefix.
  EXPECT_EQ(*up.error, "FTPS Error: Transfer cancelled by user");
}

}  // namespace
}  // namespace kestrelbay::upload
