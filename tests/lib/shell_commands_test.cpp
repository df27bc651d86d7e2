/*
 * Checks the shell commands and the transfer job board through a TestApp whose command table is
 * filled by one or more register functions. Each check calls commands by name with JSON arguments,
 * then reads the reply and, where it matters, the events the app emitted. The first group covers
 * the fixed answers of the phone-only commands, the app-address check and the run kind of every
 * table row. The second group starts jobs with core::JobScope or the board's begin_item, feeds
 * them events and ends them, then reads transfer_jobs and the job-ended events to see running
 * jobs, ended jobs, uploaded files and batches.
 */
#include <gtest/gtest.h>

#include "core/uploaded.hpp"
#include "lib/command_table.hpp"
#include "lib/shell_commands.hpp"
#include "sorter/commands.hpp"
#include "upload/commands.hpp"
#include "support/test_app.hpp"

namespace kestrelbay {
namespace {
using testing::TestApp;

// Only register_shell_commands is loaded. set_app_badge answers null for both 0 and 5, a missing
// count yields the argument-parsing text naming both key and command, and 2.5 fails, so the count
// must be whole. pair_watch fails even without its payload key.
TEST(ShellCommands, FixedAnswersOfThePhoneOnlyCommands) {
  TestApp app(register_shell_commands);
  EXPECT_EQ(app.call("pair_watch", {{"payload", "{}"}}).error(), "Watch pairing is only available on iOS");
  // The reply is JSON, so dump() of the boolean gives the bare text false.
  EXPECT_EQ(app.call("get_watch_pairing_status")->dump(), "false");
  EXPECT_TRUE(app.call("set_app_badge", {{"count", 0}})->is_null());
  EXPECT_TRUE(app.call("set_app_badge", {{"count", 5}})->is_null());
  EXPECT_EQ(app.call("set_app_badge").error(),
            "invalid args `count` for command `set_app_badge`: command set_app_badge missing required key count");
  EXPECT_FALSE(app.call("set_app_badge", {{"count", 2.5}}).ok());
  EXPECT_FALSE(app.call("pair_watch").ok());
}

// The key check runs first: given url alone, the error names fallbackUrl, the key still missing.
TEST(ShellCommands, OpenAppUrlNeedsBothKeysAndReportsTheSystemsRefusal) {
  TestApp app(register_shell_commands);
  auto missing = app.call("open_app_url", {{"url", "https://example.invalid/"}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "invalid args `fallbackUrl` for command `open_app_url`: command open_app_url missing required key "
            "fallbackUrl");
  // No application handles this scheme: the system's own text comes back.
  auto refused = app.call("open_app_url", {{"url", "kbnohandler-scheme://x"}, {"fallbackUrl", "https://a/"}});
  // Only emptiness is checked, because the wording of this refusal is the system's own.
  ASSERT_FALSE(refused.ok());
  EXPECT_FALSE(refused.error().empty());
}

TEST(ShellCommands, OpenAppUrlOpensOnlyWebMailPhoneAndSchemeLinks) {
  // Each row pairs an address with the exact text check_app_url refuses it with.
  struct Case {
    const char* url;
    const char* refusal;  // nullptr: handed to the system
  };
  const Case cases[] = {
      {"https://example.invalid/a?b=c", nullptr},
      {"http://127.0.0.1:9/", nullptr},
      {"HTTPS://EXAMPLE.INVALID/", nullptr},
      {"mailto:office@example.invalid", nullptr},
      {"tel:5550100100", nullptr},
      {"aloft-aircontrol://", nullptr},
      {"com.matterport.MatterScan://", nullptr},
      {"com.zillow.CaptureApp://open", nullptr},
      {"showingtime://listing/42", nullptr},
      {"file:///etc/passwd", "Refused to open a file: address"},
      {"FILE:///etc/passwd", "Refused to open a file: address"},
      {"javascript:alert(1)", "Refused to open a javascript: address"},
      {"JavaScript://%0aalert(1)", "Refused to open a javascript: address"},
      {"data:text/html,<b>x</b>", "Refused to open a data: address"},
      {"/etc/passwd", "Refused to open an address without a scheme: /etc/passwd"},
      {"example.com/page", "Refused to open an address without a scheme: example.com/page"},
      {"", "Refused to open an address without a scheme: "},
      {" https://example.invalid/", "Refused to open an address without a scheme:  https://example.invalid/"},
      {"1http://x", "Refused to open an address without a scheme: 1http://x"},
      {"vbscript:msgbox", "Refused to open vbscript: addresses other than vbscript://"},
      {"https:example.invalid", "Refused to open https: addresses other than https://"},
  };
  // SCOPED_TRACE makes any failing expectation name the row's address.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = check_app_url(c.url);
    if (!c.refusal) {
      EXPECT_TRUE(r.ok()) << r.error();
    } else {
      // ASSERT stops the row before error() is read on a result that passed.
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.refusal);
    }
  }
  // The command refuses before the system sees the address.
  TestApp app(register_shell_commands);
  // Both keys are given so the failure cannot be the missing-key error, and only the prefix is
  // compared since the rest varies with the reason.
  for (const char* url : {"file:///etc/passwd", "/tmp", "javascript:alert(1)", "data:,x"}) {
    auto r = app.call("open_app_url", {{"url", url}, {"fallbackUrl", "https://a/"}});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("Refused to open")) << r.error();
  }
}

