#include "sorter/shoot_rooms.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "sorter/commands.hpp"
#include "support/sorter_fixtures.hpp"
#include "support/test_app.hpp"

namespace kestrelbay {
namespace {
namespace fs = std::filesystem;
using sorter::resolve_room_dir;
using testing::StillSpec;
using testing::TempDir;

using testing::kBase;

// A small shoot source: one three-exposure bracket, one clip, one annotated still.
struct Source {
  TempDir dir;
  Source() {
    int i = 0;
    for (auto [name, den] : {std::pair{"A1.ARW", 8u}, {"A2.ARW", 60u}, {"A3.ARW", 500u}}) {
      testing::write_raw_still(dir / name, StillSpec{{{1, den}}, {}}, 200000);
      testing::set_mtime_ms(dir / name, kBase + 1000 * i++);
    }
    testing::write_file(dir / "CLIP.MP4", "clip bytes");
    testing::set_mtime_ms(dir / "CLIP.MP4", kBase + 60000);
    testing::write_jpeg_still(dir / "A_annotated.jpg", StillSpec{});
    testing::set_mtime_ms(dir / "A_annotated.jpg", kBase + 120000);
  }
  std::string operator[](const char* name) const { return (dir / name).string(); }
};

Json item(const std::string& type, std::vector<std::string> files, const std::string& room, const std::string& name) {
  return Json{{"id", "x"},          {"primary_path", files.front()}, {"all_exposures", files},
              {"room_label", room}, {"timestamp", 0},                {"created", 0},
              {"asset_type", type}, {"name", name}};
}

TEST(ShootRooms, ResolveRoomDir) {
  TempDir plain;
  const fs::path S = plain.path();
  std::vector<std::pair<const char*, fs::path>> cases = {
      {"Main", S},
      {"Kitchen", S},
      {"extras", S},
      {"Extras", S / "Extras"},
      {"Aerials", S / "Aerials"},
      {"Videos", S / "Videos"},
      {"Aerial Videos", S / "Videos" / "Aerials"},
      {"Zuvo2", S / "Videos" / "zuvo2"},
      {"Sun Cover", S / "sunCover"},
      {"Reference", S / "reference"},
  };
  for (const auto& [label, want] : cases) EXPECT_EQ(resolve_room_dir(S, label), want) << label;
  EXPECT_TRUE(fs::is_empty(S));  // resolving creates nothing

  TempDir made;
  const fs::path T = made.path();
  for (const char* d : {"0412_Extras", "Extras", "0412_Videos", "reference", "0412_sunCover"})
    fs::create_directory(T / d);
  testing::write_file(T / "0412_Aerials", "a file, not a folder");
  fs::create_directory_symlink(T / "reference", T / "L_Aerials");  // a link to a folder counts
  std::vector<std::pair<const char*, fs::path>> found = {
      {"Extras", T / "0412_Extras"},
      {"Aerials", T / "L_Aerials"},
      {"Aerial Videos", T / "0412_Videos" / "Aerials"},
      {"Zuvo2", T / "0412_Videos" / "zuvo2"},
      {"Reference", T / "reference"},
      {"Sun Cover", T / "0412_sunCover"},
  };
  for (const auto& [label, want] : found) EXPECT_EQ(resolve_room_dir(T, label), want) << label;

  TempDir only;
  fs::create_directory(only / "Extras");
  EXPECT_EQ(sorter::find_existing_folder_with_suffix(only.path(), "_Extras"), std::nullopt);
  EXPECT_EQ(resolve_room_dir(only.path(), "Extras"), only / "Extras");
  EXPECT_EQ(resolve_room_dir(only / "missing", "Extras"), only / "missing" / "Extras");
}

TEST(ShootRooms, CommitThenScanBackByRoom) {
  Source src;
  TempDir out;
  fs::path shoot = out / "2024-05-06" / "12 Elm St";
  fs::create_directories(shoot / "0412_Videos");
  auto before = testing::snapshot_tree(src.dir.path());

  Json stacks = Json::array({
      item("Bracket", {src["A1.ARW"], src["A2.ARW"], src["A3.ARW"]}, "Extras", "A1.ARW"),
      item("Video", {src["CLIP.MP4"]}, "Zuvo1", "Twilight.MP4"),
      item("Bracket", {src["A_annotated.jpg"]}, "Kitchen", "A_annotated.jpg"),
  });
  testing::TestApp app(sorter::register_commands);
  auto reply = app.call("commit_sorted_stacks", {{"stacks", stacks}, {"outputFolder", shoot.string()}});
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_TRUE(reply->is_null());

  EXPECT_TRUE(fs::is_empty(src.dir.path()));
  auto after = testing::snapshot_tree(shoot);
  EXPECT_EQ(after["Extras/A2.ARW"], before["A2.ARW"]);
  EXPECT_EQ(after["0412_Videos/zuvo1/Twilight.MP4"], before["CLIP.MP4"]);
  EXPECT_EQ(after["A_annotated.jpg"], before["A_annotated.jpg"]);
  EXPECT_FALSE(fs::exists(shoot / "Aerials"));  // only rooms that receive something

  fs::create_directory(shoot / "Extras" / "nested");  // a folder inside a room never comes back
  auto scan = app.call("scan_sorted_shoot", {{"shootFolder", shoot.string()}});
  ASSERT_TRUE(scan.ok()) << scan.error();
  std::vector<std::string> rows;
  for (const auto& it : *scan)
    rows.push_back(it["room_label"].get<std::string>() + ":" + it["name"].get<std::string>() + ":" +
                   std::to_string(it["all_exposures"].size()));
  EXPECT_EQ(rows, (std::vector<std::string>{"Main:A_annotated.jpg:1", "Extras:A1.ARW:3", "Zuvo1:Twilight.MP4:1"}));
  // The moved bracket keeps its times, so it is still one bracket with its primary.
  EXPECT_EQ(fs::path((*scan)[1]["primary_path"].get<std::string>()).filename(), "A2.ARW");
}

TEST(ShootRooms, CommitEdgeCases) {
  testing::TestApp app(sorter::register_commands);
  {  // an empty sort only makes the shoot folder
    TempDir out;
    auto r = app.call("commit_sorted_stacks", {{"stacks", Json::array()}, {"outputFolder", (out / "a/b").string()}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(fs::is_directory(out / "a/b"));
    EXPECT_TRUE(fs::is_empty(out / "a/b"));
  }
  {  // one exposure in two rooms is moved then copied; twice in one room, moved once
    Source src;
    TempDir out;
    Json stacks = Json::array({item("Bracket", {src["A1.ARW"]}, "Main", "A1.ARW"),
                               item("Bracket", {src["A1.ARW"], src["A2.ARW"]}, "Aerials", "A1.ARW"),
                               item("Bracket", {src["A2.ARW"]}, "Aerials", "A2.ARW")});
    auto before = testing::snapshot_tree(src.dir.path());
    auto r = app.call("commit_sorted_stacks", {{"stacks", stacks}, {"outputFolder", out.path().string()}});
    ASSERT_TRUE(r.ok()) << r.error();
    auto after = testing::snapshot_tree(out.path());
    EXPECT_EQ(after["A1.ARW"], before["A1.ARW"]);
    EXPECT_EQ(after["Aerials/A1.ARW"], before["A1.ARW"]);
    EXPECT_EQ(after["Aerials/A2.ARW"], before["A2.ARW"]);
    EXPECT_EQ(after.count("Aerials/A2_1.ARW"), 0u);
    EXPECT_FALSE(fs::exists(src["A1.ARW"]));
  }
  {  // a name already in the room is kept; the newcomer takes a free name
    Source src;
    TempDir out;
    testing::write_file(out / "Extras" / "A1.ARW", "an earlier shoot's file");
    auto before = testing::snapshot_tree(src.dir.path());
    Json stacks = Json::array({item("Bracket", {src["A1.ARW"]}, "Extras", "A1.ARW")});
    auto r = app.call("commit_sorted_stacks", {{"stacks", stacks}, {"outputFolder", out.path().string()}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(testing::read_file(out / "Extras" / "A1.ARW"), "an earlier shoot's file");
    EXPECT_EQ(testing::snapshot_tree(out.path())["Extras/A1_1.ARW"], before["A1.ARW"]);
  }
}

// A save stopped by a room it cannot make is run again once the way is free:
// what the first run moved or copied counts as done, and nothing lands twice.
TEST(ShootRooms, CommitStoppedMidwayCanRunAgain) {
  Source src;
  TempDir out;
  fs::path shoot = out / "12 Elm St";
  fs::create_directories(shoot);
  testing::write_file(shoot / "Aerials", "a file where the room should be");
  auto before = testing::snapshot_tree(src.dir.path());
  Json stacks = Json::array({
      item("Bracket", {src["A1.ARW"], src["A2.ARW"], src["A3.ARW"]}, "Main", "A1.ARW"),
      item("Video", {src["CLIP.MP4"]}, "Videos", "1_CLIP.MP4"),
      item("Video", {src["CLIP.MP4"]}, "Zuvo2", "1_CLIP.MP4"),
      item("Bracket", {src["A_annotated.jpg"]}, "Aerials", "A_annotated.jpg"),
  });
  testing::TestApp app(sorter::register_commands);
  auto first = app.call("commit_sorted_stacks", {{"stacks", stacks}, {"outputFolder", shoot.string()}});
  ASSERT_FALSE(first.ok());
  EXPECT_TRUE(fs::exists(shoot / "Videos" / "zuvo2" / "1_CLIP.MP4"));  // it stopped after the copy
  EXPECT_TRUE(fs::exists(src["A_annotated.jpg"]));

  fs::remove(shoot / "Aerials");
  auto again = app.call("commit_sorted_stacks", {{"stacks", stacks}, {"outputFolder", shoot.string()}});
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_TRUE(fs::is_empty(src.dir.path()));
  EXPECT_EQ(testing::snapshot_tree(shoot), (testing::TreeSnapshot{{"A1.ARW", before["A1.ARW"]},
                                                                   {"A2.ARW", before["A2.ARW"]},
                                                                   {"A3.ARW", before["A3.ARW"]},
                                                                   {"Aerials/", ""},
                                                                   {"Aerials/A_annotated.jpg", before["A_annotated.jpg"]},
                                                                   {"Videos/", ""},
                                                                   {"Videos/1_CLIP.MP4", before["CLIP.MP4"]},
                                                                   {"Videos/zuvo2/", ""},
                                                                   {"Videos/zuvo2/1_CLIP.MP4", before["CLIP.MP4"]}}));

  // A third run finds everything in place and changes nothing.
  auto third = app.call("commit_sorted_stacks", {{"stacks", stacks}, {"outputFolder", shoot.string()}});
  ASSERT_TRUE(third.ok()) << third.error();
  EXPECT_EQ(testing::snapshot_tree(shoot).size(), 9u);
}

TEST(ShootRooms, CommitAcrossFileSystemsCopiesFlushedFilesThenRemovesSources) {
  ASSERT_TRUE(fs::is_directory("/dev/shm"));
  std::string tmpl = "/dev/shm/kb-sorter-XXXXXX";
  ASSERT_TRUE(::mkdtemp(tmpl.data()));
  fs::path shm = tmpl;
  testing::write_raw_still(shm / "S1.ARW", StillSpec{{{1, 30}}, {}}, 3 << 20);
  testing::set_mtime_ms(shm / "S1.ARW", kBase);
  testing::write_file(shm / "V.mp4", std::string(100000, 'v'));
  auto before = testing::snapshot_tree(shm);

  TempDir out;
  Json stacks = Json::array({item("Bracket", {(shm / "S1.ARW").string()}, "Reference", "S1.ARW"),
                             item("Video", {(shm / "V.mp4").string()}, "Videos", "Dusk.mp4")});
  testing::TestApp app(sorter::register_commands);
  auto r = app.call("commit_sorted_stacks", {{"stacks", stacks}, {"outputFolder", out.path().string()}});
  ASSERT_TRUE(r.ok()) << r.error();
  auto after = testing::snapshot_tree(out.path());
  EXPECT_EQ(after, (testing::TreeSnapshot{{"reference/", ""},
                                          {"reference/S1.ARW", before["S1.ARW"]},
                                          {"Videos/", ""},
                                          {"Videos/Dusk.mp4", before["V.mp4"]}}));
  EXPECT_TRUE(fs::is_empty(shm));
  struct stat st{};
  ASSERT_EQ(::stat((out / "reference/S1.ARW").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, kBase / 1000);
  fs::remove_all(shm);
}

// "Sort" sent twice (and once more under another spelling of the same folder)
// while the first still copies across volumes: every file lands once, in its
// place, and every request answers as the sort that worked.
TEST(ShootRooms, CommitsIntoOneShootAtOnceAcrossFileSystemsMoveEachFileOnce) {
  std::string tmpl = "/dev/shm/kb-sorter-XXXXXX";
  ASSERT_TRUE(::mkdtemp(tmpl.data()));
  const fs::path shm = tmpl;
  Json stacks = Json::array();
  for (int i = 0; i < 6; ++i) {
    const std::string name = "IMG_" + std::to_string(i) + ".ARW";
    testing::write_file(shm / name, std::string(1 << 20, static_cast<char>('a' + i)));
    stacks.push_back(item("Bracket", {(shm / name).string()}, i % 2 ? "Aerials" : "Main", name));
  }
  testing::write_file(shm / "CLIP.MP4", std::string(1 << 20, 'v'));
  stacks.push_back(item("Video", {(shm / "CLIP.MP4").string()}, "Videos", "1_CLIP.MP4"));
  stacks.push_back(item("Video", {(shm / "CLIP.MP4").string()}, "Zuvo1", "1_CLIP.MP4"));
  const auto before = testing::snapshot_tree(shm);

  TempDir out;
  const fs::path shoot = out / "1_9am_12 Elm St";
  fs::create_directories(shoot);
  fs::create_directory_symlink(shoot, out / "link");
  testing::TestApp app(sorter::register_commands);
  std::vector<testing::TestApp::Pending> calls;
  for (const fs::path& spelling : {shoot, shoot, out / "link" / ""})
    calls.push_back(app.start("commit_sorted_stacks", {{"stacks", stacks}, {"outputFolder", spelling.string()}}));
  for (auto& c : calls) {
    ASSERT_TRUE(app.wait(c, std::chrono::seconds(60)));
    EXPECT_TRUE(c.reply->has_value() && (*c.reply)->ok()) << ((*c.reply) ? (*c.reply)->error() : "no reply");
  }
  EXPECT_TRUE(fs::is_empty(shm));
  testing::TreeSnapshot want{{"Aerials/", ""}, {"Videos/", ""}, {"Videos/zuvo1/", ""}};
  for (int i = 0; i < 6; ++i) {
    const std::string name = "IMG_" + std::to_string(i) + ".ARW";
    want[(i % 2 ? "Aerials/" : "") + name] = before.at(name);
  }
  want["Videos/1_CLIP.MP4"] = want["Videos/zuvo1/1_CLIP.MP4"] = before.at("CLIP.MP4");
  EXPECT_EQ(testing::snapshot_tree(shoot), want);
  fs::remove_all(shm);
}

TEST(ShootRooms, UnsafeVideoNamesAreRefusedBeforeAnythingMoves) {
  testing::TestApp app(sorter::register_commands);
  for (const std::string bad : {"../escape.mp4", "sub/clip.mp4", "/etc/clip.mp4", "..", ".", ""}) {
    Source src;
    TempDir out;
    auto before = testing::snapshot_tree(src.dir.path());
    Json stacks = Json::array({item("Bracket", {src["A1.ARW"]}, "Main", "A1.ARW"),
                               item("Video", {src["CLIP.MP4"]}, "Videos", bad)});
    auto r = app.call("commit_sorted_stacks", {{"stacks", stacks}, {"outputFolder", (out / "shoot").string()}});
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_NE(r.error().find("a name must be a single file name"), std::string::npos) << r.error();
    EXPECT_EQ(testing::snapshot_tree(src.dir.path()), before) << bad;
    EXPECT_TRUE(fs::is_empty(out.path())) << bad;
  }
}

TEST(ShootRooms, ScanOfMissingOrPlainShoot) {
  testing::TestApp app(sorter::register_commands);
  TempDir dir;
  testing::write_file(dir / "f", "x");
  for (const std::string& bad : {(dir / "missing").string(), (dir / "f").string()}) {
    auto r = app.call("scan_sorted_shoot", {{"shootFolder", bad}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "MISSING_SHOOT");
  }
  Source src;
  fs::create_directory(src.dir / "Other");
  auto r = app.call("scan_sorted_shoot", {{"shootFolder", src.dir.path().string()}});
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 3u);
  for (const auto& it : *r) {
    EXPECT_EQ(it["room_label"], "Main");
    EXPECT_NE(it["asset_type"], "Folder");
  }
}

}  // namespace
}  // namespace kestrelbay
