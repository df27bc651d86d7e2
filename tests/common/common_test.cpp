/*
 * Tests the shared helpers: OS error text built from the message and numeric code, lossy UTF-8
 * repair and its validity check, and escaping of text received from a peer. It also covers atomic
 * file replacement through a temporary name with a chosen mode, and the order in which the install
 * settings file is looked for.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/atomic_file.hpp"
#include "common/install_settings.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "support/test_app.hpp"

namespace kestrelbay {
namespace {
namespace fs = std::filesystem;

TEST(OsError, MessageThenCode) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  // Both a raw errno value and a std::error_code are accepted and give the same format.
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::permission_denied)), "Permission denied (os error 13)");
}

TEST(Utf8Lossy, InvalidSequencesBecomeReplacementCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC3(", "\xEF\xBF\xBD("},
      {"\xED\xA0\x80", "\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},  // truncated
  };
  // A string is valid exactly when lossy repair leaves it unchanged, so each case also checks
  // is_valid_utf8 against that equality.
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(utf8_lossy(in), out);
    EXPECT_EQ(is_valid_utf8(in), in == out);
  }
}

TEST(EscapePeerText, ControlsCannotForgeLinesOrBreakJson) {
  const std::pair<std::string, std::string> cases[] = {
      {"550 No such file", "550 No such file"},
      {"550 a\r\n226 forged", "550 a\\r\\n226 forged"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x1b[31mred\x7f", "\\x1B[31mred\\x7F"},
      {"csi \xC2\x9B" "2J", "csi \\u009B2J"},   // C1 control
      {"caf\xC3\xA9 \xC2\xA0", "caf\xC3\xA9 \xC2\xA0"},  // printable stays
      {"bad \xFF", "bad \xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(escape_peer_text(in), out) << in;
    EXPECT_TRUE(is_valid_utf8(escape_peer_text(in)));
  }
}

TEST(AtomicWrite, ReplacesWholeAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  auto target = dir / "token.json";
  testing::write_file(target, "old");
  // temp_name nullopt uses the default temporary name, the target name plus .tmp, which must be
  // gone after success.
  ASSERT_TRUE(write_file_atomic(target, "new contents", {.temp_name = std::nullopt, .mode = 0600}).ok());
  EXPECT_EQ(testing::read_file(target), "new contents");
  EXPECT_FALSE(fs::exists(dir / "token.json.tmp"));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicWrite, FailureLeavesTheTargetAsItWas) {
  testing::TempDir dir;
  auto target = dir / "file";
  testing::write_file(target, "keep me");
  // The temporary name is taken by a folder: nothing may change.
  fs::create_directory(dir / "file.tmp");
  // With default options the temporary name is file.tmp, so the folder placed there makes the
  // write fail before the target is touched.
  auto r = write_file_atomic(target, "lost?");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("(os error "), std::string::npos);
  EXPECT_EQ(testing::read_file(target), "keep me");
  // A missing parent folder is not created, and the error is the plain OS text with no prefix.
  auto missing = write_file_atomic(dir / "no" / "such" / "dir", "x");
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// The variable first; a build tree's file beside the executable (even a broken
// link, so its error names it); else the package's file under /etc.
TEST(InstallSettingsPath, VariableThenBesideTheProgramThenTheSystemFile) {
  testing::TempDir dir;
  const fs::path system = "/etc/kestrelbay/kestrelbay-settings.json";
  fs::create_directories(dir / "with");
  testing::write_file(dir / "with" / kSettingsFileName, "{}");
  fs::create_directories(dir / "link");
  fs::create_symlink(dir / "nowhere.json", dir / "link" / kSettingsFileName);
  fs::create_directories(dir / "without");
  EXPECT_EQ(choose_install_settings_path("/tmp/x.json", dir / "with", system), fs::path("/tmp/x.json"));
  // An empty variable counts as unset, the same as nullptr.
  EXPECT_EQ(choose_install_settings_path("", dir / "with", system), dir / "with" / kSettingsFileName);
  EXPECT_EQ(choose_install_settings_path(nullptr, dir / "link", system), dir / "link" / kSettingsFileName);
  EXPECT_EQ(choose_install_settings_path(nullptr, dir / "without", system), system);
  EXPECT_EQ(fs::path(kSystemSettingsFile), system);
}

}  // namespace
}  // namespace kestrelbay
