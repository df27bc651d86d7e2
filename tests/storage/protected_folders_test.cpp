/*
 * Checks is_protected, which decides whether a folder is too important to empty or to use as the
 * Trash. The tests pass a fake environment lookup made by env_of, so HOME and USER come from a map
 * and never from the real process. The table test covers system roots, the home folder with its
 * standard and desktop-renamed subfolders, a link into them, and removable-media mount points.
 */
#include "storage/protected_folders.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/test_app.hpp"

namespace kestrelbay::storage {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// The map is captured by value, so the lookup outlives the argument; a missing name yields
// nullopt.
platform::EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// The table covers several groups. Root and its spellings ("", ".", "/..", "//") all come out
// protected, and "//usr/./" is read as /usr. Top-level system folders are protected, but folders
// below them are not, apart from /usr/local. The home folder and its standard subfolders count
// even when missing, but not deeper folders inside them. A link is judged by its target. The
// per-user media folders are protected while card roots mounted inside them are not.
TEST(ProtectedFolders, TableOfFolders) {
  TempDir tmp;
  const fs::path home = tmp / "owner";
  for (const char* d : {"Documents", "Documents/Shoots", "Fotos", "Pictures", ".config", ".local/share"})
    fs::create_directories(home / d);
  // Pictures renamed by the desktop; Music set to home means "unused".
  testing::write_file(home / ".config/user-dirs.dirs",
                      "# written by xdg-user-dirs-update\n"
                      "XDG_PICTURES_DIR=\"$HOME/Fotos\"\n"
                      "XDG_MUSIC_DIR=\"$HOME/\"\n");
  fs::create_directory_symlink(home / "Documents", tmp / "docs-link");
  auto env = env_of({{"HOME", home.native()}, {"USER", "owner"}});

  struct Case {
    std::string path;
    bool expected;
  };
  const Case cases[] = {
      {"/", true},
      {"", true},
      {".", true},
      {"/..", true},
      {"//", true},
      {"/usr", true},
      {"/usr/", true},
      {"//usr/./", true},
      {"/usr/local", true},
      {"/etc", true},
      {"/home", true},
      {"/tmp", true},
      {"/etc/ssl", false},
      {"/usr/local/share/photos", false},
      {home.native(), true},
      {home.native() + "/", true},
      {(home / "Documents").native(), true},
      {(home / "Documents/Shoots").native(), false},
      {(home / "Fotos").native(), true},
      {(home / "Desktop").native(), true},  // default, even though missing
      {(home / ".config").native(), true},
      {(home / ".local/share").native(), true},
      {(home / ".cache").native(), true},
      {(tmp / "docs-link").native(), true},  // resolves to Documents
      {(tmp / "docs-link/Shoots").native(), false},
      {"/media/owner", true},
      {"/run/media/owner", true},
      {"/media/owner/CARD", false},  // a mounted card's root may be emptied
      {"/run/media/owner/EOS_DIGITAL", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_protected(c.path, env), c.expected) << "path: '" << c.path << "'";
}

// With no HOME, only system folders and roots stay protected, so an ordinary temporary folder is
// not.
TEST(ProtectedFolders, WithoutHomeOnlySystemFoldersAndRoots) {
  TempDir tmp;
  auto env = env_of({});
  EXPECT_TRUE(is_protected("/", env));
  EXPECT_TRUE(is_protected("/var", env));
  EXPECT_FALSE(is_protected(tmp.path(), env));
  // A relative HOME is ignored rather than resolved against the working folder.
  auto relative = env_of({{"HOME", "."}});
  EXPECT_FALSE(is_protected(tmp.path(), relative));
}

}  // namespace
}  // namespace kestrelbay::storage