// Run kind of every command of the page's contract; rows appear as their modules land.
TEST(CommandTable, EveryRowHasItsRunKind) {
  // Built once by an immediately invoked lambda: 26 Sync names and 38 Async ones.
  const std::map<std::string, core::Run> expected = [] {
    std::map<std::string, core::Run> m;
    const char* sync[] = {"get_google_credentials", "pair_watch", "get_watch_pairing_status", "generate_folders",
                          "logout_google", "check_token_exists", "save_google_token", "read_token_file",
                          "get_app_version", "get_changelogs", "cancel_upload", "get_local_drives",
                          "update_live_speed_limit", "delete_asset", "get_video_server_port",
                          "get_connected_drives", "get_drive_identities", "cancel_import", "check_directory_has_files",
                          "log_frontend_error", "set_app_badge", "cancel_oauth_loopback", "transfer_jobs",
                          "transfer_batch_open", "transfer_batch_take", "transfer_batch_close"};
    const char* async[] = {"open_app_url", "start_oauth_loopback", "fetch_calendar_json", "toggle_availability",
                           "swap_events", "create_availability_event", "delete_event", "update_event_description",
                           "search_calendar_events", "connect_ftp", "disconnect_ftp", "upload_file_ftp",
                           "list_ftp_files", "ftp_rename", "ftp_delete", "ftp_download", "ftp_make_directory",
                           "is_connected", "keep_alive", "scan_directory", "get_image_preview",
                           "commit_sorted_stacks", "scan_sorted_shoot", "move_sorted_asset", "unsort_asset",
                           "trim_video", "rename_asset", "list_directory", "copy_media", "eject_drive",
                           "get_directory_stats", "clear_directory_contents", "sweep_directory_to_trash",
                           "empty_directory_to_trash", "purge_trash_by_age", "empty_trash",
                           "calculate_safety_tier", "probe_galleries"};
    // Async is filled second, so a name in both lists would end as Async; the size check below
    // catches that.
    for (auto* n : sync) m[n] = core::Run::Sync;
    for (auto* n : async) m[n] = core::Run::Async;
    return m;
  }();
  // 26 + 38 = 64 distinct names; a name listed twice would shrink the map and fail here.
  ASSERT_EQ(expected.size(), 64u);
  auto table = build_command_table();
  // Each row the table holds must be a contract name with the same run kind; contract names the
  // table lacks are tolerated.
  for (const auto& name : table->names()) {
    SCOPED_TRACE(name);
    auto it = expected.find(name);
    ASSERT_NE(it, expected.end()) << "not a command of the page's contract";
    EXPECT_EQ(table->find(name)->run, it->second);
  }
  // Unlike the loop above, which tolerates absent rows, these eight must already be in the table.
  for (const char* name : {"open_app_url", "pair_watch", "get_watch_pairing_status", "set_app_badge",
                           "get_app_version", "get_changelogs", "log_frontend_error", "get_video_server_port"})
    EXPECT_NE(table->find(name), nullptr) << name;
}

}  // namespace
}  // namespace kestrelbay

