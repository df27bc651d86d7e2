/*
 * Tests how a shoot folder's name becomes sub-folder names and how the generate_folders command,
 * called through a test app, creates them. Name cases pin which underscore-separated parts form
 * the address prefix. Command cases pair the include options with the __AERIAL and __VIDEO markers
 * at the end of the path, check that the returned path has the markers stripped, and run each case
 * twice. Failure cases put files where folders must go.
 */
#include "folder_generator/folder_template.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "folder_generator/commands.hpp"
#include "support/test_app.hpp"

namespace kestrelbay {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::TestApp;

TEST(FolderTemplate, SubfolderNames) {
  struct Case {
    const char* name;
    const char* base;
    const char* want;
  };
  for (const auto& c : {
           // The expected names drop the first two parts and the last one, plus a trailing token
           // spelled as in the second case in either letter case, and put what is left before the
           // base: 1_9am_345ElmSt_Jones keeps 345ElmSt. A first part such as Shoot, or nothing
           // left, gives the base alone, and a token with an extra letter is not dropped, so Jones
           // stays.
           Case{"1_9am_345ElmSt_Jones", "Extras", "345ElmSt_Extras"},
           Case{"2_930am_345_Elm_St_Jones_ZUVazo", "Videos", "345_Elm_St_Videos"},
           Case{"3_1pm_345_Elm_St_Jones_zuvazo", "Aerials", "345_Elm_St_Aerials"},
           Case{"1_9am_Jones", "Extras", "Extras"},
           Case{"1_9am_Jones_ZUVazo", "Extras", "Extras"},
           Case{"Shoot_9am_345ElmSt_Jones", "Extras", "Extras"},
           Case{"_9am_345ElmSt_Jones", "Extras", "345ElmSt_Extras"},
           Case{"1_9am", "Videos", "Videos"},
           // Empty parts count: two blanks in a row leave an empty address.
           Case{"1_9am__Jones", "Extras", "Extras"},
           Case{"1_9am_a__b_Jones", "Extras", "a__b_Extras"},
           Case{"1_9am_345ElmSt_Jones_ZUVazoX", "Extras", "345ElmSt_Jones_Extras"},
       }) {
    EXPECT_EQ(folder_generator::derive_subfolder_name(c.name, c.base), c.want) << c.name;
  }
}

// Returns the sorted entry names of dir with a slash after each directory, so expectations tell
// folders from files such as Elm_Extras below.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string() + (e.is_directory() ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FolderTemplate, GenerateFolders) {
  TestApp app(folder_generator::register_commands);
  TempDir root;
  std::string shoot = (root / "2024-05-01/2_930am_345_Elm_St_Jones_ZUVazo").string();
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    std::string suffix;
    bool extras, aerials, videos;
    V want;
  };
  for (const auto& c : {
           // An aerial or video folder needs both its marker at the end of the path and its option
           // set; the last two cases show that one without the other creates nothing.
           Case{"every marker and option", "__AERIAL__VIDEO", true, true, true,
                V{"345_Elm_St_Aerials/", "345_Elm_St_Extras/", "345_Elm_St_Videos/"}},
           Case{"an option without its marker", "__VIDEO", false, true, false, V{}},
           Case{"a marker without its option", "__AERIAL", false, false, true, V{}},
       }) {
    SCOPED_TRACE(c.what);
    // Clearing the date folder makes every case start with no folders, so the command must also
    // create the missing parents.
    fs::remove_all(root / "2024-05-01");
    auto args = Json{{"outputDir", shoot + c.suffix}, {"includeExtras", c.extras},
                     {"autoCreateAerials", c.aerials}, {"autoCreateVideos", c.videos}};
    // Twice: the second run finds everything in place and still succeeds.
    for (int round = 0; round < 2; ++round) {
      auto r = app.call("generate_folders", args);
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, shoot);
      EXPECT_EQ(listing(shoot), c.want);
    }
  }

  // Markers count only at the end of the shoot folder's name: a folder above it
  // keeps its own name, and a marker in lower case is just part of the name.
  for (const auto& [target, cleaned, want] : {
           // X_Y keeps only X, giving X_Aerials; in the last tuple the markers come in the other
           // order before a slash, both are stripped, the slash stays in the returned path and
           // both folders appear.
           std::tuple{"My__VIDEO work/1_9am_X_Y__AERIAL", "My__VIDEO work/1_9am_X_Y", V{"X_Aerials/"}},
           std::tuple{"a__VIDEOb/1_9am_X_Y__aerial", "a__VIDEOb/1_9am_X_Y__aerial", V{}},
           std::tuple{"b/1_9am__AERIAL_X_Y", "b/1_9am__AERIAL_X_Y", V{}},
           std::tuple{"c/1_9am_X_Y__VIDEO__AERIAL/", "c/1_9am_X_Y/", V{"X_Aerials/", "X_Videos/"}},
       }) {
    SCOPED_TRACE(target);
    auto r = app.call("generate_folders", {{"outputDir", (root / target).string()}, {"includeExtras", false},
                                           {"autoCreateAerials", true}, {"autoCreateVideos", true}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, (root / cleaned).string());
    EXPECT_EQ(listing(root / cleaned), want);
  }
}

TEST(FolderTemplate, Failures) {
  TestApp app(folder_generator::register_commands);
  TempDir root;
  // A file where the shoot folder's parent should be: nothing else is tried.
  testing::write_file(root / "taken", "x");
  // taken is a file, so creating the shoot folder beneath it fails and the call returns that one
  // OS error.
  auto r = app.call("generate_folders", {{"outputDir", (root / "taken/1_9am_Elm_Jones__AERIAL").string()},
                                         {"includeExtras", true}, {"autoCreateAerials", true},
                                         {"autoCreateVideos", true}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to create folder: Not a directory (os error 20)");

  // A file in the way of one sub-folder leaves the others and the answer alone.
  fs::path shoot = root / "1_9am_Elm_Jones";
  testing::write_file(shoot / "Elm_Extras", "a file");
  auto ok = app.call("generate_folders", {{"outputDir", shoot.string() + "__AERIAL__VIDEO"},
                                          {"includeExtras", true}, {"autoCreateAerials", true},
                                          {"autoCreateVideos", true}});
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(listing(shoot), (std::vector<std::string>{"Elm_Aerials/", "Elm_Extras", "Elm_Videos/"}));

  // The shoot folder path itself is a file.
  auto file = app.call("generate_folders", {{"outputDir", (root / "taken").string()}, {"includeExtras", true},
                                            {"autoCreateAerials", false}, {"autoCreateVideos", false}});
  ASSERT_FALSE(file.ok());
  // Only the prefix is compared, so the OS wording after it is not pinned here.
  EXPECT_EQ(file.error().rfind("Failed to create folder: ", 0), 0u);
}

}  // namespace
}  // namespace kestrelbay
