/*
 * Tests the settings commands through a TestApp: the app version, changelogs read from a resource
 * folder, and the front end's crash log written under XDG_CONFIG_HOME. with_resources points a
 * TestApp at a temporary resource folder, so each test sees only the files it wrote.
 */
#include "settings/settings.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/test_app.hpp"

namespace kestrelbay {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::TestApp;

core::AppOptions with_resources(const fs::path& dir) {
  core::AppOptions o;
  o.resource_dir = dir;
  return o;
}

TEST(Settings, AppVersionIsTheBuildNumber) {
  TestApp app(settings::register_commands);
  EXPECT_EQ(app.call("get_app_version")->dump(), R"("106263")");
}

TEST(Settings, ChangelogsInByteOrderGreatestFirst) {
  TempDir res;
  auto logs = res.path() / "changelogs";
  testing::write_file(logs / "4.2.0.md", "two");
  testing::write_file(logs / "4.3.0.md", "three\nlines\n");
  testing::write_file(logs / "4.10.0.md", "ten");
  testing::write_file(logs / "4.3.0", "no extension: version 4.3");
  testing::write_file(logs / "bad.md", "\xff\xfe not utf-8");
  testing::write_file(logs / std::string("name\xff.md"), "name is not unicode");
  fs::create_directories(logs / "4.9.0.d");
  fs::create_symlink(logs / "4.2.0.md", logs / "4.1.0.md");  // links are followed

  TestApp app(settings::register_commands, with_resources(res.path()));
  auto reply = app.call("get_changelogs");
  ASSERT_TRUE(reply.ok()) << reply.error();
  std::vector<std::string> versions;
  for (const auto& entry : *reply) versions.push_back(entry["version"]);
  // A version is the file name with its last extension dropped, so the file 4.3.0 gives 4.3. Names
  // sort by bytes from greatest: 4.2.0 precedes 4.10.0 because '2' is above '1', and 4.10.0
  // precedes 4.1.0 because '0' sorts after '.'. The directory, the non-UTF-8 body and the
  // non-Unicode name are left out.
  EXPECT_EQ(versions, (std::vector<std::string>{"4.3.0", "4.3", "4.2.0", "4.10.0", "4.1.0"}));
  EXPECT_EQ((*reply)[0].dump(), R"({"version":"4.3.0","content":"three\nlines\n"})");
}

TEST(Settings, MissingChangelogsFolderGivesAnEmptyList) {
  TempDir res;
  TestApp app(settings::register_commands, with_resources(res.path()));
  ::testing::internal::CaptureStdout();
  auto reply = app.call("get_changelogs");
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->dump(), "[]");
  // A missing folder is only a warning on stdout, not an error.
  EXPECT_EQ(out, "Warning: Could not read the changelogs directory.\n");
}

TEST(Settings, CrashLogAppendsRecordsInAFreshConfigFolder) {
  TempDir home;
  ::setenv("XDG_CONFIG_HOME", (home.path() / "cfg").c_str(), 1);
  TestApp app(settings::register_commands);
  ASSERT_TRUE(app.call("log_frontend_error", {{"message", "TypeError: x"}, {"stack", "at a\nat b"}})->is_null());
  ASSERT_TRUE(app.call("log_frontend_error", {{"message", "second"}, {"stack", ""}})->is_null());
  auto missing = app.call("log_frontend_error", {{"message", "no stack"}});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("missing required key stack"), std::string::npos);

  auto dir = home.path() / "cfg" / "com.orvel.kestrelbay";
  // The missing config folders are created, the app's own with owner-only permissions.
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  std::string log = testing::read_file(dir / "frontend_crashes.log");
  const std::string dashes(35, '-');
  // Each record starts with a timestamp and ends with 35 dashes; the first record directly
  // followed by a new timestamp shows the second was appended after it.
  auto pos = log.find("] FRONTEND CRASH\nMessage: TypeError: x\nStack: at a\nat b\n" + dashes + "\n[Timestamp: ");
  EXPECT_NE(pos, std::string::npos) << log;
  EXPECT_EQ(log.rfind("] FRONTEND CRASH\nMessage: second\nStack: \n" + dashes + "\n"),
            log.size() - ("] FRONTEND CRASH\nMessage: second\nStack: \n" + dashes + "\n").size());
  EXPECT_EQ(log.rfind("[Timestamp: ", 0), 0u);
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace kestrelbay