namespace kestrelbay {
namespace {
using testing::TempDir;
using testing::TestApp;

// Registers the shell, sorter and upload rows into one table, so a single app answers
// transfer_jobs as well as the commands whose jobs it reports.
void job_rows(core::CommandTable& t) {
  register_shell_commands(t);
  sorter::register_commands(t);
  upload::register_commands(t);
}

TEST(TransferJobs, ARunningJobShowsItsRequestAndProgressAndEveryPageHearsItsEnd) {
  TestApp app(job_rows);
  // With no job yet, running is empty and run is a 16-character text.
  auto none = app.call("transfer_jobs");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ((*none)["running"].size(), 0u);
  // run is kept to compare later: it stays the same while jobs start and end.
  const std::string run = (*none)["run"];
  EXPECT_EQ(run.size(), 16u);
  {
    // A JobScope puts a running job of the given kind on the board with its request; emitted
    // events then update it.
    core::JobScope upload(app.app(), "upload", Json{{"localPath", "/shoots/3-7-25"}, {"isDirectory", true}});
    core::JobScope import(app.app(), "import", Json{{"sources", {"/card/A.ARW"}}});
    (void)app.app().emit("upload-progress", Json{{"percentage", 40.5}, {"speed", "2 MB/s"}, {"filename", "B.jpg"}});
    (void)app.app().emit("upload-file-done", Json{{"local_path", "/shoots/3-7-25/A.jpg"}, {"size", 3}});
    (void)app.app().emit("import_progress", Json{{"current_file", "A.ARW"}, {"bytes_copied", 1}});
    (void)app.app().emit("upload-log", Json{{"message", "x"}});
    // After the four events, the upload's progress holds the upload-progress keys, its done list
    // holds the base name A.jpg, and the import's progress holds the import_progress keys;
    // upload-log changes nothing checked here.
    auto jobs = app.call("transfer_jobs");
    ASSERT_EQ((*jobs)["running"].size(), 2u);
    // running lists jobs oldest first: the upload at 0, the import at 1.
    const Json& up = (*jobs)["running"][0];
    EXPECT_EQ(up["kind"], "upload");
    EXPECT_EQ(up["request"]["localPath"], "/shoots/3-7-25");
    EXPECT_EQ(up["progress"]["filename"], "B.jpg");
    EXPECT_EQ(up["done"], Json::array({"A.jpg"}));
    const Json& im = (*jobs)["running"][1];
    EXPECT_EQ(im["progress"]["current_file"], "A.ARW");
    EXPECT_EQ((*jobs)["run"], run);

    (void)upload.finish(Result<void>(Err("Upload cancelled by user")), "cancelled");
    (void)import.finish(Result<void>(Ok()), "CANCELLED");
  }
  // Ends arrive in finishing order. The upload's error with cancelled ended as cancelled and kept
  // its error, while the import's Ok ended as done even though its second argument read CANCELLED.
  auto ends = app.events(core::kJobEndedEvent);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0]["outcome"], "cancelled");
  EXPECT_EQ(ends[0]["error"], "Upload cancelled by user");
  EXPECT_EQ(ends[0]["kind"], "upload");
  EXPECT_EQ(ends[1]["outcome"], "done");
  // Once ended, jobs leave running and move to ended, oldest first, with the same ids as their
  // events.
  auto after = app.call("transfer_jobs");
  EXPECT_EQ((*after)["running"].size(), 0u);
  ASSERT_EQ((*after)["ended"].size(), 2u);
  EXPECT_EQ((*after)["ended"][0]["id"], ends[0]["id"]);
}

