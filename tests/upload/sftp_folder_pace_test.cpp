// A folder over SFTP at the pace of its link and of its speed limit: over a
// slow uplink (a relay that passes 400 kbit/s each way) every answer the
// server gives is progress, so a file's size check and close, and a folder
// listing, that wait behind the next file's writes never run out of time
// while the server answers, and the listing hears a Stop; under a speed limit
// the files opened ahead share one window with the file before them, so the
// folder holds the limit.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/proftpd_sftp_test_server.hpp"
#include "support/paced_relay.hpp"
#include "support/sshd_test_server.hpp"
#include "support/test_app.hpp"
#include "support/test_data.hpp"
#include "support/upload_args.hpp"
#include "support/upload_fixtures.hpp"
#include "upload/commands.hpp"
#include "upload/state.hpp"

namespace kestrelbay::upload {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::random_bytes;
using testing::sha256;
using testing::TempDir;
using testing::TestApp;

class SftpFolderPaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
  }
  // The app, made where the calling thread is now: inside the slow link, its
  // runtime's threads are in there too.
  TestApp& make_app() {
    app_ = std::make_unique<TestApp>(register_commands);
    app_->app().try_state<UploadState>()->retry_wait_ms.store(10);
    return *app_;
  }
  std::vector<std::string> logs() {
    std::vector<std::string> out;
    for (const auto& e : app_->events("upload-log")) out.push_back(e["message"].get<std::string>());
    return out;
  }
  // Every file below `local` is on the server below `remote`, the same bytes.
  void expect_same_tree(const fs::path& local, const fs::path& remote) {
    const auto sent = testing::snapshot(local);
    const auto held = testing::snapshot(remote);
    EXPECT_EQ(sent.size(), held.size());
    for (const auto& [name, bytes] : sent) {
      auto it = held.find(name);
      if (it == held.end()) {
        ADD_FAILURE() << name << " missing";
        continue;
      }
      EXPECT_EQ(sha256(it->second), sha256(bytes)) << name;
    }
  }

  TempDir config_;
  TempDir data_;
  TempDir local_;
  std::unique_ptr<TestApp> app_;
};

// 400 kbit/s each way, as a weak mobile or rural uplink.
constexpr std::uint64_t kSlowLink = 50'000;

// Three files over 400 kbit/s with a reply limit of 4 s, to a server that
// answers each write of 32 KiB (ProFTPD names no length of its own): a.bin's
// size check and close wait behind all of b.bin's writes (6.5 s of them), and
// the listing of Sub (the skip decision of Sub/c.bin, made as b.bin begins)
// behind what is left of a.bin's (7 s). Each wait lasts longer than the
// limit while the server answers a write every 0.7 s. Every file arrives at
// its first attempt.
TEST_F(SftpFolderPaceTest, AFolderOverASlowLinkArrivesWholeAtItsFirstAttempt) {
  auto& server = testing::shared_proftpd();
  if (!server.running()) GTEST_SKIP() << server.error();
  testing::PacedRelay link(server.port(), kSlowLink);
  const fs::path shoot = local_ / "Shoot";
  testing::write_file(shoot / "a.bin", random_bytes(384 * 1024 + 5, 1));
  testing::write_file(shoot / "b.bin", random_bytes(320 * 1024 + 7, 2));
  testing::write_file(shoot / "Sub" / "c.bin", random_bytes(16 * 1024 + 3, 3));
  TestApp& app = make_app();
  app.app().try_state<FtpState>()->timeouts.reply = std::chrono::seconds(4);
  const Json login = testing::sftp_login(server, link.port());
  auto r = app.call("connect_ftp", login);
  ASSERT_TRUE(r.ok()) << r.error();

  r = app.call("upload_file_ftp", testing::upload_args(login, shoot, server.remote_root() + "/", true, "skip"),
               std::chrono::minutes(3));
  EXPECT_TRUE(r.ok()) << r.error();
  for (const auto& m : logs()) ADD_FAILURE() << "not at the first attempt: " << m;
  EXPECT_EQ(app.events("upload-file-done").size(), 3u);
  expect_same_tree(shoot, server.root() / "Shoot");
}

