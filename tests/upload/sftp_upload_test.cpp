// connect_ftp and upload_file_ftp over SFTP, through the dispatcher, against a
// real sshd started by the test.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <string_view>
#include <vector>

#include "support/dropbear_sftp_test_server.hpp"
#include "support/proftpd_sftp_test_server.hpp"
#include "support/sftp_relay.hpp"
#include "support/sshd_test_server.hpp"
#include "support/test_app.hpp"
#include "support/test_data.hpp"
#include "support/upload_fixtures.hpp"
#include "upload/commands.hpp"
#include "upload/state.hpp"
#include "upload/upload_engine.hpp"

namespace kestrelbay::upload {
namespace {

namespace fs = std::filesystem;
using testing::random_bytes;
using testing::sha256;
using testing::SftpRelay;
using testing::SshdTestServer;
using testing::TempDir;
using testing::TestApp;

SshdTestServer& server() { return testing::shared_sshd(); }

std::string lines(const std::vector<std::string>& said) {
  std::string out;
  for (const auto& l : said) out += l + "\n";
  return out;
}

using testing::FaultySshd;

class SftpUploadTest : public testing::SftpCommandsTest {
 protected:
  Json upload_args(const fs::path& local, const std::string& target, bool dir, const std::string& action,
                   std::uint16_t port, double mbps = 0) const {
    return testing::upload_args(testing::sftp_login(server(), port), local, target, dir, action, mbps);
  }
  // A remote folder the test user may write into.
  std::string remote_folder(const std::string& name) {
    fs::create_directories(server().root() / name);
    server().give_to_user(server().root() / name);
    return (server().root() / name).string();
  }
  bool logged(const std::string& text) const {
    for (const auto& e : app_->events("upload-log"))
      if (e["message"].get<std::string>().find(text) != std::string::npos) return true;
    return false;
  }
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
  auto done = app_->events("upload-file-done");
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].dump(), Json({{"local_path", (local_ / "House" / "a.jpg").string()},
                                  {"relative_path", "a.jpg"},
                                  {"size", a.size()},
                                  {"skipped", false},
                                  {"job", done[0]["job"]},
                                  {"seq", 1}})  // the run's first file
                                .dump());
  EXPECT_TRUE(done[0]["job"].is_number_unsigned());
  EXPECT_EQ(done[1]["relative_path"], "Kitchen/01.jpg");

  // Equal sizes: "skip" says so, "resume" skips quietly.
  for (const std::string action : {"skip", "resume"}) {
    SCOPED_TRACE(action);
    std::size_t before = app_->events("upload-file-done").size();
    r = app_->call("upload_file_ftp", upload_args(local_ / "House", target, true, action, server().port()));
    ASSERT_TRUE(r.ok()) << r.error();
    auto now = app_->events("upload-file-done");
    ASSERT_EQ(now.size(), before + 2);
    EXPECT_TRUE(now[before]["skipped"].get<bool>());
    EXPECT_TRUE(now[before + 1]["skipped"].get<bool>());
  }
  EXPECT_TRUE(logged("Skipping a.jpg (Exists)"));
}

// The upload-log messages and upload-file-done names from the `from`th event on,
// in the order they were emitted ("done NAME" for a done event).
std::vector<std::string> said_and_done(testing::TestApp& app, std::size_t from) {
  (void)app.events("upload-log");  // runs what the main thread still holds
  std::vector<std::string> out;
  auto all = app.host().emitted();
  for (std::size_t i = from; i < all.size(); ++i) {
    if (all[i].event == "upload-log") out.push_back(Json::parse(all[i].payload)["message"].get<std::string>());
    if (all[i].event == "upload-file-done")
      out.push_back("done " + Json::parse(all[i].payload)["relative_path"].get<std::string>());
  }
  return out;
}