TEST(TransferJobs, EveryFileUploadedInTheRunIsNumberedForThePagesAndOutlivesItsJob) {
  TestApp app(job_rows);
  {
    core::JobScope upload(app.app(), "upload", Json{{"localPath", "/shoots/3-7-25"}, {"isDirectory", true}});
    (void)app.app().emit("upload-file-done", Json{{"local_path", "/shoots/3-7-25/A.jpg"}, {"relative_path", "3-7-25/A.jpg"}, {"size", 3}, {"skipped", false}});
    (void)app.app().emit("upload-progress", Json{{"percentage", 40.5}});
    (void)app.app().emit("upload-file-done", Json{{"local_path", "/shoots/3-7-25/B.jpg"}, {"relative_path", "3-7-25/B.jpg"}, {"size", 4}, {"skipped", true}});
    (void)upload.finish(Result<void>(Ok()), "cancelled");
  }
  {
    // This scope is left without finish; its uploaded file is still listed after the job has gone.
    core::JobScope upload(app.app(), "upload", Json{{"localPath", "/shoots/C.jpg"}, {"isDirectory", false}});
    (void)app.app().emit("upload-file-done", Json{{"local_path", "/shoots/C.jpg"}, {"relative_path", "C.jpg"}, {"size", 5}, {"skipped", false}});
  }
  // the pages hear each with its number
  auto heard = app.events("upload-file-done");
  // seq runs 1, 2, 3 across both jobs, so numbering belongs to the run rather than the job, and a
  // skipped file still takes a number.
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard[0]["seq"], 1);
  EXPECT_EQ(heard[1]["seq"], 2);
  EXPECT_EQ(heard[1]["skipped"], true);
  EXPECT_EQ(heard[2]["seq"], 3);
  EXPECT_EQ(heard[2]["local_path"], "/shoots/C.jpg");
  // asked without a number, the board's answer is as it was
  EXPECT_FALSE((*app.call("transfer_jobs")).contains("uploaded"));
  // uploadedAfter n returns every kept entry with seq above n, each equal to the event the page
  // heard: 0 gives all three, 2 gives only seq 3 (C.jpg), 3 gives an empty array, and -1 is an
  // argument error.
  auto all = app.call("transfer_jobs", {{"uploadedAfter", 0}});
  ASSERT_TRUE(all.ok()) << all.error();
  ASSERT_EQ((*all)["uploaded"].size(), 3u);
  EXPECT_EQ((*all)["uploaded"][0], heard[0]);
  EXPECT_EQ((*all)["uploaded"][2], heard[2]);
  auto later = app.call("transfer_jobs", {{"uploadedAfter", 2}});
  ASSERT_EQ((*later)["uploaded"].size(), 1u);
  EXPECT_EQ((*later)["uploaded"][0]["relative_path"], "C.jpg");
  EXPECT_EQ((*app.call("transfer_jobs", {{"uploadedAfter", 3}}))["uploaded"], Json::array());
  EXPECT_FALSE(app.call("transfer_jobs", {{"uploadedAfter", -1}}).ok());
}

TEST(TransferJobs, OnlyTheNewestUploadedFilesAreKept) {
  // UploadedFiles is used alone, without an app; observe counts only upload-file-done and returns
  // false for other events.
  core::UploadedFiles files;
  // kKept + 5 files take seq 1 through kKept + 5. The five oldest, seq 1 to 5, are dropped, so the
  // first kept is 6.
  for (std::size_t i = 0; i < core::UploadedFiles::kKept + 5; ++i) (void)files.observe("upload-file-done", Json{{"size", i}});
  EXPECT_FALSE(files.observe("upload-progress", Json{{"size", 1}}));
  auto kept = files.after(0);
  ASSERT_EQ(kept.size(), core::UploadedFiles::kKept);
  EXPECT_EQ(kept.front()["seq"], 6);
  EXPECT_EQ(kept.back()["seq"], core::UploadedFiles::kKept + 5);
}

