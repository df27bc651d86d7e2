// The remote pane's commands through the dispatcher: against a real vsftpd on
// each FTP kind, and against a scripted server for listings no real server sends.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <thread>

#include "support/ftp_test_server.hpp"
#include "support/scripted_ftp_server.hpp"
#include "support/scripted_peer.hpp"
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
using testing::FtpTestServer;
using testing::random_bytes;
using testing::ScriptedFtpServer;
using testing::snapshot;
using testing::TempDir;
using testing::TestApp;
using Mode = FtpTestServer::Mode;

// Adds connection, listing, download and name-lookup helpers over the shared command fixture, so
// each test drives the remote pane only through dispatcher calls and checks the replies.
struct RemoteFixture : testing::FtpCommandsTest {
  void connect(const std::string& host, std::uint16_t port, const std::string& mode) {
    // The login arguments come from the host, port and mode string; a failed connect stops the
    // test here, so later failures are never reported against a missing connection.
    auto r = app.call("connect_ftp", testing::ftp_login(host, port, mode));
    ASSERT_TRUE(r) << r.error();
  }
  core::Reply list(const std::string& path) { return app.call("list_ftp_files", {{"path", path}}); }
  core::Reply download(const std::string& remote, const fs::path& into, bool dir, double mbps = 0) {
    return app.call("ftp_download", download_args(remote, into, dir, mbps));
  }
  // Keys each listed entry by its name so tests can look entries up regardless of listing order;
  // if two entries share a name, the later one replaces the earlier.
  std::map<std::string, Json> by_name(const Json& entries) {
    std::map<std::string, Json> m;
    for (const auto& e : entries) m[e["name"].get<std::string>()] = e;
    return m;
  }
};

// Runs each test below once per FTP kind, carrying both the server mode and the mode word that
// connect_ftp expects.
struct EveryFtpKind : RemoteFixture, ::testing::WithParamInterface<std::pair<Mode, std::string>> {};

// The test name suffix comes from the mode word, so the runs are reported as plain, explicit and
// implicit.
INSTANTIATE_TEST_SUITE_P(Kinds, EveryFtpKind,
                         ::testing::Values(std::pair{Mode::Plain, std::string("plain")},
                                           std::pair{Mode::Explicit, std::string("explicit")},
                                           std::pair{Mode::Implicit, std::string("implicit")}),
                         [](const auto& info) { return info.param.second; });

TEST_P(EveryFtpKind, ListsAFolderAsTheServerHoldsIt) {
  REQUIRE_VSFTPD();
  FtpTestServer server({GetParam().first});
  server.make_dir("shoots/Shoot Photos");
  server.put_file("shoots/a b.jpg", random_bytes(1234));
  server.put_file("shoots/empty.txt", "");
  // The file's real modification time on disk is read here so the listed time can be checked
  // against it further down.
  struct stat st {};
  ASSERT_EQ(::stat((server.root() / "shoots/a b.jpg").c_str(), &st), 0);
  connect(server.host(), server.port(), GetParam().second);
  // Resetting the activity stamp to 1 lets the listing prove it refreshed the stamp by leaving it
  // above 1.
  ftp->last_activity.store(1);

  auto r = list("/shoots");
  ASSERT_TRUE(r) << r.error();
  EXPECT_GT(ftp->last_activity.load(), 1u);
  auto m = by_name(*r);
  ASSERT_EQ(m.size(), 3u) << r->dump();
  EXPECT_EQ(m["Shoot Photos"]["is_dir"], true);
  // Comparing dumped JSON pins both the exact key set and the key order of an entry; modified is
  // copied from the entry itself because its value is checked separately.
  EXPECT_EQ(m["a b.jpg"].dump(), Json({{"name", "a b.jpg"}, {"is_dir", false}, {"size", 1234},
                                       {"modified", m["a b.jpg"]["modified"]}})
                                     .dump());
  EXPECT_EQ(m["empty.txt"]["size"], 0);
  // The listing shows minutes of the true UTC time.
  std::int64_t secs = st.st_mtime;
  // The listing only carries whole minutes, so the seconds are dropped before scaling to
  // milliseconds: an mtime of 1710513045 becomes 1710513000, then 1710513000000.
  EXPECT_EQ(m["a b.jpg"]["modified"].get<std::int64_t>(), secs / 60 * 60 * 1000);

  // A folder the server refuses is empty; the root lists too.
  auto missing = list("/no/such/folder");
  ASSERT_TRUE(missing) << missing.error();
  // A refused folder comes back as a successful empty array, not as an error.
  EXPECT_EQ(*missing, Json::array());
  auto root = list("/");
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(by_name(*root).count("shoots"), 1u);
}

