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
#include <map>
#include <set>
#include <thread>

#include "common/import_names.hpp"
#include "held_import.hpp"
#include "support/name_call_faults.hpp"
#include "sorter/commands.hpp"
#include "storage/commands.hpp"
#include "support/ftp_test_server.hpp"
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

}  // namespace
}  // namespace kestrelbay