// A folder of many small files goes out with each next file opened and written
// while the one before it closes. Every file arrives whole, each file's done
// event and its own log lines come in the batch's order, and a second run's
// skips and resumes (decided from one listing per folder) keep their places.
TEST_F(SftpUploadTest, ManySmallFilesArriveWholeWithTheirWordsInOrder) {
  const std::size_t sizes[] = {0, 1, 40000, 300000, 1048576, 2 * 1048576 + 9, 123};
  std::map<std::string, std::string> data;  // by relative path
  for (int i = 0; i < 48; ++i) {
    const std::string rel = (i % 4 == 3 ? "Dusk/" : "") + std::string("p") + std::to_string(i) + ".jpg";
    data[rel] = random_bytes(sizes[i % std::size(sizes)], static_cast<unsigned>(900 + i));
    testing::write_file(local_ / "Shoot" / rel, data[rel]);
  }
  std::vector<std::string> order;
  for (const auto& item : collect_items(local_ / "Shoot"))
    if (!item.is_dir) order.push_back(item.path.lexically_relative(local_ / "Shoot").string());
  const std::string folder = remote_folder("many");
  const fs::path remote = fs::path(folder) / "Shoot";
  connect(server().port());

  auto run = [&](const std::string& action) {
    const std::size_t from = app_->host().emitted().size();
    auto r = app_->call("upload_file_ftp", upload_args(local_ / "Shoot", folder, true, action, server().port()));
    EXPECT_TRUE(r.ok()) << r.error();
    return said_and_done(*app_, from);
  };
  auto dones = [](const std::vector<std::string>& said) {
    std::vector<std::string> out;
    for (const auto& m : said)
      if (m.rfind("done ", 0) == 0) out.push_back(m.substr(5));
    return out;
  };
  auto said = run("overwrite");
  EXPECT_EQ(dones(said), order);
  for (const auto& [rel, bytes] : data) EXPECT_EQ(sha256(testing::read_file(remote / rel)), sha256(bytes)) << rel;

  // What the second run meets: a shorter file, a longer one, one gone, the rest whole.
  const std::string shorter = order[5], longer = order[17], gone = order[30];
  // A file late in the batch, big enough to resume from its middle.
  std::string half;
  for (std::size_t i = 36; i < order.size() && half.empty(); ++i)
    if (data[order[i]].size() >= 40000) half = order[i];
  ASSERT_FALSE(half.empty());
  ASSERT_FALSE(data[shorter].empty());
  fs::resize_file(remote / shorter, data[shorter].size() - 1);
  testing::write_file(remote / longer, data[longer] + "tail");
  fs::remove(remote / gone);
  for (const std::string action : {"skip", "resume"}) {
    SCOPED_TRACE(action);
    if (action == "resume") fs::resize_file(remote / half, data[half].size() / 2);
    said = run(action);
    EXPECT_EQ(dones(said), order);
    // Each file's own line stands right before its done event.
    for (std::size_t i = 0; i < said.size(); ++i) {
      const std::string& m = said[i];
      if (m.rfind("done ", 0) == 0) continue;
      ASSERT_LT(i + 1, said.size()) << m;
      const std::string name = fs::path(said[i + 1].substr(5)).filename().string();
      EXPECT_NE(m.find(" " + name + " "), std::string::npos) << m << " / " << said[i + 1];
    }
    for (const auto& [rel, bytes] : data) EXPECT_EQ(sha256(testing::read_file(remote / rel)), sha256(bytes)) << rel;
  }
  EXPECT_TRUE(logged("Resuming " + fs::path(half).filename().string() + " from " +
                     std::to_string(data[half].size() / 2) + " bytes"));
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
    std::size_t logs_before = app_->events("upload-log").size();
    relay.set_cut_after(2 * 1048576, /*once=*/true);
    auto r = app_->call("upload_file_ftp", upload_args(local_ / "shot.cr3", folder, false, action, relay.port()));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(relay.cuts(), cuts + 1);
    auto logs = app_->events("upload-log");
    bool resumed = false;
    for (std::size_t i = logs_before; i < logs.size(); ++i)
      resumed |= logs[i]["message"].get<std::string>().rfind("Retry #2: Resuming shot.cr3 from ", 0) == 0;
    EXPECT_TRUE(resumed);
    EXPECT_EQ(sha256(testing::read_file(fs::path(folder) / "shot.cr3")), sha256(data));
  }
}

// A server that refuses one write of a window (a full quota, a failing disk)
// still carries out the requests behind it, so its file size runs past the
// refused bytes. The retry must send them again, whatever the action.
TEST_F(SftpUploadTest, WriteTheServerRefusesIsSentAgainLeavingNoHole) {
  FaultySshd f;
  ASSERT_TRUE(f.server.running()) << f.server.error();
  SshdTestServer& faulty = f.server;
  const fs::path& control = f.control;
  app_->app().try_state<UploadState>()->retry_wait_ms.store(100);

  struct Case {
    const char* what;
    std::size_t size;
    std::uint64_t fault_at;  // the byte whose write the server refuses
    const char* action;
  };
  const std::size_t big = 3 * 1048576 + 11;  // several windows of write requests
  const Case cases[] = {
      {"a write in the middle of the first window", big, 300007, "overwrite"},
      {"the first write", big, 0, "resume"},
      {"the first write, the rest reaching the full size", 200 * 1024, 0, "skip"},
      {"the last write", big, big - 1, "overwrite"},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string data = random_bytes(c.size, 40 + round);
    testing::write_file(local_ / "shot.cr3", data);
    const fs::path folder = faulty.root() / ("refused-" + std::to_string(round++));
    fs::create_directories(folder);
    faulty.give_to_user(folder);
    fs::remove(control.string() + ".refused");
    testing::write_file(control, std::to_string(c.fault_at) + " " + (fs::canonical(folder) / "shot.cr3").string());
    auto connected = app_->call("connect_ftp", testing::sftp_login(faulty));
    ASSERT_TRUE(connected.ok()) << connected.error();
    std::size_t logs_before = app_->events("upload-log").size();

    auto r = app_->call("upload_file_ftp", upload_args(local_ / "shot.cr3", folder.string(), false, c.action,
                                                       faulty.port()));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(fs::exists(control)) << "the server refused no write";
    auto logs = app_->events("upload-log");
    std::optional<std::uint64_t> resumed_from;
    for (std::size_t i = logs_before; i < logs.size(); ++i) {
      const std::string m = logs[i]["message"].get<std::string>();
      const std::string retry = "Retry #2: Resuming shot.cr3 from ";
      if (m.rfind(retry, 0) == 0) resumed_from = std::stoull(m.substr(retry.size()));
      EXPECT_EQ(m.find("Skipping"), std::string::npos) << m;
    }
    ASSERT_TRUE(resumed_from.has_value()) << "no retry";
    EXPECT_LE(*resumed_from, c.fault_at);
    // OpenSSH's server names 261120 bytes as its largest write (limits@openssh.com)
    // and each request is that long, so the refused one begins at a multiple of it.
    ASSERT_TRUE(fs::exists(control.string() + ".refused"));
    EXPECT_EQ(std::stoull(testing::read_file(control.string() + ".refused")), c.fault_at / 261120 * 261120);
    EXPECT_EQ(sha256(testing::read_file(folder / "shot.cr3")), sha256(data));
  }
}

