// The storage rows as the page calls them: validation order, texts, statistics.
#include "storage/commands.hpp"

#include <gtest/gtest.h>

#include "platform/volumes.hpp"
#include "storage/storage_fixtures.hpp"
#include "support/test_app.hpp"

namespace kestrelbay::storage {
namespace {
namespace fs = std::filesystem;
using testing::fingerprint;
using testing::TempDir;
using testing::write_file;

// Each test gets a fresh TestApp built from this module's register_commands, and call forwards a
// command name and JSON arguments to it.
class StorageCommands : public ::testing::Test {
 protected:
  core::Reply call(const std::string& cmd, const Json& args) { return app.call(cmd, args); }
  testing::TestApp app{&register_commands};
};

// Registration order is part of the check, as is every row running asynchronously.
TEST_F(StorageCommands, AllSixRowsAreAsync) {
  core::CommandTable table;
  register_commands(table);
  EXPECT_EQ(table.names(), (std::vector<std::string>{"get_directory_stats", "clear_directory_contents",
                                                     "sweep_directory_to_trash", "empty_directory_to_trash",
                                                     "purge_trash_by_age", "empty_trash"}));
  for (const auto& n : table.names()) EXPECT_EQ(table.find(n)->run, core::Run::Async) << n;
}

// Two files are counted: a.jpg (5 bytes) and shoot/b.jpg (3 bytes), for 8 bytes. The manifest and
// its .tmp file are left out of both the size and the count. The reply's keys must come in the
// listed order.
TEST_F(StorageCommands, DirectoryStatsOfFolderFileMissingAndEmpty) {
  TempDir tmp;
  const fs::path t = tmp / "trash";
  write_file(t / "a.jpg", "12345");
  write_file(t / "shoot/b.jpg", "123");
  write_file(t / ".kestrelbay-trash.json", "{\"entries\":{}}");
  write_file(t / ".kestrelbay-trash.json.tmp", "x");
  // Paths that are not folders report the volume of their immediate parent, so the parent's id is
  // the expected value.
  const auto parent_id = platform::volume_id(tmp.path());

  auto r = call("get_directory_stats", {{"path", t.native()}});
  ASSERT_TRUE(r.ok()) << r.error();
  std::vector<std::string> keys;
  for (auto it = r->begin(); it != r->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "exists", "sizeBytes", "fileCount", "diskTotalBytes",
                                            "diskFreeBytes", "volumeId"}));
  EXPECT_EQ((*r)["exists"], true);
  EXPECT_EQ((*r)["sizeBytes"], 8);
  EXPECT_EQ((*r)["fileCount"], 2);
  EXPECT_GT((*r)["diskTotalBytes"].get<std::uint64_t>(), 0u);
  EXPECT_EQ((*r)["volumeId"], parent_id);

  // Through a link to the folder, and a link to that link: the folder itself,
  // with the path as given.
  fs::create_directory_symlink(t, tmp / "trash-link");
  fs::create_directory_symlink(tmp / "trash-link", tmp / "link-to-link");
  // A link at the root, and a link to a link, are followed to the folder. The trailing-slash form
  // works too, and "path" always echoes the text as sent.
  for (const fs::path& link : {tmp / "trash-link", tmp / "link-to-link", tmp / "trash-link/"}) {
    auto l = call("get_directory_stats", {{"path", link.native()}});
    ASSERT_TRUE(l.ok());
    EXPECT_EQ((*l)["path"], link.native());
    EXPECT_EQ((*l)["exists"], true) << link;
    EXPECT_EQ((*l)["sizeBytes"], 8) << link;
    EXPECT_EQ((*l)["fileCount"], 2) << link;
  }

