/*
 * Exercises the sorter's file-moving commands through TestApp: move_sorted_asset, unsort_asset,
 * rename_asset and delete_asset. It also calls unique_dest_path and move_file directly. A
 * successful command replies with a JSON array of the resulting paths, and a failure replies with
 * an error string. Many tests take snapshot_tree before and after a call to prove that a refusal,
 * or a rename that fails partway, leaves the directory exactly as it was. Moves into a fresh
 * directory under /dev/shm cover the copy path. A forked child with a file size limit kills a copy
 * midway to show how part files are named, locked and later cleared.
 */
#include "sorter/asset_moves.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sorter/commands.hpp"
#include "sorter/file_ops.hpp"
#include "sorter/shoot_rooms.hpp"
#include "support/name_call_faults.hpp"
#include "support/sorter_fixtures.hpp"
#include "support/test_app.hpp"

namespace kestrelbay {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::TestApp;

// Builds a stack argument with all eight fields. primary_path is the first file, or an empty
// string when files is empty.
Json item(const std::string& type, std::vector<std::string> files, const std::string& name) {
  return Json{{"id", "x"},          {"primary_path", files.empty() ? std::string() : files.front()},
              {"all_exposures", files}, {"room_label", "Main"},
              {"timestamp", 0},     {"created", 0},
              {"asset_type", type}, {"name", name}};
}

// Wraps a list of strings as a JSON array, the shape the commands take for files and newNames.
Json strings(std::initializer_list<std::string> s) { return Json(std::vector<std::string>(s)); }

TEST(AssetMoves, UniqueDestPath) {
  TempDir d;
  for (const char* n : {"IMG_1.JPG", "IMG_1_1.JPG", "notes", "a.tar.gz", ".hidden"}) testing::write_file(d / n, "x");
  fs::create_directory(d / "Kitchen.jpg");
  fs::create_symlink(d / "nowhere", d / "dangling.jpg");
  // The _N suffix goes before the last extension only, so a.tar.gz becomes a.tar_1.gz. A name
  // without a dot, or starting with one, gets the suffix at the end. Counting skips taken numbers:
  // IMG_1_1.JPG exists, so the result is IMG_1_2.JPG. A directory or a dangling symlink under the
  // name counts as taken.
  std::vector<std::pair<const char*, const char*>> cases = {
      {"IMG_1.JPG", "IMG_1_2.JPG"}, {"free.JPG", "free.JPG"},       {"notes", "notes_1"},
      {"a.tar.gz", "a.tar_1.gz"},   {"Kitchen.jpg", "Kitchen_1.jpg"}, {".hidden", ".hidden_1"},
      {"dangling.jpg", "dangling_1.jpg"},
  };
  for (auto [name, want] : cases) EXPECT_EQ(sorter::unique_dest_path(d.path(), name), d / want) << name;
}

TEST(AssetMoves, MoveSortedAsset) {
  TestApp app(sorter::register_commands);
  TempDir shoot;
  testing::write_file(shoot / "Extras/in_room.jpg", "r");
  testing::write_file(shoot / "a.jpg", "a");
  testing::write_file(shoot / "b.mp4", "b");
  testing::write_file(shoot / "Videos/Aerials/b.mp4", "an older b");
  // gone.jpg does not exist and is left out of the reply without failing the call. "Aerial Videos"
  // resolves to Videos/Aerials. b.mp4 meets an existing file there, so it lands as b_1.mp4.
  auto r = app.call("move_sorted_asset",
                    {{"shootFolder", shoot.path().string()},
                     {"files", strings({(shoot / "Extras/in_room.jpg").string(), (shoot / "gone.jpg").string(),
                                        (shoot / "b.mp4").string()})},
                     {"targetRoom", "Aerial Videos"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, strings({(shoot / "Videos/Aerials/in_room.jpg").string(), (shoot / "Videos/Aerials/b_1.mp4").string()}));
  EXPECT_EQ(testing::read_file(shoot / "Videos/Aerials/b.mp4"), "an older b");
  EXPECT_EQ(testing::read_file(shoot / "Videos/Aerials/b_1.mp4"), "b");

  // Already in the room: unchanged; "Main" and unknown labels mean the shoot folder.
  auto same = app.call("move_sorted_asset", {{"shootFolder", shoot.path().string()},
                                             {"files", strings({(shoot / "a.jpg").string()})},
                                             {"targetRoom", "Kitchen"}});
  // Even an unmoved file is listed in the reply, under its current path.
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(*same, strings({(shoot / "a.jpg").string()}));
  auto back = app.call("move_sorted_asset", {{"shootFolder", shoot.path().string()},
                                             {"files", strings({(shoot / "Videos/Aerials/in_room.jpg").string()})},
                                             {"targetRoom", "Main"}});
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, strings({(shoot / "in_room.jpg").string()}));

  // A missing shoot folder is refused with the code MISSING_SHOOT, even when there are no files to
  // move.
  auto missing = app.call("move_sorted_asset", {{"shootFolder", (shoot / "nope").string()},
                                                {"files", Json::array()},
                                                {"targetRoom", "Main"}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "MISSING_SHOOT");
}

TEST(AssetMoves, MoveFromAnotherFileSystem) {
  // mkdtemp replaces the XXXXXX in place, so tmpl then holds the created directory's path.
  std::string tmpl = "/dev/shm/kb-sorter-XXXXXX";
  ASSERT_TRUE(::mkdtemp(tmpl.data()));
  fs::path shm = tmpl;
  // 300000 bytes, so the move must carry real content across and not just an empty file.
  testing::write_file(shm / "x.jpg", std::string(300000, 'x'));
  TempDir unsorted;
  testing::write_file(unsorted / "x.jpg", "already here");
  TestApp app(sorter::register_commands);
  auto r = app.call("unsort_asset", {{"files", strings({(shm / "x.jpg").string()})},
                                     {"targetDir", unsorted.path().string()}});
  ASSERT_TRUE(r.ok()) << r.error();
  // x.jpg already exists in the target, so the moved file takes x_1.jpg and the existing file
  // keeps its content.
  EXPECT_EQ(*r, strings({(unsorted / "x_1.jpg").string()}));
  EXPECT_EQ(testing::read_file(unsorted / "x_1.jpg"), std::string(300000, 'x'));
  EXPECT_EQ(testing::read_file(unsorted / "x.jpg"), "already here");
  // The source is gone once the copy is in place, so a cross-volume move still behaves as a move.
  EXPECT_TRUE(fs::is_empty(shm));
  EXPECT_EQ(testing::snapshot_tree(unsorted.path()).size(), 2u);  // no temporary left behind
  fs::remove_all(shm);
}

TEST(AssetMoves, UnsortAsset) {
  TestApp app(sorter::register_commands);
  TempDir d;
  testing::write_file(d / "Unsorted/IMG.JPG", "i");
  auto r = app.call("unsort_asset", {{"files", strings({(d / "Unsorted/IMG.JPG").string()})},
                                     {"targetDir", (d / "Unsorted").string()}});
  ASSERT_TRUE(r.ok()) << r.error();
  // unsort_asset renames a file already in the target folder to IMG_1.JPG. This differs from
  // move_sorted_asset, which leaves a file already in its room where it is.
  EXPECT_EQ(*r, strings({(d / "Unsorted/IMG_1.JPG").string()}));
  auto gone = app.call("unsort_asset", {{"files", Json::array()}, {"targetDir", (d / "Gone").string()}});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "That Unsorted folder no longer exists.");
  // The missing target folder is refused and not created.
  EXPECT_FALSE(fs::exists(d / "Gone"));
}

TEST(AssetMoves, RenameAsset) {
  TestApp app(sorter::register_commands);
  TempDir d;
  struct Case {
    Json stack;
    Json names;
    std::vector<std::string> want;  // files present afterwards
  };
  auto p = [&](const char* n) { return (d / n).string(); };
  testing::write_file(d / "Clip.MP4", "c");
  testing::write_file(d / "Two.MP4", "t");
  fs::create_directory(d / "Room");
  for (const char* n : {"E1.ARW", "E2.ARW", "E3.ARW"}) testing::write_file(d / n, n);
  // A new name without an extension keeps the file's old one, and a name with an extension uses
  // its own. A video ignores names beyond the first. A folder takes the name as given. A bracket
  // maps names to exposures by position.
  std::vector<Case> cases = {
      {item("Video", {p("Clip.MP4")}, "Clip.MP4"), strings({"Twilight"}), {"Twilight.MP4"}},
      {item("Video", {p("Two.MP4")}, "Two.MP4"), strings({"Dusk.mov", "ignored"}), {"Dusk.mov"}},
      {item("Folder", {p("Room")}, "Room"), strings({"Kitchen"}), {"Kitchen"}},
      {item("Bracket", {p("E1.ARW"), p("E2.ARW"), p("E3.ARW")}, "E1.ARW"), strings({"A", "B", "C.dng"}),
       {"A.ARW", "B.ARW", "C.dng"}},
  };
  for (const auto& c : cases) {
    auto r = app.call("rename_asset", {{"stack", c.stack}, {"newNames", c.names}});
    ASSERT_TRUE(r.ok()) << r.error();
    for (const auto& w : c.want) EXPECT_TRUE(fs::exists(d / w)) << w;
  }
  // B.ARW holds the content of E2.ARW, so the second name went to the second exposure.
  EXPECT_EQ(testing::read_file(d / "B.ARW"), "E2.ARW");
  // Renaming to the name it already has is no collision.
  auto self = app.call("rename_asset", {{"stack", item("Video", {p("Dusk.mov")}, "Dusk.mov")}, {"newNames", strings({"Dusk"})}});
  EXPECT_TRUE(self.ok()) << self.error();
}

TEST(AssetMoves, RenameRefusalsLeaveEveryFileWhereItWas) {
  TestApp app(sorter::register_commands);
  TempDir d;
  auto p = [&](const char* n) { return (d / n).string(); };
  for (const char* n : {"E1.ARW", "E2.ARW", "E3.ARW", "Taken.ARW", "V.mp4", "W.mp4"}) testing::write_file(d / n, n);
  Json bracket = item("Bracket", {p("E1.ARW"), p("E2.ARW"), p("E3.ARW")}, "E1.ARW");
  Json video = item("Video", {p("V.mp4")}, "V.mp4");
  struct Case {
    Json stack;
    Json names;
    const char* error;
  };
  // Refusals include a name count that differs from the exposure count, an existing target, and
  // two names that give the same file (A and A.ARW both become A.ARW). Others are names with path
  // parts, and names over 255 bytes: 256 c's, or 252 b's plus .ARW. E2 is refused because E2.ARW
  // still exists as another exposure of the same bracket.
  std::vector<Case> cases = {
      {bracket, strings({"A", "B"}), "Number of new names does not match number of exposures."},
      {bracket, strings({"A", "B", "Taken"}), "A file named 'Taken.ARW' already exists."},
      {bracket, strings({"A", "A.ARW", "C"}), "Two new names give the same file name 'A.ARW'."},
      {bracket, strings({"A", "../B", "C"}), "a name must be a single file name"},
      // Checked before the first rename: a name over 255 bytes, also once the extension is added.
      {bracket, strings({"A", "B", std::string(256, 'c')}), "is too long: a file name has at most 255 bytes."},
      {bracket, strings({"A", std::string(252, 'b'), "C"}), "is too long: a file name has at most 255 bytes."},
      {bracket, strings({"E2", "E3", "E4"}), "A file named 'E2.ARW' already exists."},
      {video, strings({"W"}), "A file named 'W.mp4' already exists."},
      {video, Json::array(), "No new name provided"},
      {video, strings({"/tmp/V"}), "a name must be a single file name"},
      {video, strings({".."}), "a name must be a single file name"},
      {video, strings({"a/b"}), "a name must be a single file name"},
      {item("Video", {"/"}, "root"), strings({"x"}), "No parent directory"},
      {item("Video", {std::string("/x/V.mp4\0/", 10)}, "nul"), strings({"x"}), "contains a NUL character"},
  };
  auto before = testing::snapshot_tree(d.path());
  for (const auto& c : cases) {
    auto r = app.call("rename_asset", {{"stack", c.stack}, {"newNames", c.names}});
    ASSERT_FALSE(r.ok()) << c.names.dump();
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    // The tree must be unchanged after every case, which shows each refusal happens before any
    // file is renamed.
    EXPECT_EQ(testing::snapshot_tree(d.path()), before) << c.names.dump();
  }
}

TEST(AssetMoves, RenameFailingMidwayPutsBackTheOnesDone) {
  TestApp app(sorter::register_commands);
  TempDir d;
  auto p = [&](const char* n) { return (d / n).string(); };
  for (const char* n : {"E1.ARW", "E2.ARW", "E4.ARW"}) testing::write_file(d / n, n);
  // The exposure that can't be renamed sits at each place in turn.
  const std::vector<std::vector<std::string>> brackets = {
      {p("gone.ARW"), p("E1.ARW"), p("E2.ARW")},
      {p("E1.ARW"), p("gone.ARW"), p("E2.ARW")},
      {p("E1.ARW"), p("E2.ARW"), p("gone.ARW")},
      {p("E1.ARW"), p("E2.ARW"), p("E4.ARW"), p("gone.ARW")},
  };
  const auto before = testing::snapshot_tree(d.path());
  for (const auto& files : brackets) {
    Json names = Json::array();
    // One new name per exposure (New0, New1 and so on), so the count check passes and the failure
    // comes only from the missing file.
    for (std::size_t i = 0; i < files.size(); ++i) names.push_back("New" + std::to_string(i));
    auto r = app.call("rename_asset", {{"stack", item("Bracket", files, "E1.ARW")}, {"newNames", names}});
    ASSERT_FALSE(r.ok());
    // The reply is the operating system's text for the missing file, and every rename done before
    // it has been undone.
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
    EXPECT_EQ(testing::snapshot_tree(d.path()), before) << names.dump();
  }
}

TEST(AssetMoves, SpecialFileUnderAPhotoNameIsRefusedAtOnce) {
  TestApp app(sorter::register_commands);
  TempDir shoot;
  std::string tmpl = "/dev/shm/kb-sorter-XXXXXX";
  ASSERT_TRUE(::mkdtemp(tmpl.data()));
  const fs::path shm = tmpl;
  const fs::path fifo = shoot / "IMG_0001.CR3";
  // A FIFO under a photo's name. Opening it for reading would block until a writer appears.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // Across volumes the copy would wait for a writer for ever; here too it must not move.
  for (const fs::path& target : {shm, shoot / "Unsorted"}) {
    fs::create_directories(target);
    // start and wait with a 20-second limit turn a blocking move into a test failure instead of a
    // hang.
    auto pending = app.start("unsort_asset", {{"files", strings({fifo.string()})}, {"targetDir", target.string()}});
    ASSERT_TRUE(app.wait(pending, std::chrono::seconds(20))) << "the move blocked";
    ASSERT_FALSE(pending.reply->value().ok());
    // Refused with the file's path before anything is created in the target.
    EXPECT_EQ(pending.reply->value().error(), "'" + fifo.string() + "' is not a regular file");
    EXPECT_TRUE(fs::is_empty(target));
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  fs::remove_all(shm);
}

TEST(AssetMoves, CopyKilledMidwayLeavesOnlyAPartFileThatTheNextCopyRemoves) {
  TempDir src;
  std::string tmpl = "/dev/shm/kb-sorter-XXXXXX";
  ASSERT_TRUE(::mkdtemp(tmpl.data()));
  const fs::path shm = tmpl;
  // 32 MiB against a 1 MiB size limit, so the copy is far from done when it dies.
  const std::string big(32 << 20, 'r');
  testing::write_file(src / "IMG_0001.CR3", big);
  testing::write_file(src / "IMG_0002.CR3", "small");

  // The kernel kills the copy midway, at its first write past 1 MiB of the
  // 32 (a file size limit): however busy the machine, the copy never finishes
  // before it dies, as it could before a watcher that killed it from outside.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // In the child, only the move runs. _exit skips the test framework's exit handling. Reaching it
  // means the copy finished, which the parent then reports as a failure.
  if (pid == 0) {
    const rlimit limit{1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    (void)sorter::move_file(src / "IMG_0001.CR3", shm / "IMG_0001.CR3");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // SIGXFSZ is the signal the kernel sends for a write past RLIMIT_FSIZE. Any other status means
  // the copy was not cut off by the limit.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the copy was not killed midway: " << status;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(shm)) names.push_back(e.path().filename());
  ASSERT_EQ(names.size(), 1u);
  // rfind with position 0 tests for a prefix: the part file is hidden behind a leading dot and
  // carries the real name.
  EXPECT_EQ(names[0].rfind(".IMG_0001.CR3.part-", 0), 0u) << names[0];
  EXPECT_LE(fs::file_size(shm / names[0]), 1u << 20) << "what the copy wrote before it died";
  EXPECT_FALSE(fs::exists(shm / "IMG_0001.CR3")) << "a partial copy never bears the real name";
  EXPECT_TRUE(testing::read_file(src / "IMG_0001.CR3") == big) << "the source stays until the copy is whole";

  // The next copy into that folder clears what the dead one left, but not the
  // part file of a copy still at work (it holds its lock).
  testing::write_file(shm / ".busy.jpg.part-0123abcd", "in progress");
  // The exclusive flock held here makes this part file look like one belonging to a copy that is
  // still running.
  const int busy = ::open((shm / ".busy.jpg.part-0123abcd").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(busy, LOCK_EX), 0);
  // Either move may clear the dead child's part file. Only the final listing, taken after the busy
  // file is removed, shows that nothing else was left.
  ASSERT_TRUE(sorter::move_file(src / "IMG_0002.CR3", shm / "IMG_0002.CR3").ok());
  ASSERT_TRUE(sorter::move_file(src / "IMG_0001.CR3", shm / "IMG_0001.CR3").ok());
  EXPECT_TRUE(fs::exists(shm / ".busy.jpg.part-0123abcd"));
  ::close(busy);
  fs::remove(shm / ".busy.jpg.part-0123abcd");
  std::vector<std::string> after;
  for (const auto& e : fs::directory_iterator(shm)) after.push_back(e.path().filename());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, (std::vector<std::string>{"IMG_0001.CR3", "IMG_0002.CR3"}));
  EXPECT_TRUE(testing::read_file(shm / "IMG_0001.CR3") == big);
  // Both sources are removed once their copies are whole.
  EXPECT_TRUE(fs::is_empty(src.path()));
  fs::remove_all(shm);
}

// Where names are taken over reservations (no no-replace renames, no hard
// links, as on FUSE exFAT), an empty file is still the user's: one already
// under the name a move wants stays, the move takes a numbered name beside it,
// and an empty photo moves like any other. No lock file of the moves is left.
TEST(AssetMoves, AUsersEmptyFileStaysTheUsersWhereNamesAreReserved) {
  using namespace std::chrono_literals;
  testing::WithoutNoReplaceRenames drive(false, 0us);
  TestApp app(sorter::register_commands);
  TempDir d;
  // The room path comes from resolve_room_dir rather than being written out, so the test follows
  // wherever Extras is placed.
  const fs::path shoot = d / "12 Elm St", room = sorter::resolve_room_dir(shoot, "Extras");
  testing::write_file(room / "IMG_0001.JPG", "");
  testing::write_file(d / "Unsorted/IMG_0001.JPG", "a photo");
  testing::write_file(d / "Unsorted/EMPTY.JPG", "");
  auto r = app.call("move_sorted_asset",
                    {{"shootFolder", shoot.string()},
                     {"files", strings({(d / "Unsorted/IMG_0001.JPG").string(), (d / "Unsorted/EMPTY.JPG").string()})},
                     {"targetRoom", "Extras"}});
  ASSERT_TRUE(r.ok()) << r.error();
  // IMG_0001.JPG meets the user's empty file and takes the _1 name. EMPTY.JPG has no clash and
  // keeps its name.
  EXPECT_EQ(*r, strings({(room / "IMG_0001_1.JPG").string(), (room / "EMPTY.JPG").string()}));
  EXPECT_EQ(testing::read_file(room / "IMG_0001.JPG"), "");
  EXPECT_EQ(testing::read_file(room / "IMG_0001_1.JPG"), "a photo");
  EXPECT_EQ(testing::read_file(room / "EMPTY.JPG"), "");
  EXPECT_EQ(testing::snapshot_tree(room).size(), 3u) << "no lock file of the moves is left";
}

TEST(AssetMoves, DeleteAsset) {
  TestApp app(sorter::register_commands);
  TempDir d;
  auto p = [&](const char* n) { return (d / n).string(); };
  for (const char* n : {"B1.ARW", "B2.ARW", "keep.ARW"}) testing::write_file(d / n, n);
  testing::write_file(d / "Room/inner/x.jpg", "x");
  fs::create_directory(d / "B3.ARW");  // not a file: passed over
  // The list mixes removable files, a directory under a file name, and a path that does not exist.
  // Only the regular files are deleted, and the call still succeeds.
  auto r = app.call("delete_asset", {{"stack", item("Bracket", {p("B1.ARW"), p("B2.ARW"), p("B3.ARW"), p("nope")}, "B1.ARW")}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(fs::exists(d / "B1.ARW"));
  EXPECT_FALSE(fs::exists(d / "B2.ARW"));
  EXPECT_TRUE(fs::is_directory(d / "B3.ARW"));
  EXPECT_TRUE(fs::exists(d / "keep.ARW"));

  auto again = app.call("delete_asset", {{"stack", item("Bracket", {p("B1.ARW"), p("B2.ARW")}, "B1.ARW")}});
  // Deleting files that are already gone succeeds.
  EXPECT_TRUE(again.ok());
  auto folder = app.call("delete_asset", {{"stack", item("Folder", {p("Room")}, "Room")}});
  ASSERT_TRUE(folder.ok()) << folder.error();
  // A Folder stack removes the whole tree, including nested directories and their files.
  EXPECT_FALSE(fs::exists(d / "Room"));
  auto gone = app.call("delete_asset", {{"stack", item("Folder", {p("Room")}, "Room")}});
  EXPECT_TRUE(gone.ok());

  // With no exposures listed, the delete still reaches primary_path.
  Json bare = item("Video", {}, "keep.ARW");
  bare["primary_path"] = p("keep.ARW");
  EXPECT_TRUE(app.call("delete_asset", {{"stack", bare}}).ok());
  EXPECT_FALSE(fs::exists(d / "keep.ARW"));
}

}  // namespace
}  // namespace kestrelbay