// A batch that ends in the pause after a refused write (here a cancel) must not
// leave the gap the server's later writes made, as the next batch trusts the
// remote size: "resume" goes on from it, "skip" compares it. When the server
// will not cut the file back, or its channel is gone before it answers, the
// log says where the file is damaged, and later batches of the run resume
// from there all the same.
TEST_F(SftpUploadTest, BatchEndingAfterARefusedWriteLeavesAWholeBeginning) {
  FaultySshd f;
  ASSERT_TRUE(f.server.running()) << f.server.error();
  SshdTestServer& faulty = f.server;
  const fs::path& control = f.control;
  auto up = app_->app().try_state<UploadState>();

  struct Case {
    const char* what;
    std::size_t size;
    std::uint64_t fault_at;      // the byte whose write the server refuses
    std::string_view truncate_fault;  // how the server meets the cut back: "refuse", "exit"; empty: it does it
    std::string_view next_action;     // of the batch after the cancel
  };
  const std::size_t big = 3 * 1048576 + 11;  // the writes behind the refused one stop short of the end
  // Within one window, past the first request: the writes behind reach the full size.
  const std::size_t small = 1048576 + 7;
  const Case cases[] = {
      {"mid-window of a large file", big, 300007, "", "resume"},
      {"mid-window of a large file", big, 300007, "", "skip"},
      {"the writes behind reach the full size", small, 300007, "", "resume"},
      {"the writes behind reach the full size", small, 300007, "", "skip"},
      {"the server refuses the cut back", small, 300007, "refuse", "resume"},
      {"the server refuses the cut back", small, 300007, "refuse", "skip"},
      {"the channel is gone before the cut back", small, 300007, "exit", "resume"},
      {"the channel is gone before the cut back", big, 300007, "exit", "skip"},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", then " + std::string(c.next_action));
    const std::string data = random_bytes(c.size, 70 + round);
    testing::write_file(local_ / "shot.cr3", data);
    const fs::path folder = fs::canonical(faulty.root()) / ("stopped-" + std::to_string(round++));
    fs::create_directories(folder);
    faulty.give_to_user(folder);
    const fs::path remote = folder / "shot.cr3";
    fs::remove(control.string() + ".refused");
    testing::write_file(control, std::to_string(c.fault_at) + " " + remote.string());
    if (!c.truncate_fault.empty())
      testing::write_file(control.string() + ".truncate", std::string(c.truncate_fault) + " " + remote.string());
    auto connected = app_->call("connect_ftp", testing::sftp_login(faulty));
    ASSERT_TRUE(connected.ok()) << connected.error();

    // Long enough that the cancel comes inside the pause; the cancel cuts it short.
    up->retry_wait_ms.store(120000);
    std::size_t logs_before = app_->events("upload-log").size();
    auto pending = app_->start("upload_file_ftp", upload_args(local_ / "shot.cr3", folder.string(), false,
                                                              "overwrite", faulty.port()));
    auto attempt_failed = [&] {
      auto logs = app_->events("upload-log");
      for (std::size_t i = logs_before; i < logs.size(); ++i)
        if (logs[i]["message"].get<std::string>().rfind("Attempt 1 failed: ", 0) == 0) return true;
      return false;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!attempt_failed() && std::chrono::steady_clock::now() < deadline)
      ASSERT_FALSE(app_->wait(pending, std::chrono::milliseconds(50))) << "the batch ended without a retry";
    ASSERT_TRUE(attempt_failed());
    ASSERT_TRUE(app_->call("cancel_upload").ok());
    ASSERT_TRUE(app_->wait(pending, std::chrono::seconds(60)));
    ASSERT_FALSE((**pending.reply).ok());
    EXPECT_EQ((**pending.reply).error(), "Upload cancelled by user");
    up->retry_wait_ms.store(100);

    // Every write before the refused one was acknowledged, in order.
    ASSERT_TRUE(fs::exists(control.string() + ".refused")) << "the server refused no write";
    const std::uint64_t acked = std::stoull(testing::read_file(control.string() + ".refused"));
    ASSERT_LE(acked, c.fault_at);
    const std::string damaged =
        remote.string() + " on the server is damaged from byte " + std::to_string(acked) + ": ";
    if (!c.truncate_fault.empty()) {
      EXPECT_FALSE(fs::exists(control.string() + ".truncate")) << "the client did not cut the file back";
      EXPECT_TRUE(logged(damaged)) << damaged;
    } else {
      const std::string held = testing::read_file(remote);
      EXPECT_EQ(held.size(), acked);
      EXPECT_EQ(sha256(held), sha256(data.substr(0, acked))) << "not a whole beginning of the source";
      EXPECT_FALSE(logged(damaged));
    }

    if (c.truncate_fault == "exit") {
      connected = app_->call("connect_ftp", testing::sftp_login(faulty));
      ASSERT_TRUE(connected.ok()) << connected.error();
    }
    logs_before = app_->events("upload-log").size();
    auto r = app_->call("upload_file_ftp", upload_args(local_ / "shot.cr3", folder.string(), false,
                                                       std::string(c.next_action), faulty.port()));
    ASSERT_TRUE(r.ok()) << r.error();
    auto logs = app_->events("upload-log");
    // A skip finds the sizes differ and sends the file again from 0.
    std::vector<std::string> expected;
    if (c.next_action == "resume") expected.push_back("Resuming shot.cr3 from " + std::to_string(acked) + " bytes");
    std::vector<std::string> said;
    for (std::size_t i = logs_before; i < logs.size(); ++i) said.push_back(logs[i]["message"].get<std::string>());
    EXPECT_EQ(said, expected);
    EXPECT_EQ(sha256(testing::read_file(remote)), sha256(data));
    auto done = app_->events("upload-file-done");
    ASSERT_FALSE(done.empty());
    EXPECT_FALSE(done.back()["skipped"].get<bool>());
  }
}