// A Stop while the listing of Sub (the skip decision of Sub/c.bin) waits
// behind 1.5 MiB of a.bin's writes, half a minute on the slow link: the
// listing hears it at once, and the batch ends after the Stop's grace of 2 s,
// not after the listing.
TEST_F(SftpFolderPaceTest, AStopWhileAListingWaitsBehindTheWritesEndsTheBatch) {
  auto& server = testing::shared_sshd();
  ASSERT_TRUE(server.running()) << server.error();
  testing::PacedRelay link(server.port(), kSlowLink);
  const fs::path shoot = local_ / "Shoot";
  testing::write_file(shoot / "a.bin", random_bytes(1536 * 1024, 4));
  testing::write_file(shoot / "b.bin", random_bytes(1000, 5));
  testing::write_file(shoot / "Sub" / "c.bin", random_bytes(1000, 6));
  const fs::path remote = server.root() / "stopped-listing";
  fs::create_directories(remote);
  server.give_to_user(remote);
  TestApp& app = make_app();
  const Json login = testing::sftp_login(server, link.port());
  auto r = app.call("connect_ftp", login);
  ASSERT_TRUE(r.ok()) << r.error();

  auto pending = app.start("upload_file_ftp", testing::upload_args(login, shoot, remote.string(), true, "skip"));
  // a.bin is read whole at once (it fits the window); b.bin, opened ahead of
  // a.bin's writes, asks for Sub's listing once its open is answered.
  auto read_whole = [&] {
    for (const auto& e : app.events("upload-progress"))
      if (e["filename"] == "a.bin" && e["percentage"].get<double>() >= 100) return true;
    return false;
  };
  const auto limit = Clock::now() + std::chrono::seconds(30);
  while (!read_whole() && Clock::now() < limit)
    ASSERT_FALSE(app.wait(pending, std::chrono::milliseconds(50))) << "the batch ended first";
  ASSERT_TRUE(read_whole());
  ASSERT_FALSE(app.wait(pending, std::chrono::seconds(3))) << "the batch ended first";
  ASSERT_TRUE(app.call("cancel_upload").ok());
  // The listing's answer is still more than 20 s away.
  ASSERT_TRUE(app.wait(pending, std::chrono::seconds(12))) << "the Stop waited for the listing";
  ASSERT_FALSE((**pending.reply).ok());
  EXPECT_EQ((**pending.reply).error(), "Upload cancelled by user");
  EXPECT_FALSE(fs::exists(remote / "Shoot" / "Sub" / "c.bin"));
}

// The speed in a progress event's text, in bytes per second.
double speed_of(const std::string& text) {
  double v = 0;
  char unit[8] = {};
  if (std::sscanf(text.c_str(), "%lf %7s", &v, unit) != 2) return -1;
  return std::string(unit) == "MB/s" ? v * 1048576 : v * 1024;
}

// A folder of small files under a limit of 8 Mbps: the files opened ahead go
// on with the window of the file before them, so the folder takes no less
// than its bytes at the limit allow (a loaded machine only makes it slower),
// and no speed it shows is above the limit.
TEST_F(SftpFolderPaceTest, AFolderOfSmallFilesHoldsTheSpeedLimit) {
  auto& server = testing::shared_sshd();
  ASSERT_TRUE(server.running()) << server.error();
  const fs::path shoot = local_ / "Limited";
  constexpr int kFiles = 16;
  constexpr std::size_t kSize = 192 * 1024;
  for (int i = 0; i < kFiles; ++i)
    testing::write_file(shoot / ("IMG_" + std::to_string(100 + i) + ".jpg"), random_bytes(kSize, 10 + i));
  const fs::path remote = server.root() / "limited";
  fs::create_directories(remote);
  server.give_to_user(remote);
  TestApp& app = make_app();
  const Json login = testing::sftp_login(server);
  auto r = app.call("connect_ftp", login);
  ASSERT_TRUE(r.ok()) << r.error();

  constexpr double kLimit = 1'000'000;  // 8 Mbps in bytes per second
  const auto begun = Clock::now();
  r = app.call("upload_file_ftp", testing::upload_args(login, shoot, remote.string(), true, "overwrite", 8),
               std::chrono::minutes(2));
  const double took = std::chrono::duration<double>(Clock::now() - begun).count();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(logs().empty());
  expect_same_tree(shoot, remote / "Limited");
  const double allowed = kFiles * kSize / kLimit;
  EXPECT_GE(took, allowed * 0.98) << "the folder went at " << kFiles * kSize / took << " bytes/s";
  auto progress = app.events("upload-progress");
  EXPECT_FALSE(progress.empty());
  for (const auto& e : progress)
    EXPECT_LE(speed_of(e["speed"].get<std::string>()), kLimit * 1.02) << e.dump();
}

}  // namespace
}  // namespace kestrelbay::upload
