// The trash engine through the page's commands, on real folder trees.
#include "storage/trash.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "storage/commands.hpp"
#include "storage/storage_fixtures.hpp"
#include "support/test_app.hpp"

namespace kestrelbay::storage {
namespace {
namespace fs = std::filesystem;
using testing::fingerprint;
using testing::names_in;
using testing::set_mtime;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

using testing::kManifest;

// Fixture for the trash tests: each test drives the storage commands through a test app. TearDown
// clears the fault hook so a hook installed by one test is not still in place for the next.
class Trash : public ::testing::Test {
 protected:
  void TearDown() override { set_fault_hook(nullptr); }

  // Runs a command that must succeed. A failure is recorded as a non-fatal expectation together
  // with its error text, and an empty Json is returned so the test keeps going.
  Json ok(const std::string& cmd, const Json& args) {
    auto r = app.call(cmd, args);
    EXPECT_TRUE(r.ok()) << cmd << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? *r : Json();
  }
  // The mirror of ok(). It expects the command to fail and returns its error text, or an empty
  // string (with a recorded failure) if it unexpectedly answered.
  std::string fails(const std::string& cmd, const Json& args) {
    auto r = app.call(cmd, args);
    EXPECT_FALSE(r.ok()) << cmd << " unexpectedly answered " << (r.ok() ? r->dump() : "");
    return r.ok() ? "" : r.error();
  }
  // Reads and parses the record file kManifest in the given trash folder; tests compare its
  // "entries" map of name to time.
  Json manifest(const fs::path& trash) { return Json::parse(read_file(trash / kManifest)); }

