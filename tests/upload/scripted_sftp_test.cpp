// upload_file_ftp and ftp_download against an SFTP server behind a real sshd
// that tells what its script says: lengths of a byte, writes it answers ok and
// never stores, closes it refuses, sizes that are wrong or missing. Each call
// must end, with bounded work, and with the file equal or a clear error.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/sshd_test_server.hpp"
#include "support/test_app.hpp"
#include "support/test_data.hpp"
#include "support/upload_args.hpp"
#include "upload/commands.hpp"
#include "upload/state.hpp"

namespace kestrelbay::upload {
namespace {

namespace fs = std::filesystem;
using testing::random_bytes;
using testing::sha256;
using testing::SshdTestServer;
using testing::TempDir;
using testing::TestApp;

// The most requests the client may keep out, and the least length it asks
// of a server, whatever the server names.
constexpr std::uint64_t kMostOut = 512;
constexpr std::uint64_t kLeastLength = 4096;

// What the scripted server's processes (one per SSH session) were sent.
struct Seen {
  std::uint64_t sessions = 0, writes = 0, write_bytes = 0, reads = 0, most_out = 0;
};

// A test sshd whose SFTP server follows `script` (see the server's own words).
struct ScriptedSftp {
  TempDir stats;
  std::unique_ptr<SshdTestServer> server;

  explicit ScriptedSftp(const std::string& script) {
    server = std::make_unique<SshdTestServer>(SshdTestServer::Scripted{
        KB_SCRIPTED_SFTP_SERVER, {"KB_SFTP_SCRIPT=" + script, "KB_SFTP_STATS=" + stats.path().string()}});
    server->give_to_user(stats.path());
  }
  Seen seen() const {
    Seen s;
    for (const auto& e : fs::directory_iterator(stats.path())) {
      if (e.path().extension() == ".tmp") continue;
      std::ifstream in(e.path());
      ++s.sessions;
      std::string key;
      std::uint64_t v = 0;
      while (in >> key >> v) {
        if (key == "writes") s.writes += v;
        else if (key == "write_bytes") s.write_bytes += v;
        else if (key == "reads") s.reads += v;
        else if (key == "most_out") s.most_out = std::max(s.most_out, v);
      }
    }
    return s;
  }
};

class ScriptedSftpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
    app_.app().try_state<UploadState>()->retry_wait_ms.store(10);
  }
  void connect(const SshdTestServer& s) {
    auto r = app_.call("connect_ftp", testing::sftp_login(s));
    ASSERT_TRUE(r.ok()) << r.error();
  }
  core::Reply upload(const SshdTestServer& s, const fs::path& file, bool dir = false,
                     const std::string& action = "overwrite") {
    return app_.call("upload_file_ftp",
                     testing::upload_args(testing::sftp_login(s), file, s.remote_root(), dir, action));
  }
  // The upload-log messages from the `from`th on.
  std::vector<std::string> said(std::size_t from = 0) {
    std::vector<std::string> out;
    auto all = app_.events("upload-log");
    for (std::size_t i = from; i < all.size(); ++i) out.push_back(all[i]["message"]);
    return out;
  }
  // The messages that name a remote file's state after the batch: "{remote} on the server ...".
  std::vector<std::string> named(const std::vector<std::string>& messages, const std::string& remote) {
    std::vector<std::string> out;
    for (const auto& m : messages)
      if (m.rfind(remote + " on the server ", 0) == 0) out.push_back(m);
    return out;
  }
  std::vector<std::string> logs_starting(const std::string& head) {
    std::vector<std::string> out;
    for (const auto& e : app_.events("upload-log")) {
      std::string m = e["message"];
      if (m.rfind(head, 0) == 0) out.push_back(m);
    }
    return out;
  }

  TempDir config_;
  TempDir data_;
  TempDir local_;
  TestApp app_{[](core::CommandTable& t) { register_commands(t); }};
};

