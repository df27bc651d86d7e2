// The record of unfinished uploads as uploads meet it, against a real sshd:
// odd things at its path, two copies of the program on it, programs killed
// with their writes out.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/ftp_test_server.hpp"
#include "support/lock_holder.hpp"
#include "support/test_app.hpp"
#include "support/test_data.hpp"
#include "support/upload_fixtures.hpp"
#include "upload/commands.hpp"
#include "upload/state.hpp"
#include "upload/upload_engine.hpp"

extern char** environ;

namespace kestrelbay::upload {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::random_bytes;
using testing::sha256;
using testing::SshdTestServer;
using testing::TestApp;

SshdTestServer& server() { return testing::shared_sshd(); }

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::uint64_t size_or_0(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

// The size a remote file settles at once the server has carried out what it received.
std::uint64_t settled_size(const fs::path& p) {
  std::uint64_t last = size_or_0(p);
  for (int quiet = 0, rounds = 0; quiet < 10 && rounds < 600; ++rounds) {
    std::this_thread::sleep_for(50ms);
    const std::uint64_t now = size_or_0(p);
    quiet = now == last ? quiet + 1 : 0;
    last = now;
  }
  return last;
}

// Another copy of the program running one upload, on this test's data and config folders.
class OtherCopy {
 public:
  OtherCopy(const Json& login, const Json& upload) {
    const std::string a = login.dump(), b = upload.dump();
    char* argv[] = {const_cast<char*>(KB_UPLOAD_ENGINE_CHILD), const_cast<char*>(a.c_str()),
                    const_cast<char*>(b.c_str()), nullptr};
    if (::posix_spawn(&pid_, KB_UPLOAD_ENGINE_CHILD, nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~OtherCopy() { kill(); }
  bool started() const { return pid_ > 0; }
  // Killed as a crash or the user's kill would: nothing of it runs on.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  // Waits for it to end: its exit code, or -1 when it did not exit (killed, never started).
  int exit_code() {
    if (pid_ <= 0) return -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Still running (it has not given up or finished early).
  bool running() const {
    int status = 0;
    return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
  }

 private:
  pid_t pid_ = -1;
};

class UnfinishedEngineTest : public testing::SftpCommandsTest {
 protected:
  fs::path app_folder() const { return data_ / "com.orvel.kestrelbay"; }
  fs::path record() const { return app_folder() / "unfinished-uploads"; }
  Json upload_args(const SshdTestServer& server, const fs::path& local, const std::string& target, bool dir,
                   const std::string& action, double mbps = 0) const {
    return testing::upload_args(testing::sftp_login(server), local, target, dir, action, mbps);
  }
  fs::path remote_folder(const SshdTestServer& server, const std::string& name) {
    const fs::path folder = fs::canonical(server.root()) / name;
    fs::create_directories(folder);
    server.give_to_user(folder);
    return folder;
  }
  // The upload-log messages from the `from`th on.
  std::vector<std::string> logs(std::size_t from = 0) {
    std::vector<std::string> out;
    auto all = app_->events("upload-log");
    for (std::size_t i = from; i < all.size(); ++i) out.push_back(all[i]["message"].get<std::string>());
    return out;
  }
  std::optional<std::string> logged(const std::string& text, std::size_t from = 0) {
    for (const auto& m : logs(from))
      if (m.find(text) != std::string::npos) return m;
    return std::nullopt;
  }
  // The offset of the batch's "Resuming NAME from N bytes" line.
  std::optional<std::uint64_t> resumed_from(const std::string& name, std::size_t from) {
    const std::string lead = "Resuming " + name + " from ";
    for (const auto& m : logs(from))
      if (m.rfind(lead, 0) == 0) return std::stoull(m.substr(lead.size()));
    return std::nullopt;
  }
};

// Whatever stands at the record's path or its temporary name, an upload goes
// on (with a fresh record, said in its log) and a cancel ends it.
TEST_F(UnfinishedEngineTest, OddThingsAtTheRecordsPathNeitherHangNorFloodAnUpload) {
  const std::string data = random_bytes(3 * 1048576 + 5, 31);
  testing::write_file(local_ / "shot.cr3", data);
  const fs::path fifo = data_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string other_version = "kestrelbay unfinished uploads 2\n+\tsftp SHA256:x\tu\t/a.jpg\t7\t0\tnew\n";
  struct Case {
    const char* what;
    std::function<void()> make;
    bool set_aside;  // what was at the record's path is kept under another name
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(record().c_str(), 0600), 0); }, true},
      {"a FIFO at the temporary name",
       [&] { ASSERT_EQ(::mkfifo((record().string() + ".tmp").c_str(), 0600), 0); }, false},
      {"a link to a FIFO", [&] { fs::create_symlink(fifo, record()); }, true},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", record()); }, true},
      {"another version's record", [&] { testing::write_file(record(), other_version); }, true},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(app_folder());
    fs::create_directories(app_folder());
    fs::permissions(app_folder(), fs::perms::owner_all);
    c.make();
    app_ = std::make_unique<TestApp>(register_commands);  // a new run, whose first look is at that
    connect(server().port());
    const fs::path folder = remote_folder(server(), "odd-" + std::to_string(round++));

    // Held to 1 MB/s, so the cancel comes in the middle.
    auto pending = app_->start("upload_file_ftp",
                               upload_args(server(), local_ / "shot.cr3", folder.string(), false, "overwrite", 8));
    ASSERT_TRUE(testing::wait_progress_over(*app_, 1, 30s)) << "the upload never got going";
    ASSERT_TRUE(app_->call("cancel_upload").ok());
    ASSERT_TRUE(app_->wait(pending, 30s)) << "the cancel did not end the upload";
    ASSERT_FALSE((**pending.reply).ok());
    EXPECT_EQ((**pending.reply).error(), "Upload cancelled by user");

    auto r = app_->call("upload_file_ftp", upload_args(server(), local_ / "shot.cr3", folder.string(), false, "resume"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(sha256(testing::read_file(folder / "shot.cr3")), sha256(data));

    struct stat st {};
    ASSERT_EQ(::lstat(record().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    auto said = logged("The record of unfinished uploads could not be read");
    EXPECT_EQ(said.has_value(), c.set_aside);
    if (c.set_aside && said) {
      const std::string kept = "it is kept as ";
      auto at = said->find(kept);
      ASSERT_NE(at, std::string::npos) << *said;
      const fs::path aside = said->substr(at + kept.size(), said->find(" and a new one") - at - kept.size());
      EXPECT_EQ(aside.parent_path(), app_folder());
      EXPECT_TRUE(fs::exists(fs::symlink_status(aside))) << aside;
      if (std::string(c.what) == "another version's record") {
        EXPECT_EQ(testing::read_file(aside), other_version);
      }
    }
  }
}

// Another copy of the program keeps the record's lock (stopped, or stuck on a
// stalled disk). Uploads over SFTP and FTP go on without waiting for it, a Stop
// is answered at once (also one that comes while the first look waits), the
// log says so once in the run, and what the record could not take meanwhile
// reaches it once the lock is free.
TEST_F(UnfinishedEngineTest, ARecordLockAnotherCopyKeepsHoldsUpNoUploadAndNoStop) {
  REQUIRE_VSFTPD();
  using Clock = std::chrono::steady_clock;
  testing::FtpTestServer ftp_server({testing::FtpTestServer::Mode::Plain});
  const std::string clip = random_bytes(3 * 1048576 + 5, 61);
  testing::write_file(local_ / "Set" / "a.jpg", random_bytes(700 * 1024, 62));
  testing::write_file(local_ / "Set" / "bb.jpg", random_bytes(900 * 1024, 63));
  testing::write_file(local_ / "clip.mov", clip);
  testing::write_file(local_ / "c.jpg", random_bytes(1000, 64));
  const fs::path sftp_folder = remote_folder(server(), "kept-lock");
  struct Case {
    const char* what;
    Json login;
    fs::path root;  // where the target is on this machine
    std::string target;
  } cases[] = {
      {"sftp", testing::sftp_login(server()), sftp_folder, sftp_folder.string()},
      {"ftp", testing::ftp_login(ftp_server, "plain"), ftp_server.root(), "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(app_folder());
    fs::create_directories(app_folder());
    fs::permissions(app_folder(), fs::perms::owner_all);
    testing::LockHolder holder(record().string() + ".lock");
    ASSERT_TRUE(holder.held());
    app_ = std::make_unique<TestApp>(register_commands);  // a new run
    auto r = app_->call("connect_ftp", c.login);
    ASSERT_TRUE(r.ok()) << r.error();
    const std::string remote_clip = (fs::path(c.target) / "clip.mov").lexically_normal().string();
    auto stop_within = [&](std::chrono::milliseconds after_start, bool after_progress) {
      auto before = app_->events("upload-progress").size();
      auto pending = app_->start("upload_file_ftp",
                                 testing::upload_args(c.login, local_ / "clip.mov", c.target, false, "overwrite", 8));
      if (after_progress) {
        ASSERT_TRUE(testing::wait_progress_over(*app_, 1, 30s, before));
      }
      std::this_thread::sleep_for(after_start);
      const auto pressed = Clock::now();
      ASSERT_TRUE(app_->call("cancel_upload").ok());
      ASSERT_TRUE(app_->wait(pending, 30s));
      // Waiting out the lock took 10 s here.
      EXPECT_LT(Clock::now() - pressed, 5s) << "the Stop waited";
      ASSERT_FALSE((**pending.reply).ok());
      EXPECT_EQ((**pending.reply).error(), "Upload cancelled by user");
    };

    // The run's first look at the record waits for the lock: a Stop ends that.
    stop_within(200ms, false);

    const auto start = Clock::now();
    r = app_->call("upload_file_ftp", testing::upload_args(c.login, local_ / "Set", c.target, true, "overwrite"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_LT(Clock::now() - start, 8s) << "the batch waited for the lock";
    EXPECT_EQ(testing::snapshot(c.root / "Set"), testing::snapshot(local_ / "Set"));

    // Left incomplete: its row waits in memory.
    stop_within(0ms, true);
    EXPECT_EQ(testing::read_file(record()).find(remote_clip + "\t"), std::string::npos);
    int warnings = 0;
    for (const auto& m : logs()) warnings += m.find("is kept locked by another copy of the program") != std::string::npos;
    EXPECT_EQ(warnings, 1);

    // Free again: the next batch writes what waited.
    holder.release();
    r = app_->call("upload_file_ftp", testing::upload_args(c.login, local_ / "c.jpg", c.target, false, "overwrite"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_NE(testing::read_file(record()).find(remote_clip + "\t"), std::string::npos)
        << "the row never reached the record: " << testing::read_file(record());
    r = app_->call("upload_file_ftp", testing::upload_args(c.login, local_ / "clip.mov", c.target, false, "resume"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(logged("Resuming clip.mov from "));
    EXPECT_EQ(sha256(testing::read_file(c.root / "clip.mov")), sha256(clip));
  }
}

// Two copies of the program on one record: the first goes on writing after the
// second has rewritten the record at its first use. The server refuses one of
// its writes, carries out those behind it and is gone before the file is cut
// back, so the file holds a hole; the first copy is killed in its pause before
// the retry. The second copy sees what the first closed (a skip sends it no
// more) and what it left (a resume fills the hole).
TEST_F(UnfinishedEngineTest, TwoCopiesOnOneRecordLoseNothingOfEachOther) {
  testing::FaultySshd f;
  ASSERT_TRUE(f.server.running()) << f.server.error();
  const std::string first = random_bytes(8 * 1048576 + 3, 41), second = random_bytes(3 * 1048576 + 11, 42);
  testing::write_file(local_ / "Pair" / "a.bin", first);
  testing::write_file(local_ / "Pair" / "bb.bin", second);  // a longer name: sent after a.bin
  testing::write_file(local_ / "c.bin", random_bytes(100 * 1024, 43));
  const fs::path folder = remote_folder(f.server, "pair");
  const fs::path remote_a = folder / "Pair" / "a.bin", remote_b = folder / "Pair" / "bb.bin";
  testing::write_file(f.control, "300007 " + remote_b.string());
  testing::write_file(f.control.string() + ".truncate", "exit " + remote_b.string());
  app_->app().try_state<UploadState>()->retry_wait_ms.store(100);
  auto connected = app_->call("connect_ftp", testing::sftp_login(f.server));  // its host key known to both
  ASSERT_TRUE(connected.ok()) << connected.error();

  // The first copy, at 1 MB/s: a.bin takes it 8 s.
  OtherCopy other(testing::sftp_login(f.server),
                  upload_args(f.server, local_ / "Pair", folder.string(), true, "overwrite", 8));
  ASSERT_TRUE(other.started());
  ASSERT_TRUE(wait_for([&] { return testing::read_file(record()).find("/Pair/a.bin") != std::string::npos; }, 60s))
      << "the first copy recorded nothing";

  // The second copy's first use of the record, while the first is inside a.bin.
  auto r = app_->call("upload_file_ftp", upload_args(f.server, local_ / "c.bin", folder.string(), false, "overwrite"));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_LT(size_or_0(remote_a), first.size()) << "the first copy finished a.bin before the second began";

  // The first copy closes a.bin and meets the refusal in bb.bin; it records
  // where bb.bin is whole and waits to retry (5 s), and is killed there.
  ASSERT_TRUE(wait_for([&] { return fs::exists(f.control.string() + ".refused"); }, 60s));
  const std::uint64_t refused_at = std::stoull(testing::read_file(f.control.string() + ".refused"));
  const std::string row = "/Pair/bb.bin\t" + std::to_string(refused_at) + "\t";
  EXPECT_TRUE(wait_for([&] { return testing::read_file(record()).find(row) != std::string::npos; }, 30s))
      << "the first copy's row for bb.bin never reached the record: " << testing::read_file(record());
  ASSERT_TRUE(other.running());
  other.kill();
  ASSERT_EQ(sha256(testing::read_file(remote_a)), sha256(first));
  ASSERT_GT(size_or_0(remote_b), refused_at) << "no hole: the writes behind the refused one did not arrive";

  std::size_t from = logs().size();
  r = app_->call("upload_file_ftp", upload_args(f.server, local_ / "Pair" / "a.bin", (folder / "Pair").string(),
                                                false, "skip"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(logged("Skipping a.bin (Exists)", from)) << "a file the other copy closed whole was sent again";
  EXPECT_TRUE(app_->events("upload-file-done").back()["skipped"].get<bool>());

  from = logs().size();
  r = app_->call("upload_file_ftp", upload_args(f.server, local_ / "Pair" / "bb.bin", (folder / "Pair").string(),
                                                false, "resume"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(resumed_from("bb.bin", from), std::optional<std::uint64_t>(refused_at));
  EXPECT_EQ(sha256(testing::read_file(remote_b)), sha256(second));
}

// Killed, resumed, killed again during the resume, resumed: the third attempt
// goes on near where the second got to, not from where the second began.
TEST_F(UnfinishedEngineTest, ASecondKillResumesNearWhereTheResumeGot) {
  const std::string data = random_bytes(40 * 1048576 + 9, 51);
  testing::write_file(local_ / "big.bin", data);
  const fs::path folder = remote_folder(server(), "twice");
  const fs::path remote = folder / "big.bin";
  connect(server().port());  // its host key known to every copy

  std::uint64_t first_end = 0;
  {
    OtherCopy run(testing::sftp_login(server()),
                  upload_args(server(), local_ / "big.bin", folder.string(), false, "overwrite", 32));
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(wait_for([&] { return size_or_0(remote) >= 6 * 1048576; }, 60s));
    run.kill();
    first_end = settled_size(remote);
  }
  std::uint64_t second_end = 0;
  {
    OtherCopy run(testing::sftp_login(server()),
                  upload_args(server(), local_ / "big.bin", folder.string(), false, "resume", 32));
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(wait_for([&] { return size_or_0(remote) >= first_end + 20 * 1048576; }, 60s));
    ASSERT_TRUE(run.running());
    run.kill();
    second_end = settled_size(remote);
  }

  const std::size_t from = logs().size();
  auto r = app_->call("upload_file_ftp", upload_args(server(), local_ / "big.bin", folder.string(), false, "resume"));
  ASSERT_TRUE(r.ok()) << r.error();
  auto resumed = resumed_from("big.bin", from);
  ASSERT_TRUE(resumed.has_value());
  EXPECT_LE(*resumed, second_end);
  // Within the writes that may have been out unanswered and one step of the record.
  EXPECT_GE(*resumed + 8 * 1048576, second_end) << "the second attempt's part is sent again";
  EXPECT_EQ(sha256(testing::read_file(remote)), sha256(data));
}

// A copy killed between two files (one file's close unanswered while the next
// writes, or the next one just opened): the resume with skip sends again every
// file that is not known whole, and skips only whole ones.
TEST_F(UnfinishedEngineTest, AKillBetweenTwoFilesSkipsOnlyWholeOnes) {
  std::vector<std::string> data;
  for (int i = 0; i < 24; ++i) {
    data.push_back(random_bytes(300000 + 977 * static_cast<std::size_t>(i), static_cast<unsigned>(700 + i)));
    testing::write_file(local_ / "Shoot" / ("s" + std::to_string(i) + ".jpg"), data.back());
  }
  std::vector<std::string> order;
  for (const auto& item : collect_items(local_ / "Shoot")) order.push_back(item.path.filename().string());
  auto bytes_of = [&](const std::string& name) { return data[std::stoul(name.substr(1))]; };
  connect(server().port());

  struct Point {
    const char* what;
    std::size_t file;  // in the batch's order
    bool whole;        // killed once that file has all its bytes, else once it appears
  };
  const Point points[] = {{"the next just opened", 4, false}, {"a file's last bytes in", 9, true},
                          {"further on", 15, false}};
  int round = 0;
  for (const auto& p : points) {
    SCOPED_TRACE(p.what);
    const fs::path folder = remote_folder(server(), "between-" + std::to_string(round++));
    const fs::path remote = folder / "Shoot";
    const fs::path at = remote / order[p.file];
    {
      OtherCopy run(testing::sftp_login(server()),
                    upload_args(server(), local_ / "Shoot", folder.string(), true, "overwrite", 24));
      ASSERT_TRUE(run.started());
      const std::uint64_t want = bytes_of(order[p.file]).size();
      ASSERT_TRUE(wait_for([&] { return p.whole ? size_or_0(at) >= want : fs::exists(at); }, 60s));
      run.kill();
      (void)settled_size(at);
    }
    const std::size_t from = logs().size();
    auto r = app_->call("upload_file_ftp", upload_args(server(), local_ / "Shoot", folder.string(), true, "skip"));
    ASSERT_TRUE(r.ok()) << r.error();
    std::size_t skipped = 0;
    for (const auto& name : order) {
      EXPECT_EQ(sha256(testing::read_file(remote / name)), sha256(bytes_of(name))) << name;
      if (logged("Skipping " + name + " (Exists)", from)) ++skipped;
    }
    // Whole files are not sent again: those done well before the kill (more
    // than the files opened ahead) are skipped.
    EXPECT_GE(skipped, p.file > 5 ? p.file - 5 : 0);
  }
}

// Ten copies of the program meeting a server whose host key none of them
// knows yet, at once, five times over: each stores the key through a
// temporary name of its own, under a lock they share, so none writes into
// another's temporary file or over a key another has just added. Every copy
// connects (and uploads), and the known hosts file holds the key once, in
// one well-formed line, with nothing else left beside it.
TEST_F(UnfinishedEngineTest, TenCopiesStoringANewHostKeyAtOnceAllConnect) {
  testing::write_file(local_ / "one.jpg", random_bytes(1000, 44));
  const std::string entry =
      "[127.0.0.1]:" + std::to_string(server().port()) + " " + server().host_public_key() + "\n";
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    testing::TempDir config;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    std::vector<std::unique_ptr<OtherCopy>> copies;
    for (int i = 0; i < 10; ++i) {
      const fs::path folder = remote_folder(server(), "copies-" + std::to_string(round) + "-" + std::to_string(i));
      copies.push_back(std::make_unique<OtherCopy>(
          testing::sftp_login(server()), upload_args(server(), local_ / "one.jpg", folder.string(), false, "overwrite")));
      ASSERT_TRUE(copies.back()->started());
    }
    int connected = 0;
    for (auto& c : copies) connected += c->exit_code() == 0 ? 1 : 0;
    EXPECT_EQ(connected, 10);
    const fs::path app_config = config / "com.orvel.kestrelbay";
    EXPECT_EQ(testing::read_file(app_config / "known_hosts"), entry);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(app_config)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"known_hosts", "known_hosts.lock"}));
  }
  ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
}

}  // namespace
}  // namespace kestrelbay::upload