TEST(TransferJobs, AJobLeftByAnExceptionFailsAndOnlyTheNewestEndsAreKept) {
  TestApp app(job_rows);
  try {
    // Leaving this scope through the exception, without finish, ends the download as failed; it
    // takes id 1.
    core::JobScope job(app.app(), "download", Json::object());
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  auto ends = app.events(core::kJobEndedEvent);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0]["outcome"], "failed");
  // The twelve uploads take ids 2 to 13. With this error and the cancelled argument, each ends as
  // failed, not cancelled.
  for (int i = 0; i < 12; ++i) {
    core::JobScope job(app.app(), "upload", Json::object());
    (void)job.finish(Result<void>(Err("Server rejected path: 553")), "cancelled");
  }
  auto jobs = app.call("transfer_jobs");
  // ended is capped at kEndedKept and keeps the newest, so its last entry is the last upload, id
  // 13.
  ASSERT_EQ((*jobs)["ended"].size(), core::JobBoard::kEndedKept);
  EXPECT_EQ((*jobs)["ended"].back()["outcome"], "failed");
  EXPECT_EQ((*jobs)["ended"].back()["id"], 13);
}

TEST(TransferJobs, ACardImportThroughItsCommandEndsOnTheBoard) {
  TestApp app(job_rows);
  TempDir dir;
  testing::write_file(dir / "card" / "A.jpg", "jpeg bytes");
  std::filesystem::create_directories(dir / "media");
  // copy_media runs inside an import job whose request carries the destination argument. A copied
  // file ends as done; a missing source ends as failed with the same text the command returned.
  auto copied = app.call("copy_media", {{"sources", {(dir / "card" / "A.jpg").string()}}, {"destination", (dir / "media").string()}});
  ASSERT_TRUE(copied.ok()) << copied.error();
  auto failed = app.call("copy_media", {{"sources", {(dir / "card" / "gone.jpg").string()}}, {"destination", (dir / "media").string()}});
  ASSERT_FALSE(failed.ok());
  auto ends = app.events(core::kJobEndedEvent);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0]["kind"], "import");
  EXPECT_EQ(ends[0]["outcome"], "done");
  EXPECT_EQ(ends[0]["request"]["destination"], (dir / "media").string());
  EXPECT_EQ(ends[1]["outcome"], "failed");
  EXPECT_EQ(ends[1]["error"], failed.error());
}

TEST(TransferJobs, AnUploadOrADownloadWithoutAConnectionEndsFailedWithItsError) {
  TestApp app(job_rows);
  // No connect_ftp comes first, so both transfers fail. Each still opens a job that ends failed,
  // holding its request and the command's error, and nothing is left running.
  auto up = app.call("upload_file_ftp", {{"localPath", "/tmp/none"}, {"remoteTarget", "/"}, {"isDirectory", false},
                                          {"conflictAction", "overwrite"}, {"host", "h"}, {"port", 21},
                                          {"username", "u"}, {"password", "p"}, {"tlsMode", "plain"},
                                          {"speedLimitMbps", 0}});
  ASSERT_FALSE(up.ok());
  auto down = app.call("ftp_download", {{"remotePath", "/a.jpg"}, {"localTargetDir", "/tmp"}, {"isDir", false},
                                         {"speedLimitMbps", 0}});
  ASSERT_FALSE(down.ok());
  auto ends = app.events(core::kJobEndedEvent);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0]["kind"], "upload");
  EXPECT_EQ(ends[0]["request"]["localPath"], "/tmp/none");
  EXPECT_EQ(ends[0]["outcome"], "failed");
  EXPECT_EQ(ends[0]["error"], up.error());
  EXPECT_EQ(ends[1]["kind"], "download");
  EXPECT_EQ(ends[1]["request"]["remotePath"], "/a.jpg");
  EXPECT_EQ(ends[1]["error"], down.error());
  EXPECT_EQ((*app.call("transfer_jobs"))["running"].size(), 0u);
}

