// connect_ftp and upload_file_ftp over SFTP, through the dispatcher, against a
// real sshd started by the test.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <random>

#include "support/sftp_relay.hpp"
#include "support/sshd_test_server.hpp"
#include "support/test_app.hpp"
#include "support/test_data.hpp"
#include "upload/commands.hpp"

namespace kestrelbay::upload {
namespace {

namespace fs = std::filesystem;
using testing::random_bytes;
using testing::sha256;
using testing::SftpRelay;
using testing::SshdTestServer;
using testing::TempDir;
using testing::TestApp;

SshdTestServer& server() {
  static SshdTestServer s;
  return s;
}

class SftpUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server().running()) << server().error();
    ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    app_ = std::make_unique<TestApp>(upload::register_commands);
  }

  Json connection(std::uint16_t port) const {
    return {{"host", "127.0.0.1"},
            {"port", port},
            {"username", server().user()},
            {"password", server().password()},
            {"tlsMode", "sftp"}};
  }
  void connect(std::uint16_t port) {
    auto r = app_->call("connect_ftp", connection(port));
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(*r, "Connected successfully");
  }
  Json upload_args(const fs::path& local, const std::string& target, bool dir, const std::string& action,
                   std::uint16_t port, double mbps = 0) const {
    Json a = connection(port);
    a["localPath"] = local.string();
    a["remoteTarget"] = target;
    a["isDirectory"] = dir;
    a["conflictAction"] = action;
    a["speedLimitMbps"] = mbps;
    return a;
  }
  // A remote folder the test user may write into.
  std::string remote_folder(const std::string& name) {
    fs::create_directories(server().root() / name);
    server().give_to_user(server().root() / name);
    return (server().root() / name).string();
  }
  std::vector<Json> events(const std::string& name) const {
    app_->host().drain();  // events still queued for the main thread
    std::vector<Json> out;
    for (const auto& e : app_->host().emitted())
      if (e.event == name) out.push_back(Json::parse(e.payload));
    return out;
  }
  bool logged(const std::string& text) const {
    for (const auto& e : events("upload-log"))
      if (e["message"].get<std::string>().find(text) != std::string::npos) return true;
    return false;
  }

  TempDir config_;
  TempDir local_;
  std::unique_ptr<TestApp> app_;
};

TEST_F(SftpUploadTest, FolderTreeArrivesWholeAndSecondRunsSkipIt) {
  const std::string a = random_bytes(300 * 1024, 1), kitchen = random_bytes(2 * 1048576 + 17, 2);
  testing::write_file(local_ / "House" / "a.jpg", a);
  testing::write_file(local_ / "House" / "Kitchen" / "01.jpg", kitchen);
  fs::create_directories(local_ / "House" / "Empty");
  connect(server().port());

  const std::string target = server().root().string() + "/";
  auto r = app_->call("upload_file_ftp", upload_args(local_ / "House", target, true, "overwrite", server().port()));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(sha256(testing::read_file(server().root() / "House" / "a.jpg")), sha256(a));
  EXPECT_EQ(sha256(testing::read_file(server().root() / "House" / "Kitchen" / "01.jpg")), sha256(kitchen));
  EXPECT_EQ(fs::status(server().root() / "House" / "Empty").permissions(), fs::perms(0755));
  auto done = events("upload-file-done");
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].dump(), Json({{"local_path", (local_ / "House" / "a.jpg").string()},
                                  {"relative_path", "a.jpg"},
                                  {"size", a.size()},
                                  {"skipped", false}})
                                .dump());
  EXPECT_EQ(done[1]["relative_path"], "Kitchen/01.jpg");

  // Equal sizes: "skip" says so, "resume" skips quietly.
  for (const std::string action : {"skip", "resume"}) {
    SCOPED_TRACE(action);
    std::size_t before = events("upload-file-done").size();
    r = app_->call("upload_file_ftp", upload_args(local_ / "House", target, true, action, server().port()));
    ASSERT_TRUE(r.ok()) << r.error();
    auto now = events("upload-file-done");
    ASSERT_EQ(now.size(), before + 2);
    EXPECT_TRUE(now[before]["skipped"].get<bool>());
    EXPECT_TRUE(now[before + 1]["skipped"].get<bool>());
  }
  EXPECT_TRUE(logged("Skipping a.jpg (Exists)"));
}

TEST_F(SftpUploadTest, UploadCutMidFileResumesForEveryConflictAction) {
  const std::string data = random_bytes(6 * 1048576 + 3, 5);
  testing::write_file(local_ / "shot.cr3", data);
  for (const std::string action : {"overwrite", "resume", "skip"}) {
    SCOPED_TRACE(action);
    // A relay of its own: a lingering connection of the previous round must not take the cut.
    SftpRelay relay(server().port());
    const std::string folder = remote_folder("cut-" + action);
    connect(relay.port());  // a fresh connection, so the cut falls inside the file
    int cuts = relay.cuts();
    std::size_t logs_before = events("upload-log").size();
    relay.set_cut_after(2 * 1048576, /*once=*/true);
    auto r = app_->call("upload_file_ftp", upload_args(local_ / "shot.cr3", folder, false, action, relay.port()));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(relay.cuts(), cuts + 1);
    auto logs = events("upload-log");
    bool resumed = false;
    for (std::size_t i = logs_before; i < logs.size(); ++i)
      resumed |= logs[i]["message"].get<std::string>().rfind("Retry #2: Resuming shot.cr3 from ", 0) == 0;
    EXPECT_TRUE(resumed);
    EXPECT_EQ(sha256(testing::read_file(fs::path(folder) / "shot.cr3")), sha256(data));
  }
}

