/*
 * Drives the FTP upload commands end to end through a TestApp. Each test logs in with connect_ftp
 * against a local server: FtpTestServer, or a ScriptedFtpServer whose answers are scripted. It
 * then calls upload_file_ftp with the login plus the local path, target, folder flag, conflict
 * action and optional Mbps limit. Checks cover the server's files and the emitted events
 * ("upload-log", "upload-progress", "upload-file-done", "logged-out"). Tests also reach into
 * shared engine state (ftp->connection under slot_lock, last_activity, monitor_running,
 * up->session_counter, retry_wait_ms) and install stop_seam_for_tests to hold a running batch at a
 * chosen step of its stop check.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <random>
#include <thread>

#include "support/ftp_test_server.hpp"
#include "support/scripted_ftp_server.hpp"
#include "support/test_app.hpp"
#include "support/test_data.hpp"
#include "support/upload_fixtures.hpp"
#include "upload/commands.hpp"
#include "upload/state.hpp"
#include "upload/transfer_stop.hpp"

namespace kestrelbay::upload {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ftp_login;
using testing::random_bytes;
using testing::sha256;
using testing::FtpTestServer;
using testing::TempDir;
using testing::TestApp;
using Mode = FtpTestServer::Mode;

// Gives every test a connected-command fixture plus helpers that build upload arguments and
// collect all emitted output.
struct UploadFixture : testing::FtpCommandsTest {
  void SetUp() override {
    FtpCommandsTest::SetUp();
    // Shortens the pause before each retry so tests that cut a connection get through their
    // reconnects quickly; the cancel test raises it again to 5000 ms.
    up->retry_wait_ms.store(100);
  }
  // Builds the upload arguments from the server's login in the given mode; an mbps of 0 is the
  // same value the live-limit command uses to lift a throttle.
  Json upload_args(const FtpTestServer& s, const std::string& mode, const fs::path& path, const std::string& target,
                   bool dir, const std::string& action, double mbps = 0) {
    return testing::upload_args(ftp_login(s, mode), path, target, dir, action, mbps);
  }
  // Drains pending host events first, then joins every payload so a test can search the whole
  // output, for example to prove a password never appeared.
  std::string all_emitted() {
    app.host().drain();
    std::string s;
    for (auto& e : app.host().emitted()) s += e.payload;
    return s;
  }
};

TEST_F(UploadFixture, ConnectionCommandsOverTheSlot) {
  REQUIRE_VSFTPD();
  FtpTestServer server({Mode::Explicit});
  EXPECT_EQ(*app.call("is_connected"), false);
  EXPECT_TRUE(app.call("keep_alive")->is_null());
  EXPECT_TRUE(app.call("disconnect_ftp")->is_null());  // nothing to disconnect

  auto r = app.call("connect_ftp", ftp_login(server, "explicit"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Connected successfully");
  EXPECT_EQ(*app.call("is_connected"), true);
  // Keeps the current connection object, read under slot_lock, so a later reconnect can be told
  // apart by pointer identity.
  std::shared_ptr<ConnectionWrapper> first;
  {
    std::lock_guard<std::mutex> g(ftp->slot_lock);
    first = ftp->connection;
  }
  // A failed connect keeps the connection; a good one replaces it.
  auto bad = ftp_login(server, "explicit");
  bad["password"] = "wrong-secret-value";
  auto refused = app.call("connect_ftp", bad);
  ASSERT_FALSE(refused);
  // rfind with position 0 is a prefix test: the error must start with this text, whatever server
  // detail follows.
  EXPECT_EQ(refused.error().rfind("FTP Login failed: ", 0), 0u) << refused.error();
  // The refused password must not leak into any emitted event payload.
  EXPECT_EQ(all_emitted().find("wrong-secret-value"), std::string::npos);
  ASSERT_TRUE(app.call("connect_ftp", ftp_login(server, "explicit")));
  {
    std::lock_guard<std::mutex> g(ftp->slot_lock);
    // A successful connect installs a new wrapper rather than reusing the one captured above.
    EXPECT_NE(ftp->connection, first);
  }
  EXPECT_TRUE(app.call("disconnect_ftp")->is_null());
  EXPECT_EQ(*app.call("is_connected"), false);
  // The local path was never written; the call still fails with "Not connected", so the connection
  // check comes before any look at the file.
  auto not_connected = app.call("upload_file_ftp", upload_args(server, "explicit", local / "x", "/", false, "overwrite"));
  ASSERT_FALSE(not_connected);
  EXPECT_EQ(not_connected.error(), "Not connected");
}

TEST_F(UploadFixture, IdleConnectionIsDroppedOnceByOneMonitor) {
  REQUIRE_VSFTPD();
  FtpTestServer server({Mode::Plain});
  ASSERT_TRUE(app.call("connect_ftp", ftp_login(server, "plain")));
  ASSERT_TRUE(app.call("connect_ftp", ftp_login(server, "plain")));  // re-arms, no second monitor
  // 298 seconds of idleness is under the 300-second limit, so the monitor must keep the
  // connection.
  ftp->last_activity.store(unix_now_secs() - 298);            // at most 300 by the check: kept
  // Waits a little over a second so the monitor can look at the idle time at least once.
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(*app.call("is_connected"), true);
  // 302 seconds is past the limit, so the next monitor check drops the connection.
  ftp->last_activity.store(unix_now_secs() - 302);
  auto end = std::chrono::steady_clock::now() + 5s;
  while (app.events("logged-out").empty() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  // The extra 1.5 s gives a second monitor, or a second pass, time to emit a duplicate event;
  // exactly one must exist.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(app.events("logged-out").size(), 1u);
  EXPECT_EQ(app.events("logged-out")[0], nullptr);
  EXPECT_EQ(*app.call("is_connected"), false);
  // The monitor thread ends together with the connection it watched.
  EXPECT_FALSE(ftp->monitor_running.load());
}

TEST_F(UploadFixture, FolderTreeLandsInOrderWithEvents) {
  REQUIRE_VSFTPD();
  FtpTestServer server({Mode::Plain});
  // zz.jpg has 2 bytes and aaa.jpg has 3, so order by size sends zz.jpg first although it sorts
  // last by name; the 5000-byte file comes third.
  fs::path house = local / "House";
  testing::write_file(house / "zz.jpg", "zz");
  testing::write_file(house / "aaa.jpg", "aaa");
  testing::write_file(house / "Kitchen" / "01.jpg", random_bytes(5000, 1));
  fs::create_directories(house / "Empty");
  server.make_dir("uploads");
  ASSERT_TRUE(app.call("connect_ftp", ftp_login(server, "plain")));
  // With the folder flag, the local folder House itself is created under /uploads/, and its tree
  // goes beneath it.
  auto r = app.call("upload_file_ftp", upload_args(server, "plain", house, "/uploads/", true, "overwrite"));
  ASSERT_TRUE(r) << r.error();
  // A successful upload answers with JSON null.
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(testing::read_file(server.root() / "uploads/House/Kitchen/01.jpg"), random_bytes(5000, 1));
  EXPECT_TRUE(fs::is_directory(server.root() / "uploads/House/Empty"));
  auto done = app.events("upload-file-done");
  // Only files produce done events; the empty folder adds none, giving 3.
  ASSERT_EQ(done.size(), 3u);
  EXPECT_EQ(done[0]["relative_path"], "zz.jpg");  // by length, not by name
  EXPECT_EQ(done[1]["relative_path"], "aaa.jpg");
  // each event names the board's job it belongs to
  const auto job = app.app().jobs().snapshot()["ended"].back()["id"];
  // Compares dumped JSON, so every field and its value must match exactly.
  EXPECT_EQ(done[2].dump(), Json({{"local_path", (house / "Kitchen/01.jpg").string()},
                                  {"relative_path", "Kitchen/01.jpg"},
                                  {"size", 5000},
                                  {"skipped", false},
                                  {"job", job},
                                  {"seq", 3}})  // the run's third file
                                .dump());
  auto progress = app.events("upload-progress");
  ASSERT_FALSE(progress.empty());
  for (const auto& p : progress) EXPECT_EQ(p["job"], job) << p.dump();

  // An empty folder makes only its top folder; a single file goes under the target.
  fs::create_directories(local / "Nothing");
  testing::write_file(local / "photo.jpg", "p");
  ASSERT_TRUE(app.call("upload_file_ftp", upload_args(server, "plain", local / "Nothing", "/", true, "overwrite")));
  ASSERT_TRUE(app.call("upload_file_ftp", upload_args(server, "plain", local / "photo.jpg", "/", false, "overwrite")));
  EXPECT_TRUE(fs::is_directory(server.root() / "Nothing"));
  EXPECT_EQ(testing::read_file(server.root() / "photo.jpg"), "p");

  // The parent /no/such/ does not exist, so the server's 550 ends the call; the conflict action
  // plays no part.
  auto missing = app.call("upload_file_ftp", upload_args(server, "plain", local / "Nothing", "/no/such/", true, "skip"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("Server rejected parent directory: 550", 0), 0u) << missing.error();
}

TEST_F(UploadFixture, ConflictActionsDecideSkipResumeOverwrite) {
  REQUIRE_VSFTPD();
  FtpTestServer server({Mode::Explicit});
  const std::string body = random_bytes(1000, 7);
  testing::write_file(local / "f.jpg", body);
  ASSERT_TRUE(app.call("connect_ftp", ftp_login(server, "explicit")));
  // Each case gives the remote file before the call, the bytes expected after it, whether the done
  // event says skipped, and the single log line expected, if any.
  struct Case {
    std::string action;
    std::string remote_before;
    std::string remote_after;
    bool skipped;
    std::string log;
  } cases[] = {
      {"skip", body, body, true, "Skipping f.jpg (Exists)"},
      {"skip", std::string(10, 'z'), body, false, ""},
      // The remote head is kept and only the rest is sent.
      {"resume", std::string(400, 'z'), std::string(400, 'z') + body.substr(400), false, "Resuming f.jpg from 400 bytes"},
      {"resume", body, body, true, ""},
      {"resume", std::string(1500, 'z'), body, false, ""},
      {"overwrite", std::string(400, 'z'), body, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + " " + std::to_string(c.remote_before.size()));
    // Replaces the remote file before each case, so no case depends on the one before.
    server.put_file("f.jpg", c.remote_before);
    app.host().drain();
    // Marks the event count so only this case's events are examined.
    auto before = app.host().emitted().size();
    auto r = app.call("upload_file_ftp", upload_args(server, "explicit", local / "f.jpg", "/", false, c.action));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(testing::read_file(server.root() / "f.jpg"), c.remote_after);
    auto emitted = app.host().emitted();
    std::vector<std::string> logs;
    std::optional<Json> done;
    std::optional<double> first_pct;
    for (std::size_t i = before; i < emitted.size(); ++i) {
      auto p = Json::parse(emitted[i].payload);
      if (emitted[i].event == "upload-log") logs.push_back(p["message"]);
      if (emitted[i].event == "upload-file-done") done = p;
      if (emitted[i].event == "upload-progress" && !first_pct) first_pct = p["percentage"].get<double>();
    }
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["skipped"], c.skipped);
    if (c.log.empty()) EXPECT_TRUE(logs.empty());
    else EXPECT_EQ(logs, std::vector<std::string>{c.log});
    // Resuming 1000 bytes from 400 starts progress at 400/1000 = 40%, not at 0.
    if (c.log.rfind("Resuming", 0) == 0) {
      EXPECT_GE(*first_pct, 40.0);
    }
  }
}

// A data connection cut mid-file: the batch reconnects, resumes from the remote
// size whatever the action, and the remote bytes equal the local ones.
TEST_F(UploadFixture, CutMidFileResumesToIdenticalBytes) {
  REQUIRE_VSFTPD();
  // 3 MiB plus 17 bytes, so the file outlasts the 1 MiB cut and does not end on a round size.
  const std::string body = random_bytes(3 * 1024 * 1024 + 17, 3);
  testing::write_file(local / "big.mov", body);
  for (std::string mode : {"plain", "explicit"}) {
    for (std::string action : {"overwrite", "skip", "resume"}) {
      SCOPED_TRACE(mode + " " + action);
      FtpTestServer server({mode == "plain" ? Mode::Plain : Mode::Explicit, false, true});
      ASSERT_TRUE(app.call("connect_ftp", ftp_login(server, mode)));
      // The relay drops the data connection after 1 MiB, forcing the first attempt to fail
      // mid-file.
      server.data_relay()->cut_after(1024 * 1024);
      app.host().drain();
      auto before = app.host().emitted().size();
      auto r = app.call("upload_file_ftp", upload_args(server, mode, local / "big.mov", "/", false, action));
      ASSERT_TRUE(r) << r.error();
      // Exactly one cut shows the retry ran over a fresh, uncut transfer.
      EXPECT_EQ(server.data_relay()->cuts(), 1u);
      EXPECT_EQ(testing::sha256_file(server.root() / "big.mov"), testing::sha256_file(local / "big.mov"));
      std::string logs;
      auto emitted = app.host().emitted();
      for (std::size_t i = before; i < emitted.size(); ++i)
        if (emitted[i].event == "upload-log") logs += Json::parse(emitted[i].payload)["message"].get<std::string>() + "\n";
      EXPECT_NE(logs.find("Attempt 1 failed: "), std::string::npos) << logs;
      EXPECT_NE(logs.find("Re-establishing connection (Attempt 2)"), std::string::npos) << logs;
      EXPECT_NE(logs.find("Retry #2: Resuming big.mov from "), std::string::npos) << logs;
      // Retry and reconnect messages must never contain the login password.
      EXPECT_EQ(logs.find(FtpTestServer::password()), std::string::npos);
    }
  }
}

// The server refuses the first STOR before it opened the file, an older file
// of another content still there. The retry must not take that file for the
// beginning of this one: overwrite and skip start again from 0, only a batch
// asked to resume goes on from the remote size.
TEST_F(UploadFixture, StorRefusedBeforeTheFileOpenedLeavesNoOlderFileAtTheHead) {
  const std::string body = random_bytes(300 * 1024 + 9, 21);
  testing::write_file(local / "shot.cr3", body);
  // 100 KiB = 102400 bytes, the size the resume case must report in its retry line.
  const std::size_t old_size = 100 * 1024;
  struct Case {
    const char* action;
    std::string old_remote;
    bool resumes;
  } cases[] = {
      {"overwrite", random_bytes(old_size, 22), false},
      {"skip", random_bytes(old_size, 23), false},
      {"resume", body.substr(0, old_size), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    // The scripted server refuses the first STOR with a 450 before it opens the file, so the old
    // remote file is left untouched.
    testing::ScriptedFtpServer server({.refused_stors = 1});
    server.set_folder("/up", "");
    server.set_file("/up/shot.cr3", c.old_remote);
    // Logs in to the scripted server directly by address and port, in plain mode.
    const Json login = ftp_login("127.0.0.1", server.port(), "plain");
    ASSERT_TRUE(app.call("connect_ftp", login));
    app.host().drain();
    auto before = app.host().emitted().size();
    auto r = app.call("upload_file_ftp", testing::upload_args(login, local / "shot.cr3", "/up", false, c.action));
    ASSERT_TRUE(r) << r.error();
    std::string logs;
    auto emitted = app.host().emitted();
    for (std::size_t i = before; i < emitted.size(); ++i)
      if (emitted[i].event == "upload-log") logs += Json::parse(emitted[i].payload)["message"].get<std::string>() + "\n";
    EXPECT_NE(logs.find("Attempt 1 failed: FTP Error: 450 "), std::string::npos) << logs;
    const std::string resumed = "Retry #2: Resuming shot.cr3 from " + std::to_string(old_size) + " bytes";
    // Only the resume case, whose old file is this body's own first 100 KiB, may continue from
    // 102400; overwrite and skip resend from 0.
    EXPECT_EQ(logs.find(resumed) != std::string::npos, c.resumes) << logs;
    // Whatever the action, the final remote bytes equal the local file.
    EXPECT_EQ(sha256(server.file("/up/shot.cr3")), sha256(body));
  }
}

// A server that confirms a resumed file and then tells another size: the
// attempt's failure says the size check failed, with both numbers, and the
// retry (a whole new file, which needs no SIZE) says no connection was lost.
TEST_F(UploadFixture, AWrongSizeAfterAResumeIsSaidAsSuchAndRetriedWithoutLostConnectionWords) {
  const std::string body = random_bytes(200 * 1024 + 3, 24);
  testing::write_file(local / "shot.cr3", body);
  // After a store this server reports one byte more than it holds, so every size check after a
  // transfer fails.
  testing::ScriptedFtpServer server({.stored_size_plus_one = true});
  server.set_folder("/up", "");
  // The remote head is the body's first 1000 bytes, so resume picks up at 1000.
  server.set_file("/up/shot.cr3", body.substr(0, 1000));
  const Json login = ftp_login("127.0.0.1", server.port(), "plain");
  ASSERT_TRUE(app.call("connect_ftp", login));
  // Counts earlier log events so only this upload's messages are compared.
  const auto from = app.events("upload-log").size();
  auto r = app.call("upload_file_ftp", testing::upload_args(login, local / "shot.cr3", "/up", false, "resume"));
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> said;
  auto logs = app.events("upload-log");
  for (std::size_t i = from; i < logs.size(); ++i) said.push_back(logs[i]["message"]);
  const std::string size = std::to_string(body.size());
  // For a 204803-byte body, the failure reports 204804 bytes against 204803 expected, then a whole
  // resend follows on a new connection.
  const std::vector<std::string> expected = {
      "Resuming shot.cr3 from 1000 bytes",
      "Attempt 1 failed: FTP Error: the size check failed: the server reports " + std::to_string(body.size() + 1) +
          " bytes, " + size + " expected",
      "⚠️ Sending shot.cr3 again on a new connection (Attempt 2)...",
      "Reconnected successfully.",
  };
  EXPECT_EQ(said, expected);
  EXPECT_EQ(sha256(server.file("/up/shot.cr3")), sha256(body));
}

// The upload's arguments name another server (a form edited after the
// connect): the reconnect after a cut still goes to the server the batch
// started on, with that server's login, and the other one hears nothing.
TEST_F(UploadFixture, ReconnectReturnsToTheConnectedServerWhateverTheArgumentsName) {
  REQUIRE_VSFTPD();
  const std::string body = random_bytes(3 * 1024 * 1024 + 5, 21);
  testing::write_file(local / "big.mov", body);
  for (std::string mode : {"plain", "explicit"}) {
    SCOPED_TRACE(mode);
    FtpTestServer server({mode == "plain" ? Mode::Plain : Mode::Explicit, false, true});
    // A second server that must see no traffic at all.
    testing::ScriptedFtpServer elsewhere;
    ASSERT_TRUE(app.call("connect_ftp", ftp_login(server, mode)));
    server.data_relay()->cut_after(1024 * 1024);
    Json args = upload_args(server, mode, local / "big.mov", "/", false, "overwrite");
    // Points the arguments at the other server with other credentials and plain mode, while the
    // connection stays on the first server.
    args["port"] = elsewhere.port();
    args["username"] = "someone-else";
    args["password"] = "another-password";
    args["tlsMode"] = "plain";
    // A longer timeout, since the 3 MiB file needs a reconnect and a second transfer.
    auto r = app.call("upload_file_ftp", args, 30s);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(server.data_relay()->cuts(), 1u);
    EXPECT_EQ(testing::sha256_file(server.root() / "big.mov"), testing::sha256_file(local / "big.mov"));
    // gtest builds the streamed message only when the check fails, so front() is reached only when
    // commands exist.
    EXPECT_TRUE(elsewhere.commands().empty()) << elsewhere.commands().front();
  }
}

// The next upload on the same connection works at its first attempt: the
// aborted transfer's answer was read and the TLS session is still reusable
// (the server requires data connections to resume it).
TEST_F(UploadFixture, CancelDuringTransferEndsPromptlyAndTheNextUploadWorksAtOnce) {
  REQUIRE_VSFTPD();
  // The 4 MiB file at 1 MB/s runs long enough to cancel mid-transfer; the 300 KiB one is the
  // follow-up.
  testing::write_file(local / "slow.mov", random_bytes(4 * 1024 * 1024, 5));
  testing::write_file(local / "small.jpg", random_bytes(300 * 1024, 6));
  for (std::string mode : {"plain", "explicit"}) {
    SCOPED_TRACE(mode);
    FtpTestServer server({mode == "plain" ? Mode::Plain : Mode::Explicit});
    ASSERT_TRUE(app.call("connect_ftp", ftp_login(server, mode)));
    up->retry_wait_ms.store(5000);  // the real pause: cancel must cut it short
    auto before = app.events("upload-progress").size();
    auto pending = app.start("upload_file_ftp", upload_args(server, mode, local / "slow.mov", "/", false,
                                                            "overwrite", 8));  // 1 MB/s
    // Waits for progress past this test's mark, so the cancel lands during the transfer.
    ASSERT_TRUE(testing::wait_progress_over(app, 1, 10s, before));
    ASSERT_TRUE(app.call("cancel_upload"));
    // Three seconds is well under the 5000 ms retry pause, so the batch must not sit out that
    // wait.
    ASSERT_TRUE(app.wait(pending, 3s)) << "cancel did not end the batch";
    ASSERT_FALSE(**pending.reply);
    EXPECT_EQ((*pending.reply)->error(), "Upload cancelled by user");

    // Two rounds, so a leftover answer or a spoiled TLS session would also show up on the second
    // upload.
    for (int round = 0; round < 2; ++round) {
      app.host().drain();
      auto mark = app.host().emitted().size();
      auto r = app.call("upload_file_ftp", upload_args(server, mode, local / "small.jpg", "/", false, "overwrite"),
                        8s);
      ASSERT_TRUE(r) << r.error();
      auto emitted = app.host().emitted();
      for (std::size_t i = mark; i < emitted.size(); ++i)
        EXPECT_NE(emitted[i].event, "upload-log") << "not at the first attempt: " << emitted[i].payload;
      EXPECT_EQ(testing::sha256_file(server.root() / "small.jpg"), testing::sha256_file(local / "small.jpg"));
    }
  }
}

// A check of the running batch held between its look at the counter and its
// look at the flag, while a whole Stop runs: the batch still ends as cancelled,
// never as superseded.
struct CheckHold {
  // Set by the test once the batch is mid-transfer; the hook clears it, so only one check is held.
  std::atomic<bool> armed{false};
  // Fulfilled by the hook when the batch is held at the counter read.
  std::promise<void> reached;
  // Fulfilled by the test after the Stop has run, to release the held check.
  std::promise<void> go;
  // Shared so the hook thread can wait on it while the test keeps the promise.
  std::shared_future<void> going = go.get_future().share();
};
// Read by the hook on the batch's thread; null means no hold is wanted.
std::atomic<CheckHold*> check_hold{nullptr};
void hold_check(StopStep step) {
  CheckHold* h = check_hold.load();
  bool armed = true;
  // Any other step, no hold, or a hold already taken passes straight through; compare_exchange
  // lets only the first check after arming block.
  if (step != StopStep::CheckCounterRead || !h || !h->armed.compare_exchange_strong(armed, false)) return;
  h->reached.set_value();
  // Blocks the batch between its counter read and its flag read until the test releases it.
  h->going.wait();
}

TEST_F(UploadFixture, AStopRacingTheBatchsCheckIsAnsweredAsAStop) {
  REQUIRE_VSFTPD();
  testing::write_file(local / "slow.mov", random_bytes(4 * 1024 * 1024, 8));
  // Installs the hook for this test only; Unseam removes it even when an ASSERT returns early.
  stop_seam_for_tests.store(&hold_check);
  struct Unseam {
    ~Unseam() {
      stop_seam_for_tests.store(nullptr);
      check_hold.store(nullptr);
    }
  } unseam;
  for (std::string mode : {"plain", "explicit"}) {
    SCOPED_TRACE(mode);
    FtpTestServer server({mode == "plain" ? Mode::Plain : Mode::Explicit});
    ASSERT_TRUE(app.call("connect_ftp", ftp_login(server, mode)));
    auto before = app.events("upload-progress").size();
    auto pending = app.start("upload_file_ftp", upload_args(server, mode, local / "slow.mov", "/", false,
                                                            "overwrite", 8));  // 1 MB/s
    ASSERT_TRUE(testing::wait_progress_over(app, 1, 10s, before));
    CheckHold hold;
    // The hold is published before arming, so the hook never finds the flag set without a hold to
    // use.
    check_hold.store(&hold);
    hold.armed.store(true);
    // Waits until the batch is actually held at the counter read.
    ASSERT_EQ(hold.reached.get_future().wait_for(10s), std::future_status::ready) << "no check came";
    // The whole Stop completes while the batch is frozen mid-check.
    ASSERT_TRUE(app.call("cancel_upload"));
    hold.go.set_value();
    ASSERT_TRUE(app.wait(pending, 10s));
    // Clears the pointer before hold leaves scope at the end of the iteration, so the hook can
    // never read a destroyed hold.
    check_hold.store(nullptr);
    ASSERT_FALSE(**pending.reply);
    EXPECT_EQ((*pending.reply)->error(), "Upload cancelled by user");
  }
}

// A Stop while an overwrite sends a file leaves a part under the file's own
// name in place of the whole copy: the log names it with what the server
// holds, and a later "skip" sends the file again whole.
TEST_F(UploadFixture, StopDuringAnOverwriteNamesThePartLeftAndSkipSendsItAgain) {
  REQUIRE_VSFTPD();
  const std::string data = random_bytes(4 * 1024 * 1024, 7);
  testing::write_file(local / "clip.mov", data);
  for (std::string mode : {"plain", "explicit"}) {
    SCOPED_TRACE(mode);
    FtpTestServer server({mode == "plain" ? Mode::Plain : Mode::Explicit});
    ASSERT_TRUE(app.call("connect_ftp", ftp_login(server, mode)));
    // A first unthrottled overwrite puts the complete file on the server.
    auto whole = app.call("upload_file_ftp", upload_args(server, mode, local / "clip.mov", "/", false, "overwrite"));
    ASSERT_TRUE(whole) << whole.error();

    auto before = app.events("upload-progress").size();
    // The second overwrite is throttled to 1 MB/s so the Stop cuts it partway.
    auto pending = app.start("upload_file_ftp", upload_args(server, mode, local / "clip.mov", "/", false,
                                                            "overwrite", 8));  // 1 MB/s
    ASSERT_TRUE(testing::wait_progress_over(app, 1, 10s, before));
    ASSERT_TRUE(app.call("cancel_upload"));
    ASSERT_TRUE(app.wait(pending, 10s));
    ASSERT_FALSE(**pending.reply);
    EXPECT_EQ((*pending.reply)->error(), "Upload cancelled by user");
    // After the Stop the server holds fewer bytes than the local 4 MiB file.
    const auto held = fs::file_size(server.root() / "clip.mov");
    ASSERT_LT(held, data.size());
    // The expected line gives the remote path, the bytes held and the full size.
    const std::string named = "/clip.mov on the server is incomplete: it holds " + std::to_string(held) + " of " +
                              std::to_string(data.size()) + " bytes";
    bool said = false;
    // The user's own Stop: a plain line, not an error.
    for (const auto& e : app.events("upload-log"))
      said |= e["message"].get<std::string>() == named && e["log_type"].get<std::string>() == "info";
    EXPECT_TRUE(said) << named;

    // The remote part's size differs from the local file, so skip sends the whole file again
    // instead of skipping it.
    auto again = app.call("upload_file_ftp", upload_args(server, mode, local / "clip.mov", "/", false, "skip"));
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(app.events("upload-file-done").back()["skipped"].get<bool>());
    EXPECT_EQ(sha256(testing::read_file(server.root() / "clip.mov")), sha256(data));
  }
}

// A reconnect after a cut meets a server whose certificate does not verify for
// the host: every later try would be refused the same way, so the batch ends.
TEST_F(UploadFixture, CertificateThatStopsVerifyingMidBatchEndsIt) {
  REQUIRE_VSFTPD();
  testing::write_file(local / "big.mov", random_bytes(3 * 1024 * 1024, 11));
  // The relayed trusted server lets the test cut the data connection and redirect the control
  // connection.
  FtpTestServer trusted({Mode::Explicit, false, true});
  // Its certificate does not match the host name, so verification fails on the reconnect.
  FtpTestServer impostor({Mode::Explicit, true});  // the same CA, but another host's name
  ASSERT_TRUE(app.call("connect_ftp", ftp_login(trusted, "explicit")));
  // Routes later control connections through the relay to the impostor, so the reconnect after the
  // cut meets the bad certificate.
  trusted.control_relay()->retarget(impostor.host(), impostor.port());
  trusted.data_relay()->cut_after(1024 * 1024);
  auto r = app.call("upload_file_ftp", upload_args(trusted, "explicit", local / "big.mov", "/", false, "overwrite"),
                    20s);
  ASSERT_FALSE(r);
  // The verification failure ends the batch and becomes the call's error.
  EXPECT_EQ(r.error().rfind("Explicit TLS Upgrade failed: certificate verify failed", 0), 0u) << r.error();
  int reconnects = 0;
  for (auto& l : app.events("upload-log"))
    reconnects += l["message"].get<std::string>().find("Re-establishing connection") != std::string::npos;
  // Exactly one reconnect: no further attempts follow a certificate failure.
  EXPECT_EQ(reconnects, 1);
  EXPECT_EQ(trusted.data_relay()->cuts(), 1u);
}

// On Linux a backslash is a character of the name, not a folder separator.
TEST_F(UploadFixture, BackslashIsPartOfALocalName) {
  REQUIRE_VSFTPD();
  FtpTestServer server({Mode::Plain});
  // The backslash is an ordinary byte of this file name, not a folder separator.
  testing::write_file(local / "back\\slash.jpg", "single");
  testing::write_file(local / "Room" / "a\\b.jpg", "in a folder");
  ASSERT_TRUE(app.call("connect_ftp", ftp_login(server, "plain")));
  auto one = app.call("upload_file_ftp", upload_args(server, "plain", local / "back\\slash.jpg", "/", false, "overwrite"));
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(testing::read_file(server.root() / "back\\slash.jpg"), "single");
  auto tree = app.call("upload_file_ftp", upload_args(server, "plain", local / "Room", "/", true, "overwrite"));
  ASSERT_TRUE(tree) << tree.error();
  EXPECT_EQ(testing::read_file(server.root() / "Room" / "a\\b.jpg"), "in a folder");
  auto done = app.events("upload-file-done");
  ASSERT_EQ(done.size(), 2u);
  // The single file is named as it stands; the folder file is named relative to Room.
  EXPECT_EQ(done[0]["relative_path"], "back\\slash.jpg");
  EXPECT_EQ(done[1]["relative_path"], "a\\b.jpg");
}

TEST_F(UploadFixture, NewerTransferSupersedesAndLiveLimitApplies) {
  REQUIRE_VSFTPD();
  FtpTestServer server({Mode::Plain});
  testing::write_file(local / "a.mov", random_bytes(3 * 1024 * 1024, 9));
  ASSERT_TRUE(app.call("connect_ftp", ftp_login(server, "plain")));
  // Starts throttled to 1 MB/s; lifting the limit live lets it finish at once.
  auto pending = app.start("upload_file_ftp", upload_args(server, "plain", local / "a.mov", "/", false, "overwrite", 8));
  ASSERT_TRUE(testing::wait_progress_over(app, 1, 10s));
  // A limit of 0 lifts the throttle for the running transfer.
  ASSERT_TRUE(app.call("update_live_speed_limit", {{"limitType", "upload"}, {"speedLimitMbps", 0}}));
  // Two seconds is shorter than the throttled transfer would take, so only the lifted limit lets
  // it finish in time.
  ASSERT_TRUE(app.wait(pending, 2s)) << "the lifted limit did not apply";
  ASSERT_TRUE(**pending.reply) << (*pending.reply)->error();

  // Uploads into a separate folder, away from the finished copy.
  server.make_dir("x");
  auto second = app.start("upload_file_ftp", upload_args(server, "plain", local / "a.mov", "/x", false, "overwrite", 8));
  // Gives the second upload time to start before the counter changes.
  std::this_thread::sleep_for(300ms);
  up->session_counter.fetch_add(1);  // what a download's start does
  ASSERT_TRUE(app.wait(second, 3s));
  ASSERT_FALSE(**second.reply);
  // The counter bump ends the running batch with its own error, distinct from a user cancel.
  EXPECT_EQ((*second.reply)->error(), "Session superseded");
}

}  // namespace
}  // namespace kestrelbay::upload