  // The app is built by register_commands, so every call here goes through the same command table
  // the page uses.
  testing::TestApp app{&register_commands};
};

// The surroundings a run must never touch: targets of links that lead out.
void build_outside_and_links(const fs::path& root, const fs::path& src) {
  write_file(root / "outside/keep.txt", "precious");
  write_file(root / "outside/dir/inner.jpg", "precious too");
  write_file(src / "IMG_0001.CR3", "raw bytes");
  write_file(src / "6-1-24/Kitchen/a.jpg", "room photo");
  // Absolute target, so the byte count at 74 can use the length of this path string as the link's
  // own size.
  fs::create_symlink(root / "outside/keep.txt", src / "6-1-24/Kitchen/nested-link");
  fs::create_symlink(root / "outside/keep.txt", src / "file-link");
  fs::create_directory_symlink(root / "outside/dir", src / "dir-link");
  // Relative and pointing at a name that never exists, so the link dangles and any attempt to
  // follow it would fail.
  fs::create_symlink("../outside/nothing-here", src / "dangling");
}

// Source and trash share tmp, so each entry goes by a plain rename. The five top-level entries are
// the CR3, the 6-1-24 folder and the three links.
TEST_F(Trash, SameVolumeEmptyMovesEverythingAsIsAndTouchesNothingOutside) {
  TempDir tmp;
  const fs::path src = tmp / "src", trash = tmp / "trash";
  build_outside_and_links(tmp.path(), src);
  fs::create_directories(trash);
  // Fingerprints taken before the run, so later comparisons prove nothing outside or inside the
  // tree changed shape or content.
  const auto outside = fingerprint(tmp / "outside");
  const auto before = fingerprint(src);

  auto r = ok("empty_directory_to_trash", {{"path", src.native()}, {"trashPath", trash.native()}});
  EXPECT_EQ(r["movedCount"], 5);
  EXPECT_EQ(r["failed"], Json::array());
  EXPECT_EQ(r["kept"], 0);
  // Links count 0; the folder by its tree (its nested link by the link's own size).
  const auto nested_link = (tmp / "outside/keep.txt").native().size();
  // Worked sum: "raw bytes" is 9 bytes and "room photo" is 10. The nested link adds its target
  // path length, and the three top-level links add nothing.
  EXPECT_EQ(r["movedBytes"], 9u + 10u + nested_link);
  EXPECT_TRUE(fs::is_empty(src));
  EXPECT_TRUE(fs::is_symlink(trash / "dir-link"));
  // Renames keep every entry as it was, links included.
  fs::remove(trash / kManifest);
  // The manifest is removed first because it exists only in the trash and would otherwise make the
  // fingerprints differ.
  EXPECT_EQ(fingerprint(trash), before);
  EXPECT_EQ(fingerprint(tmp / "outside"), outside);

  // Emptying the trash deletes the links themselves; the unchanged outside fingerprint shows no
  // link target was deleted through them.
  ok("empty_trash", {{"trashPath", trash.native()}});
  EXPECT_TRUE(fs::is_empty(trash));
  EXPECT_EQ(fingerprint(tmp / "outside"), outside);
}

// The trash sits in a separate shared-memory directory, so renames across volumes are not possible
// and entries must be copied and then deleted.
TEST_F(Trash, CrossVolumeCopiesThenDeletesAndRefusesTopLevelLinks) {
  TempDir tmp;
  testing::ShmDir shm;
  const fs::path src = tmp / "src", trash = shm / "trash";
  build_outside_and_links(tmp.path(), src);
  fs::create_directories(trash);
  // A fixed old modification time, so the check at 108 can show the copy keeps the source's mtime
  // rather than the copy time.
  set_mtime(src / "IMG_0001.CR3", 1'600'000'000);
  const auto outside = fingerprint(tmp / "outside");

  auto r = ok("empty_directory_to_trash", {{"path", src.native()}, {"trashPath", trash.native()}});
  // The command does not promise an order for its lists, so each is sorted before comparing.
  std::vector<std::string> moved = r["moved"];
  std::sort(moved.begin(), moved.end());
  EXPECT_EQ(moved, (std::vector<std::string>{"6-1-24", "IMG_0001.CR3"}));
  std::vector<std::string> failed = r["failed"];
  std::sort(failed.begin(), failed.end());
  // Each top-level link becomes a failure line in the form "name (reason)" instead of being copied
  // or followed.
  EXPECT_EQ(failed, (std::vector<std::string>{"dangling (cannot copy a link across volumes)",
                                              "dir-link (cannot copy a link across volumes)",
                                              "file-link (cannot copy a link across volumes)"}));
  // The links stay; the copied entries are gone from the source.
  EXPECT_EQ(names_in(src), (std::vector<std::string>{"dangling", "dir-link", "file-link"}));
  EXPECT_EQ(read_file(trash / "IMG_0001.CR3"), "raw bytes");
  EXPECT_EQ(fs::last_write_time(trash / "IMG_0001.CR3"),
            fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1'600'000'000))));
  EXPECT_EQ(read_file(trash / "6-1-24/Kitchen/a.jpg"), "room photo");
  // A nested link is recreated as a link, never followed.
  ASSERT_TRUE(fs::is_symlink(trash / "6-1-24/Kitchen/nested-link"));
  EXPECT_EQ(fs::read_symlink(trash / "6-1-24/Kitchen/nested-link"), tmp / "outside/keep.txt");
  // Only the two copied entries get records; the refused links get none.
  EXPECT_EQ(manifest(trash)["entries"].size(), 2u);
  EXPECT_EQ(fingerprint(tmp / "outside"), outside);
}

// A copy that fails halfway through a folder must undo itself: a.jpg and b.jpg may be attempted,
// c.jpg never reached.
TEST_F(Trash, FailedCrossVolumeCopyRemovesWhatItWroteAndKeepsTheSource) {
  TempDir tmp;
  testing::ShmDir shm;
  const fs::path src = tmp / "src", trash = shm / "trash";
  write_file(src / "shoot/a.jpg", "a");
  write_file(src / "shoot/b.jpg", "b");
  write_file(src / "shoot/c.jpg", "c");
  fs::create_directories(trash);
  const auto before = fingerprint(src);
  // The hook receives a step name and an entry name and returns an errno to inject, or 0 to let
  // the step run normally.
  set_fault_hook([](std::string_view step, std::string_view name) {
    return step == "copy" && name == "b.jpg" ? EIO : 0;
  });
  auto r = ok("empty_directory_to_trash", {{"path", src.native()}, {"trashPath", trash.native()}});
  EXPECT_EQ(r["movedCount"], 0);
  // The failure is reported against the top-level entry "shoot", not the inner file, and uses the
  // engine's "text (os error N)" form.
  EXPECT_EQ(r["failed"], Json::array({"shoot (Input/output error (os error 5))"}));
  EXPECT_EQ(fingerprint(src), before);
  // The trash stays empty: any partial copy was removed, and with nothing moved no manifest is
  // written.
  EXPECT_TRUE(fs::is_empty(trash));  // no partial copy, no manifest
}

// Same volume, so rename is the only path. A rename refused with EACCES must not fall back to
// copying the file.
TEST_F(Trash, RenameErrorOtherThanCrossVolumeIsReportedAndNothingCopied) {
  TempDir tmp;
  const fs::path src = tmp / "src", trash = tmp / "trash";
  write_file(src / "a.jpg", "a");
  write_file(src / "b.jpg", "b");
  fs::create_directories(trash);
  set_fault_hook([](std::string_view step, std::string_view name) {
    return step == "rename" && name == "a.jpg" ? EACCES : 0;
  });
  auto r = ok("empty_directory_to_trash", {{"path", src.native()}, {"trashPath", trash.native()}});
  // One bad entry does not stop the run: b.jpg still moves and gets a record.
  EXPECT_EQ(r["moved"], Json::array({"b.jpg"}));
  EXPECT_EQ(r["failed"], Json::array({"a.jpg (Permission denied (os error 13))"}));
  EXPECT_EQ(read_file(src / "a.jpg"), "a");
  EXPECT_EQ(names_in(trash), (std::vector<std::string>{kManifest, "b.jpg"}));
}

// Every name the source brings is already taken in the trash, including by dangling links and an
// empty folder that a plain rename could silently replace.
TEST_F(Trash, TakenNamesGetNumbersAndNothingInTheTrashIsReplaced) {
  TempDir tmp;
  const fs::path src = tmp / "src", trash = tmp / "trash";
  // The six source entries are these five files plus the 6-1-24 folder below.
  for (const char* n : {"IMG_0001.CR3", ".hidden", "notes", "shot.jpg", "clip.mp4"}) write_file(src / n, "new");
  fs::create_directories(src / "6-1-24");
  write_file(trash / "IMG_0001.CR3", "old");
  write_file(trash / "IMG_0001 (2).CR3", "old");
  write_file(trash / ".hidden", "old");
  write_file(trash / "notes", "old");
  fs::create_directories(trash / "6-1-24");  // an empty folder: a rename could replace it
  fs::create_symlink(tmp / "nowhere", trash / "shot.jpg");  // dangling: must count as taken
  fs::create_symlink(tmp / "nowhere", trash / "clip (2).mp4");
  write_file(trash / "clip.mp4", "old");
  const auto trash_before = fingerprint(trash);

  auto r = ok("empty_directory_to_trash", {{"path", src.native()}, {"trashPath", trash.native()}});
  EXPECT_EQ(r["failed"], Json::array());
  std::vector<std::string> moved = r["moved"];
  std::sort(moved.begin(), moved.end());
  // Worked numbering: IMG_0001.CR3 and "IMG_0001 (2).CR3" are both taken, so the file becomes (3).
  // clip.mp4 and the dangling "clip (2).mp4" push clip to (3). The other names each need only (2).
  EXPECT_EQ(moved, (std::vector<std::string>{".hidden (2)", "6-1-24 (2)", "IMG_0001 (3).CR3", "clip (3).mp4",
                                             "notes (2)", "shot (2).jpg"}));
  // The earlier occupants are all still there, unchanged.
  auto after = fingerprint(trash);
  // Each line of the old fingerprint must still appear in the new one; new lines from arrivals are
  // allowed, but changed or vanished old ones are not.
  std::istringstream lines(trash_before);
  for (std::string line; std::getline(lines, line);)
    EXPECT_NE(after.find(line), std::string::npos) << "changed: " << line;
  // The manifest records the arrival names.
  auto entries = manifest(trash)["entries"];
  for (const auto& name : moved) EXPECT_TRUE(entries.contains(name)) << name;
  // The record uses the arrival name only, never the source name it came from.
  EXPECT_FALSE(entries.contains("IMG_0001.CR3"));
}

// numbered_name puts " (n)" before the last dot. A name whose only dot leads counts as having no
// extension, and a trailing dot stays after the number.
TEST(TrashNames, NumberedForms) {
  const std::pair<const char*, const char*> cases[] = {
      {"IMG_0001.CR3", "IMG_0001 (2).CR3"}, {"6-1-24", "6-1-24 (2)"}, {".hidden", ".hidden (2)"},
      {"a.tar.gz", "a.tar (2).gz"},         {"trailing.", "trailing (2)."}};
  for (auto [name, expected] : cases) EXPECT_EQ(numbered_name(name, 2), expected);
}

// A sweep moves only top-level entries that are old enough, counting any change anywhere inside a
// folder, and that were not already present when the sweep was armed.
TEST_F(Trash, SweepMovesOnlyEntriesArmedAndOldEnough) {
  TempDir tmp;
  const fs::path src = tmp / "src", trash = tmp / "trash";
  fs::create_directories(trash);
  const std::uint64_t t = testing::now();
  // Timeline: old is three days back and maxAgeSecs is one day. An hour-old change therefore keeps
  // its entry.
  const std::uint64_t day = 86400, old = t - 3 * day;
  write_file(src / "old.jpg", "12345");
  write_file(src / "recent.jpg", "x");
  write_file(src / "old-shoot/room/a.jpg", "abc");
  write_file(src / "touched-shoot/room/a.jpg", "x");
  write_file(src / "touched-shoot/room/deep/new.jpg", "x");
  // Folders are dated too, so the only recent thing under touched-shoot is deep/new.jpg.
  for (auto p : {"old.jpg", "old-shoot/room/a.jpg", "old-shoot/room", "old-shoot", "touched-shoot/room/a.jpg",
                 "touched-shoot/room/deep", "touched-shoot/room", "touched-shoot"})
    set_mtime(src / p, old);
  set_mtime(src / "recent.jpg", t - 3600);
  set_mtime(src / "touched-shoot/room/deep/new.jpg", t - 3600);  // a recent change deep inside

  // armedAt is a minute before now, after which these files were written, so arming excludes none
  // of them here.
  auto args = Json{{"path", src.native()}, {"trashPath", trash.native()}, {"maxAgeSecs", day}, {"armedAt", t - 60}};
  auto r = ok("sweep_directory_to_trash", args);
  std::vector<std::string> moved = r["moved"];
  std::sort(moved.begin(), moved.end());
  EXPECT_EQ(moved, (std::vector<std::string>{"old-shoot", "old.jpg"}));
  // Worked bytes: old.jpg holds 5 and old-shoot/room/a.jpg holds 3, so 8. Kept are recent.jpg and
  // touched-shoot.
  EXPECT_EQ(r["movedBytes"], 8);
  EXPECT_EQ(r["kept"], 2);
  EXPECT_EQ(names_in(src), (std::vector<std::string>{"recent.jpg", "touched-shoot"}));
  auto entries = manifest(trash)["entries"];
  // The record holds the time of the move, not the entry's old mtime, so it is at least t.
  EXPECT_GE(entries["old.jpg"].get<std::uint64_t>(), t);

  // Armed after these entries were created: nothing is touched however old, and
  // with nothing moved the manifest is left exactly as it was.
  write_file(src / "pre-existing.jpg", "x");
  set_mtime(src / "pre-existing.jpg", old);
  const auto manifest_before = read_file(trash / kManifest);
  args["armedAt"] = t + 3600;
  // Moving armedAt an hour ahead makes every entry count as present before arming, so even the
  // three-day-old one stays.
  r = ok("sweep_directory_to_trash", args);
  EXPECT_EQ(r["movedCount"], 0);
  // Kept 3: recent.jpg, touched-shoot and pre-existing.jpg.
  EXPECT_EQ(r["kept"], 3);
  EXPECT_EQ(read_file(trash / kManifest), manifest_before);
}

TEST_F(Trash, SweepWithNothingEligibleCreatesNoManifest) {
  TempDir tmp;
  write_file(tmp / "src/new.jpg", "x");
  fs::create_directories(tmp / "trash");
  // armedAt of 1 means arming excludes nothing; only the fresh mtime of new.jpg keeps it.
  auto r = ok("sweep_directory_to_trash", {{"path", (tmp / "src").native()},
                                           {"trashPath", (tmp / "trash").native()},
                                           {"maxAgeSecs", 86400},
                                           {"armedAt", 1}});
  EXPECT_EQ(r["kept"], 1);
  // Nothing moved, so not even an empty manifest appears.
  EXPECT_TRUE(fs::is_empty(tmp / "trash"));
}

TEST_F(Trash, PurgeByAgeHonoursTheExactCutOff) {
  // Retried if the clock ticks between writing the manifest and the purge.
  for (int attempt = 0; attempt < 5; ++attempt) {
    TempDir tmp;
    const fs::path trash = tmp / "trash";
    write_file(trash / "due.jpg", "x");
    write_file(trash / "exact.jpg", "x");
    write_file(trash / "dir/a.jpg", "x");
    write_file(trash / "stray.jpg", "not in the manifest");
    const std::uint64_t t = testing::now();
    TrashManifest m;
    // Ages against a one-day limit: due is 86401 s old, exact exactly 86400, and dir was recorded
    // at time 1. The two gone names have no file behind them.
    m.entries = {{"due.jpg", t - 86401}, {"exact.jpg", t - 86400}, {"dir", 1}, {"gone-old.jpg", 1}, {"gone-new.jpg", t}};
    ASSERT_TRUE(write_manifest(trash, m).ok());
    auto r = ok("purge_trash_by_age", {{"trashPath", trash.native()}, {"maxAgeSecs", 86400}});
    // If the second changed, the cut-off moved by one and exact.jpg could be due, so the attempt
    // is redone.
    if (testing::now() != t) continue;
    // Removal needs an age strictly above the limit: due and dir go, exact stays. stray.jpg has no
    // record and is never touched.
    EXPECT_EQ(r["removed"], 2);  // the gone names are dropped without counting
    EXPECT_EQ(r["failed"], Json::array());
    EXPECT_EQ(names_in(trash), (std::vector<std::string>{kManifest, "exact.jpg", "stray.jpg"}));
    // The gone names are dropped whatever their age, leaving only the surviving exact.jpg record.
    EXPECT_EQ(manifest(trash), (Json{{"entries", {{"exact.jpg", t - 86400}}}}));
    return;
  }
  FAIL() << "clock kept ticking";
}

TEST_F(Trash, DamagedOrHostileManifestNeverReachesOutside) {
  TempDir tmp;
  const fs::path trash = tmp / "trash";
  write_file(tmp / "outside/victim.txt", "precious");
  write_file(tmp / "outside/dir/x.txt", "precious");
  write_file(trash / "kept.jpg", "x");
  fs::create_directory_symlink(tmp / "outside/dir", trash / "link-out");
  const auto outside = fingerprint(tmp / "outside");

  // Names with "..", separators and absolute paths count as gone; a link is
  // removed itself, its target untouched.
  write_file(trash / kManifest,
             Json{{"entries",
                   {{"../outside/victim.txt", 1},
                    {"..", 1},
                    {".", 1},
                    {"", 1},
                    {(tmp / "outside/victim.txt").native(), 1},
                    {"link-out/x.txt", 1},
                    {"link-out", 1}}}}
                 .dump());
  // Only "link-out" is a plain single name present in the trash, so the count is 1. The link is
  // unlinked, and its target folder is left alone.
  auto r = ok("purge_trash_by_age", {{"trashPath", trash.native()}, {"maxAgeSecs", 60}});
  EXPECT_EQ(r["removed"], 1);
  EXPECT_EQ(names_in(trash), (std::vector<std::string>{kManifest, "kept.jpg"}));
  // Every record was either acted on or dropped, so the rewritten manifest is empty.
  EXPECT_EQ(read_file(trash / kManifest), "{\"entries\":{}}");
  EXPECT_EQ(fingerprint(tmp / "outside"), outside);

  // Not a manifest of this form: read as empty, nothing purged, an empty one written.
  const std::string damaged[] = {"{not json", "[]", "{\"entries\":[]}", "{\"entries\":{\"kept.jpg\":-1}}",
                                 "{\"entries\":{\"kept.jpg\":1.5}}", "{\"entries\":{\"\xff\":1}}"};
  for (const auto& bad : damaged) {
    write_file(trash / kManifest, bad);
    r = ok("purge_trash_by_age", {{"trashPath", trash.native()}, {"maxAgeSecs", 60}});
    EXPECT_EQ(r["removed"], 0) << bad;
    EXPECT_TRUE(fs::exists(trash / "kept.jpg")) << bad;
    EXPECT_EQ(read_file(trash / kManifest), "{\"entries\":{}}") << bad;
  }
  // Extra keys are ignored.
  EXPECT_EQ(parse_manifest("{\"v\":2,\"entries\":{\"a\":5}}").entries.at("a"), 5u);
}

TEST_F(Trash, ManifestWriteFailureIsOneLineAndLeavesNoTornFile) {
  TempDir tmp;
  const fs::path src = tmp / "src", trash = tmp / "trash";
  write_file(src / "a.jpg", "a");
  // The entry before its record: a record older than its entry counts as written now.
  write_file(trash / "earlier.jpg", "e");
  // The old manifest text that every faulted write below must leave byte for byte as it was.
  write_file(trash / kManifest, "{\"entries\":{\"earlier.jpg\":7}}");
  struct Case {
    const char* step;
    const char* text;
  };
  const Case cases[] = {
      {"manifest_open", "Could not open the temporary trash record: "},
      {"manifest_write", "Could not write the trash record: "},
      {"manifest_flush", "Could not flush the trash record: "},
      {"manifest_rename", "Could not replace the trash record: "},
  };
  for (const auto& c : cases) {
    // Rewritten each round because the previous round moved it into the trash.
    write_file(src / "a.jpg", "a");
    // Captured by reference, so each round's hook faults only that round's step, with ENOSPC.
    set_fault_hook([&](std::string_view step, std::string_view) { return step == c.step ? ENOSPC : 0; });
    auto r = ok("empty_directory_to_trash", {{"path", src.native()}, {"trashPath", trash.native()}});
    // A record write failure does not undo the move; the command still answers ok, with one "trash
    // record (...)" line in failed.
    EXPECT_EQ(r["movedCount"], 1) << c.step;
    EXPECT_EQ(r["failed"], Json::array({std::string("trash record (") + c.text +
                                        "No space left on device (os error 28))"}))
        << c.step;
    EXPECT_EQ(read_file(trash / kManifest), "{\"entries\":{\"earlier.jpg\":7}}") << c.step;
    // Whatever step failed, the temporary record file is gone and the old manifest was not torn.
    EXPECT_FALSE(fs::exists(trash / ".kestrelbay-trash.json.tmp")) << c.step;
  }
  // Cleared before the purge's own hook is installed.
  set_fault_hook(nullptr);
  // The purge reports the same way and keeps going.
  set_fault_hook([](std::string_view step, std::string_view) { return step == "manifest_rename" ? EIO : 0; });
  auto r = ok("purge_trash_by_age", {{"trashPath", trash.native()}, {"maxAgeSecs", 60}});
  // Even with the rename of the record failing with EIO, the purge still removes an entry and
  // reports the record failure in the same one-line form.
  EXPECT_EQ(r["removed"], 1);
  EXPECT_EQ(r["failed"], Json::array({"trash record (Could not replace the trash record: Input/output error (os error 5))"}));
}

TEST_F(Trash, DeletionFailuresBecomeLinesAndTheRestGoes) {
  TempDir tmp;
  const fs::path dir = tmp / "dir";
  write_file(dir / "a.jpg", "a");
  write_file(dir / "stuck.jpg", "s");
  write_file(dir / "shoot/inner/stuck.jpg", "s");
  write_file(dir / "shoot/other.jpg", "o");
  // Both the top-level stuck.jpg and the one nested under shoot/inner are refused.
  set_fault_hook([](std::string_view step, std::string_view name) {
    return step == "unlink" && name == "stuck.jpg" ? EPERM : 0;
  });
  auto r = ok("clear_directory_contents", {{"path", dir.native()}});
  // Only a.jpg goes as a whole. shoot fails because its nested file stayed, but other.jpg inside
  // it was still removed.
  EXPECT_EQ(r["removed"], 1);
  std::vector<std::string> failed = r["failed"];
  std::sort(failed.begin(), failed.end());
  EXPECT_EQ(failed, (std::vector<std::string>{"shoot (Operation not permitted (os error 1))",
                                              "stuck.jpg (Operation not permitted (os error 1))"}));
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"shoot", "stuck.jpg"}));
  // inner remains only because it still holds the stuck file.
  EXPECT_EQ(names_in(dir / "shoot"), (std::vector<std::string>{"inner"}));  // the rest of it went