TEST_F(SftpUploadTest, CancelDuringATransferEndsTheBatchAndTheNextUploadWorksAtOnce) {
  testing::write_file(local_ / "big.mov", random_bytes(32 * 1048576, 9));
  connect(server().port());
  // 8 Mbps is 1 MB/s, so the transfer is still running when the cancel comes.
  auto pending = app_->start("upload_file_ftp", upload_args(local_ / "big.mov", remote_folder("cancel"), false,
                                                            "overwrite", server().port(), 8));
  // Events reach the host through the main-thread queue, which wait() runs.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (events("upload-progress").empty() && std::chrono::steady_clock::now() < deadline)
    ASSERT_FALSE(app_->wait(pending, std::chrono::milliseconds(50))) << "the upload ended before the cancel";
  ASSERT_FALSE(events("upload-progress").empty());
  auto c = app_->call("cancel_upload");
  ASSERT_TRUE(c.ok()) << c.error();
  ASSERT_TRUE(app_->wait(pending, std::chrono::seconds(30)));
  const auto& reply = **pending.reply;
  ASSERT_FALSE(reply.ok());
  EXPECT_NE(reply.error().find("cancelled"), std::string::npos) << reply.error();
  std::error_code ec;
  auto size = fs::file_size(server().root() / "cancel" / "big.mov", ec);
  EXPECT_TRUE(ec || size < 32u * 1048576);

  // The same connection takes the next upload at its first attempt.
  const std::string small = random_bytes(700 * 1024, 10);
  testing::write_file(local_ / "small.jpg", small);
  for (int round = 0; round < 2; ++round) {
    auto mark = events("upload-log").size();
    auto r = app_->call("upload_file_ftp",
                        upload_args(local_ / "small.jpg", remote_folder("cancel"), false, "overwrite", server().port()),
                        std::chrono::seconds(8));
    ASSERT_TRUE(r.ok()) << r.error();
    auto logs = events("upload-log");
    for (std::size_t i = mark; i < logs.size(); ++i) ADD_FAILURE() << "not at the first attempt: " << logs[i].dump();
    EXPECT_EQ(sha256(testing::read_file(server().root() / "cancel" / "small.jpg")), sha256(small));
  }
}

// A reconnect after a cut meets another host key: the batch ends at once with
// the refusal instead of asking again every few seconds.
TEST_F(SftpUploadTest, HostKeyThatChangesMidBatchEndsIt) {
  SshdTestServer other;  // a host key of its own
  ASSERT_TRUE(other.running()) << other.error();
  testing::write_file(local_ / "shot.cr3", random_bytes(6 * 1048576, 12));
  SftpRelay relay(server().port());
  connect(relay.port());  // trusts the first server's key for the relay's address
  relay.retarget(other.port());
  relay.set_cut_after(2 * 1048576, /*once=*/true);
  auto r = app_->call("upload_file_ftp",
                      upload_args(local_ / "shot.cr3", remote_folder("changed-key"), false, "overwrite", relay.port()));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("SSH Handshake failed: the host key of [127.0.0.1]:" + std::to_string(relay.port()) +
                                " has changed",
                            0),
            0u)
      << r.error();
  int reconnects = 0;
  for (const auto& l : events("upload-log"))
    reconnects += l["message"].get<std::string>().find("Re-establishing connection") != std::string::npos;
  EXPECT_EQ(reconnects, 1);
  EXPECT_EQ(relay.cuts(), 1);
}

TEST_F(SftpUploadTest, ConnectRefusalsKeepTheirTextsAndTheSlot) {
  const std::string name = "[127.0.0.1]:" + std::to_string(server().port());
  struct Case {
    const char* what;
    std::string known_hosts;  // written before the connect; empty: none
    std::string password;
    std::string prefix;
  };
  const Case cases[] = {
      {"wrong password", "", "Wrong-Pass-31", "SSH Auth failed: "},
      {"changed host key", name + " " + testing::make_unrelated_public_key() + "\n", server().password(),
       "SSH Handshake failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path kh = config_.path() / "com.orvel.kestrelbay" / "known_hosts";
    fs::remove(kh);
    if (!c.known_hosts.empty()) testing::write_file(kh, c.known_hosts);
    Json args = connection(server().port());
    args["password"] = c.password;
    auto r = app_->call("connect_ftp", args);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << r.error();
    EXPECT_EQ(r.error().find(c.password), std::string::npos);
    for (const auto& e : app_->host().emitted()) EXPECT_EQ(e.payload.find(c.password), std::string::npos);
    auto connected = app_->call("is_connected");
    ASSERT_TRUE(connected.ok());
    EXPECT_EQ(*connected, false);
    if (!c.known_hosts.empty()) {
      EXPECT_EQ(testing::read_file(kh), c.known_hosts);
    }
  }
}

}  // namespace
}  // namespace kestrelbay::upload
