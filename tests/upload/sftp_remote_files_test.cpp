// The remote pane's commands over SFTP, through the dispatcher, against a real sshd.
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "support/sftp_relay.hpp"
#include "support/sshd_test_server.hpp"
#include "support/test_app.hpp"
#include "support/test_data.hpp"
#include "support/upload_fixtures.hpp"
#include "upload/commands.hpp"
#include "upload/state.hpp"

namespace kestrelbay::upload {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::download_args;
using testing::random_bytes;
using testing::SftpRelay;
using testing::snapshot;
using testing::SshdTestServer;
using testing::TempDir;
using testing::TestApp;

// Runs the remote pane's SFTP commands (listing, download, rename, making folders, deleting)
// through the app's dispatcher against the shared sshd. Each test gets its own folder under the
// server root, named after the test, made in SetUp and removed in TearDown. The test writes files
// straight into that folder and then hands them to the test user, so the SFTP session may change
// them. Tests connect directly or through a relay, then check each reply's exact text and the
// local tree's snapshot; cancel and cut cases start a pending call and act on its progress events.
SshdTestServer& server() { return testing::shared_sshd(); }

class SftpRemoteFiles : public testing::SftpCommandsTest {
 protected:
  void SetUp() override {
    SftpCommandsTest::SetUp();
    // Stops here if the base setup failed fatally, so no folder is made for a test that cannot
    // connect.
    if (HasFatalFailure()) return;
    // Named after the running test, so the tests sharing one server never touch each other's
    // files.
    base_ = server().root() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(base_);
  }
  void TearDown() override {
    // The error_code form keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  // Files made here (as root) handed to the test user, so SFTP may change them.
  void put(const std::string& rel, const std::string& bytes) {
    testing::write_file(base_ / rel, bytes);
    own_all();
  }
  // Hands over the folder, then every entry below it; lchown changes a link itself, not what it
  // points to. If the user is not found, the entries keep their owner.
  void own_all() {
    server().give_to_user(base_);
    for (const auto& e : fs::recursive_directory_iterator(base_)) {
      if (const passwd* pw = ::getpwnam(SshdTestServer::kUser))
        (void)::lchown(e.path().c_str(), pw->pw_uid, pw->pw_gid);
    }
  }
  // The server's path is the same string the test writes to, since base_ lies under the server's
  // root.
  std::string remote(const std::string& rel) const { return (base_ / rel).string(); }
  core::Reply call(const std::string& cmd, const Json& args) { return app_->call(cmd, args); }
  // Tests pass a small mbps (8 or 2) where the transfer must still be running when they cancel or
  // cut it.
  core::Reply download(const std::string& rel, const fs::path& into, bool dir, double mbps = 0) {
    return call("ftp_download", download_args(remote(rel), into, dir, mbps));
  }

  fs::path base_;
};

TEST_F(SftpRemoteFiles, ListsWithTheServersExactTimes) {
  put("shoots/a b.jpg", random_bytes(1234));
  fs::create_directories(base_ / "shoots/Shoot Photos");
  own_all();
  // Both times are set to 1700000000 s; the listing gives modified in milliseconds, so
  // 1700000000000.
  utimbuf times{1700000000, 1700000000};
  ASSERT_EQ(::utime((base_ / "shoots/a b.jpg").c_str(), &times), 0);
  connect(server().port());
  auto r = call("list_ftp_files", {{"path", remote("shoots")}});
  ASSERT_TRUE(r) << r.error();
  std::map<std::string, Json> m;
  for (const auto& e : *r) m[e["name"].get<std::string>()] = e;
  ASSERT_EQ(m.size(), 2u) << r->dump();
  EXPECT_EQ(m["a b.jpg"].dump(), R"({"name":"a b.jpg","is_dir":false,"size":1234,"modified":1700000000000})");
  EXPECT_EQ(m["Shoot Photos"]["is_dir"], true);

  auto missing = call("list_ftp_files", {{"path", remote("nowhere")}});
  ASSERT_FALSE(missing);
  // rfind with position 0 equals 0 only when the error begins with this prefix.
  EXPECT_EQ(missing.error().rfind("SFTP ReadDir failed: ", 0), 0u) << missing.error();
}

TEST_F(SftpRemoteFiles, DownloadsFilesAndTreesFollowingLinksOnce) {
  const std::string a = random_bytes(3 * 1048576 + 5, 1), b = random_bytes(9000, 2);
  put("a.jpg", a);
  put("job1/b.jpg", b);
  put("job1/Kitchen/c.jpg", "c");
  put("job1/Kitchen/empty.jpg", "");
  // A loop back to job1: the tree snapshot below has no loop entry, while b-link.jpg arrives as a
  // plain copy of b.jpg.
  fs::create_directory_symlink("..", base_ / "job1/Kitchen/loop");  // back to job1
  fs::create_symlink("b.jpg", base_ / "job1/b-link.jpg");
  own_all();
  connect(server().port());

  // The existing local a.jpg holding "old" must be replaced by the server's bytes.
  testing::write_file(local_ / "a.jpg", "old");
  auto r = download("a.jpg", local_.path(), false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Download successful");
  EXPECT_EQ(testing::read_file(local_ / "a.jpg"), a);

  // x/y does not exist yet; the tree lands in x/y/job1, so the missing parents are made.
  r = download("job1", local_ / "x/y", true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(snapshot(local_ / "x/y/job1"), (std::map<std::string, std::string>{{"b.jpg", b},
                                                                              {"b-link.jpg", b},
                                                                              {"Kitchen", "<dir>"},
                                                                              {"Kitchen/c.jpg", "c"},
                                                                              {"Kitchen/empty.jpg", ""}}));

  auto missing = download("none.jpg", local_.path(), false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("SFTP Open failed: ", 0), 0u) << missing.error();
  auto missing_tree = download("none", local_.path(), true);
  ASSERT_FALSE(missing_tree);
  EXPECT_EQ(missing_tree.error().rfind("Failed to read remote dir: ", 0), 0u) << missing_tree.error();
  // Downloading the root itself is refused before any transfer.
  auto root = call("ftp_download", download_args("/", local_.path(), true));
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error(), "Invalid path");
}

TEST_F(SftpRemoteFiles, CancelMidFileKeepsTheOldFileAndTheConnection) {
  // 2 << 20 is 2 MiB; at 8 it is still running after 5 % of progress, when the cancel is sent.
  put("big.bin", random_bytes(2 << 20, 3));
  testing::write_file(local_ / "big.bin", "mine");
  connect(server().port());
  auto call_ = app_->start("ftp_download", download_args(remote("big.bin"), local_.path(), false, 8));
  testing::wait_progress_over(*app_, 5, 10s);
  ASSERT_TRUE(app_->call("cancel_upload"));
  ASSERT_TRUE(app_->wait(call_, 10s));
  ASSERT_FALSE(call_.reply->value().ok());
  EXPECT_EQ(call_.reply->value().error(), "SFTP Download stream failed: Transfer cancelled by user");
  // The local "mine" stays and no partial file is left beside it.
  EXPECT_EQ(snapshot(local_.path()), (std::map<std::string, std::string>{{"big.bin", "mine"}}));
  // A listing on the same connection after the cancel shows the session is still usable.
  auto again = call("list_ftp_files", {{"path", base_.string()}});
  ASSERT_TRUE(again) << again.error();
}

// A single file that grows or shrinks while it downloads is read to its end,
// as a file of a folder download is, and kept as the server holds it now.
TEST_F(SftpRemoteFiles, FileThatChangesDuringItsDownloadIsReadToItsEnd) {
  struct Case {
    const char* what;
    std::size_t size;
    std::size_t grow_by;    // appended meanwhile
    std::size_t shrink_to;  // else cut to this, past the reads already asked
  };
  // Growing takes 4 MiB to 7 MiB + 5; shrinking cuts 8 MiB to 5 MiB + 7, beyond the roughly 0.4
  // MiB read by the 5 % mark.
  const Case cases[] = {
      {"grown", 4 * 1048576, 3 * 1048576 + 5, 0},
      {"shrunk", 8 * 1048576, 0, 5 * 1048576 + 7},
  };
  connect(server().port());
  // Each case draws two seeds, so no two byte runs repeat.
  unsigned seed = 50;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string first = random_bytes(c.size, seed++), more = random_bytes(c.grow_by, seed++);
    put("changing.bin", first);
    // Progress events from the earlier case are counted out, so the wait below sees only this
    // download's.
    const auto before = app_->events("upload-progress").size();
    auto pending = app_->start("ftp_download", download_args(remote("changing.bin"), local_.path(), false, 8));
    ASSERT_TRUE(testing::wait_progress_over(*app_, 5, 30s, before));
    if (c.grow_by) {
      std::ofstream(base_ / "changing.bin", std::ios::binary | std::ios::app) << more;
    } else {
      fs::resize_file(base_ / "changing.bin", c.shrink_to);
    }
    ASSERT_TRUE(app_->wait(pending, 60s));
    ASSERT_TRUE(pending.reply->value().ok()) << pending.reply->value().error();
    EXPECT_EQ(*pending.reply->value(), "Download successful");
    // Grown: the first bytes then the appended ones; shrunk: the first shrink_to bytes of the
    // original.
    const std::string want = c.grow_by ? first + more : first.substr(0, c.shrink_to);
    EXPECT_EQ(testing::sha256(testing::read_file(local_ / "changing.bin")), testing::sha256(want));
  }
}

TEST_F(SftpRemoteFiles, TreeCutMidwayThenRepeatedArrivesWhole) {
  std::map<std::string, std::string> want{{"Kitchen", "<dir>"}};
  for (int i = 0; i < 4; ++i) {
    std::string rel = (i % 2 ? "Kitchen/" : "") + std::string("f") + std::to_string(i) + ".jpg";
    want[rel] = random_bytes(512 * 1024, 20 + static_cast<unsigned>(i));
    put("job/" + rel, want[rel]);
  }
  // The relay sits between app and sshd so the test can cut the connection mid-transfer.
  SftpRelay relay(server().port());
  connect(relay.port());
  // At 2 the four 512 KiB files take long enough that 30 % is reached well before the end.
  auto pending = app_->start("ftp_download", download_args(remote("job"), local_.path(), true, 2));
  // Slow enough that the cut lands mid-tree even when this thread is starved
  // for seconds on a loaded machine.
  testing::wait_progress_over(*app_, 30, 60s);
  relay.set_cut_after(1, true);
  ASSERT_TRUE(app_->wait(pending, 60s));
  ASSERT_FALSE(pending.reply->value().ok());
  EXPECT_NE(pending.reply->value().error(), "Download successful");
  // No temporary file with the ".kestrelbay-" marker is left behind by the cut download.
  for (const auto& [rel, bytes] : snapshot(local_.path()))
    EXPECT_EQ(rel.find(".kestrelbay-"), std::string::npos) << rel;

  // A fresh connection through the same relay; the repeated download must replace every partial
  // file and match want exactly, Kitchen folder included.
  connect(relay.port());
  auto r = download("job", local_.path(), true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(snapshot(local_ / "job"), want);
}

TEST_F(SftpRemoteFiles, RenamesDeletesTreesAndMakesFolders) {
  put("a/x.jpg", "x");
  put("tree/one.jpg", "1");
  put("tree/sub/two.jpg", "2");
  put("keep/precious.jpg", "p");
  fs::create_directories(base_ / "tree/empty");
  // A link inside the tree pointing out to keep, checked after the tree is deleted.
  fs::create_directory_symlink(base_ / "keep", base_ / "tree/sub/outside");
  own_all();
  connect(server().port());

  auto r = call("ftp_rename", {{"oldPath", remote("a/x.jpg")}, {"newPath", remote("a/y.jpg")}});
  ASSERT_TRUE(r) << r.error();
  // The reply names both full remote paths.
  EXPECT_EQ(*r, "Renamed " + remote("a/x.jpg") + " to " + remote("a/y.jpg"));
  EXPECT_EQ(testing::read_file(base_ / "a/y.jpg"), "x");
  auto bad_rename = call("ftp_rename", {{"oldPath", remote("a/none")}, {"newPath", remote("a/q")}});
  ASSERT_FALSE(bad_rename);
  EXPECT_EQ(bad_rename.error().rfind("SFTP Rename failed: ", 0), 0u) << bad_rename.error();

  r = call("ftp_make_directory", {{"path", remote("a/new")}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Directory created");
  EXPECT_TRUE(fs::is_directory(base_ / "a/new"));
  // Making a folder that already exists fails rather than succeeding quietly.
  auto again = call("ftp_make_directory", {{"path", remote("a/new")}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().rfind("SFTP Mkdir failed: ", 0), 0u) << again.error();

  r = call("ftp_delete", {{"path", remote("a/y.jpg")}, {"isDir", false}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Item deleted");
  // Deleting the same file twice fails with the server's remove error.
  auto gone = call("ftp_delete", {{"path", remote("a/y.jpg")}, {"isDir", false}});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().rfind("SFTP Remove File failed: ", 0), 0u) << gone.error();

  // The tree goes, a link inside it goes as a link: what it points to stays.
  r = call("ftp_delete", {{"path", remote("tree")}, {"isDir", true}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(fs::exists(base_ / "tree"));
  EXPECT_EQ(testing::read_file(base_ / "keep/precious.jpg"), "p");
  // Deleting a tree that is gone fails at the directory read.
  auto missing = call("ftp_delete", {{"path", remote("tree")}, {"isDir", true}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("Failed to read dir for deletion: ", 0), 0u) << missing.error();
}

// On Linux a backslash is a character of a name: it never splits one.
TEST_F(SftpRemoteFiles, BackslashesAreCharactersOfNames) {
  // These names hold a backslash inside one name; sub\dir is one folder, not two.
  put("shoots/back\\slash.jpg", "bs");
  put("shoots/sub\\dir/in.jpg", "in");
  put("shoots/plain.jpg", "plain");
  connect(server().port());

  // The single file lands at the local root under its own name, backslash kept.
  auto one = download("shoots/back\\slash.jpg", local_.path(), false);
  ASSERT_TRUE(one) << one.error();
  auto tree = download("shoots", local_ / "tree", true);
  ASSERT_TRUE(tree) << tree.error();
  // The tree download puts shoots under tree, keeping every backslash name, with sub\dir as one
  // directory.
  EXPECT_EQ(snapshot(local_.path()), (std::map<std::string, std::string>{{"back\\slash.jpg", "bs"},
                                                                         {"tree", "<dir>"},
                                                                         {"tree/shoots", "<dir>"},
                                                                         {"tree/shoots/back\\slash.jpg", "bs"},
                                                                         {"tree/shoots/plain.jpg", "plain"},
                                                                         {"tree/shoots/sub\\dir", "<dir>"},
                                                                         {"tree/shoots/sub\\dir/in.jpg", "in"}}));

  // Deleting the tree must walk into sub\dir as a single folder for shoots to be gone afterwards.
  auto gone = call("ftp_delete", {{"path", remote("shoots")}, {"isDir", true}});
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_FALSE(fs::exists(base_ / "shoots"));
}

}  // namespace
}  // namespace kestrelbay::upload