  // A plain file counts as not there, the same as a missing path, with or without a trailing
  // slash; the disk figures still come from the parent's volume.
  for (const fs::path& p : {t / "a.jpg", t / "missing", t / "missing/"}) {
    auto s = call("get_directory_stats", {{"path", p.native()}});
    ASSERT_TRUE(s.ok());
    EXPECT_EQ((*s)["path"], p.native());
    EXPECT_EQ((*s)["exists"], false) << p;
    EXPECT_EQ((*s)["sizeBytes"], 0) << p;
    EXPECT_EQ((*s)["fileCount"], 0) << p;
    EXPECT_GT((*s)["diskTotalBytes"].get<std::uint64_t>(), 0u) << p;  // the parent's volume
    EXPECT_EQ((*s)["volumeId"], parent_id) << p;
  }
  // Only the immediate parent is tried.
  auto deep = call("get_directory_stats", {{"path", (t / "no/such/place").native()}});
  // The parent "no/such" is missing too, so the disk figures are zero even though the trash folder
  // above it exists.
  EXPECT_EQ((*deep)["diskTotalBytes"], 0);
  // An empty path yields the all-zero answer with an empty volume id rather than an error.
  auto empty = call("get_directory_stats", {{"path", ""}});
  EXPECT_EQ(*empty, (Json{{"path", ""}, {"exists", false}, {"sizeBytes", 0}, {"fileCount", 0},
                          {"diskTotalBytes", 0}, {"diskFreeBytes", 0}, {"volumeId", ""}}));
}

// Each case is built so that only one check should fail, and it pins the exact message. The cases
// also pin which check comes first. A sweep with no arming time fails on that before the empty
// paths are looked at. A zero retention fails before the missing Trash folder. Whitespace-only
// paths count as none given, and "/usr/" is reported as "/usr". Because src-link resolves to src,
// inner lies inside the Trash through the link.
TEST_F(StorageCommands, ValidationErrorsInOrderAndNothingChanges) {
  TempDir tmp;
  const fs::path src = tmp / "src", trash = tmp / "trash", inner = src / "inner-trash";
  write_file(src / "a.jpg", "a");
  fs::create_directories(trash);
  fs::create_directories(inner);
  write_file(tmp / "file.txt", "f");
  fs::create_directory_symlink(src, tmp / "src-link");
  const auto before = fingerprint(tmp.path());
  const std::string s = src.native(), t = trash.native();
  // A nonzero arming time, so that the sweep cases after the first reach the path and retention
  // checks.
  const std::uint64_t armed = 1;
  struct Case {
    const char* cmd;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {"empty_directory_to_trash", {{"path", "  "}, {"trashPath", t}}, "No folder was given."},
      {"empty_directory_to_trash", {{"path", s}, {"trashPath", ""}}, "No folder was given."},
      {"empty_directory_to_trash", {{"path", (tmp / "file.txt").native()}, {"trashPath", t}},
       "\"" + (tmp / "file.txt").native() + "\" is not a folder."},
      {"empty_directory_to_trash", {{"path", s}, {"trashPath", (tmp / "nope").native()}},
       "The Trash folder \"" + (tmp / "nope").native() + "\" is not there."},
      {"empty_directory_to_trash", {{"path", "/"}, {"trashPath", t}},
       "\"/\" is a system or top-level folder and can't be emptied from here."},
      {"empty_directory_to_trash", {{"path", "/usr/"}, {"trashPath", t}},
       "\"/usr\" is a system or top-level folder and can't be emptied from here."},
      {"empty_directory_to_trash", {{"path", s}, {"trashPath", (tmp / "src-link").native()}},
       "The Trash folder and the folder being emptied are the same folder."},
      {"empty_directory_to_trash", {{"path", s}, {"trashPath", inner.native()}},
       "The Trash folder is inside the folder being emptied. Choose a Trash folder somewhere else."},
      {"empty_directory_to_trash", {{"path", inner.native()}, {"trashPath", (tmp / "src-link").native()}},
       "The folder being emptied is inside the Trash folder. Choose a Trash folder somewhere else."},
      {"sweep_directory_to_trash", {{"path", ""}, {"trashPath", ""}, {"maxAgeSecs", 0}, {"armedAt", 0}},
       "The automatic sweep was asked to run without an arming time."},
      {"sweep_directory_to_trash",
       {{"path", (tmp / "nope").native()}, {"trashPath", t}, {"maxAgeSecs", 0}, {"armedAt", armed}},
       "\"" + (tmp / "nope").native() + "\" is not a folder."},
      {"sweep_directory_to_trash", {{"path", s}, {"trashPath", t}, {"maxAgeSecs", 0}, {"armedAt", armed}},
       "A retention period of zero was given; refusing to sweep."},
      {"purge_trash_by_age", {{"trashPath", " "}, {"maxAgeSecs", 0}}, "No Trash folder was given."},
      {"purge_trash_by_age", {{"trashPath", (tmp / "nope").native()}, {"maxAgeSecs", 0}},
       "A retention period of zero was given; refusing to purge."},
      {"purge_trash_by_age", {{"trashPath", (tmp / "nope").native()}, {"maxAgeSecs", 5}},
       "The Trash folder \"" + (tmp / "nope").native() + "\" is not there."},
      {"purge_trash_by_age", {{"trashPath", "/var"}, {"maxAgeSecs", 5}},
       "\"/var\" is a system or top-level folder and can't be used as the Trash."},
      {"clear_directory_contents", {{"path", ""}}, "No folder was given."},
      {"clear_directory_contents", {{"path", (tmp / "nope").native()}},
       "\"" + (tmp / "nope").native() + "\" no longer exists."},
      {"clear_directory_contents", {{"path", (tmp / "file.txt").native()}},
       "\"" + (tmp / "file.txt").native() + "\" is not a folder."},
      {"empty_trash", {{"trashPath", "/"}}, "\"/\" is a system or top-level folder and can't be emptied from here."},
      {"empty_trash", {{"trashPath", "/etc"}}, "\"/etc\" is a system or top-level folder and can't be emptied from here."},
  };
  // The cases run in order against the same tree, so a case that changed anything could mask a
  // later one; the fingerprint below rules that out.
  for (const auto& c : cases) {
    auto r = call(c.cmd, c.args);
    ASSERT_FALSE(r.ok()) << c.cmd << " " << c.args.dump();
    EXPECT_EQ(r.error(), c.error) << c.cmd << " " << c.args.dump();
  }
  // Mode, size, times, link targets and content of every entry under tmp are unchanged.
  EXPECT_EQ(fingerprint(tmp.path()), before);
}

