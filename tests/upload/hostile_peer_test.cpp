// connect_ftp and upload_file_ftp against peers that never answer, answer too
// slowly, flood, or refuse every upload: each call still ends within its limits.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "support/scripted_peer.hpp"
#include "support/test_app.hpp"
#include "upload/commands.hpp"
#include "upload/state.hpp"

namespace kestrelbay::upload {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScriptedPeer;
using testing::TempDir;
using testing::TestApp;

constexpr const char* kPassword = "hostile-peer-secret-42";

class HostilePeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", config_.path().c_str(), 1);
    ftp_->timeouts.connect = 1s;
    ftp_->timeouts.reply = 1s;
    ftp_->timeouts.data_idle = 2s;
    up_->retry_wait_ms.store(10);
  }
  Json conn(const ScriptedPeer& peer, const std::string& mode) const {
    return {{"host", "127.0.0.1"}, {"port", peer.port()}, {"username", "photographer"},
            {"password", kPassword}, {"tlsMode", mode}};
  }
  // upload_file_ftp of one file to the peer's root over plain FTP.
  Json plain_upload(const ScriptedPeer& peer, const fs::path& file) const {
    Json args = conn(peer, "plain");
    args["localPath"] = file.string();
    args["remoteTarget"] = "/";
    args["isDirectory"] = false;
    args["conflictAction"] = "overwrite";
    args["speedLimitMbps"] = 0;
    return args;
  }
  std::vector<std::string> logs(const char* type) {
    std::vector<std::string> out;
    for (const auto& p : app_.events("upload-log"))
      if (p["log_type"] == type) out.push_back(p["message"]);
    return out;
  }

  TempDir config_;
  TempDir local_;
  TestApp app_{[](core::CommandTable& t) { register_commands(t); }};
  std::shared_ptr<UploadState> up_ = app_.app().try_state<UploadState>();
  std::shared_ptr<FtpState> ftp_ = app_.app().try_state<FtpState>();
};

// Each script would keep a client busy for half a minute; the reply limit is 1 s.
TEST_F(HostilePeerTest, ConnectEndsWithinItsLimitsWhateverThePeerSends) {
  struct Case {
    const char* what;
    std::string mode;
    ScriptedPeer::Script script;
    std::string prefix;
  };
  auto flood = [](ScriptedPeer::Conn& c) {
    while (c.send("120 ready in a moment\r\n120 ready in a moment\r\n")) {
    }
  };
  auto trickle_lines = [](const std::string& first, const std::string& next) {
    return [=](ScriptedPeer::Conn& c) {
      if (!c.send(first)) return;
      for (int i = 0; i < 300 && c.send(next); ++i) std::this_thread::sleep_for(100ms);
    };
  };
  const Case cases[] = {
      {"a flood of 1xx greetings", "plain", flood, "FTP Connect failed: "},
      {"a flood of 1xx greetings over FTPS", "explicit", flood, "FTPS TCP Connect failed: "},
      {"1xx greetings, each in time", "plain", trickle_lines("", "120 wait\r\n"), "FTP Connect failed: "},
      {"a greeting at one byte each 300 ms", "plain",
       [](ScriptedPeer::Conn& c) { c.send_slowly("220 welcome to a very slow server\r\n", 300ms); },
       "FTP Connect failed: "},
      {"a greeting whose lines never end", "plain", trickle_lines("220-hello\r\n", "still here\r\n"),
       "FTP Connect failed: "},
      {"a login answer whose lines never end", "plain",
       [](ScriptedPeer::Conn& c) {
         if (!c.send("220 hi\r\n") || !c.read_line()) return;
         if (!c.send("331 password\r\n") || !c.read_line()) return;
         if (!c.send("230-welcome\r\n")) return;
         for (int i = 0; i < 300 && c.send("more news\r\n"); ++i) std::this_thread::sleep_for(100ms);
       },
       "FTP Login failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer(c.script);
    auto pending = app_.start("connect_ftp", conn(peer, c.mode));
    ASSERT_TRUE(app_.wait(pending, 8s)) << "connect_ftp still running";
    const auto& reply = **pending.reply;
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().rfind(c.prefix, 0), 0u) << reply.error();
    EXPECT_EQ(reply.error().find(kPassword), std::string::npos);
    EXPECT_EQ(*app_.call("is_connected"), false);
  }
}