// A file this program left incomplete stays known to later batches, of this
// run or of a later one (a new engine state that reads the record from disk),
// under whatever name reaches the server: "resume" goes on only from where the
// file is known whole, "skip" sends it again, whatever size the server shows.
// Its answers may never have come (the server is slower than the stop's grace
// to refuse a write), the program may have been killed with writes out (the
// record as it stood at the refused write), or the cut back may have failed.
TEST_F(SftpUploadTest, FileLeftIncompleteIsKnownToALaterRunUnderAnyName) {
  FaultySshd f;
  ASSERT_TRUE(f.server.running()) << f.server.error();
  SshdTestServer& faulty = f.server;
  const fs::path& control = f.control;
  const fs::path record = data_ / "com.orvel.kestrelbay" / "unfinished-uploads";

  struct Case {
    const char* what;
    std::size_t size;
    std::uint64_t fault_at;           // the byte whose write the server refuses
    bool late;                        // refused after 4 s, past the stop's grace; the cancel comes meanwhile
    std::string_view truncate_fault;  // how the server meets the cut back: "refuse", "exit"; empty: it does it
    bool killed;                      // the record left as a program killed at the refused write leaves it
    bool new_run;                     // the next batch runs in a new engine state
    const char* next_host;
    std::string_view next_action;
  };
  const std::size_t big = 3 * 1048576 + 11;  // the writes behind the refused one stop short of the end
  // Within one window, past the first request: the writes behind reach the full size.
  const std::size_t small = 1048576 + 7;
  const std::size_t tiny = 100 * 1024;       // the few a late answer lets through reach it too
  const Case cases[] = {
      {"answer past the grace", big, 300007, true, "", false, true, "127.0.0.1", "resume"},
      {"answer past the grace", tiny, 40000, true, "", false, true, "localhost", "skip"},
      {"answer past the grace, same run", big, 300007, true, "", false, false, "127.0.0.1", "resume"},
      {"killed with writes out", big, 300007, true, "", true, true, "127.0.0.1", "resume"},
      {"killed with writes out", tiny, 40000, true, "", true, true, "127.0.0.1", "skip"},
      {"the server refuses the cut back", small, 300007, false, "refuse", false, true, "127.0.0.1", "resume"},
      {"the server refuses the cut back", small, 300007, false, "refuse", false, true, "127.0.0.1", "skip"},
      {"the server refuses the cut back", small, 300007, false, "refuse", false, true, "localhost", "resume"},
      {"the channel is gone in the cut back, same run", small, 300007, false, "exit", false, false, "127.0.0.1",
       "skip"},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", then " + std::string(c.next_action) + " at " + c.next_host);
    const std::string data = random_bytes(c.size, 120 + round);
    testing::write_file(local_ / "shot.cr3", data);
    const fs::path folder = fs::canonical(faulty.root()) / ("left-" + std::to_string(round++));
    fs::create_directories(folder);
    faulty.give_to_user(folder);
    const fs::path remote = folder / "shot.cr3";
    for (const char* suffix : {".refused", ".pid", ".delay", ".truncate"}) fs::remove(control.string() + suffix);
    testing::write_file(control, std::to_string(c.fault_at) + " " + remote.string());
    if (c.late) testing::write_file(control.string() + ".delay", "4000");
    if (!c.truncate_fault.empty())
      testing::write_file(control.string() + ".truncate", std::string(c.truncate_fault) + " " + remote.string());
    auto connected = app_->call("connect_ftp", testing::sftp_login(faulty));
    ASSERT_TRUE(connected.ok()) << connected.error();

    auto up = app_->app().try_state<UploadState>();
    up->retry_wait_ms.store(120000);  // the cancel comes inside the pause and cuts it short
    std::size_t logs_before = app_->events("upload-log").size();
    auto pending = app_->start("upload_file_ftp", upload_args(local_ / "shot.cr3", folder.string(), false,
                                                              "overwrite", faulty.port()));
    auto cancel_now = [&] {
      if (c.late) return fs::exists(control.string() + ".refused");
      auto logs = app_->events("upload-log");
      for (std::size_t i = logs_before; i < logs.size(); ++i)
        if (logs[i]["message"].get<std::string>().rfind("Attempt 1 failed: ", 0) == 0) return true;
      return false;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!cancel_now() && std::chrono::steady_clock::now() < deadline)
      ASSERT_FALSE(app_->wait(pending, std::chrono::milliseconds(20))) << "the batch ended before the cancel";
    ASSERT_TRUE(cancel_now());
    std::optional<std::string> record_at_refusal;
    if (c.killed && fs::exists(record)) record_at_refusal = testing::read_file(record);
    ASSERT_TRUE(app_->call("cancel_upload").ok());
    ASSERT_TRUE(app_->wait(pending, std::chrono::seconds(60)));
    ASSERT_FALSE((**pending.reply).ok());
    EXPECT_EQ((**pending.reply).error(), "Upload cancelled by user");
    up->retry_wait_ms.store(100);

    const std::uint64_t acked = std::stoull(testing::read_file(control.string() + ".refused"));
    ASSERT_LE(acked, c.fault_at);
    if (c.late) {
      // The server goes on with the writes queued behind the refusal until its session ends.
      const pid_t server_pid = std::stoi(testing::read_file(control.string() + ".pid"));
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!(::kill(server_pid, 0) != 0 && errno == ESRCH) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The log names the file left incomplete, and where it is known whole.
    if (!c.killed) {
      EXPECT_TRUE(logged(remote.string() + " on the server is incomplete")) << remote;
    }
    // Either the server holds more than the whole part, or exactly that part
    // (when none of the writes queued behind the refusal landed first).
    EXPECT_TRUE(logged("whole up to byte " + std::to_string(acked)) ||
                logged(remote.string() + " on the server is incomplete: it holds " + std::to_string(acked) + " of "));
    if (c.truncate_fault == "exit") {
      EXPECT_TRUE(logged(remote.string() + " on the server is damaged from byte " + std::to_string(acked) +
                         ": the connection was lost: "));
    }

    if (c.new_run) {
      app_ = std::make_unique<TestApp>(upload::register_commands);
      app_->app().try_state<UploadState>()->retry_wait_ms.store(100);
    }
    if (c.killed) {
      ASSERT_TRUE(record_at_refusal.has_value()) << "nothing recorded before the first write";
      testing::write_file(record, *record_at_refusal);
    }
    if (c.new_run) {
      Json login = testing::sftp_login(faulty);
      login["host"] = c.next_host;
      connected = app_->call("connect_ftp", login);
      ASSERT_TRUE(connected.ok()) << connected.error();
    }
    logs_before = app_->events("upload-log").size();
    auto r = app_->call("upload_file_ftp", upload_args(local_ / "shot.cr3", folder.string(), false,
                                                       std::string(c.next_action), faulty.port()));
    ASSERT_TRUE(r.ok()) << r.error();
    // At its first attempt: a session left broken is not tried again. A skip
    // sends the file again from 0; a resume goes on from where it is whole.
    auto logs = app_->events("upload-log");
    std::vector<std::string> said;
    for (std::size_t i = logs_before; i < logs.size(); ++i) said.push_back(logs[i]["message"].get<std::string>());
    const std::string resuming = "Resuming shot.cr3 from ";
    if (c.next_action == "resume") {
      ASSERT_EQ(said.size(), 1u) << lines(said);
      ASSERT_EQ(said[0].rfind(resuming, 0), 0u) << said[0];
      const std::uint64_t from = std::stoull(said[0].substr(resuming.size()));
      if (c.killed) EXPECT_LE(from, acked);
      else EXPECT_EQ(from, acked);
    } else {
      EXPECT_TRUE(said.empty()) << lines(said);
    }
    EXPECT_EQ(sha256(testing::read_file(remote)), sha256(data));
    auto done = app_->events("upload-file-done");
    ASSERT_FALSE(done.empty());
    EXPECT_FALSE(done.back()["skipped"].get<bool>());
  }
}