// A length of one byte would put millions of requests out for a window of
// 2 MiB; the floor and the cap keep them to what a normal transfer sends.
TEST_F(ScriptedSftpTest, OneByteLengthsAreRaisedAndTheRequestsOutCapped) {
  ScriptedSftp f("limit-write=1,limit-read=1");
  ASSERT_TRUE(f.server->running()) << f.server->error();
  const std::string data = random_bytes(3 * 1048576 + 123, 31);
  testing::write_file(local_ / "big.cr3", data);
  connect(*f.server);

  auto r = upload(*f.server, local_ / "big.cr3");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(sha256(testing::read_file(f.server->root() / "big.cr3")), sha256(data));
  Seen up = f.seen();
  EXPECT_EQ(up.write_bytes, data.size());
  EXPECT_LE(up.writes, data.size() / kLeastLength + 1);
  EXPECT_LE(up.most_out, kMostOut);
  EXPECT_TRUE(logs_starting("Attempt ").empty());

  TempDir into;
  auto d = app_.call("ftp_download", testing::download_args(f.server->remote_root() + "/big.cr3", into.path(), false));
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(sha256(testing::read_file(into / "big.cr3")), sha256(data));
  Seen down = f.seen();
  // The reads to the end of the file, and the one that finds it.
  EXPECT_LE(down.reads, data.size() / kLeastLength + 2 + kMostOut);
  EXPECT_LE(down.most_out, kMostOut);
}

// A server that refuses every write longer than the small length it named:
// the first attempt is cut back to nothing, the retry uses the server's own
// length, and the file arrives whole.
TEST_F(ScriptedSftpTest, AServerThatMeansItsSmallWriteLengthStillGetsTheFile) {
  ScriptedSftp f("limit-write=1000,strict-write");
  ASSERT_TRUE(f.server->running()) << f.server->error();
  const std::string data = random_bytes(50 * 1000 + 7, 32);
  testing::write_file(local_ / "small.jpg", data);
  connect(*f.server);

  auto r = upload(*f.server, local_ / "small.jpg");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(sha256(testing::read_file(f.server->root() / "small.jpg")), sha256(data));
  auto failed = logs_starting("Attempt ");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].rfind("Attempt 1 failed: Write error: FXP write failed", 0), 0u) << failed[0];
  Seen s = f.seen();
  EXPECT_EQ(s.sessions, 2u);
  EXPECT_LE(s.most_out, kMostOut);
}

// Every byte goes out and is answered ok, and the check after the last one
// fails the same way each time: the batch ends after three such attempts with
// that check's error, instead of sending the file again without end. A size
// other than the one sent is said as such, with both numbers. Neither lost a
// connection: the log does not say that one was.
TEST_F(ScriptedSftpTest, AFileWhoseCheckKeepsFailingIsSentThreeTimesThenGivenUp) {
  constexpr std::size_t kSize = 300000;
  struct Case {
    const char* script;
    std::string answer;
    // After "{remote} on the server may be incomplete: all 300000 bytes were sent"; empty: not a size.
    std::string last_words;
  };
  const Case cases[] = {
      {"drop-writes", "Write error: the size check failed: the server reports 0 bytes, 300000 expected",
       " and the server confirmed the file, but the size check failed: the server reports 0 bytes, 300000 expected"},
      {"refuse-close", "Write error: SFTP Protocol Error: failure (SFTP status 4)", ""},
      {"size-plus-one", "Write error: the size check failed: the server reports 300001 bytes, 300000 expected",
       " and the server confirmed the file, but the size check failed: the server reports 300001 bytes, 300000 "
       "expected"},
  };
  const std::string data = random_bytes(kSize, 33);
  testing::write_file(local_ / "part.bin", data);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    ScriptedSftp f(c.script);
    ASSERT_TRUE(f.server->running()) << f.server->error();
    const std::size_t from = app_.events("upload-log").size();
    connect(*f.server);

    auto r = upload(*f.server, local_ / "part.bin");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.answer);
    std::vector<std::string> said;
    for (std::size_t i = from; i < app_.events("upload-log").size(); ++i)
      said.push_back(app_.events("upload-log")[i]["message"]);
    const std::string remote = f.server->remote_root() + "/part.bin";
    // The server refused (its close, the size it told): no connection was lost.
    auto again = [&](int attempt) {
      return "⚠️ Sending part.bin again on a new connection (Attempt " + std::to_string(attempt) + ")...";
    };
    std::vector<std::string> expected = {
        "Attempt 1 failed: " + c.answer,
        again(2),
        "Reconnected successfully.",
        "Attempt 2 failed: " + c.answer,
        again(3),
        "Reconnected successfully.",
        "Attempt 3 failed: " + c.answer,
        remote + " on the server may be incomplete: all 300000 bytes were sent" + c.last_words,
    };
    // A retry after such a check may resume from the size the server tells.
    std::vector<std::string> kept;
    for (const auto& m : said)
      if (m.rfind("Retry #", 0) != 0) kept.push_back(m);
    if (c.last_words.empty() && !kept.empty()) {
      expected.pop_back();
      kept.pop_back();
    }
    EXPECT_EQ(kept, expected);
    Seen s = f.seen();
    EXPECT_EQ(s.sessions, 3u);
    EXPECT_EQ(s.write_bytes, 3 * kSize);
  }
}