  // In the purge a failed entry keeps its name in the manifest.
  const fs::path trash = tmp / "trash";
  write_file(trash / "stuck.jpg", "s");
  TrashManifest m;
  m.entries = {{"stuck.jpg", 1}};
  ASSERT_TRUE(write_manifest(trash, m).ok());
  r = ok("purge_trash_by_age", {{"trashPath", trash.native()}, {"maxAgeSecs", 60}});
  EXPECT_EQ(r["failed"], Json::array({"stuck.jpg (Operation not permitted (os error 1))"}));
  // The failed entry's record is kept, so a later purge tries it again.
  EXPECT_EQ(manifest(trash), (Json{{"entries", {{"stuck.jpg", 1}}}}));
}

TEST_F(Trash, ClearNeverFollowsLinksOutOfTheFolder) {
  TempDir tmp;
  const fs::path dir = tmp / "dir";
  write_file(tmp / "outside/keep.txt", "precious");
  write_file(dir / "sub/a.jpg", "a");
  fs::create_directory_symlink(tmp / "outside", dir / "top-link");
  fs::create_directory_symlink(tmp / "outside", dir / "sub/nested-link");
  const auto outside = fingerprint(tmp / "outside");
  auto r = ok("clear_directory_contents", {{"path", dir.native()}});
  // Two top-level entries go: the link itself and sub with its nested link. Neither link is
  // followed.
  EXPECT_EQ(r["removed"], 2);
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_EQ(fingerprint(tmp / "outside"), outside);

  // Through a link to the folder: the resolved folder is emptied, the link stays.
  write_file(dir / "b.jpg", "b");
  fs::create_directory_symlink(dir, tmp / "dir-link");
  // empty_trash given a link to the folder works on the folder it resolves to, here removing only
  // b.jpg.
  r = ok("empty_trash", {{"trashPath", (tmp / "dir-link").native()}});
  EXPECT_EQ(r["removed"], 1);
  EXPECT_TRUE(fs::is_symlink(tmp / "dir-link"));
  EXPECT_EQ(fingerprint(tmp / "outside"), outside);
}

TEST_F(Trash, ConcurrentRunsIntoOneTrashLoseNoRecord) {
  TempDir tmp;
  const fs::path trash = tmp / "trash";
  fs::create_directories(trash);
  // Six concurrent runs of thirty files each should leave 180 records.
  constexpr int kSources = 6, kFiles = 30;
  for (int s = 0; s < kSources; ++s)
    for (int f = 0; f < kFiles; ++f)
      write_file(tmp / ("src" + std::to_string(s)) / ("s" + std::to_string(s) + "_" + std::to_string(f)), "x");
  std::vector<testing::TestApp::Pending> pending;
  for (int s = 0; s < kSources; ++s)
    pending.push_back(app.start("empty_directory_to_trash", {{"path", (tmp / ("src" + std::to_string(s))).native()},
                                                             {"trashPath", trash.native()}}));
  // A purge at the same time must not drop the fresh records either.
  auto purge = app.start("purge_trash_by_age", {{"trashPath", trash.native()}, {"maxAgeSecs", 3600}});
  for (auto& p : pending) {
    // Each run gets up to a minute to answer before the test gives up.
    ASSERT_TRUE(app.wait(p, std::chrono::seconds(60)));
    ASSERT_TRUE(p.reply->value().ok());
  }
  ASSERT_TRUE(app.wait(purge, std::chrono::seconds(60)));
  // Every record from every run survived the concurrent writers and the purge.
  EXPECT_EQ(manifest(trash)["entries"].size(), static_cast<size_t>(kSources * kFiles));
}

}  // namespace
}  // namespace kestrelbay::storage