// The server fails to open the file once (a disk error), before it touched the
// older file already there. The retry must not take that older file for the
// beginning of this one: overwrite and skip start again from 0, only a batch
// asked to resume goes on from the remote size.
TEST_F(SftpUploadTest, OpenTheServerRefusesLeavesNoOlderFileAtTheHead) {
  FaultySshd f;
  ASSERT_TRUE(f.server.running()) << f.server.error();
  SshdTestServer& faulty = f.server;
  const fs::path& control = f.control;
  app_->app().try_state<UploadState>()->retry_wait_ms.store(100);

  const std::string data = random_bytes(2 * 1048576 + 5, 60);
  testing::write_file(local_ / "shot.cr3", data);
  const std::size_t old_size = 700 * 1024;
  struct Case {
    const char* action;
    std::string old_remote;   // what the server holds before the batch
    const char* resumed_log;  // the retry's resume line; nullptr: it starts again from 0
  };
  const std::string resumed = "Retry #2: Resuming shot.cr3 from " + std::to_string(old_size) + " bytes";
  const Case cases[] = {
      {"overwrite", random_bytes(old_size, 61), nullptr},
      {"skip", random_bytes(old_size, 62), nullptr},
      {"resume", data.substr(0, old_size), resumed.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    const fs::path folder = fs::canonical(faulty.root()) / (std::string("reopen-") + c.action);
    fs::create_directories(folder);
    testing::write_file(folder / "shot.cr3", c.old_remote);
    faulty.give_to_user(folder);
    faulty.give_to_user(folder / "shot.cr3");
    testing::write_file(control, "open " + (folder / "shot.cr3").string());
    auto connected = app_->call("connect_ftp", testing::sftp_login(faulty));
    ASSERT_TRUE(connected.ok()) << connected.error();
    std::size_t logs_before = app_->events("upload-log").size();

    auto r = app_->call("upload_file_ftp",
                        upload_args(local_ / "shot.cr3", folder.string(), false, c.action, faulty.port()));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(fs::exists(control)) << "the server refused no opening";
    auto logs = app_->events("upload-log");
    bool open_failed = false, resumed_from_old = false;
    for (std::size_t i = logs_before; i < logs.size(); ++i) {
      const std::string m = logs[i]["message"].get<std::string>();
      open_failed |= m.rfind("Attempt 1 failed: SFTP Open failed: ", 0) == 0;
      if (m.rfind("Retry #", 0) == 0) {
        EXPECT_TRUE(c.resumed_log && m == c.resumed_log) << m;
        resumed_from_old = true;
      }
    }
    EXPECT_TRUE(open_failed);
    EXPECT_EQ(resumed_from_old, c.resumed_log != nullptr);
    EXPECT_EQ(sha256(testing::read_file(folder / "shot.cr3")), sha256(data));
  }
}

// A file the server refuses to open for good (a remote file of mode 000, a
// folder the user may not write into) ends the batch, and the answer names
// that file: it was opened ahead, while the progress still showed the file
// before it. The files before it arrived.
TEST_F(SftpUploadTest, AnOpenTheServerRefusesNamesItsFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs files the test user cannot open";
  app_->app().try_state<UploadState>()->retry_wait_ms.store(100);
  const std::string a = random_bytes(300000, 80), bb = random_bytes(200000, 81);
  testing::write_file(local_ / "Shoot" / "a.jpg", a);
  testing::write_file(local_ / "Shoot" / "bb.jpg", bb);
  testing::write_file(local_ / "Shoot" / "Sub" / "c.jpg", random_bytes(1000, 82));
  struct Case {
    const char* what;
    const char* refused;  // relative to the target folder
  };
  const Case cases[] = {{"a remote file of mode 000", "Shoot/bb.jpg"},
                        {"a folder the user may not write into", "Shoot/Sub/c.jpg"}};
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = fs::canonical(remote_folder("refused-open-" + std::to_string(round++)));
    fs::create_directories(folder / "Shoot" / "Sub");
    server().give_to_user(folder / "Shoot");
    const fs::path refused = folder / c.refused;
    if (refused.parent_path() == folder / "Shoot") {
      server().give_to_user(folder / "Shoot" / "Sub");
      testing::write_file(refused, "old");
      fs::permissions(refused, fs::perms::none);
    }
    connect(server().port());
    const std::size_t done_before = app_->events("upload-file-done").size();

    auto r = app_->call("upload_file_ftp", upload_args(local_ / "Shoot", folder.string(), true, "overwrite",
                                                       server().port()));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "SFTP Open failed: Failed opening remote file " + refused.string() +
                             ": permission denied (SFTP status 3)");
    EXPECT_EQ(sha256(testing::read_file(folder / "Shoot" / "a.jpg")), sha256(a));
    auto done = app_->events("upload-file-done");
    std::vector<std::string> arrived;
    for (std::size_t i = done_before; i < done.size(); ++i) arrived.push_back(done[i]["relative_path"]);
    if (refused.filename() == "bb.jpg") {
      EXPECT_EQ(arrived, std::vector<std::string>{"a.jpg"});
    } else {
      EXPECT_EQ(arrived, (std::vector<std::string>{"a.jpg", "bb.jpg"}));
      EXPECT_EQ(sha256(testing::read_file(folder / "Shoot" / "bb.jpg")), sha256(bb));
    }
  }
}