// A server that refuses every write (a full disk, to OpenSSH's server): each
// attempt reads a window of the file and is cut back to nothing, which moves
// it no further, so the batch ends after ten with the refusal.
TEST_F(ScriptedSftpTest, EveryWriteRefusedEndsAfterTenAttempts) {
  ScriptedSftp f("refuse-writes");
  ASSERT_TRUE(f.server->running()) << f.server->error();
  testing::write_file(local_ / "full.bin", random_bytes(3 * 1048576, 35));
  connect(*f.server);

  auto r = upload(*f.server, local_ / "full.bin");
  ASSERT_FALSE(r.ok());
  const std::string refusal = "Write error: FXP write failed: failure (SFTP status 4)";
  EXPECT_EQ(r.error(), refusal);
  auto failed = logs_starting("Attempt ");
  ASSERT_EQ(failed.size(), 10u);
  EXPECT_EQ(failed.back(), "Attempt 10 failed: " + refusal);
  EXPECT_EQ(f.seen().sessions, 10u);
  EXPECT_EQ(fs::file_size(f.server->root() / "full.bin"), 0u);
}

// A server whose attributes carry no size cannot confirm the upload: it
// succeeds, and the log says what could not be checked.
TEST_F(ScriptedSftpTest, AnUploadTheServerGivesNoSizeForIsLoggedAsUnchecked) {
  ScriptedSftp f("no-size");
  ASSERT_TRUE(f.server->running()) << f.server->error();
  const std::string data = random_bytes(100000, 34);
  testing::write_file(local_ / "a.jpg", data);
  connect(*f.server);

  auto r = upload(*f.server, local_ / "a.jpg");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(sha256(testing::read_file(f.server->root() / "a.jpg")), sha256(data));
  const std::string remote = f.server->remote_root() + "/a.jpg";
  EXPECT_EQ(logs_starting("⚠️ The size of "),
            std::vector<std::string>{"⚠️ The size of " + remote +
                                     " on the server could not be checked: the server reports none"});
  EXPECT_TRUE(logs_starting("Attempt ").empty());
}