TEST_P(EveryFtpKind, DownloadsFilesAndTreesInPlace) {
  REQUIRE_VSFTPD();
  FtpTestServer server({GetParam().first});
  // The sizes go from several hundred KiB down to a few bytes, and each random_bytes call gets its
  // own seed so the contents differ.
  const std::string a = random_bytes(300 * 1024, 1), b = random_bytes(70000, 2), c = random_bytes(5, 3);
  server.put_file("shoots/a.jpg", a);
  server.put_file("shoots/job1/b.jpg", b);
  server.put_file("shoots/job1/Kitchen/c.jpg", c);
  server.put_file("shoots/job1/Kitchen/empty.jpg", "");
  server.put_file("top.jpg", "top");
  server.make_dir("shoots/job1/Empty");
  connect(server.host(), server.port(), GetParam().second);
  // Server errors carry the protocol label, FTP for the plain kind and FTPS for both TLS kinds.
  const std::string ftps = GetParam().first == Mode::Plain ? "FTP" : "FTPS";

  // A local file is already there with other bytes, so the check after the download proves it was
  // replaced, not left alone.
  testing::write_file(local / "a.jpg", "old contents");
  auto r = download("/shoots/a.jpg", local.path(), false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Download successful");
  EXPECT_EQ(testing::read_file(local / "a.jpg"), a);
  // its progress names the board's job of the download
  const auto job = app.app().jobs().snapshot()["ended"].back()["id"];
  auto progress = app.events("upload-progress");
  ASSERT_FALSE(progress.empty());
  for (const auto& p : progress) EXPECT_EQ(p["job"], job) << p.dump();
  // A path without "/" is fetched from the root.
  ASSERT_TRUE(download("top.jpg", local.path(), false));
  EXPECT_EQ(testing::read_file(local / "top.jpg"), "top");

  // A tree lands under a folder of its name, into missing parents; an existing
  // folder is reused and its files replaced.
  testing::write_file(local / "deep/er/job1/b.jpg", "stale");
  r = download("/shoots/job1", local / "deep/er", true);
  ASSERT_TRUE(r) << r.error();
  // The snapshot marks folders as <dir>, so empty folders and nested folders are both checked,
  // next to each file's bytes.
  EXPECT_EQ(snapshot(local / "deep/er/job1"),
            (std::map<std::string, std::string>{{"b.jpg", b},
                                                {"Empty", "<dir>"},
                                                {"Kitchen", "<dir>"},
                                                {"Kitchen/c.jpg", c},
                                                {"Kitchen/empty.jpg", ""}}));

  // A refused file leaves what was there.
  auto refused = download("/shoots/missing.jpg", local.path(), false);
  ASSERT_FALSE(refused);
  // Only the prefix up to the server's 550 code is compared, because the text the server adds
  // after it may vary.
  EXPECT_EQ(refused.error().rfind(ftps + " Download failed: 550", 0), 0u) << refused.error();
  EXPECT_FALSE(fs::exists(local / "missing.jpg"));
  // A failed download into a folder that already has the same name must leave that file's contents
  // as they were.
  testing::write_file(local / "keep" / "missing.jpg", "mine");
  ASSERT_FALSE(download("/shoots/missing.jpg", local / "keep", false));
  EXPECT_EQ(snapshot(local / "keep"), (std::map<std::string, std::string>{{"missing.jpg", "mine"}}));

  auto no_folder = download("/nowhere/x.jpg", local.path(), false);
  ASSERT_FALSE(no_folder);
  // A missing parent folder fails earlier than a missing file, and with its own message rather
  // than the labelled download error.
  EXPECT_EQ(no_folder.error().rfind("Server rejected path: 550", 0), 0u) << no_folder.error();
  // The bare root and an empty path name no item at all, so both are refused before anything is
  // asked of the server.
  for (const char* bad : {"/", ""}) {
    auto invalid = download(bad, local.path(), false);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), "Invalid path");
  }
  // Nothing half-written anywhere.
  for (const auto& [rel, bytes] : snapshot(local.path()))
    EXPECT_EQ(rel.find(".kestrelbay-"), std::string::npos) << rel;
}