namespace kestrelbay::storage {
namespace {

// A tmpfs mounted inside the tree for one test; needs the right to mount.
class NestedMount {
 public:
  // Mounts a tmpfs here with the given size option. A refused mount just leaves mounted_ false, so
  // the caller can skip.
  explicit NestedMount(const fs::path& at, const char* options = "size=1m") : at_(at) {
    fs::create_directories(at);
    mounted_ = ::mount("kb-test", at.c_str(), "tmpfs", 0, options) == 0;
  }
  ~NestedMount() {
    // A detached unmount lets this succeed even if something in the mount is still open.
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

TEST_F(Trash, DeletingNeverCrossesIntoAnotherMountedFileSystem) {
  TempDir tmp;
  const fs::path dir = tmp / "dir";
  // Declared after tmp, so both mounts are taken down before the temporary tree is removed.
  NestedMount top(dir / "card");
  NestedMount deep(dir / "shoot/inner");
  // Checked only after both mounts were attempted, so either one failing skips the test.
  if (!top.mounted() || !deep.mounted()) GTEST_SKIP() << "mounting is not permitted here";
  write_file(dir / "card/DCIM/a.CR3", "on the card");
  write_file(dir / "shoot/inner/b.CR3", "on the card");
  write_file(dir / "shoot/mine.jpg", "x");
  write_file(dir / "plain.jpg", "x");
  const auto card = fingerprint(dir / "card"), inner = fingerprint(dir / "shoot/inner");

  auto r = ok("clear_directory_contents", {{"path", dir.native()}});
  // Only plain.jpg is removed as a whole. card is itself a mount point, and shoot holds one, so
  // each fails with a refusal line.
  EXPECT_EQ(r["removed"], 1);
  std::vector<std::string> failed = r["failed"];
  std::sort(failed.begin(), failed.end());
  EXPECT_EQ(failed, (std::vector<std::string>{"card (refusing to cross into another file system)",
                                              "shoot (refusing to cross into another file system)"}));
  EXPECT_EQ(fingerprint(dir / "card"), card);
  EXPECT_EQ(fingerprint(dir / "shoot/inner"), inner);
  // The refusal is per mount: shoot's own files beside the inner mount were still deleted.
  EXPECT_FALSE(fs::exists(dir / "shoot/mine.jpg"));  // the rest of the folder went
}

// Writes `path` until the file system holding it is full.
void fill_up(const fs::path& path) {
  // Writes 4096-byte blocks until a write comes up short or fails, which on a full file system
  // ends the loop.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'f');
  while (::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) {
  }
  ::close(fd);
}

// On a small file system that fills up, each entry's journal line comes before
// its move: a run whose line cannot be written stops, moves nothing further,
// and whatever did move is recorded once there is room again.
TEST_F(Trash, FullDiskMovesNothingItCannotRecord) {
  TempDir tmp;
  const fs::path disk = tmp / "disk";
  // A 512 KiB tmpfs, small enough for fill_up to exhaust quickly.
  NestedMount mount(disk, "size=512k");
  if (!mount.mounted()) GTEST_SKIP() << "mounting is not permitted here";
  const fs::path src = disk / "src", trash = disk / "trash";
  fs::create_directories(trash);
  constexpr int kEntries = 60;
  std::vector<std::string> all;
  for (int i = 0; i < kEntries; ++i) {
    // Long names: a page of the journal holds a few dozen lines, not all of them.
    all.push_back("IMG_" + std::to_string(1000 + i) + "_" + std::string(120, 'x') + ".CR3");
    write_file(src / all.back(), "raw " + std::to_string(i));
  }
  const std::string full = "Could not write the trash record: No space left on device (os error 28)";
  const Json args{{"path", src.native()}, {"trashPath", trash.native()}};
  // The disk is full before any run starts.
  fill_up(disk / "filler");

  const auto before = fingerprint(src);
  // Unlike a failed manifest write, a journal line that cannot be written fails the whole command
  // with this single error.
  EXPECT_EQ(fails("empty_directory_to_trash", args), full);
  EXPECT_EQ(fingerprint(src), before);
  // Not even an empty journal file stays behind when nothing was moved.
  EXPECT_EQ(names_in(trash), std::vector<std::string>{}) << "no journal is left behind for nothing";

  // Room for one page of the journal: the run stops part of the way.
  ASSERT_EQ(::truncate((disk / "filler").c_str(), static_cast<off_t>(fs::file_size(disk / "filler")) - 4096), 0);
  EXPECT_EQ(fails("empty_directory_to_trash", args), full);
  std::vector<std::string> arrived;
  for (const auto& name : names_in(trash))
    if (name != ".kestrelbay-trash.journal") arrived.push_back(name);
  const auto left = names_in(src);
  EXPECT_GT(arrived.size(), 0u);
  EXPECT_GT(left.size(), 0u);
  // Every entry is in exactly one place, either moved or still in the source; none is lost or
  // doubled.
  EXPECT_EQ(arrived.size() + left.size(), static_cast<size_t>(kEntries));

  // With room again, the next opening of the Trash records what moved, and only that.
  fs::remove(disk / "filler");
  // maxAgeSecs of a day means nothing is due. The purge's opening of the trash folds the journal
  // into the manifest.
  ok("purge_trash_by_age", {{"trashPath", trash.native()}, {"maxAgeSecs", 86400}});
  const Json records = manifest(trash);
  std::vector<std::string> recorded;
  for (const auto& [name, at] : records["entries"].items()) recorded.push_back(name);
  std::sort(recorded.begin(), recorded.end());
  // Both lists are sorted, so equality means exactly the arrived names got records.
  EXPECT_EQ(recorded, arrived);
  auto rest = ok("empty_directory_to_trash", args);
  // The rerun moves exactly what the full disk left behind, bringing the records to all 60.
  EXPECT_EQ(rest["movedCount"], left.size());
  EXPECT_EQ(manifest(trash)["entries"].size(), static_cast<size_t>(kEntries));
  EXPECT_TRUE(fs::is_empty(src));
}

}  // namespace
}  // namespace kestrelbay::storage