// A full disk, as ProFTPD's mod_sftp meets it: the write that crosses the
// end of the free space stores part of its bytes and is answered ok, the ones
// after it are refused. The server then holds less than it acknowledged: the
// cut back never sets its size above what it holds (which would fill the
// rest with zeros), the retries go on from what it holds, and say that the
// server refused, not that a connection was lost. Once space comes back a
// resume goes on from there and the file is whole.
TEST_F(ScriptedSftpTest, AShortWriteAnsweredOkOnAFullDiskNeverMakesTheFileLonger) {
  TempDir disk;
  const fs::path free_file = disk / "free";
  constexpr std::uint64_t kFree = 1000000;
  testing::write_file(free_file, std::to_string(kFree) + "\n");
  ScriptedSftp f("free-bytes=" + free_file.string());
  ASSERT_TRUE(f.server->running()) << f.server->error();
  f.server->give_to_user(disk.path());
  f.server->give_to_user(free_file);
  const std::string data = random_bytes(1500000, 36);
  testing::write_file(local_ / "big.arw", data);
  connect(*f.server);
  const fs::path held = f.server->root() / "big.arw";
  const std::string remote = f.server->remote_root() + "/big.arw";

  auto r = upload(*f.server, local_ / "big.arw");
  ASSERT_FALSE(r.ok());
  const std::string refusal = "Write error: FXP write failed: failure (SFTP status 4)";
  EXPECT_EQ(r.error(), refusal);
  // Nothing extended: the file is what the disk took, a whole beginning of the source.
  const std::string kept = testing::read_file(held);
  EXPECT_EQ(kept.size(), kFree);
  EXPECT_EQ(sha256(kept), sha256(data.substr(0, kFree)));
  const auto words = said();
  std::vector<std::string> retries, again, lost;
  for (const auto& m : words) {
    if (m.rfind("Retry #", 0) == 0) retries.push_back(m);
    if (m.rfind("⚠️ Sending big.arw again on a new connection (Attempt ", 0) == 0) again.push_back(m);
    if (m.find("Connection lost") != std::string::npos) lost.push_back(m);
  }
  // The first attempt reached the end of the free space; none after it moved on.
  EXPECT_EQ(logs_starting("Attempt ").size(), 10u);
  ASSERT_EQ(retries.size(), 9u);
  for (std::size_t i = 0; i < retries.size(); ++i)
    EXPECT_EQ(retries[i], "Retry #" + std::to_string(i + 2) + ": Resuming big.arw from " + std::to_string(kFree) +
                              " bytes");
  EXPECT_EQ(again.size(), 9u);
  EXPECT_TRUE(lost.empty()) << lost.front();
  EXPECT_EQ(named(words, remote), std::vector<std::string>{remote + " on the server is incomplete: it holds " +
                                                           std::to_string(kFree) + " of 1500000 bytes"});

  // Space comes back.
  fs::remove(free_file);
  const std::size_t from = said().size();
  r = upload(*f.server, local_ / "big.arw", false, "resume");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(said(from), std::vector<std::string>{"Resuming big.arw from " + std::to_string(kFree) + " bytes"});
  EXPECT_EQ(sha256(testing::read_file(held)), sha256(data));
}

// A folder whose first file fails its size check three times: the files
// opened ahead of it each time are named once, each with its own size and
// what the server holds of it, never with the failing file's words.
TEST_F(ScriptedSftpTest, AfterAFailedSizeCheckEachFileIsNamedOnceWithItsOwnNumbers) {
  ScriptedSftp f("size-plus-one,lie-only=/a.bin");
  ASSERT_TRUE(f.server->running()) << f.server->error();
  const std::vector<std::pair<std::string, std::size_t>> files = {
      {"a.bin", 300000}, {"bb.bin", 200003}, {"ccc.bin", 100005}, {"dddd.bin", 50007}};
  for (std::size_t i = 0; i < files.size(); ++i)
    testing::write_file(local_ / "Shoot" / files[i].first, random_bytes(files[i].second, 50 + static_cast<int>(i)));
  connect(*f.server);

  auto r = upload(*f.server, local_ / "Shoot", true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Write error: the size check failed: the server reports 300001 bytes, 300000 expected");
  const auto words = said();
  const std::string base = f.server->remote_root() + "/Shoot/";
  EXPECT_EQ(named(words, base + "a.bin"),
            std::vector<std::string>{base + "a.bin on the server may be incomplete: all 300000 bytes were sent and "
                                            "the server confirmed the file, but the size check failed: the server "
                                            "reports 300001 bytes, 300000 expected"});
  for (std::size_t i = 1; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].first);
    const std::string remote = base + files[i].first;
    const auto lines = named(words, remote);
    ASSERT_LE(lines.size(), 1u);
    if (lines.empty()) {
      // Never opened ahead: nothing of it is on the server.
      EXPECT_FALSE(fs::exists(f.server->root() / "Shoot" / files[i].first));
      continue;
    }
    const std::uint64_t held = fs::file_size(f.server->root() / "Shoot" / files[i].first);
    EXPECT_EQ(lines[0].find("size check"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("300000"), std::string::npos) << lines[0];
    // What it holds of its own size; a file begun at 0 is known whole only
    // up to a window below that (its writes were answered, its close not).
    const std::string own = std::to_string(files[i].second);
    const bool all_sent = lines[0] == remote + " on the server may be incomplete: all " + own +
                                          " bytes were sent, but the server did not confirm that it saved the file";
    EXPECT_TRUE((all_sent && held == files[i].second) ||
                lines[0].rfind(remote + " on the server is incomplete: it holds " + std::to_string(held) + " of " +
                                   own + " bytes",
                               0) == 0)
        << lines[0];
  }
  EXPECT_FALSE(named(words, base + "bb.bin").empty()) << "no file was opened ahead";
}