TEST(TransferJobs, EachEventCountsForTheJobItNamesAndTheNewestOnlyWithoutAName) {
  TestApp app(job_rows);
  core::JobScope upload(app.app(), "upload", Json{{"localPath", "/shoots/A"}, {"isDirectory", true}});
  // Both jobs run at once, and the download is the newer one.
  core::JobScope download(app.app(), "download", Json{{"remotePath", "/B"}, {"isDir", true}});
  // the upload, superseded by the newer download, still reports on its way out
  (void)app.app().emit("upload-progress",
                       Json{{"percentage", 70}, {"speed", "1 MB/s"}, {"filename", "A1.jpg"}, {"job", upload.id()}});
  (void)app.app().emit("upload-file-done", Json{{"local_path", "/shoots/A/A1.jpg"}, {"job", upload.id()}});
  (void)app.app().emit("upload-progress",
                       Json{{"percentage", 10}, {"speed", "2 MB/s"}, {"filename", "B1.jpg"}, {"job", download.id()}});
  // a download's file is no upload's finished file
  (void)app.app().emit("upload-file-done", Json{{"local_path", "/x/B1.jpg"}, {"job", download.id()}});
  auto jobs = app.call("transfer_jobs");
  // An event naming a job counts only for that job: the upload holds A1.jpg as both its progress
  // and its done file, and the download holds B1.jpg as its progress.
  ASSERT_EQ((*jobs)["running"].size(), 2u);
  const Json& up = (*jobs)["running"][0];
  const Json& down = (*jobs)["running"][1];
  EXPECT_EQ(up["progress"]["filename"], "A1.jpg");
  EXPECT_EQ(up["done"], Json::array({"A1.jpg"}));
  EXPECT_EQ(down["progress"]["filename"], "B1.jpg");
  EXPECT_EQ(down["done"], Json::array());

  // an event of a job that has ended counts for no other
  (void)upload.finish(Result<void>(Err("Session superseded")), "cancelled");
  (void)app.app().emit("upload-progress",
                       Json{{"percentage", 90}, {"speed", "1 MB/s"}, {"filename", "A2.jpg"}, {"job", upload.id()}});
  // The upload has ended, so its late A2.jpg event changes no job, and the download, now alone at
  // running[0], still shows B1.jpg.
  EXPECT_EQ((*app.call("transfer_jobs"))["running"][0]["progress"]["filename"], "B1.jpg");
  // one without a name still goes to the newest of its kind
  (void)app.app().emit("upload-progress", Json{{"percentage", 20}, {"speed", "2 MB/s"}, {"filename", "B2.jpg"}});
  EXPECT_EQ((*app.call("transfer_jobs"))["running"][0]["progress"]["filename"], "B2.jpg");
  // the page gets every event with its keys as they were, and its job's name
  auto events = app.events("upload-progress");
  // All four upload-progress events reach the page, the ignored A2.jpg included, and no batch key
  // is added for jobs outside a batch.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0]["filename"], "A1.jpg");
  EXPECT_EQ(events[0]["percentage"], 70);
  EXPECT_EQ(events[0]["job"], upload.id());
  EXPECT_FALSE(events[0].contains("batch"));
  EXPECT_EQ(events[1]["job"], download.id());
  (void)download.finish(Result<void>(Ok()), "cancelled");
}

// Builds batch items, one per name: a directory at /shoots/<name> with target / and one 3-byte
// DSC_1.jpg. For example, A2 gives path /shoots/A2.
Json items_of(std::initializer_list<const char*> names) {
  Json items = Json::array();
  for (const char* n : names)
    items.push_back(Json{{"name", n}, {"path", std::string("/shoots/") + n}, {"target", "/"}, {"isDir", true},
                         {"files", Json::array({Json{{"name", "DSC_1.jpg"}, {"size", 3}}})}});
  return items;
}