TEST_F(HostilePeerTest, CancelReachesAConnectInProgress) {
  ftp_->timeouts.connect = 60s;
  ftp_->timeouts.reply = 60s;
  // Accepts and never says a word: no greeting, no SSH banner.
  ScriptedPeer silent([](ScriptedPeer::Conn& c) { c.hold(); });
  for (std::string mode : {"plain", "explicit", "sftp"}) {
    SCOPED_TRACE(mode);
    auto pending = app_.start("connect_ftp", conn(silent, mode));
    ASSERT_FALSE(app_.wait(pending, 300ms)) << (**pending.reply).error();
    ASSERT_TRUE(app_.call("cancel_upload"));
    ASSERT_TRUE(app_.wait(pending, 5s)) << "the cancel did not reach the connect";
    const auto& reply = **pending.reply;
    ASSERT_FALSE(reply.ok());
    EXPECT_NE(reply.error().find("cancelled"), std::string::npos) << reply.error();
  }
  // A cancel left over from before does not stop the next connect.
  ScriptedPeer quick([](ScriptedPeer::Conn& c) { c.send_slowly("220 hi\r\n", 50ms); });
  ftp_->timeouts.reply = 1s;
  auto r = app_.call("connect_ftp", conn(quick, "plain"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().find("cancelled"), std::string::npos) << r.error();
  EXPECT_EQ(r.error().rfind("FTP Login failed: ", 0), 0u) << r.error();
}

// A server that refuses every upload with a 4xx: the batch gives up after a
// bounded number of attempts, with the server's text (escaped) as its answer.
TEST_F(HostilePeerTest, EveryUploadRefusedEndsAfterBoundedAttempts) {
  const std::string refusal = "452 Insufficient storage \x1b[2J\r226 forged";
  ScriptedPeer peer([&](ScriptedPeer::Conn& c) { testing::serve_ftp_refusing_uploads(c, refusal); });
  testing::write_file(local_ / "kitchen.jpg", "jpeg bytes");
  ASSERT_TRUE(app_.call("connect_ftp", conn(peer, "plain")));
  Json args = plain_upload(peer, local_ / "kitchen.jpg");
  ::testing::internal::CaptureStdout();
  auto r = app_.call("upload_file_ftp", args, 60s);
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(r.ok());
  const std::string escaped = "452 Insufficient storage \\x1B[2J\\r226 forged";
  EXPECT_EQ(r.error(), "FTP Error: " + escaped);
  auto errors = logs("error");
  std::vector<std::string> failed;
  for (const auto& e : errors)
    if (e.find(" failed: FTP Error") != std::string::npos) failed.push_back(e);
  ASSERT_EQ(failed.size(), 10u);
  EXPECT_EQ(failed.back(), "Attempt 10 failed: FTP Error: " + escaped);
  EXPECT_EQ(peer.connections(), 10);  // the first connection and nine reconnects
  EXPECT_NE(out.find(escaped), std::string::npos);
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_EQ(out.find(kPassword), std::string::npos);
}

// The server takes every byte and then refuses the file: each attempt sends it
// whole and meets the same answer, so the batch ends after three of them.
TEST_F(HostilePeerTest, UploadRefusedAfterItsLastByteEndsAfterThreeAttempts) {
  ScriptedPeer peer([](ScriptedPeer::Conn& c) {
    testing::serve_ftp_refusing_uploads(c, "150 go ahead\r\n451 Local error in processing");
  });
  testing::write_file(local_ / "kitchen.jpg", std::string(100000, 'j'));
  ASSERT_TRUE(app_.call("connect_ftp", conn(peer, "plain")));
  Json args = plain_upload(peer, local_ / "kitchen.jpg");
  auto r = app_.call("upload_file_ftp", args, 60s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "FTP Error: 451 Local error in processing");
  std::vector<std::string> failed;
  for (const auto& e : logs("error"))
    if (e.find(" failed: FTP Error") != std::string::npos) failed.push_back(e);
  ASSERT_EQ(failed.size(), 3u);
  EXPECT_EQ(peer.connections(), 3);
}

}  // namespace
}  // namespace kestrelbay::upload