TEST_P(EveryFtpKind, RenamesDeletesAndMakesFolders) {
  REQUIRE_VSFTPD();
  FtpTestServer server({GetParam().first});
  server.put_file("a/x.jpg", "x");
  server.put_file("tree/one.jpg", "1");
  server.put_file("tree/sub/two.jpg", "2");
  server.put_file("tree/sub/deeper/three.jpg", "3");
  server.make_dir("tree/empty");
  server.put_file("tree/z.jpg", "z");
  connect(server.host(), server.port(), GetParam().second);
  const std::string ftps = GetParam().first == Mode::Plain ? "FTP" : "FTPS";

  auto r = app.call("ftp_rename", {{"oldPath", "/a/x.jpg"}, {"newPath", "/a/y.jpg"}});
  ASSERT_TRUE(r) << r.error();
  // The success reply names both the old and the new path.
  EXPECT_EQ(*r, "Renamed /a/x.jpg to /a/y.jpg");
  EXPECT_EQ(testing::read_file(server.root() / "a/y.jpg"), "x");
  auto bad_rename = app.call("ftp_rename", {{"oldPath", "/a/none.jpg"}, {"newPath", "/a/q.jpg"}});
  ASSERT_FALSE(bad_rename);
  // Renaming a file that does not exist gives the labelled rename error carrying the server's 550.
  EXPECT_EQ(bad_rename.error().rfind(ftps + " Rename failed: 550", 0), 0u) << bad_rename.error();

  r = app.call("ftp_make_directory", {{"path", "/a/new"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Directory created");
  EXPECT_TRUE(fs::is_directory(server.root() / "a/new"));
  // A path without a slash makes the folder at the server root.
  ASSERT_TRUE(app.call("ftp_make_directory", {{"path", "rootdir"}}));
  EXPECT_TRUE(fs::is_directory(server.root() / "rootdir"));
  // A missing parent is reported as a rejected parent directory, which differs from the reply when
  // the folder itself already exists.
  auto no_parent = app.call("ftp_make_directory", {{"path", "/missing/new"}});
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().rfind("Server rejected parent directory: 550", 0), 0u) << no_parent.error();
  auto exists = app.call("ftp_make_directory", {{"path", "/a/new"}});
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error().rfind(ftps + " Mkdir failed: 550", 0), 0u) << exists.error();

  r = app.call("ftp_delete", {{"path", "/a/y.jpg"}, {"isDir", false}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Item deleted");
  EXPECT_FALSE(fs::exists(server.root() / "a/y.jpg"));
  // Deleting the same file again fails with the server's refusal instead of reporting success a
  // second time.
  auto gone = app.call("ftp_delete", {{"path", "/a/y.jpg"}, {"isDir", false}});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().rfind(ftps + " Remove File failed: 550", 0), 0u) << gone.error();
  // When the file's folder cannot be reached, the error names the rejected path rather than a
  // failed removal.
  auto no_folder = app.call("ftp_delete", {{"path", "/nowhere/y.jpg"}, {"isDir", false}});
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().rfind("Server rejected path: 550", 0), 0u) << no_folder.error();

  // With isDir set, the whole tree goes: nested files, a deeper subfolder and an empty folder.
  r = app.call("ftp_delete", {{"path", "/tree"}, {"isDir", true}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(fs::exists(server.root() / "tree"));
  // A folder the server will not enter goes straight to RMD, whose refusal is the answer.
  auto missing_tree = app.call("ftp_delete", {{"path", "/nope"}, {"isDir", true}});
  ASSERT_FALSE(missing_tree);
  EXPECT_EQ(missing_tree.error().rfind("Failed to delete dir /nope: 550", 0), 0u) << missing_tree.error();
}

// On Linux a backslash is a character of a name: it never splits one.
TEST_F(RemoteFixture, BackslashesAreCharactersOfNames) {
  REQUIRE_VSFTPD();
  FtpTestServer server({Mode::Plain});
  // Both a file name and a folder name contain a backslash, and on the server each is a single
  // name.
  server.put_file("shoots/back\\slash.jpg", "bs");
  server.put_file("shoots/sub\\dir/in.jpg", "in");
  server.put_file("shoots/plain.jpg", "plain");
  connect(server.host(), server.port(), "plain");

  auto one = download("/shoots/back\\slash.jpg", local.path(), false);
  ASSERT_TRUE(one) << one.error();
  // A tree download lands under a folder named after the remote folder, here tree/shoots.
  auto tree = download("/shoots", local / "tree", true);
  ASSERT_TRUE(tree) << tree.error();
  EXPECT_EQ(snapshot(local.path()), (std::map<std::string, std::string>{{"back\\slash.jpg", "bs"},
                                                                        {"tree", "<dir>"},
                                                                        {"tree/shoots", "<dir>"},
                                                                        {"tree/shoots/back\\slash.jpg", "bs"},
                                                                        {"tree/shoots/plain.jpg", "plain"},
                                                                        {"tree/shoots/sub\\dir", "<dir>"},
                                                                        {"tree/shoots/sub\\dir/in.jpg", "in"}}));

  // The recursive delete has to find the backslash-named folder and its file, or the parent folder
  // would not be removable.
  auto gone = app.call("ftp_delete", {{"path", "/shoots"}, {"isDir", true}});
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_FALSE(fs::exists(server.root() / "shoots"));
}

TEST_F(RemoteFixture, ListingIsBusyWhileAnotherOperationHoldsTheConnection) {
  REQUIRE_VSFTPD();
  FtpTestServer server({Mode::Plain});
  server.put_file("f.jpg", "f");
  connect(server.host(), server.port(), "plain");
  // A copy of the connection pointer is taken under the slot lock so the test can hold the
  // connection's own lock afterwards.
  std::shared_ptr<ConnectionWrapper> w;
  {
    std::lock_guard<std::mutex> g(ftp->slot_lock);
    w = ftp->connection;
  }
  ftp->last_activity.store(1);
  // While this lock is held the connection counts as busy with another operation.
  std::unique_lock<std::mutex> held(w->lock());
  auto busy = list("/");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "FTP connection is currently busy with a transfer.");
  // A busy refusal never touches the connection, so the activity stamp stays at the 1 set above.
  EXPECT_EQ(ftp->last_activity.load(), 1u);
  // The others wait for the lock instead.
  auto mkdir = app.start("ftp_make_directory", {{"path", "/later"}});
  // The make-directory call blocks on the lock rather than failing, so it is still unfinished
  // after 300 ms.
  EXPECT_FALSE(app.wait(mkdir, 300ms));
  held.unlock();
  // As soon as the lock is released the waiting call goes ahead and the folder appears on the
  // server.
  ASSERT_TRUE(app.wait(mkdir, 10s));
  ASSERT_TRUE(mkdir.reply->value().ok()) << mkdir.reply->value().error();
  EXPECT_TRUE(fs::is_directory(server.root() / "later"));
}

TEST_F(RemoteFixture, ADownloadSupersedesARunningUpload) {
  REQUIRE_VSFTPD();
  FtpTestServer server({Mode::Plain});
  server.put_file("wanted.jpg", random_bytes(4000, 4));
  testing::write_file(local / "big.bin", random_bytes(3 << 20, 5));
  connect(server.host(), server.port(), "plain");
  // A 3 MiB upload at a cap of 8 Mbps (1,000,000 bytes/s) runs for about three seconds, long
  // enough for a download to start partway through.
  auto up_call = app.start("upload_file_ftp", testing::upload_args(testing::ftp_login(server, "plain"),
                                                                  local / "big.bin", "/", false, "overwrite", 8));
  // The download starts only after the upload has reported some progress, so it really is cutting
  // into a running transfer.
  testing::wait_progress_over(app, 5, 10s);
  auto down = app.start("ftp_download", download_args("/wanted.jpg", local / "in", false));
  fs::create_directories(local / "in");
  ASSERT_TRUE(app.wait(up_call, 20s));
  ASSERT_FALSE(up_call.reply->value().ok());
  // Starting the download moves the session counter, and the upload stops with the superseded
  // message at its next read.
  EXPECT_EQ(up_call.reply->value().error(), "Session superseded");
  ASSERT_TRUE(app.wait(down, 20s));
  ASSERT_TRUE(down.reply->value().ok()) << down.reply->value().error();
  EXPECT_EQ(testing::read_file(local / "in/wanted.jpg"), random_bytes(4000, 4));
}

TEST_F(RemoteFixture, CancelMidFileKeepsTheOldFile) {
  REQUIRE_VSFTPD();
  // The explicit kind is used, so the cancelled download's error carries the FTPS label.
  FtpTestServer server({Mode::Explicit});
  server.put_file("big.bin", random_bytes(2 << 20, 6));
  testing::write_file(local / "big.bin", "what I had");
  connect(server.host(), server.port(), "explicit");
  // At 8 Mbps, a 2 MiB file takes about two seconds, leaving time for the cancel to land mid-file.
  auto call = app.start("ftp_download", download_args("/big.bin", local.path(), false, 8));
  testing::wait_progress_over(app, 5, 10s);
  ASSERT_TRUE(app.call("cancel_upload"));
  ASSERT_TRUE(app.wait(call, 10s));
  ASSERT_FALSE(call.reply->value().ok());
  const std::string& e = call.reply->value().error();
  EXPECT_EQ(e.rfind("FTPS Download failed: Connection error: Transfer cancelled by user", 0), 0u) << e;
  // The local copy keeps its old text and no partial file is left beside it.
  EXPECT_EQ(snapshot(local.path()), (std::map<std::string, std::string>{{"big.bin", "what I had"}}));
  // The connection goes on serving.
  auto again = list("/");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(by_name(*again).count("big.bin"), 1u);
}

TEST_F(RemoteFixture, TreeCutMidwayThenRepeatedArrivesWhole) {
  REQUIRE_VSFTPD();
  FtpTestServer::Options o;
  o.mode = Mode::Plain;
  // Going through a relay lets the test cut the data and control connections at will.
  o.behind_relay = true;
  FtpTestServer server(o);
  std::map<std::string, std::string> want;
  for (int i = 0; i < 4; ++i) {
    // Odd indexes go under Kitchen/, giving f0.jpg, Kitchen/f1.jpg, f2.jpg and Kitchen/f3.jpg,
    // each 512 KiB from its own seed.
    std::string rel = (i % 2 ? "Kitchen/" : "") + std::string("f") + std::to_string(i) + ".jpg";
    want[rel] = random_bytes(512 * 1024, 10 + static_cast<unsigned>(i));
    server.put_file("job/" + rel, want[rel]);
  }
  want["Kitchen"] = "<dir>";
  connect(server.host(), server.port(), "plain");

  // At 2 Mbps (250,000 bytes/s) each 512 KiB file takes about two seconds, so the whole tree takes
  // about eight.
  auto call = app.start("ftp_download", download_args("/job", local.path(), true, 2));
  // Slow enough that the cut lands mid-tree even when this thread is starved
  // for seconds on a loaded machine.
  testing::wait_progress_over(app, 30, 60s);
  // Cutting every data connection fails whatever transfer is in flight, while the control
  // connection stays up.
  server.data_relay()->cut_all();
  ASSERT_TRUE(app.wait(call, 20s));
  ASSERT_FALSE(call.reply->value().ok());
  EXPECT_EQ(call.reply->value().error().rfind("Download failed: ", 0), 0u) << call.reply->value().error();
  for (const auto& [rel, bytes] : snapshot(local.path()))
    EXPECT_EQ(rel.find(".kestrelbay-"), std::string::npos) << rel;

  // The repeated download, with no cap, must produce the whole tree, replacing whatever the cut
  // run had left.
  auto r = download("/job", local.path(), true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(snapshot(local / "job"), want);

  // A lost control connection is an error, never an empty folder.
  server.control_relay()->cut_all();
  auto lost = list("/job");
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().rfind("FTP List failed: ", 0), 0u) << lost.error();
  auto lost_tree = download("/job", local / "again", true);
  ASSERT_FALSE(lost_tree);
  EXPECT_NE(lost_tree.error(), "Download successful");
}

TEST_F(RemoteFixture, DownloadStateIsSetEvenWithoutAConnection) {
  // The cancel flag starts out set, so the check after the loop proves that each download call
  // cleared it.
  up->cancel_flag.store(true);
  auto before = up->session_counter.load();
  struct {
    double mbps;
    std::uint64_t limit;
  } cases[] = {{2.5, 312500}, {0, 0}, {-3, 0}};
  for (const auto& c : cases) {
    auto r = download("/a.jpg", local.path(), false, c.mbps);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Not connected");
    EXPECT_EQ(up->download_limit.load(), c.limit) << c.mbps;
  }
  EXPECT_FALSE(up->cancel_flag.load());
  // Each of the three failed download calls still advanced the session counter by one.
  EXPECT_EQ(up->session_counter.load(), before + 3);
  for (const char* cmd : {"list_ftp_files", "ftp_make_directory"}) {
    auto r = app.call(cmd, {{"path", "/x"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Not connected") << cmd;
  }
  auto del = app.call("ftp_delete", {{"path", "/x"}, {"isDir", true}});
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error(), "Not connected");
  auto ren = app.call("ftp_rename", {{"oldPath", "/x"}, {"newPath", "/y"}});
  ASSERT_FALSE(ren);
  EXPECT_EQ(ren.error(), "Not connected");
}

TEST_F(RemoteFixture, LocalDrivesStartAtTheRoot) {
  auto r = app.call("get_local_drives");
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->is_array());
  ASSERT_FALSE(r->empty());
  // The root is always first, under the name Local Disk (/).
  EXPECT_EQ((*r)[0].dump(), R"x({"name":"Local Disk (/)","path":"/"})x");
}

// Odd and hostile listings, from a scripted server.
struct ScriptedFixture : RemoteFixture {
  // Scripted servers listen on the loopback address and are always reached in plain mode.
  void connect_to(const ScriptedFtpServer& s) { connect("127.0.0.1", s.port(), "plain"); }
};

// A transfer whose data never comes while the server floods preliminary
// replies: once the exchange is out of step, the control connection counts as
// lost. Nothing later may read the leftover replies as its own answer.
TEST_F(ScriptedFixture, RepliesOutOfStepLoseTheConnectionAndNothingReadsAsSuccess) {
  ScriptedFtpServer server;
  // One opening reply followed by 40 more preliminary replies, with no final reply and no data.
  std::string flood = "150 here it comes\r\n";
  for (int i = 0; i < 40; ++i) flood += "150 still coming\r\n";
  server.set_stalled_file("/stuck.jpg", flood);
  server.set_file("/job/a.jpg", "aaa");
  server.set_folder("/job", "-rw-r--r-- 1 o g 3 Jan 1 2020 a.jpg\r\n");
  // Only the stalled transfer ever waits out this limit.
  ftp->timeouts.data_idle = 1s;
  connect_to(server);

  auto stuck = download("/stuck.jpg", local.path(), false);
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().rfind("FTP Download failed: ", 0), 0u) << stuck.error();
  // The command count taken here is compared at the end, to show the lost connection sent nothing
  // more.
  const auto sent = server.commands().size();

  // Each answers the link lost, never an empty folder, a refusal or a success.
  auto listed = list("/job");
  ASSERT_FALSE(listed) << listed->dump();
  EXPECT_EQ(listed.error(), "FTP List failed: control connection lost");
  auto tree = download("/job", local.path(), true);
  // Streaming the reply on failure only shows a value that was not expected.
  ASSERT_FALSE(tree) << *tree;
  EXPECT_EQ(tree.error(), "Download failed: control connection lost");
  auto file = download("/job/a.jpg", local.path(), false);
  ASSERT_FALSE(file) << *file;
  EXPECT_EQ(file.error(), "FTP Download failed: control connection lost");
  auto removed = app.call("ftp_delete", {{"path", "/job/a.jpg"}, {"isDir", false}});
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "FTP Remove File failed: control connection lost");
  auto made = app.call("ftp_make_directory", {{"path", "/job/new"}});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "FTP Mkdir failed: control connection lost");
  EXPECT_EQ(server.commands().size(), sent) << "nothing more went out on a lost connection";
  // A job folder may exist from the tree attempt, but it must be empty, and a.jpg must not have
  // been fetched.
  EXPECT_TRUE(!fs::exists(local / "job") || fs::is_empty(local / "job"));
  EXPECT_FALSE(fs::exists(local / "a.jpg"));

  // A new connection works as before.
  ftp->timeouts.data_idle = 30s;
  connect_to(server);
  auto again = download("/job", local.path(), true);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(testing::read_file(local / "job/a.jpg"), "aaa");
}