TEST(TransferJobs, ABatchKeepsItsItemsAndStartsEachOnceForTheOnePageThatCarriesItOn) {
  TestApp app(job_rows);
  // Opening registers the items with page-1 as driver, and the reply is the new batch id.
  auto opened = app.call("transfer_batch_open", {{"kind", "upload"}, {"origin", "selection"},
                                                  {"items", items_of({"A1", "A2", "A3"})}, {"driver", "page-1"}});
  ASSERT_TRUE(opened.ok()) << opened.error();
  const std::uint64_t id = *opened;
  auto listed = app.call("transfer_jobs");
  ASSERT_EQ((*listed)["batches"].size(), 1u);
  // The listing shows the items as sent, next 0 and running null, but never the driver.
  const Json& b = (*listed)["batches"][0];
  EXPECT_EQ(b["id"], id);
  EXPECT_EQ(b["kind"], "upload");
  EXPECT_EQ(b["origin"], "selection");
  EXPECT_EQ(b["items"].size(), 3u);
  EXPECT_EQ(b["items"][1]["name"], "A2");
  EXPECT_EQ(b["items"][1]["files"][0]["size"], 3);
  EXPECT_EQ(b["next"], 0);
  EXPECT_TRUE(b["running"].is_null());
  EXPECT_FALSE(b.contains("driver"));

  auto& board = app.app().jobs();
  // claim calls begin_item with the batch id, item index and driver; on success the result holds
  // the new job's id.
  const auto claim = [&](std::uint64_t index, const char* driver) {
    return board.begin_item("upload", Json{{"localPath", "/shoots/A"}}, {id, index, driver}, "Upload cancelled by user");
  };
  // another page may not start an item; the same item is not started twice
  auto other = claim(0, "page-2");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(), core::kBatchElsewhereText);
  auto first = claim(0, "page-1");
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(claim(0, "page-1").ok());
  // Index 1 is refused while index 0 runs, so items start one at a time, in order.
  EXPECT_FALSE(claim(1, "page-1").ok()) << "the next waits for the one running";
  (void)app.app().emit("upload-progress", Json{{"percentage", 5}, {"filename", "DSC_1.jpg"}, {"job", *first}});
  // An event naming a batch item's job reaches the page with the batch id added, and the running
  // request gains batch, index and origin.
  EXPECT_EQ(app.events("upload-progress").back()["batch"], id);
  listed = app.call("transfer_jobs");
  EXPECT_EQ((*listed)["running"][0]["request"]["batch"], id);
  EXPECT_EQ((*listed)["running"][0]["request"]["index"], 0);
  EXPECT_EQ((*listed)["running"][0]["request"]["origin"], "selection");
  EXPECT_EQ((*listed)["batches"][0]["running"], *first);
  // next moved from 0 to 1 when index 0 started, and running holds that job's id.
  EXPECT_EQ((*listed)["batches"][0]["next"], 1);
  // end_job ends a job by id with an outcome, and its ended event carries the batch as well.
  app.app().end_job(*first, "done");
  EXPECT_EQ(app.events(core::kJobEndedEvent).back()["request"]["batch"], id);

  // a page that loaded takes it over: the first page starts nothing more
  auto taken = app.call("transfer_batch_take", {{"id", id}, {"driver", "page-2"}});
  ASSERT_TRUE(taken.ok()) << taken.error();
  EXPECT_EQ((*taken)["next"], 1);
  EXPECT_FALSE(claim(1, "page-1").ok());
  // A close from a page that is no longer the driver replies ok but leaves the batch open, as the
  // next claim by page-2 shows.
  EXPECT_TRUE(app.call("transfer_batch_close", {{"id", id}, {"driver", "page-1"}}).ok());
  auto second = claim(1, "page-2");
  ASSERT_TRUE(second.ok()) << "closed only by its driver";
  app.app().end_job(*second, "failed", "Server rejected path: 553");
  // a failed item does not end the batch; the last one does
  auto third = claim(2, "page-2");
  ASSERT_TRUE(third.ok());
  EXPECT_EQ((*app.call("transfer_jobs"))["batches"].size(), 1u);
  app.app().end_job(*third, "done");
  // Ending index 2, the last of three, as done removes the batch, and a take on it then fails.
  EXPECT_EQ((*app.call("transfer_jobs"))["batches"].size(), 0u);
  EXPECT_FALSE(app.call("transfer_batch_take", {{"id", id}, {"driver", "page-3"}}).ok());
}