// A negative number, a fraction, a numeric string and null are each rejected while the arguments
// are parsed, with the parser's message prefix, before any file is touched.
TEST_F(StorageCommands, BadIntegersNeverReachTheBody) {
  TempDir tmp;
  write_file(tmp / "src/a.jpg", "a");
  fs::create_directories(tmp / "trash");
  // The same bad values are also sent to purge_trash_by_age, whose failure is only required, not
  // matched.
  const Json bad[] = {-1, 1.5, "86400", nullptr};
  for (const auto& v : bad) {
    auto r = call("sweep_directory_to_trash", {{"path", (tmp / "src").native()},
                                               {"trashPath", (tmp / "trash").native()},
                                               {"maxAgeSecs", v},
                                               {"armedAt", 1}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("invalid args `maxAgeSecs` for command `sweep_directory_to_trash`", 0), 0u)
        << r.error();
    auto p = call("purge_trash_by_age", {{"trashPath", (tmp / "trash").native()}, {"maxAgeSecs", v}});
    EXPECT_FALSE(p.ok());
  }
  EXPECT_TRUE(fs::exists(tmp / "src/a.jpg"));
}

TEST_F(StorageCommands, EmptyTrashDeletesTheManifestToo) {
  TempDir tmp;
  const fs::path t = tmp / "trash";
  write_file(t / "a.jpg", "a");
  write_file(t / "shoot/b.jpg", "b");
  write_file(t / ".kestrelbay-trash.json", "{\"entries\":{\"a.jpg\":1}}");
  auto r = call("empty_trash", {{"trashPath", t.native()}});
  ASSERT_TRUE(r.ok()) << r.error();
  // The manifest counts among the removed entries, and nothing fails, so the folder ends up empty.
  EXPECT_EQ(*r, (Json{{"removed", 3}, {"failed", Json::array()}}));
  EXPECT_TRUE(fs::is_empty(t));
}

}  // namespace
}  // namespace kestrelbay::storage
