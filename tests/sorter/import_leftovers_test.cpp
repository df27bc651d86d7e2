// What a killed card import or file copy leaves in a shoot folder is the
// program's own: the upload, the folder statistics, the media lists and the
// trash leave it out, and opening the folder removes it, but never a running one's.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "common/import_names.hpp"
#include "held_import.hpp"
#include "support/name_call_faults.hpp"
#include "sorter/asset_moves.hpp"
#include "sorter/commands.hpp"
#include "sorter/shoot_rooms.hpp"
#include "storage/commands.hpp"
#include "storage/measurement.hpp"
#include "storage/trash.hpp"
#include "support/ftp_test_server.hpp"
#include "support/fuse_exfat_drive.hpp"
#include "support/test_app.hpp"
#include "support/test_data.hpp"
#include "support/upload_args.hpp"
#include "upload/commands.hpp"
#include "upload/state.hpp"

namespace kestrelbay {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

constexpr std::uint64_t MiB = 1u << 20;

std::set<std::string> import_files(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (is_own_temp_name(e.path().filename().string())) out.insert(fs::relative(e.path(), dir).string());
  return out;
}

TEST(ImportLeftovers, AKilledImportsFilesNeverTravelAndGoWhenTheFolderIsOpened) {
  REQUIRE_VSFTPD();
  TempDir card, home, data;
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  testing::write_file(card / "K.MP4", testing::random_bytes(24 * MiB, 50));
  testing::write_file(card / "R.MP4", testing::random_bytes(24 * MiB, 51));
  const fs::path shoot = home / "12 Elm St", media = shoot / "Media", trash = home / "Trash";
  const std::string photo = testing::random_bytes(70'000, 52);
  testing::write_file(media / "DSC00001.JPG", photo);
  fs::create_directories(trash);

  // One import killed mid-copy, one held mid-copy and still running.
  int started[2], resume[2];
  ASSERT_EQ(::pipe(started), 0);
  ASSERT_EQ(::pipe(resume), 0);
  char c;
  testing::Reaper reaper;
  const pid_t running = testing::start_held_import(card / "R.MP4", media, started[1], resume[0]);
  reaper.pids.insert(running);
  ASSERT_EQ(::read(started[0], &c, 1), 1);
  const auto live = import_files(shoot);
  const pid_t killed = testing::start_held_import(card / "K.MP4", media, started[1], -1);
  reaper.pids.insert(killed);
  ASSERT_EQ(::read(started[0], &c, 1), 1);
  ::kill(killed, SIGKILL);
  ASSERT_EQ(::waitpid(killed, nullptr, 0), killed);
  reaper.pids.erase(killed);
  // And a sorter copy's part files: one whose copy died, one still written (locked).
  const std::string dead_part = copy_part_name("DSC00002.JPG", "0a1b2c3d");
  const std::string held_part = copy_part_name("DSC00003.JPG", "4e5f6a7b");
  ASSERT_TRUE(is_copy_part_name(dead_part)) << dead_part;
  testing::write_file(media / dead_part, testing::random_bytes(40'000, 53));
  testing::write_file(media / held_part, testing::random_bytes(30'000, 54));
  const int holder = ::open((media / held_part).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  auto live_and_held = live;
  live_and_held.insert("Media/" + held_part);
  const auto left = import_files(shoot);
  ASSERT_GT(left.size(), live_and_held.size()) << "the killed import left a temporary file and its lock";

  testing::TestApp app([](core::CommandTable& t) {
    sorter::register_commands(t);
    storage::register_commands(t);
    upload::register_commands(t);
  });
  app.app().try_state<upload::UploadState>()->retry_wait_ms.store(100);

  {
    SCOPED_TRACE("the upload of the shoot folder");
    testing::FtpTestServer server({testing::FtpTestServer::Mode::Plain});
    server.make_dir("up");
    ASSERT_TRUE(app.call("connect_ftp", testing::ftp_login(server, "plain")));
    auto r = app.call("upload_file_ftp", testing::upload_args(testing::ftp_login(server, "plain"), shoot, "/up/", true,
                                                              "overwrite"));
    ASSERT_TRUE(r) << r.error();
    std::vector<std::string> sent;
    for (const auto& e : app.events("upload-file-done")) sent.push_back(e["relative_path"].get<std::string>());
    EXPECT_EQ(sent, std::vector<std::string>{"Media/DSC00001.JPG"});
    EXPECT_EQ(testing::read_file(server.root() / "up/12 Elm St/Media/DSC00001.JPG"), photo);
    EXPECT_TRUE(import_files(server.root()).empty());
  }
  {
    SCOPED_TRACE("the folder statistics");
    auto r = app.call("get_directory_stats", {{"path", shoot.string()}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["fileCount"], 1);
    EXPECT_EQ((*r)["sizeBytes"], photo.size());
  }
  {
    SCOPED_TRACE("the folder's media list, which removes the killed import's files");
    auto r = app.call("scan_directory", {{"folderPath", media.string()}});
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 1u) << r->dump();
    EXPECT_EQ((*r)[0]["name"], "DSC00001.JPG");
    EXPECT_EQ(import_files(shoot), live_and_held) << "the killed ones' files went, the running ones' stayed";
  }
  {
    SCOPED_TRACE("the trash, emptying the folder an import still writes in");
    auto r = app.call("empty_directory_to_trash", {{"path", media.string()}, {"trashPath", trash.string()}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["moved"], Json::array({"DSC00001.JPG"}));
    EXPECT_EQ(import_files(shoot), live_and_held);
    EXPECT_TRUE(import_files(trash).empty());
  }

  ASSERT_EQ(::write(resume[1], "r", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(running, &status, 0), running);
  reaper.pids.erase(running);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(testing::sha256_file(media / "R.MP4"), testing::sha256_file(card / "R.MP4"));
  ::close(holder);
  fs::remove(media / held_part);
  EXPECT_TRUE(import_files(shoot).empty());
  for (int fd : {started[0], started[1], resume[0], resume[1]}) ::close(fd);
}

// Every file below `dir` that is not the program's own, by path, with its bytes' hash.
std::map<std::string, std::string> user_files(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && !is_own_temp_name(e.path().filename().string()))
      out[fs::relative(e.path(), dir).string()] = testing::sha256_file(e.path());
  return out;
}

// On a drive without no-replace renames or links (as FUSE exFAT is), an import
// killed between reserving a card file's name and renaming its file over it
// leaves an empty file under that name. It is the import's, not a photo.
TEST(ImportLeftovers, AKilledImportsEmptyReservationIsNeitherCountedNorSentAndTheNextImportTakesItsName) {
  using namespace std::chrono_literals;
  REQUIRE_VSFTPD();
  TempDir card, data;
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  const fs::path dcim = card / "DCIM", folder = dcim / "100MSDCF";
  for (int i = 1; i <= 6; ++i)
    testing::write_file(folder / ("IMG_002" + std::to_string(i) + ".JPG"), testing::random_bytes(150'000, 70 + i));
  testing::write_file(folder / "DSC00030.ARW", testing::random_bytes(4 * MiB, 80));
  std::map<std::string, std::string> card_files;
  for (const auto& [rel, hash] : user_files(dcim)) card_files[(fs::path("Media") / rel).string()] = hash;
  const std::string photo = testing::random_bytes(70'000, 81);

  // Every rename of this process and its children acts as such a drive's.
  testing::WithoutNoReplaceRenames drive(false, 0us);
  testing::TestApp app([](core::CommandTable& t) {
    sorter::register_commands(t);
    storage::register_commands(t);
    upload::register_commands(t);
  });
  app.app().try_state<upload::UploadState>()->retry_wait_ms.store(100);
  testing::FtpTestServer server({testing::FtpTestServer::Mode::Plain});
  server.make_dir("up");
  ASSERT_TRUE(app.call("connect_ftp", testing::ftp_login(server, "plain")));

  struct Case {
    const char* what;
    bool twin;    // another import of the card runs beside the killed one
    bool listed;  // the folder's media list is read before the next import
  };
  for (const auto& [what, twin, listed] : {Case{"the killed import alone", false, false},
                                          Case{"a twin import running beside the killed one", true, false},
                                          Case{"the folder listed in the Files tab first", false, true}}) {
    SCOPED_TRACE(what);
    TempDir home;
    const fs::path shoot = home / "12 Elm St", media = shoot / "Media";
    testing::write_file(media / "DSC00001.JPG", photo);
    auto expected = card_files;
    expected["Media/DSC00001.JPG"] = testing::sha256(photo);
    testing::Reaper reaper;
    int started[2], resume[2];
    ASSERT_EQ(::pipe(started), 0);
    ASSERT_EQ(::pipe(resume), 0);
    pid_t twin_pid = -1;
    char c;
    if (twin) {
      // Held at its first file, the folder already looked at, before the other reserves a name.
      twin_pid = testing::start_held_import(dcim, media, started[1], resume[0]);
      reaper.pids.insert(twin_pid);
      ASSERT_EQ(::read(started[0], &c, 1), 1);
    }
    const pid_t killed = ::fork();
    if (killed == 0) {
      testing::WithoutNoReplaceRenames slow(false, 600s);  // killed while it waits to rename
      auto r = sorter::copy_media({dcim.string()}, media.string(), nullptr);
      ::_exit(r.ok() ? 0 : 1);
    }
    reaper.pids.insert(killed);
    std::string reserved;
    for (int i = 0; i < 1200 && reserved.empty(); ++i) {
      for (const auto& [rel, hash] : card_files) {
        std::error_code ec;
        if (fs::exists(shoot / rel, ec) && fs::file_size(shoot / rel, ec) == 0) reserved = rel;
      }
      if (reserved.empty()) std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(reserved.empty()) << "the import reserved a card file's name";
    ::kill(killed, SIGKILL);
    ASSERT_EQ(::waitpid(killed, nullptr, 0), killed);
    reaper.pids.erase(killed);

    {
      SCOPED_TRACE("the folder statistics");
      auto r = app.call("get_directory_stats", {{"path", shoot.string()}});
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ((*r)["fileCount"], 1) << reserved;
      EXPECT_EQ((*r)["sizeBytes"], photo.size());
    }
    {
      SCOPED_TRACE("the upload of the shoot folder");
      const auto before = app.events("upload-file-done").size();
      auto r = app.call("upload_file_ftp", testing::upload_args(testing::ftp_login(server, "plain"), shoot, "/up/",
                                                                true, "overwrite"));
      ASSERT_TRUE(r) << r.error();
      std::vector<std::string> sent;
      const auto done = app.events("upload-file-done");
      for (auto e = done.begin() + static_cast<std::ptrdiff_t>(before); e != done.end(); ++e)
        sent.push_back((*e)["relative_path"].get<std::string>());
      EXPECT_EQ(sent, std::vector<std::string>{"Media/DSC00001.JPG"}) << reserved;
      EXPECT_FALSE(fs::exists(server.root() / "up" / shoot.filename() / reserved));
    }
    if (listed) {
      auto r = app.call("scan_directory", {{"folderPath", (media / "100MSDCF").string()}});
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, Json::array()) << reserved;
    }
    if (twin) {
      ASSERT_EQ(::write(resume[1], "r", 1), 1);
      int status = 0;
      ASSERT_EQ(::waitpid(twin_pid, &status, 0), twin_pid);
      reaper.pids.erase(twin_pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
      EXPECT_EQ(user_files(shoot), expected) << "the twin took the empty name, no numbered copy beside it";
    }
    {
      SCOPED_TRACE("a second import of the same card");
      auto r = sorter::copy_media({dcim.string()}, media.string(), nullptr);
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(user_files(shoot), expected);
      EXPECT_TRUE(import_files(shoot).empty());
    }
    for (int fd : {started[0], started[1], resume[0], resume[1]}) ::close(fd);
  }
}

// The drives the cases below run on: a folder here, whose renames act as FUSE
// exFAT's in the process that is killed (KilledAtRename), and a real exFAT
// drive through FUSE where one can be had.
struct Drive {
  std::string what;
  fs::path root;
};
std::vector<Drive> drives(const TempDir& here, const testing::FuseExfatDrive& fuse) {
  std::vector<Drive> out{{"a folder here", here.path()}};
  if (fuse.mounted) out.push_back({"an exFAT drive through FUSE", fuse.mount});
  else std::cerr << "note: the cases on an exFAT drive through FUSE do not run here: " << fuse.why << "\n";
  return out;
}

// Runs `work` in a child process that is killed at its `nth` rename, before the
// rename acts; whether it was.
template <class Work>
bool killed_at_rename(int nth, Work&& work) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(120);  // a child that never gets there does not hold the test
    testing::KilledAtRename kill(nth);
    work();
    ::_exit(0);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A photo moved into a shoot's room on a drive without no-replace renames or
// links, the program killed at the rename that gives it its name: the room
// holds an empty file under that name, which the move noted as its
// reservation. It is no photo: the statistics, the upload and the room's media
// list leave it out, and the same move asked again puts the photo under that
// name, not beside it.
TEST(ImportLeftovers, ASorterMoveKilledAtItsRenameLeavesNothingCountedOrSentAndItsRetryTakesTheName) {
  REQUIRE_VSFTPD();
  TempDir here, data;
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  testing::FuseExfatDrive fuse;
  std::string tmpl = "/dev/shm/kb-move-XXXXXX";
  ASSERT_TRUE(::mkdtemp(tmpl.data()));
  struct Removed {
    fs::path p;
    ~Removed() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } shm{tmpl};
  const std::string photo = testing::random_bytes(70'000, 90), moved = testing::random_bytes(300'000, 91);
  testing::TestApp app([](core::CommandTable& t) {
    sorter::register_commands(t);
    storage::register_commands(t);
    upload::register_commands(t);
  });
  app.app().try_state<upload::UploadState>()->retry_wait_ms.store(100);
  testing::FtpTestServer server({testing::FtpTestServer::Mode::Plain});
  ASSERT_TRUE(app.call("connect_ftp", testing::ftp_login(server, "plain")));

  int round = 0;
  for (const auto& drive : drives(here, fuse)) {
    for (const bool across : {true, false}) {
      for (const bool listed : {false, true}) {
        SCOPED_TRACE(drive.what + (across ? ", from another drive" : ", within the drive") +
                     (listed ? ", the room listed before the move is asked again" : ""));
        const std::string n = std::to_string(++round);
        const fs::path base = drive.root / ("move" + n), shoot = base / "12 Elm St";
        const fs::path room = sorter::resolve_room_dir(shoot, "Extras");
        const fs::path in_room = fs::relative(room, shoot);
        testing::write_file(room / "DSC00001.JPG", photo);
        const fs::path src = (across ? shm.p / n : base / "Unsorted") / "IMG_0001.JPG";
        const fs::path dest = room / "IMG_0001.JPG";
        testing::write_file(src, moved);
        struct stat a{}, b{};
        ASSERT_EQ(::stat(src.c_str(), &a), 0);
        ASSERT_EQ(::stat(room.c_str(), &b), 0);
        ASSERT_EQ(a.st_dev != b.st_dev, across);

        ASSERT_TRUE(killed_at_rename(1, [&] {
          (void)sorter::move_sorted_asset(shoot.string(), {src.string()}, "Extras");
        }));
        std::error_code ec;
        ASSERT_TRUE(fs::exists(dest, ec) && fs::file_size(dest, ec) == 0) << "the move reserved the name";
        ASSERT_EQ(testing::sha256_file(src), testing::sha256(moved)) << "the photo is still where it was";
        {
          SCOPED_TRACE("the folder statistics");
          auto r = app.call("get_directory_stats", {{"path", shoot.string()}});
          ASSERT_TRUE(r) << r.error();
          EXPECT_EQ((*r)["fileCount"], 1) << r->dump();
          EXPECT_EQ((*r)["sizeBytes"], photo.size());
        }
        {
          SCOPED_TRACE("the upload of the shoot folder");
          const std::string remote = "up" + n;
          server.make_dir(remote);
          const auto before = app.events("upload-file-done").size();
          auto r = app.call("upload_file_ftp", testing::upload_args(testing::ftp_login(server, "plain"), shoot,
                                                                    "/" + remote + "/", true, "overwrite"));
          ASSERT_TRUE(r) << r.error();
          std::vector<std::string> sent;
          const auto done = app.events("upload-file-done");
          for (auto e = done.begin() + static_cast<std::ptrdiff_t>(before); e != done.end(); ++e)
            sent.push_back((*e)["relative_path"].get<std::string>());
          EXPECT_EQ(sent, std::vector<std::string>{(in_room / "DSC00001.JPG").string()});
          EXPECT_FALSE(fs::exists(server.root() / remote / shoot.filename() / in_room / "IMG_0001.JPG"));
          EXPECT_TRUE(import_files(server.root()).empty());
        }
        if (listed) {
          auto r = app.call("scan_directory", {{"folderPath", room.string()}});
          ASSERT_TRUE(r) << r.error();
          ASSERT_EQ(r->size(), 1u) << r->dump();
          EXPECT_EQ((*r)[0]["name"], "DSC00001.JPG");
        }
        {
          SCOPED_TRACE("the move asked again");
          auto r = app.call("move_sorted_asset", {{"shootFolder", shoot.string()},
                                                  {"files", Json::array({src.string()})},
                                                  {"targetRoom", "Extras"}});
          ASSERT_TRUE(r) << r.error();
          EXPECT_EQ(*r, Json::array({dest.string()}));
          EXPECT_EQ(testing::sha256_file(dest), testing::sha256(moved));
          EXPECT_FALSE(fs::exists(src));
          const std::map<std::string, std::string> want{{(in_room / "DSC00001.JPG").string(), testing::sha256(photo)},
                                                        {(in_room / "IMG_0001.JPG").string(), testing::sha256(moved)}};
          EXPECT_EQ(user_files(shoot), want) << "no numbered copy beside an empty file";
          EXPECT_TRUE(import_files(shoot).empty()) << "the dead move's lock and part file went";
        }
      }
    }
  }
}

// An import that meets a name a running twin reserved waits for it; when the
// twin is killed meanwhile, the name is the waiting import's: no numbered copy
// beside an empty file, and importing the card again changes nothing.
TEST(ImportLeftovers, AnImportThatWaitsOnATwinsReservationTakesTheNameOverWhenTheTwinDies) {
  using namespace std::chrono_literals;
  TempDir here, card;
  testing::FuseExfatDrive fuse;
  const fs::path folder = card / "100MSDCF";
  std::map<std::string, std::string> card_files;
  for (int i = 1; i <= 6; ++i) {
    const std::string name = "IMG_002" + std::to_string(i) + ".JPG", bytes = testing::random_bytes(150'000, 100 + i);
    testing::write_file(folder / name, bytes);
    card_files[name] = testing::sha256(bytes);
  }
  int round = 0;
  for (const auto& drive : drives(here, fuse)) {
    SCOPED_TRACE(drive.what);
    const fs::path media = drive.root / ("twin" + std::to_string(++round));
    testing::Reaper reaper;
    const pid_t twin = ::fork();
    if (twin == 0) {
      testing::WithoutNoReplaceRenames slow(false, 600s);  // killed while it waits to rename
      auto r = sorter::copy_media({folder.string()}, media.string(), nullptr);
      ::_exit(r.ok() ? 0 : 1);
    }
    reaper.pids.insert(twin);
    std::string reserved;
    for (int i = 0; i < 1200 && reserved.empty(); ++i) {
      for (const auto& [name, hash] : card_files) {
        std::error_code ec;
        if (fs::exists(media / name, ec) && fs::file_size(media / name, ec) == 0) reserved = name;
      }
      if (reserved.empty()) std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(reserved.empty()) << "the twin reserved a card file's name";

    std::optional<Result<void>> answer;
    std::thread waiting([&] { answer.emplace(sorter::copy_media({folder.string()}, media.string(), nullptr)); });
    std::this_thread::sleep_for(1500ms);  // it meets the reservation and waits for it
    ::kill(twin, SIGKILL);
    ::waitpid(twin, nullptr, 0);
    reaper.pids.erase(twin);
    waiting.join();
    ASSERT_TRUE(answer && *answer) << (answer ? answer->error() : "no answer");
    EXPECT_EQ(user_files(media), card_files) << reserved << " was taken over, no numbered copy beside it";

    auto again = sorter::copy_media({folder.string()}, media.string(), nullptr);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(user_files(media), card_files) << "one copy of each card file";
    EXPECT_TRUE(import_files(media).empty());
  }
}

// A card import killed at its fourth rename straight into a folder, then that
// folder emptied into the Trash: the photos go, and so does the user's own
// empty file; the import's reservation, lock and temporary files are its own,
// not photos: none reaches the Trash, and the folder is left empty.
TEST(ImportLeftovers, EmptyingAFolderAKilledImportWroteInMovesOnlyTheUsersFilesAndLeavesItEmpty) {
  TempDir here, card, data;
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  testing::FuseExfatDrive fuse;
  std::map<std::string, std::string> card_files;
  for (int i = 1; i <= 6; ++i) {
    const std::string name = "IMG_002" + std::to_string(i) + ".JPG", bytes = testing::random_bytes(150'000, 110 + i);
    testing::write_file(card / name, bytes);
    card_files[name] = testing::sha256(bytes);
  }
  testing::TestApp app([](core::CommandTable& t) {
    sorter::register_commands(t);
    storage::register_commands(t);
  });
  struct Case {
    Drive drive;
    fs::path trash_root;
  };
  std::vector<Case> cases;
  for (const auto& drive : drives(here, fuse)) {
    cases.push_back({drive, drive.root});
    if (drive.root != here.path())
      cases.push_back({{drive.what + ", the Trash on another drive", drive.root}, here.path()});
  }
  int round = 0;
  for (const auto& [drive, trash_root] : cases) {
    SCOPED_TRACE(drive.what);
    const std::string n = std::to_string(++round);
    const fs::path media = drive.root / ("empty" + n), trash = trash_root / ("Trash" + n);
    fs::create_directories(trash);
    testing::write_file(media / "IMG_9999.JPG", "");  // the user's own
    ASSERT_TRUE(killed_at_rename(4, [&] {
      (void)sorter::copy_media({card.path().string()}, media.string(), nullptr);  // the fourth name taken
    }));
    std::set<std::string> photos;
    std::string reserved;
    for (const auto& [name, hash] : card_files) {
      std::error_code ec;
      if (!fs::exists(media / name, ec)) continue;
      if (fs::file_size(media / name, ec) == 0) reserved = name;
      else photos.insert(name);
    }
    ASSERT_EQ(photos.size(), 3u) << "three files were named";
    ASSERT_FALSE(reserved.empty()) << "the fourth name was reserved";
    ASSERT_FALSE(import_files(media).empty()) << "the killed import's lock and temporary files";

    auto r = app.call("empty_directory_to_trash", {{"path", media.string()}, {"trashPath", trash.string()}});
    ASSERT_TRUE(r) << r.error();
    std::set<std::string> moved;
    for (const auto& m : (*r)["moved"]) moved.insert(m.get<std::string>());
    auto want = photos;
    want.insert("IMG_9999.JPG");
    EXPECT_EQ(moved, want) << r->dump();
    EXPECT_EQ((*r)["movedCount"], want.size());
    EXPECT_EQ((*r)["movedBytes"], 3u * 150'000);
    EXPECT_EQ((*r)["failed"], Json::array());
    EXPECT_EQ(names_in(media), std::vector<std::string>{}) << "the emptied folder is empty";

    auto stats = app.call("get_directory_stats", {{"path", trash.string()}});
    ASSERT_TRUE(stats) << stats.error();
    EXPECT_EQ((*stats)["fileCount"], want.size()) << stats->dump();
    EXPECT_EQ((*stats)["sizeBytes"], 3u * 150'000);
    std::set<std::string> in_trash;
    for (const auto& name : names_in(trash))
      if (!storage::is_own_file_name(name)) in_trash.insert(name);
    EXPECT_EQ(in_trash, want) << "only the user's files reached the Trash";
    auto listed = app.call("scan_directory", {{"folderPath", trash.string()}});
    ASSERT_TRUE(listed) << listed.error();
    for (const auto& item : *listed) EXPECT_NE(item["name"], reserved) << listed->dump();
  }
}

// Emptying a folder into a Trash folder on a drive without no-replace renames
// or links, killed at the rename that names a photo there: the Trash holds an
// empty file under that name, which the run noted. It is no entry: the Trash's
// statistics leave it out, and emptying the folder again puts the photo under
// its own name, not beside it.
TEST(ImportLeftovers, EmptyingIntoTheTrashKilledAtItsRenameLeavesNoEmptyEntryThere) {
  TempDir here, data;
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  testing::FuseExfatDrive fuse;
  const std::string photo = testing::random_bytes(200'000, 120);
  testing::TestApp app([](core::CommandTable& t) { storage::register_commands(t); });
  struct Case {
    Drive drive;
    fs::path trash_root;
  };
  std::vector<Case> cases;
  for (const auto& drive : drives(here, fuse)) {
    cases.push_back({drive, drive.root});
    const fs::path other = drive.root != here.path() ? here.path() : fuse.mounted ? fuse.mount : fs::path("/dev/shm");
    cases.push_back({{drive.what + ", the Trash on another drive", drive.root}, other});
  }
  int round = 0;
  for (const auto& [drive, trash_root] : cases) {
    SCOPED_TRACE(drive.what);
    const std::string n = std::to_string(++round);
    const fs::path media = drive.root / ("media" + n), trash = trash_root / ("kb-trash-" + n);
    struct Removed {
      fs::path p;
      ~Removed() {
        std::error_code ec;
        fs::remove_all(p, ec);
      }
    } remove_trash{trash};
    fs::create_directories(trash);
    testing::write_file(media / "DSC00001.JPG", photo);
    ASSERT_TRUE(killed_at_rename(1, [&] {
      (void)storage::move_contents_to_trash(media.string(), trash.string(), std::nullopt, std::nullopt);
    }));
    std::error_code ec;
    ASSERT_TRUE(fs::exists(trash / "DSC00001.JPG", ec) && fs::file_size(trash / "DSC00001.JPG", ec) == 0)
        << "the run reserved the name";
    ASSERT_EQ(testing::sha256_file(media / "DSC00001.JPG"), testing::sha256(photo));

    auto stats = app.call("get_directory_stats", {{"path", trash.string()}});
    ASSERT_TRUE(stats) << stats.error();
    EXPECT_EQ((*stats)["fileCount"], 0) << stats->dump();
    auto r = app.call("empty_directory_to_trash", {{"path", media.string()}, {"trashPath", trash.string()}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["moved"], Json::array({"DSC00001.JPG"})) << r->dump();
    EXPECT_EQ(testing::sha256_file(trash / "DSC00001.JPG"), testing::sha256(photo));
    std::vector<std::string> in_trash;
    for (const auto& name : names_in(trash))
      if (!storage::is_manifest_file_name(name)) in_trash.push_back(name);
    EXPECT_EQ(in_trash, std::vector<std::string>{"DSC00001.JPG"}) << "nothing of the killed run's is left";
    EXPECT_EQ(names_in(media), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace kestrelbay