// A folder whose first file has every write refused: ten attempts, each
// opening the files after it ahead again; each is named once when the batch
// ends, with what the server holds of it. The retries say that the file is
// sent again, as no connection was lost.
TEST_F(ScriptedSftpTest, AfterSeveralFailedAttemptsEachFileOpenedAheadIsNamedOnce) {
  ScriptedSftp f("refuse-writes,lie-only=/a.bin");
  ASSERT_TRUE(f.server->running()) << f.server->error();
  const std::vector<std::pair<std::string, std::size_t>> files = {
      {"a.bin", 1048576}, {"bb.bin", 1048581}, {"ccc.bin", 1048588}};
  for (std::size_t i = 0; i < files.size(); ++i)
    testing::write_file(local_ / "Shoot" / files[i].first, random_bytes(files[i].second, 60 + static_cast<int>(i)));
  connect(*f.server);

  auto r = upload(*f.server, local_ / "Shoot", true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Write error: FXP write failed: failure (SFTP status 4)");
  const auto words = said();
  EXPECT_EQ(logs_starting("Attempt ").size(), 10u);
  std::vector<std::string> expected_again, again;
  for (int n = 2; n <= 10; ++n)
    expected_again.push_back("⚠️ Sending a.bin again on a new connection (Attempt " + std::to_string(n) + ")...");
  for (const auto& m : words)
    if (m.rfind("⚠️ ", 0) == 0 && m.find("(Attempt ") != std::string::npos) again.push_back(m);
  EXPECT_EQ(again, expected_again);
  const std::string base = f.server->remote_root() + "/Shoot/";
  EXPECT_EQ(named(words, base + "a.bin"),
            std::vector<std::string>{base + "a.bin on the server is incomplete: it holds 0 of 1048576 bytes"});
  for (std::size_t i = 1; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].first);
    const std::string remote = base + files[i].first;
    const auto lines = named(words, remote);
    ASSERT_LE(lines.size(), 1u);
    if (lines.empty()) continue;
    const std::uint64_t held = fs::file_size(f.server->root() / "Shoot" / files[i].first);
    EXPECT_EQ(lines[0], remote + " on the server is incomplete: it holds " + std::to_string(held) + " of " +
                            std::to_string(files[i].second) + " bytes");
  }
  EXPECT_FALSE(named(words, base + "bb.bin").empty()) << "no file was opened ahead";
}

// A server that takes a file's first bytes, refuses every write past them
// and keeps nothing of the failed file: each attempt starts from 0 and
// reaches the same point. Only bytes past the furthest point reached before
// are progress, so the batch ends after the bound of attempts without any.
TEST_F(ScriptedSftpTest, AServerThatRefusesAtTheSamePointEveryAttemptEndsAfterTheBound) {
  ScriptedSftp f("refuse-from=234567,unlink-refused");
  ASSERT_TRUE(f.server->running()) << f.server->error();
  testing::write_file(local_ / "same.cr3", random_bytes(1048576, 37));
  connect(*f.server);

  auto pending = app_.start("upload_file_ftp", testing::upload_args(testing::sftp_login(*f.server),
                                                                    local_ / "same.cr3", f.server->remote_root(),
                                                                    false, "overwrite"));
  if (!app_.wait(pending, std::chrono::seconds(120))) {
    (void)app_.call("cancel_upload");
    ASSERT_TRUE(app_.wait(pending, std::chrono::seconds(60)));
    FAIL() << "still retrying after " << logs_starting("Attempt ").size() << " attempts";
  }
  ASSERT_FALSE((**pending.reply).ok());
  EXPECT_EQ((**pending.reply).error(), "Write error: FXP write failed: failure (SFTP status 4)");
  // Ten attempts: the first one's bytes were progress, the nine after it reached no further.
  auto failed = logs_starting("Attempt ");
  EXPECT_EQ(failed.size(), 10u);
  EXPECT_TRUE(logs_starting("Retry #").empty()) << "the server kept a part of the file";
  EXPECT_EQ(f.seen().sessions, 10u);
}

}  // namespace
}  // namespace kestrelbay::upload