// A reply that is not the answer to the command sent (a preliminary reply to a
// command that has none, a close notice) ends the connection as well.
TEST_F(ScriptedFixture, UnexpectedRepliesLoseTheConnection) {
  // Each reply is first sent ahead of the 250 that answers CWD, so the client reads something
  // other than the answer it waits for.
  for (const std::string reply : {"150 what transfer?\r\n", "421 closing, idle too long\r\n"}) {
    SCOPED_TRACE(reply);
    // The peer logs in any user and answers every other command with 502.
    testing::ScriptedPeer peer([reply](testing::ScriptedPeer::Conn& c) {
      c.send("220 hi\r\n");
      for (auto line = c.read_line(); line; line = c.read_line()) {
        if (line->rfind("USER", 0) == 0) c.send("331 pass\r\n");
        else if (line->rfind("PASS", 0) == 0 || line->rfind("TYPE", 0) == 0) c.send("230 ok\r\n");
        else if (line->rfind("CWD", 0) == 0) c.send(reply + "250 ok\r\n");
        else c.send("502 no\r\n");
      }
    });
    connect("127.0.0.1", peer.port(), "plain");
    auto first = list("/job");
    ASSERT_FALSE(first) << first->dump();
    // Only the prefix is checked for the first failure, since its detail depends on which reply
    // came.
    EXPECT_EQ(first.error().rfind("FTP List failed: ", 0), 0u) << first.error();
    auto second = list("/job");
    ASSERT_FALSE(second) << second->dump();
    // After the first failure the connection counts as lost, so the second listing never reaches
    // the peer.
    EXPECT_EQ(second.error(), "FTP List failed: control connection lost");
    // Disconnecting clears the lost connection before the next reply is tried.
    ASSERT_TRUE(app.call("disconnect_ftp", Json::object()));
  }
}