TEST(TransferJobs, AStopEndsTheBatchSoNoPageStartsItsNextItem) {
  TestApp app(job_rows);
  auto& board = app.app().jobs();
  // Each call opens a fresh three-item batch driven by page-1 and yields its id.
  const auto open = [&] {
    return *app.call("transfer_batch_open", {{"kind", "upload"}, {"origin", "selection"},
                                             {"items", items_of({"A1", "A2", "A3"})}, {"driver", "page-1"}});
  };
  const std::uint64_t id = open();
  // The item is started on the board directly, so cancel_upload meets a running batch item.
  auto first = board.begin_item("upload", Json::object(), {id, 0, "page-1"}, "Upload cancelled by user");
  ASSERT_TRUE(first.ok());
  // Stop between two items, or during one: the next is refused as cancelled
  ASSERT_TRUE(app.call("cancel_upload").ok());
  app.app().end_job(*first, "done");
  const Json args{{"localPath", "/shoots/A2"}, {"remoteTarget", "/"}, {"isDirectory", true},
                  {"conflictAction", "overwrite"}, {"host", "h"}, {"port", 21}, {"username", "u"},
                  {"password", "p"}, {"tlsMode", "plain"}, {"speedLimitMbps", 0}};
  Json item = args;
  item["batch"] = Json{{"id", id}, {"index", 1}, {"driver", "page-1"}};
  // The Stop ended the batch, so the next item sent through upload_file_ftp is refused with the
  // cancel text, starts no job, and the batch is no longer listed.
  auto refused = app.call("upload_file_ftp", item);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Upload cancelled by user");
  EXPECT_EQ(app.events(core::kJobEndedEvent).size(), 1u) << "a refused item is no job";
  EXPECT_EQ((*app.call("transfer_jobs"))["batches"].size(), 0u);

  // a cancelled item ends its batch as well
  const std::uint64_t next = open();
  // Each open yields a new id.
  EXPECT_NE(next, id);
  auto one = board.begin_item("upload", Json::object(), {next, 0, "page-1"}, "Upload cancelled by user");
  ASSERT_TRUE(one.ok());
  app.app().end_job(*one, "cancelled", "Upload cancelled by user");
  EXPECT_EQ((*app.call("transfer_jobs"))["batches"].size(), 0u);
  // and an item of a batch that is not this page's any more is refused as such
  const std::uint64_t third = open();
  // third is driven by page-1, so an item naming page-2 as driver is refused with the
  // batch-elsewhere text.
  item["batch"] = Json{{"id", third}, {"index", 0}, {"driver", "page-2"}};
  auto elsewhere = app.call("upload_file_ftp", item);
  ASSERT_FALSE(elsewhere.ok());
  EXPECT_EQ(elsewhere.error(), core::kBatchElsewhereText);
  // an item of the page's own batch runs as any upload (here without a connection)
  item["batch"] = Json{{"id", third}, {"index", 0}, {"driver", "page-1"}};
  // With its own driver, the item runs like a plain upload and fails without a connection. Its
  // ended event carries the batch id and the command's error.
  auto failed = app.call("upload_file_ftp", item);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(app.events(core::kJobEndedEvent).back()["request"]["batch"], third);
  EXPECT_EQ(app.events(core::kJobEndedEvent).back()["error"], failed.error());
  // a newer batch ends an older one
  const std::uint64_t fourth = open();
  // Opening fourth removed third, so exactly one batch is listed.
  auto batches = (*app.call("transfer_jobs"))["batches"];
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0]["id"], fourth);
}

}  // namespace
}  // namespace kestrelbay
