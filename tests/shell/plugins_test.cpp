/*
 * Tests the plug-ins that start-up registers, calling each through PluginSet::invoke over a
 * headless TestApp and a ShellContext with a scripted dialog backend and an exit hook. SetUp
 * points XDG_CONFIG_HOME and XDG_DATA_HOME at a fresh temporary folder and narrows the file scope
 * to it, so files the tests expect appear there. call() splits a plugin:name|command string into a
 * PluginCall and drains the host until the reply comes. The tests cover capability and path
 * refusals, folder watches reported as events, file writes and modes, stores, dialogs, events,
 * paths, autostart entries and the quoting of desktop Exec values.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <functional>

#include <filesystem>
#include <fstream>

#include "shell/autostart.hpp"
#include "shell/dialogs.hpp"
#include "shell/page_files.hpp"
#include "shell/plugin.hpp"
#include "support/test_app.hpp"

namespace kestrelbay::shell {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The plug-ins as start-up registers them, over a headless application whose
// configuration folder is a fresh temporary one.
class PluginsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set first, before anything below looks up the configuration or data folders.
    setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    // The embedded app configuration supplies the allowed commands; if it fails to parse, SetUp
    // stops.
    auto parsed = parse_shell_config(embedded_app_config());
    ASSERT_TRUE(parsed.ok());
    config = std::make_shared<ShellConfig>(std::move(*parsed));
    // Narrowed to the temporary tree, so paths elsewhere, such as /etc or the system temp folder,
    // are refused as forbidden.
    config->fs_scope = {(tmp.path() / "**").string()};
    ctx.app = app.app();
    ctx.config = config;
    // Built from the config after the scope change above.
    ctx.capability = std::make_shared<Capability>(*config, ScopeVars{});
    ctx.dialogs = dialogs;
    // Records the code instead of exiting, so a test can see whether process|exit ran.
    ctx.exit = [this](int code) { exit_code = code; };
    // The autostart plug-in gets --minimized, which appears in the Exec line checked below.
    for (auto p : {event_plugin(), path_plugin(), window_plugin(), resources_plugin(), app_plugin(),
                   auth_session_plugin(), os_plugin(), shell_plugin(), dialog_plugin(), opener_plugin(),
                   store_plugin(), fs_plugin(), notification_plugin(), updater_plugin(), process_plugin(),
                   autostart_plugin({"--minimized"}), credentials_plugin()})
      plugins.add(std::move(p));
  }

  core::Reply call(const std::string& name, Json args = Json::object(), std::optional<std::string> body = {},
                   Json headers = Json::object()) {
    // Splits e.g. plugin:fs|exists into fs and exists.
    auto parts = split_plugin_command(name);
    EXPECT_TRUE(parts.has_value()) << name;
    PluginCall c;
    c.plugin = parts->first;
    c.command = parts->second;
    c.args = std::move(args);
    c.body = std::move(body);
    c.headers = std::move(headers);
    // Shared so the reply callback stays valid even if it answers after the wait gives up.
    auto reply = std::make_shared<std::optional<core::Reply>>();
    plugins.invoke(ctx, c, [reply](core::Reply r) { *reply = std::move(r); });
    // Until the reply, however slowly a loaded machine runs the command.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!*reply && std::chrono::steady_clock::now() < until) {
      app.host().drain();
      if (!*reply) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(reply->has_value()) << name << " never answered";
    // No reply becomes an Err, so the caller's checks fail with a message.
    return reply->value_or(Err("no reply"));
  }

  TempDir tmp;
  testing::TestApp app{[](core::CommandTable&) {}};
  std::shared_ptr<ShellConfig> config;
  std::shared_ptr<ScriptedDialogs> dialogs =
      std::make_shared<ScriptedDialogs>(std::vector<Json>{true, "/tmp/chosen.jpg", nullptr});
  ShellContext ctx;
  PluginSet plugins;
  // Set only through the exit hook.
  std::optional<int> exit_code;
};

TEST_F(PluginsTest, RefusedOutsideTheCapabilityAndNothingRuns) {
  auto target = tmp / "x.txt";
  // process|exit is outside the allowed commands, so the hook never runs.
  auto r = call("plugin:process|exit", {{"code", 3}});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("not allowed"), std::string::npos);
  EXPECT_FALSE(exit_code.has_value());

  // Inside the command list but outside the path scope: no file appears.
  auto outside = fs::temp_directory_path() / "kb-outside-scope.txt";
  fs::remove(outside);
  // A binary write: the body holds the bytes and the headers carry the path.
  r = call("plugin:fs|write_file", {}, std::string("x"), {{"path", outside.string()}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("forbidden path: ", 0), 0u);
  EXPECT_FALSE(fs::exists(outside));
  // A relative path is refused as well, and nothing appears in the working folder.
  r = call("plugin:fs|write_file", {}, std::string("x"), {{"path", "relative.txt"}});
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(fs::exists("relative.txt"));
}

TEST_F(PluginsTest, FolderWatchReachesThePageUntilClosed) {
  fs::create_directories(tmp / "media");
  auto outside = call("plugin:fs|watch", {{"paths", {"/etc"}}, {"event", "fs-watch-1"}});
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error().rfind("forbidden path: ", 0), 0u);
  // Watch event names must start with fs-watch-, so a watch cannot emit an event such as
  // logged-out.
  auto foreign = call("plugin:fs|watch", {{"paths", {(tmp / "media").string()}}, {"event", "logged-out"}});
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error(), "invalid args `event`: expected a name starting with fs-watch-");

  // The reply is a resource id, used below to close the watch; delayMs 50 keeps batches short.
  auto rid = call("plugin:fs|watch", {{"paths", {(tmp / "media").string()}},
                                      {"event", "fs-watch-7"},
                                      {"options", {{"recursive", true}, {"delayMs", 50}}}});
  ASSERT_TRUE(rid.ok()) << rid.error();
  testing::write_file(tmp / "media" / "3-7-25" / "a.mp4", "x");
  auto named = [](const std::vector<core::HeadlessHost::Emitted>& all) {
    return std::any_of(all.begin(), all.end(), [](const auto& e) { return e.event == "fs-watch-7"; });
  };
  // events reach the window through its main loop
  auto settle = [&](std::chrono::milliseconds ms) {
    // Drains for up to ms, stopping as soon as an fs-watch-7 event has been emitted.
    for (auto end = std::chrono::steady_clock::now() + ms; std::chrono::steady_clock::now() < end;) {
      app.host().drain();
      if (named(app.host().emitted())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  ASSERT_TRUE(settle(std::chrono::seconds(5)));
  // Closing the resource ends the watch.
  ASSERT_TRUE(call("plugin:resources|close", {{"rid", *rid}}).ok());
  app.host().drain();
  auto before = app.host().emitted().size();
  testing::write_file(tmp / "media" / "b.mp4", "x");
  settle(std::chrono::milliseconds(300));
  // The later write emitted nothing.
  EXPECT_EQ(app.host().emitted().size(), before);
}

// Four names are answered as not supported; download_and_install answers that an update check must
// come first.
TEST_F(PluginsTest, ListedButUnbuiltCommandsSayWhy) {
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"plugin:menu|new", "plugin:menu|new is not supported by this program"},
      {"plugin:tray|set_title", "plugin:tray|set_title is not supported by this program"},
      {"plugin:fs|open", "plugin:fs|open is not supported by this program"},
      {"plugin:updater|download", "plugin:updater|download is not supported by this program"},
      {"plugin:updater|download_and_install", "No update is on offer: check for updates first"},
  };
  for (const auto& c : cases) {
    auto r = call(c.name);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.text);
  }
}

// The keyring itself is tested in its own private session; here only what the
// plug-in adds: argument checks, and an error (never a file) when no keyring answers.
TEST_F(PluginsTest, CredentialsCheckTheLoginAndNeverFallBackToAFile) {
  // Points the session bus at a socket that does not exist, so no keyring can answer.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kb-bus", 1);
  // Port 0, a port above 65535, a port given as text, an empty host and a missing host.
  for (const Json& bad : {Json{{"host", "h"}, {"port", 0}, {"username", "u"}},
                          Json{{"host", "h"}, {"port", 70000}, {"username", "u"}},
                          Json{{"host", "h"}, {"port", "21"}, {"username", "u"}},
                          Json{{"host", ""}, {"port", 21}, {"username", "u"}},
                          Json{{"port", 21}, {"username", "u"}}}) {
    auto r = call("plugin:credentials|get", bad);
    ASSERT_FALSE(r.ok()) << bad.dump();
    EXPECT_NE(r.error().find("invalid args"), std::string::npos) << r.error();
  }
  auto stored = call("plugin:credentials|set", {{"host", "h"}, {"port", 21}, {"username", "u"}, {"password", "hunter2"}});
  ASSERT_FALSE(stored.ok());
  // The error names the unavailable store and never contains the password.
  EXPECT_EQ(stored.error().rfind("The system credential store is not available: ", 0), 0u) << stored.error();
  EXPECT_EQ(stored.error().find("hunter2"), std::string::npos);
  // No file under the temporary folders holds the password either.
  for (const auto& entry : fs::recursive_directory_iterator(tmp.path())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << entry.path();
  }
}

TEST_F(PluginsTest, IdentityAndSystem) {
  // Values come from the embedded configuration.
  EXPECT_EQ(*call("plugin:app|version"), "4.3.0");
  EXPECT_EQ(*call("plugin:app|name"), "Kestrelbay");
  EXPECT_EQ(*call("plugin:app|identifier"), "com.orvel.kestrelbay");
  EXPECT_EQ(*call("plugin:os|os_type"), "linux");
  EXPECT_FALSE(call("plugin:os|version")->get<std::string>().empty());
  EXPECT_FALSE(call("plugin:os|arch")->get<std::string>().empty());
  // Badge count is accepted and answers null.
  EXPECT_EQ(*call("plugin:window|set_badge_count", {{"count", 3}}), Json(nullptr));
  EXPECT_EQ(*call("plugin:notification|is_permission_granted"), true);
  // Notification options without a title are an argument error.
  auto r = call("plugin:notification|notify", {{"options", {{"body", "no title"}}}});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("invalid args `options`"), std::string::npos);
}

TEST_F(PluginsTest, BinaryWriteReplacesWholeAndReadsBack) {
  // Length 7 is given explicitly; without it the string would end at the zero byte.
  std::string bytes("\x00\xff\x10\nend", 7);
  auto target = tmp / "out" / "f.bin";
  EXPECT_EQ(*call("plugin:fs|exists", {{"path", target.string()}}), false);
  ASSERT_TRUE(call("plugin:fs|mkdir", {{"path", (tmp / "out").string()}, {"options", {{"recursive", true}}}}).ok());
  ASSERT_TRUE(call("plugin:fs|write_file", {}, bytes, {{"path", target.string()}}).ok());
  EXPECT_EQ(testing::read_file(target), bytes);
  EXPECT_EQ(*call("plugin:fs|exists", {{"path", target.string()}}), true);
  // read_file answers with the bytes as base64 text under a base64 key.
  EXPECT_EQ((*call("plugin:fs|read_file", {{"path", target.string()}}))["base64"], "AP8QCmVuZA==");
  // A missing body is an argument error, not an empty file.
  auto r = call("plugin:fs|write_file", {{"path", target.string()}});
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(testing::read_file(target), bytes);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "out"), fs::directory_iterator{}), 1);
}

TEST_F(PluginsTest, WriteWithModeCreatesPrivateFilesAppendedOrReplaced) {
  // Permission bits only, compared with octal values.
  auto mode_of = [](const fs::path& p) {
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  };
  auto log = tmp / "history.jsonl";
  // 0600 is an octal literal, so the JSON number sent is 384.
  Json opts = {{"path", log.string()}, {"options", {{"append", true}, {"mode", 0600}}}};
  ASSERT_TRUE(call("plugin:fs|write_file", {}, std::string("a\n"), opts).ok());
  // The second write appends instead of replacing.
  ASSERT_TRUE(call("plugin:fs|write_file", {}, std::string("b\n"), opts).ok());
  EXPECT_EQ(testing::read_file(log), "a\nb\n");
  EXPECT_EQ(mode_of(log), 0600u);
  // Writes a separate file, then renames it over the log; the replaced log still has mode 0600.
  auto temp = tmp / "history.jsonl.tmp";
  ASSERT_TRUE(call("plugin:fs|write_file", {}, std::string("c\n"),
                   {{"path", temp.string()}, {"options", {{"mode", 0600}}}})
                  .ok());
  EXPECT_EQ(mode_of(temp), 0600u);
  ASSERT_TRUE(call("plugin:fs|rename", {{"oldPath", temp.string()}, {"newPath", log.string()}}).ok());
  EXPECT_EQ(testing::read_file(log), "c\n");
  EXPECT_EQ(mode_of(log), 0600u);
}

TEST_F(PluginsTest, TextReadsRefuseNonText) {
  // é is two UTF-8 bytes; the bytes 0xff 0xfe are not valid UTF-8.
  testing::write_file(tmp / "a.txt", "héllo");
  testing::write_file(tmp / "b.bin", std::string("\xff\xfe", 2));
  EXPECT_EQ(*call("plugin:fs|read_text_file", {{"path", (tmp / "a.txt").string()}}), "héllo");
  EXPECT_FALSE(call("plugin:fs|read_text_file", {{"path", (tmp / "b.bin").string()}}).ok());
  auto missing = call("plugin:fs|read_file", {{"path", (tmp / "none").string()}});
  ASSERT_FALSE(missing.ok());
  // The error carries the system's own message.
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos);
}

TEST_F(PluginsTest, RemoveKeepsFolderContentsUnlessRecursive) {
  testing::write_file(tmp / "d" / "keep.txt", "k");
  // A non-recursive remove of a folder with a file in it fails and keeps the file.
  EXPECT_FALSE(call("plugin:fs|remove", {{"path", (tmp / "d").string()}}).ok());
  EXPECT_TRUE(fs::exists(tmp / "d" / "keep.txt"));
  EXPECT_TRUE(call("plugin:fs|remove", {{"path", (tmp / "d").string()}, {"options", {{"recursive", true}}}}).ok());
  EXPECT_FALSE(fs::exists(tmp / "d"));
}

TEST_F(PluginsTest, StoreSavesAtomicallyAndSurvivesReopening) {
  // A relative store path lands in the app's configuration folder; defaults fill keys the file
  // lacks.
  auto rid = call("plugin:store|load", {{"path", ".settings.dat"}, {"options", {{"defaults", {{"theme", "dark"}}}}}});
  ASSERT_TRUE(rid.ok()) << rid.error();
  ASSERT_TRUE(call("plugin:store|set", {{"rid", *rid}, {"key", "autoCleanup"}, {"value", true}}).ok());
  auto file = tmp / "config" / "com.orvel.kestrelbay" / ".settings.dat";
  // set has already written the file, defaults included.
  auto saved = Json::parse(testing::read_file(file));
  EXPECT_EQ(saved["autoCleanup"], true);
  EXPECT_EQ(saved["theme"], "dark");
  // get answers [value, found], so a missing key gives [null, false].
  EXPECT_EQ(*call("plugin:store|get", {{"rid", *rid}, {"key", "theme"}}), Json::array({"dark", true}));
  EXPECT_EQ(*call("plugin:store|get", {{"rid", *rid}, {"key", "nope"}}), Json::array({nullptr, false}));
  // Loading the same file again hands out the same store.
  EXPECT_EQ(*call("plugin:store|load", {{"path", ".settings.dat"}}), *rid);
  ASSERT_TRUE(call("plugin:resources|close", {{"rid", *rid}}).ok());
  // After close the id no longer names a store.
  EXPECT_FALSE(call("plugin:store|get", {{"rid", *rid}, {"key", "theme"}}).ok());
  auto again = call("plugin:store|load", {{"path", ".settings.dat"}});
  EXPECT_EQ(*call("plugin:store|get", {{"rid", *again}, {"key", "autoCleanup"}}), Json::array({true, true}));
  // Keys come back in insertion order: the default first, then the set key.
  EXPECT_EQ(*call("plugin:store|keys", {{"rid", *again}}), Json::array({"theme", "autoCleanup"}));
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

TEST_F(PluginsTest, ConfigurationFolderIsPrivateWhoeverCreatesItFirst) {
  const auto folder = tmp / "config" / "com.orvel.kestrelbay";
  // With umask 022, new folders would be readable by group and others; each creator must still
  // leave the folder at owner_all only.
  const mode_t old_mask = ::umask(022);
  struct Creator {
    const char* what;
    std::function<void()> create;
  };
  const Creator creators[] = {
      {"store save",
       [&] {
         auto rid = call("plugin:store|load", {{"path", ".settings.dat"}});
         ASSERT_TRUE(rid.ok()) << rid.error();
         ASSERT_TRUE(call("plugin:store|set", {{"rid", *rid}, {"key", "k"}, {"value", 1}}).ok());
         ASSERT_TRUE(call("plugin:resources|close", {{"rid", *rid}}).ok());
       }},
      {"fs mkdir below it",
       [&] {
         ASSERT_TRUE(call("plugin:fs|mkdir", {{"path", (folder / "a/b").string()}, {"options", {{"recursive", true}}}})
                         .ok());
       }},
      {"fs mkdir of it", [&] { ASSERT_TRUE(call("plugin:fs|mkdir", {{"path", folder.string()}}).ok()); }},
  };
  for (const auto& c : creators) {
    // Each creator starts with no configuration folder at all.
    fs::remove_all(tmp / "config");
    c.create();
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << c.what;
    // One made too open by someone else is tightened by the next of ours.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    // All creators but the plain mkdir of the folder itself run again and must tighten the
    // loosened folder.
    if (std::string(c.what) != "fs mkdir of it") {
      c.create();
      EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << c.what << ", again";
    }
  }
  ::umask(old_mask);
}

TEST_F(PluginsTest, DamagedOrEscapingStoreIsRefusedAndKept) {
  auto file = tmp / "config" / "com.orvel.kestrelbay" / "broken.dat";
  // A damaged store file written by hand.
  testing::write_file(file, "{not json");
  auto r = call("plugin:store|load", {{"path", "broken.dat"}});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("not a JSON object"), std::string::npos);
  // The refused file is left as it was.
  EXPECT_EQ(testing::read_file(file), "{not json");
  // Climbing out, an absolute path, climbing out through a subfolder, and an empty name are all
  // refused.
  for (const char* bad : {"../escape.dat", "/etc/passwd", "a/../../b.dat", ""})
    EXPECT_FALSE(call("plugin:store|load", {{"path", bad}}).ok()) << bad;
  EXPECT_FALSE(fs::exists(tmp / "config" / "escape.dat"));
}

TEST_F(PluginsTest, DialogsAnswerThroughTheBackend) {
  // The scripted answers come in order: true for ask, the path for save, null for open.
  EXPECT_EQ(*call("plugin:dialog|ask", {{"message", "Delete?"}, {"title", "Kestrelbay"}, {"kind", "warning"}}), true);
  EXPECT_EQ(*call("plugin:dialog|save", {{"options", {{"defaultPath", "chat.jpg"}}}}), "/tmp/chosen.jpg");
  EXPECT_EQ(*call("plugin:dialog|open", {{"options", Json::object()}}), Json(nullptr));
  // The queue is empty now: a message box still answers, with null.
  EXPECT_EQ(*call("plugin:dialog|message", {{"message", "Saved"}}), Json(nullptr));
  // ask without a message is an argument error.
  EXPECT_FALSE(call("plugin:dialog|ask", Json::object()).ok());
  // The backend records each question's message.
  EXPECT_EQ(dialogs->asked().front(), "Delete?");
}

// End-to-end runs answer from a file and can read back every question with its labels.
TEST_F(PluginsTest, FileDialogsTakeAnswersInOrderAndRecordTheQuestions) {
  const auto answers = tmp / "answers.json";
  // Two answers, taken front to back; the file is rewritten as they are used.
  testing::write_file(answers, "[false, true]");
  ctx.dialogs = std::make_shared<FileDialogs>(answers.string());
  // A message box takes no answer from the file, so the first ask still gets false.
  EXPECT_EQ(*call("plugin:dialog|message", {{"message", "Saved\nfine"}, {"title", "Done"}}), Json(nullptr));
  EXPECT_EQ(*call("plugin:dialog|ask", {{"message", "Go?"}, {"title", "Q"}, {"kind", "warning"}, {"yesLabel", "Yes, Proceed"},
                                        {"noLabel", "Cancel"}}),
            false);
  EXPECT_EQ(*call("plugin:dialog|ask", {{"message", "Again?"}}), true);
  EXPECT_EQ(*call("plugin:dialog|ask", {{"message", "Left?"}}), false);  // none left: no
  // With no answers left, a save chooser answers null.
  EXPECT_EQ(*call("plugin:dialog|save", {{"options", {{"defaultPath", "plan.pdf"}}}}), Json(nullptr));
  // Every answer was used, so the file holds an empty array.
  EXPECT_EQ(testing::read_file(answers), "[]");
  // Each question is written as one JSON line to a file named after the answers file plus .asked.
  std::ifstream in(answers.string() + ".asked");
  std::vector<Json> asked;
  for (std::string line; std::getline(in, line);) asked.push_back(Json::parse(line));
  // Five calls, five lines, the message box included.
  ASSERT_EQ(asked.size(), 5u);
  EXPECT_EQ(asked[0]["message"], "Saved\nfine");
  EXPECT_EQ(asked[0]["cancel"], Json(nullptr));
  EXPECT_EQ(asked[1]["title"], "Q");
  EXPECT_EQ(asked[1]["kind"], "warning");
  // yesLabel and noLabel are recorded as ok and cancel; the message box had no cancel label.
  EXPECT_EQ(asked[1]["ok"], "Yes, Proceed");
  EXPECT_EQ(asked[1]["cancel"], "Cancel");
  EXPECT_EQ(asked[4]["chooser"], "save");
  EXPECT_EQ(asked[4]["defaultPath"], "plan.pdf");
}

TEST_F(PluginsTest, EventsReachEveryWindow) {
  // Two listens on one event get different ids, and ctx.listeners counts them per event.
  auto id1 = call("plugin:event|listen", {{"event", "js-heartbeat"}});
  auto id2 = call("plugin:event|listen", {{"event", "js-heartbeat"}});
  EXPECT_NE(*id1, *id2);
  EXPECT_EQ(ctx.listeners["js-heartbeat"], 2);
  // One emit gives one emitted event with text payload null, however many listeners there are.
  ASSERT_TRUE(call("plugin:event|emit", {{"event", "js-heartbeat"}}).ok());
  app.host().drain();
  auto emitted = app.host().emitted();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].event, "js-heartbeat");
  EXPECT_EQ(emitted[0].payload, "null");
  call("plugin:event|unlisten", {{"event", "js-heartbeat"}, {"eventId", *id1}});
  call("plugin:event|unlisten", {{"event", "js-heartbeat"}, {"eventId", *id2}});
  // The event's entry is removed once both ids are gone.
  EXPECT_FALSE(ctx.listeners.contains("js-heartbeat"));
}

TEST_F(PluginsTest, PathsJoinAndResolve) {
  // ../ after b drops b: /a/b/../c.jpg becomes /a/c.jpg.
  EXPECT_EQ(*call("plugin:path|join", {{"paths", {"/a", "b", "../c.jpg"}}}), "/a/c.jpg");
  // appConfig resolves under XDG_CONFIG_HOME to the app's folder.
  EXPECT_EQ(*call("plugin:path|resolve_directory", {{"directory", "appConfig"}}),
            (tmp / "config" / "com.orvel.kestrelbay").string());
  EXPECT_FALSE(call("plugin:path|resolve_directory", {{"directory", "nowhere"}}).ok());
  // paths must be an array; a single string is refused.
  EXPECT_FALSE(call("plugin:path|join", {{"paths", "/a"}}).ok());
}

TEST_F(PluginsTest, AutostartEntryStartsMinimized) {
  EXPECT_EQ(*call("plugin:autostart|is_enabled"), false);
  // Writes a desktop entry in the autostart folder under XDG_CONFIG_HOME.
  ASSERT_TRUE(call("plugin:autostart|enable").ok());
  auto entry = tmp / "config" / "autostart" / "Kestrelbay.desktop";
  std::string text = testing::read_file(entry);
  auto exe = fs::read_symlink("/proc/self/exe").string();
  // The Exec line quotes the running executable and the --minimized argument given to
  // autostart_plugin.
  EXPECT_NE(text.find("\nExec=\"" + exe + "\" \"--minimized\"\n"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\n", 0), 0u);
  EXPECT_EQ(*call("plugin:autostart|is_enabled"), true);
  ASSERT_TRUE(call("plugin:autostart|disable").ok());
  EXPECT_FALSE(fs::exists(entry));
  // Disabling when already disabled still succeeds.
  EXPECT_TRUE(call("plugin:autostart|disable").ok());
}

// Output is wrapped in double quotes; a quote, dollar or backtick gets two backslashes before it,
// a backslash becomes four, and % becomes %%. E.g. the text /a$b`c comes out as "/a\\$b\\`c".
TEST(DesktopExec, QuotesTheReservedCharacters) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/opt/Kestrelbay/kestrelbay", "\"/opt/Kestrelbay/kestrelbay\""},
      {"/a b/c", "\"/a b/c\""},
      {"/a\"b", "\"/a\\\\\"b\""},
      {"/a$b`c", "\"/a\\\\$b\\\\`c\""},
      {"/a\\b", "\"/a\\\\\\\\b\""},
      {"/100%", "\"/100%%\""},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_quote(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kestrelbay::shell