// A server may answer a transfer the client gave up with a preliminary reply
// alone and no final one. That ends the transfer at once and the connection
// goes on; a final reply that comes later is out of step and ends the connection.
TEST_F(ScriptedFixture, AnAbandonedTransferEndsOnAPreliminaryReply) {
  struct Case {
    const char* name;
    bool cancel;  // else the data stalls past its idle limit
    std::string abort_text, late_text;
    bool in_step;
  } cases[] = {
      {"cancel, 1xx alone", true, "125 transfer aborted\r\n", "", true},
      {"stall, 1xx alone", false, "125 transfer aborted\r\n", "", true},
      {"cancel, 1xx and final together", true, "125 transfer aborted\r\n426 aborted\r\n", "", true},
      {"cancel, 1xx then a late final", true, "125 transfer aborted\r\n", "226 done\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedFtpServer s;
    // The scripted file uses the case's abort and late texts, which decide how the server answers
    // when the client gives up.
    s.set_aborted_file("/big.jpg", {2 << 20, random_bytes(64 * 1024), c.abort_text, c.late_text});
    s.set_folder("/job", "-rw-r--r-- 1 o g 3 Jan 1 2020 a.jpg\r\n");
    // A 30 s reply limit means a client waiting for a final reply would outlast the 10 s wait
    // below; the stall cases give up after 1 s of silent data instead.
    ftp->timeouts.reply = 30s;
    ftp->timeouts.data_idle = c.cancel ? 30s : 1s;
    connect_to(s);
    const auto before = testing::snapshot(local.path());

    auto call = app.start("ftp_download", download_args("/big.jpg", local.path(), false));
    if (c.cancel) {
      // The data has gone out and the transfer waits on the client.
      for (int i = 0; i < 1000 && s.transfers_waiting() == 0; ++i) std::this_thread::sleep_for(10ms);
      ASSERT_EQ(s.transfers_waiting(), 1);
      ASSERT_TRUE(app.call("cancel_upload"));
    }
    // Well under the 30 s reply limit it would otherwise wait out.
    ASSERT_TRUE(app.wait(call, 10s));
    ASSERT_FALSE(call.reply->value().ok());
    EXPECT_EQ(call.reply->value().error().rfind("FTP Download failed: Connection error: ", 0), 0u)
        << call.reply->value().error();
    EXPECT_EQ(s.transfers_given_up(), 1);
    // The failed download leaves the local folder exactly as it was before.
    EXPECT_EQ(testing::snapshot(local.path()), before);

    // When no late reply is due, the next listing must run on the same connection, so the server
    // sees only one session.
    if (c.in_step) {
      auto listed = list("/job");
      ASSERT_TRUE(listed) << listed.error();
      EXPECT_EQ(by_name(*listed).count("a.jpg"), 1u);
      EXPECT_EQ(s.sessions(), 1u) << "the same connection serves the listing";
      continue;
    }
    // Waits until the server has sent its late final reply, so the listing below reads it.
    for (int i = 0; i < 1000 && s.late_replies_sent() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(s.late_replies_sent(), 1);
    const auto sent = s.commands().size();
    auto listed = list("/job");
    ASSERT_FALSE(listed) << listed->dump();
    // The late 226 is taken as out of step, and its text is included in the error.
    EXPECT_EQ(listed.error().rfind("FTP List failed: reply out of step: 226 done", 0), 0u) << listed.error();
    auto again = list("/job");
    ASSERT_FALSE(again) << again->dump();
    EXPECT_EQ(again.error(), "FTP List failed: control connection lost");
    // After the late reply the connection is lost, so the second listing sent nothing more.
    EXPECT_EQ(s.commands().size(), sent) << "nothing went out after the late reply";
  }
}

TEST_F(ScriptedFixture, ListingReadsEveryLayoutAndPrefersMlsd) {
  ScriptedFtpServer list_only;
  // The total line is skipped, and the last line's name bytes produce no entry among the expected
  // results.
  list_only.set_folder("/",
                       "total 3\r\n"
                       "drwxr-xr-x 2 owner group 4096 Mar 15 2024 Shoot Photos\r\n"
                       "-rw-r--r-- 1 owner 12 Dec 1 2021 no group.jpg\r\n"
                       "lrwxrwxrwx 1 owner group 7 Jan 1 2020 link -> target\r\n"
                       "03-15-24 02:30PM 52428800 clip.mp4\r\n"
                       "03-15-24 09:05AM <DIR> Aerials\r\n"
                       "-rw-r--r-- 1 o g 1 Jan 1 2020 \xff\xfe.jpg\r\n");
  connect_to(list_only);
  auto r = list("/");
  ASSERT_TRUE(r) << r.error();
  // A date with a year and no time is taken as midnight UTC: Mar 15 2024 gives 1710460800000;
  // 02:30PM is read as 14:30, giving 1710513000000.
  const Json expected = Json::parse(R"([
      {"name":"Shoot Photos","is_dir":true,"size":4096,"modified":1710460800000},
      {"name":"no group.jpg","is_dir":false,"size":12,"modified":1638316800000},
      {"name":"link","is_dir":false,"size":7,"modified":1577836800000},
      {"name":"clip.mp4","is_dir":false,"size":52428800,"modified":1710513000000},
      {"name":"Aerials","is_dir":true,"size":0,"modified":1710493500000}])");
  EXPECT_EQ(r->dump(), expected.dump());

  // This server offers MLSD, and it holds a LIST text and an MLSD text for the same folder, so the
  // entry returned shows which command was used.
  ScriptedFtpServer mlsd({.offer_mlsd = true});
  mlsd.set_folder("/", "-rw-r--r-- 1 o g 1 Jan 1 2020 from-list.jpg\r\n",
                  "type=cdir; /\r\ntype=pdir; ..\r\ntype=file;size=9;modify=20240315143000; from mlsd.jpg\r\n");
  connect_to(mlsd);
  r = list("/");
  ASSERT_TRUE(r) << r.error();
  // The current-folder and parent entries are dropped, which leaves only the MLSD file.
  EXPECT_EQ(r->dump(), R"([{"name":"from mlsd.jpg","is_dir":false,"size":9,"modified":1710513000000}])");
  auto sent = mlsd.commands();
  EXPECT_NE(std::find(sent.begin(), sent.end(), "MLSD"), sent.end());
  EXPECT_EQ(std::find(sent.begin(), sent.end(), "LIST"), sent.end());
}

TEST_F(ScriptedFixture, HostileNamesNeverLeaveTheTargetFolder) {
  // Every check runs against both listing styles, since each has its own parser.
  for (bool use_mlsd : {false, true}) {
    SCOPED_TRACE(use_mlsd ? "MLSD" : "LIST");
    ScriptedFtpServer s({.offer_mlsd = use_mlsd});
    auto line = [&](const std::string& name) {
      return use_mlsd ? "type=file;size=4; " + name + "\r\n" : "-rw-r--r-- 1 o g 4 Jan 1 2020 " + name + "\r\n";
    };
    // The hostile name is listed twice in the current style, once per listing text the server
    // holds.
    s.set_folder("/up", line("../x"), line("../x"));
    s.set_folder("/slash", line("a/b"), line("a/b"));
    s.set_folder("/blank", line("") + line("ok.jpg"), line("") + line("ok.jpg"));
    // Files are placed where the hostile names would lead, so a client that followed a name would
    // get bytes and the snapshot would show them.
    for (const char* f : {"/up/../x", "/slash/a/b", "/blank/ok.jpg"}) s.set_file(f, "evil");
    connect_to(s);
    TempDir target;
    fs::path into = target / "into";
    fs::create_directories(into);

    struct {
      const char* folder;
      const char* error;
    } cases[] = {{"/up", "Invalid filename: ../x"}, {"/slash", "Invalid filename: a/b"}};
    for (const auto& c : cases) {
      auto r = download(c.folder, into, true);
      ASSERT_FALSE(r) << c.folder;
      EXPECT_EQ(r.error(), c.error);
      auto d = app.call("ftp_delete", {{"path", c.folder}, {"isDir", true}});
      ASSERT_FALSE(d) << c.folder;
      EXPECT_EQ(d.error(), c.error);
    }
    // An empty name is no entry at all.
    auto r = download("/blank", into, true);
    ASSERT_TRUE(r) << r.error();
    // The refused folders are made locally before their listings are checked, but stay empty;
    // /blank gets only ok.jpg.
    EXPECT_EQ(snapshot(target.path()), (std::map<std::string, std::string>{{"into", "<dir>"},
                                                                           {"into/blank", "<dir>"},
                                                                           {"into/blank/ok.jpg", "evil"},
                                                                           {"into/slash", "<dir>"},
                                                                           {"into/up", "<dir>"}}));
    // No retrieve or delete command ever carried a parent step or an inner slash taken from a
    // listing.
    for (const auto& cmd : s.commands()) {
      if (cmd.rfind("RETR", 0) == 0 || cmd.rfind("DELE", 0) == 0 || cmd.rfind("RMD", 0) == 0) {
        EXPECT_EQ(cmd.find(".."), std::string::npos) << cmd;
        EXPECT_EQ(cmd.find("a/b"), std::string::npos) << cmd;
      }
    }
  }
}

TEST_F(ScriptedFixture, EndlessTreesStopAtTheDepthBound) {
  ScriptedFtpServer s;
  std::string path = "/deep";
  // Builds 80 nested folders, each listing one folder named d, so the walk would go 80 levels deep
  // if nothing stopped it.
  for (int i = 0; i < 80; ++i) {
    s.set_folder(path, "drwxr-xr-x 2 o g 0 Jan 1 2020 d\r\n");
    path += "/d";
  }
  connect_to(s);
  auto r = download("/deep", local.path(), true);
  ASSERT_FALSE(r);
  // The error names the folder where the walk stopped, so only its leading part is checked.
  EXPECT_EQ(r.error().rfind("Folder tree too deep: /deep/d/d", 0), 0u) << r.error();
  auto d = app.call("ftp_delete", {{"path", "/deep"}, {"isDir", true}});
  ASSERT_FALSE(d);
  // A recursive delete walks the same tree and stops with the same error.
  EXPECT_EQ(d.error().rfind("Folder tree too deep: ", 0), 0u) << d.error();
}

// A tree's files take their size from the listing, without a SIZE each; a link's
// entry (its own size) and a listed size that the bytes do not match ask the
// server, and the file is kept when its size now matches what came.
TEST_F(ScriptedFixture, TreeFilesTakeTheirSizeFromTheListing) {
  ScriptedFtpServer s;
  // a.jpg is listed at 5 bytes and holds five; grown.jpg is listed at 3 but holds 11; the link's
  // listed 5 is its own size.
  s.set_folder("/job",
               "-rw-r--r-- 1 o g 5 Jan 1 2020 a.jpg\r\n"
               "-rw-r--r-- 1 o g 3 Jan 1 2020 grown.jpg\r\n"
               "lrwxrwxrwx 1 o g 5 Jan 1 2020 link.jpg -> a.jpg\r\n");
  s.set_file("/job/a.jpg", "hello");
  s.set_file("/job/grown.jpg", "grown since");
  s.set_file("/job/link.jpg", "the target's bytes");
  connect_to(s);
  auto r = download("/job", local.path(), true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(snapshot(local.path()), (std::map<std::string, std::string>{{"job", "<dir>"},
                                                                         {"job/a.jpg", "hello"},
                                                                         {"job/grown.jpg", "grown since"},
                                                                         {"job/link.jpg", "the target's bytes"}}));
  // Only the two files whose listed size could not be trusted get a SIZE command; a.jpg gets none.
  std::vector<std::string> sizes;
  for (const auto& cmd : s.commands())
    if (cmd.rfind("SIZE", 0) == 0) sizes.push_back(cmd);
  // The second look goes from the file's folder.
  EXPECT_EQ(sizes, (std::vector<std::string>{"SIZE grown.jpg", "SIZE /job/link.jpg"}));
}

// Files are written behind the transfer: a write that fails (here the file size
// limit) still ends the download with the file's own text, leaves no file or
// temporary behind, and the connection serves the next download.
TEST_F(ScriptedFixture, AFailedWriteBehindEndsTheDownloadAndLeavesNothing) {
  ScriptedFtpServer s;
  // Each file is 3 MiB, three times the file size limit set below.
  const std::string big = random_bytes(3 << 20);
  std::string lines;
  for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
    lines += "-rw-r--r-- 1 o g " + std::to_string(big.size()) + " Jan 1 2020 " + name + "\r\n";
    s.set_file(std::string("/job/") + name, big);
  }
  s.set_folder("/job", lines);
  connect_to(s);

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of the signal ending
  // the test process.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // A 1 MiB limit on file size makes every 3 MiB write fail partway through.
  small.rlim_cur = 1 << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto tree = download("/job", local.path(), true);
  auto one = download("/job/a.bin", local.path(), false);
  // The saved limit and the old handler are put back before any assertion can end the test early.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error().rfind("Download failed: Connection error: ", 0), 0u) << tree.error();
  // The error carries the system's own text for the failed write.
  EXPECT_NE(tree.error().find("File too large"), std::string::npos) << tree.error();
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().rfind("FTP Download failed: Connection error: ", 0), 0u) << one.error();
  // Only the empty job folder is left, with no partial file and no temporary.
  EXPECT_EQ(snapshot(local.path()), (std::map<std::string, std::string>{{"job", "<dir>"}}));

  auto again = download("/job", local.path(), true);
  ASSERT_TRUE(again) << again.error();
  for (const char* name : {"a.bin", "b.bin", "c.bin"}) EXPECT_EQ(testing::read_file(local / "job" / name), big);
  // Four entries: the job folder and its three files.
  EXPECT_EQ(snapshot(local.path()).size(), 4u);
}

}  // namespace
}  // namespace kestrelbay::upload