// The issue's own: ProFTPD's mod_sftp on a full disk (a 7 MiB tmpfs under
// the target folder) and a folder of 12 files of about 1 MiB. mod_sftp
// answers a short write as done, so the server holds less of the file that
// meets the end of the space than it acknowledged: the cut back never makes
// it longer, and every file left is a whole beginning of its source, named
// once. Once space comes back, a resume makes every file whole.
TEST_F(SftpUploadTest, AFullDiskOnProftpdLeavesNoHoleAndAResumeMakesEveryFileWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
  auto& proftpd = testing::shared_proftpd();
  if (!proftpd.running()) GTEST_SKIP() << proftpd.error();
  const fs::path disk = proftpd.root() / "full";
  fs::create_directories(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=7m,mode=0755") != 0)
    GTEST_SKIP() << "no tmpfs can be mounted: " << std::strerror(errno);
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  proftpd.give_to_user(disk);
  app_->app().try_state<UploadState>()->retry_wait_ms.store(10);
  std::vector<std::string> data;
  for (int i = 0; i < 12; ++i) {
    data.push_back(random_bytes(1000000 + 4099 * static_cast<std::size_t>(i), 120 + i));
    testing::write_file(local_ / "Shoot" / ("c" + std::to_string(10 + i) + ".bin"), data.back());
  }
  auto connected = app_->call("connect_ftp", testing::sftp_login(proftpd));
  ASSERT_TRUE(connected.ok()) << connected.error();
  const std::size_t logs_before = app_->events("upload-log").size();

  auto r = app_->call("upload_file_ftp",
                      testing::upload_args(testing::sftp_login(proftpd), local_ / "Shoot", "/full", true, "overwrite"));
  ASSERT_FALSE(r.ok()) << "a 7 MiB disk took 12 MB";
  auto logs = app_->events("upload-log");
  std::map<std::string, int> named;
  for (std::size_t i = logs_before; i < logs.size(); ++i) {
    const std::string m = logs[i]["message"].get<std::string>();
    EXPECT_EQ(m.find("Connection lost"), std::string::npos) << m;
    if (auto at = m.find(" on the server "); at != std::string::npos) ++named[m.substr(0, at)];
  }
  for (const auto& [file, times] : named) EXPECT_EQ(times, 1) << file;
  std::uint64_t short_files = 0;
  for (int i = 0; i < 12; ++i) {
    const fs::path held = disk / "Shoot" / ("c" + std::to_string(10 + i) + ".bin");
    if (!fs::exists(held)) continue;
    SCOPED_TRACE(held.string());
    const std::string kept = testing::read_file(held);
    ASSERT_LE(kept.size(), data[i].size());
    EXPECT_EQ(sha256(kept), sha256(data[i].substr(0, kept.size()))) << "not a whole beginning of the source";
    short_files += kept.size() < data[i].size() ? 1 : 0;
  }
  EXPECT_GE(short_files, 1u);

  // Space comes back.
  ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", MS_REMOUNT, "size=64m,mode=0755"), 0) << std::strerror(errno);
  r = app_->call("upload_file_ftp",
                 testing::upload_args(testing::sftp_login(proftpd), local_ / "Shoot", "/full", true, "resume"));
  ASSERT_TRUE(r.ok()) << r.error();
  for (int i = 0; i < 12; ++i) {
    const fs::path held = disk / "Shoot" / ("c" + std::to_string(10 + i) + ".bin");
    EXPECT_EQ(sha256(testing::read_file(held)), sha256(data[i])) << held;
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
  while (app_->events("upload-progress").empty() && std::chrono::steady_clock::now() < deadline)
    ASSERT_FALSE(app_->wait(pending, std::chrono::milliseconds(50))) << "the upload ended before the cancel";
  ASSERT_FALSE(app_->events("upload-progress").empty());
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
    auto mark = app_->events("upload-log").size();
    auto r = app_->call("upload_file_ftp",
                        upload_args(local_ / "small.jpg", remote_folder("cancel"), false, "overwrite", server().port()),
                        std::chrono::seconds(8));
    ASSERT_TRUE(r.ok()) << r.error();
    auto logs = app_->events("upload-log");
    for (std::size_t i = mark; i < logs.size(); ++i) ADD_FAILURE() << "not at the first attempt: " << logs[i].dump();
    EXPECT_EQ(sha256(testing::read_file(server().root() / "cancel" / "small.jpg")), sha256(small));
  }
}

// A Stop while an overwrite sends a file leaves a part under the file's own
// name in place of the whole copy: the log names it with what the server
// holds, and a later "skip" sends the file again whole.
TEST_F(SftpUploadTest, StopDuringAnOverwriteNamesThePartLeftAndSkipSendsItAgain) {
  const std::string data = random_bytes(8 * 1048576 + 1, 13);
  testing::write_file(local_ / "clip.mov", data);
  const std::string folder = remote_folder("stopped-overwrite");
  connect(server().port());
  auto whole = app_->call("upload_file_ftp",
                          upload_args(local_ / "clip.mov", folder, false, "overwrite", server().port()));
  ASSERT_TRUE(whole.ok()) << whole.error();

  auto before = app_->events("upload-progress").size();
  auto pending = app_->start("upload_file_ftp", upload_args(local_ / "clip.mov", folder, false, "overwrite",
                                                            server().port(), 8));  // 1 MB/s
  ASSERT_TRUE(testing::wait_progress_over(*app_, 1, std::chrono::seconds(30), before));
  ASSERT_TRUE(app_->call("cancel_upload").ok());
  ASSERT_TRUE(app_->wait(pending, std::chrono::seconds(30)));
  ASSERT_FALSE((**pending.reply).ok());
  EXPECT_EQ((**pending.reply).error(), "Upload cancelled by user");
  const fs::path remote = fs::path(folder) / "clip.mov";
  const auto held = fs::file_size(remote);
  ASSERT_LT(held, data.size());
  EXPECT_TRUE(logged(remote.string() + " on the server is incomplete: it holds " + std::to_string(held) + " of " +
                     std::to_string(data.size()) + " bytes"));

  auto again = app_->call("upload_file_ftp", upload_args(local_ / "clip.mov", folder, false, "skip", server().port()));
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_FALSE(app_->events("upload-file-done").back()["skipped"].get<bool>());
  EXPECT_EQ(sha256(testing::read_file(remote)), sha256(data));
}

// A Stop that comes after the file's last byte was read, before the server
// confirmed the file saved: the server holds every byte, and the log says what
// is not known rather than "N of N bytes".
TEST_F(SftpUploadTest, StopAfterTheLastByteSaysTheSaveWasNotConfirmed) {
  // Three reads of the server's write length at 125 KB/s: each is held about
  // 2 s to the limit. The Stop comes a moment after the second one's progress,
  // once its request went out, while the last read is held.
  const std::string data = random_bytes(3 * 261120, 17);
  testing::write_file(local_ / "last.jpg", data);
  const std::string folder = remote_folder("stopped-at-the-end");
  connect(server().port());
  auto before = app_->events("upload-progress").size();
  auto pending = app_->start("upload_file_ftp",
                             upload_args(local_ / "last.jpg", folder, false, "overwrite", server().port(), 1));
  ASSERT_TRUE(testing::wait_progress_over(*app_, 60, std::chrono::seconds(30), before));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  ASSERT_TRUE(app_->call("cancel_upload").ok());
  ASSERT_TRUE(app_->wait(pending, std::chrono::seconds(30)));
  ASSERT_FALSE((**pending.reply).ok());
  EXPECT_EQ((**pending.reply).error(), "Upload cancelled by user");
  const fs::path remote = fs::path(folder) / "last.jpg";
  ASSERT_EQ(fs::file_size(remote), data.size()) << "the Stop came before the last read";
  EXPECT_TRUE(logged(remote.string() + " on the server may be incomplete: all " + std::to_string(data.size()) +
                     " bytes were sent, but the server did not confirm that it saved the file"));
  EXPECT_FALSE(logged(" of " + std::to_string(data.size()) + " bytes"));
}

// dropbear opens a 24 KiB channel window and widens it as it reads. Each
// widening comes in on its own, with no data: the session must write again
// after it, or an upload stalls until the data time limit ends the attempt.
// A batch of files of many sizes, one of 64 MiB, arrives whole at its first
// attempt, and a cut mid-file resumes to the same bytes.
TEST_F(SftpUploadTest, SmallChannelWindowNeverStallsAnUpload) {
  auto& db = testing::shared_dropbear();
  if (!db.running()) GTEST_SKIP() << db.error();
  // A stall shows as a failed attempt long before the test's own limit.
  app_->app().try_state<FtpState>()->timeouts.data_idle = std::chrono::seconds(20);
  testing::write_file(local_ / "Job" / "a.cr3", random_bytes(3 * 1048576 + 123, 31));
  testing::write_file(local_ / "Job" / "walkthrough.mov", random_bytes(64 * 1048576, 32));
  std::mt19937 sizes(33);
  for (int i = 0; i < 200; ++i)
    testing::write_file(local_ / "Job" / "Shots" / ("IMG_" + std::to_string(1000 + i) + ".jpg"),
                        random_bytes(sizes() % (300 * 1024), 100 + i));
  auto r = app_->call("connect_ftp", testing::sftp_login(db));
  ASSERT_TRUE(r.ok()) << r.error();
  r = app_->call("upload_file_ftp",
                 testing::upload_args(testing::sftp_login(db), local_ / "Job", db.root().string() + "/", true,
                                      "overwrite"),
                 std::chrono::minutes(10));
  ASSERT_TRUE(r.ok()) << r.error();
  for (const auto& e : app_->events("upload-log")) ADD_FAILURE() << "not at the first attempt: " << e.dump();
  EXPECT_EQ(app_->events("upload-file-done").size(), 202u);
  const auto sent = testing::snapshot(local_ / "Job");
  const auto held = testing::snapshot(db.root() / "Job");
  EXPECT_EQ(sent.size(), held.size());
  for (const auto& [name, bytes] : sent) {
    auto it = held.find(name);
    if (it == held.end()) {
      ADD_FAILURE() << name << " missing";
      continue;
    }
    EXPECT_EQ(sha256(it->second), sha256(bytes)) << name;
  }

  const std::string shot = random_bytes(6 * 1048576 + 3, 34);
  testing::write_file(local_ / "shot.cr3", shot);
  SftpRelay relay(db.port());
  r = app_->call("connect_ftp", testing::sftp_login(db, relay.port()));
  ASSERT_TRUE(r.ok()) << r.error();
  relay.set_cut_after(2 * 1048576, /*once=*/true);
  r = app_->call("upload_file_ftp", testing::upload_args(testing::sftp_login(db, relay.port()), local_ / "shot.cr3",
                                                         db.root().string() + "/", false, "overwrite"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(relay.cuts(), 1);
  EXPECT_TRUE(logged("Retry #2: Resuming shot.cr3 from "));
  EXPECT_EQ(sha256(testing::read_file(db.root() / "shot.cr3")), sha256(shot));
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
  for (const auto& l : app_->events("upload-log"))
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
    Json args = testing::sftp_login(server());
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
