// The record of remote files begun and not closed whole, as a later run reads it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/test_app.hpp"
#include "support/test_data.hpp"
#include "upload/unfinished_uploads.hpp"

namespace kestrelbay::upload {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

mode_t mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(UnfinishedUploads, ALaterRunFindsWhatWasLeftAndNotWhatWasClosed) {
  TempDir dir;
  const fs::path file = dir / "data" / "unfinished-uploads";
  // Names as servers and file systems allow them: tabs, backslashes, bytes that are no UTF-8.
  const UnfinishedKey odd{"sftp SHA256:abc", "photo\tgrapher", std::string("/up\\loads/a\tb\xff.jpg")};
  const UnfinishedKey plain{"ftp 127.0.0.1 21", "photographer", "/uploads/b.jpg"};
  const UnfinishedKey closed{"ftp 127.0.0.1 21", "photographer", "/uploads/c.jpg"};
  const UnfinishedKey other_server{"ftp 10.0.0.2 21", "photographer", "/uploads/b.jpg"};
  {
    UnfinishedUploads record;
    record.use_file(file);
    record.put(odd, {std::nullopt, 2097152});
    record.put(plain, {std::nullopt, 0});
    record.put(plain, {4000, 0});
    record.put(closed, {100, 0});
    record.remove(closed);
  }
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);

  UnfinishedUploads later;
  later.use_file(file);
  EXPECT_EQ(later.find(odd), (UnfinishedFile{std::nullopt, 2097152}));
  EXPECT_EQ(later.find(plain), (UnfinishedFile{4000, 0}));
  EXPECT_FALSE(later.find(closed));
  EXPECT_FALSE(later.find(other_server));
}

// A program killed in the middle of a line leaves it torn: what comes before
// it holds, and the record goes on whole.
TEST(UnfinishedUploads, TornLastLineOfAKilledRunIsPassedOver) {
  TempDir dir;
  const fs::path file = dir / "unfinished-uploads";
  const UnfinishedKey a{"s", "u", "/a"}, b{"s", "u", "/b"};
  {
    UnfinishedUploads record;
    record.use_file(file);
    record.put(a, {10, 0});
  }
  {
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << "+\ts\tu\t/b\t2";  // no end of line
  }
  {
    UnfinishedUploads record;
    record.use_file(file);
    EXPECT_EQ(record.find(a), (UnfinishedFile{10, 0}));
    EXPECT_FALSE(record.find(b));
    record.put(b, {20, 0});
  }
  UnfinishedUploads later;
  later.use_file(file);
  EXPECT_EQ(later.find(a), (UnfinishedFile{10, 0}));
  EXPECT_EQ(later.find(b), (UnfinishedFile{20, 0}));
}

// Batches of thousands of small files add two lines each: the journal is
// rewritten with only the files still open before it grows large.
TEST(UnfinishedUploads, ManyClosedFilesDoNotGrowTheRecord) {
  TempDir dir;
  const fs::path file = dir / "unfinished-uploads";
  const UnfinishedKey left{"s", "u", "/left.jpg"};
  UnfinishedUploads record;
  record.use_file(file);
  record.put(left, {7, 0});
  for (int i = 0; i < 20000; ++i) {
    UnfinishedKey k{"sftp SHA256:" + std::string(43, 'k'), "photographer",
                    "/uploads/House/Kitchen/IMG_" + std::to_string(i) + ".jpg"};
    record.put(k, {std::nullopt, 2097152});
    record.remove(k);
  }
  EXPECT_LT(fs::file_size(file), 2u << 20);
  UnfinishedUploads later;
  later.use_file(file);
  EXPECT_EQ(later.find(left), (UnfinishedFile{7, 0}));
  EXPECT_FALSE(later.find({"s", "u", "/uploads/House/Kitchen/IMG_5.jpg"}));
}

TEST(UnfinishedUploads, WholePartOfARemoteFile) {
  struct Case {
    UnfinishedFile left;
    std::uint64_t remote;
    std::uint64_t whole;
  } cases[] = {
      {{5000, 100}, 9000, 5000},          // a known end counts, whatever the size says
      {{5000, 100}, 3000, 3000},          // a file cut shorter since
      {{std::nullopt, 1000}, 9000, 8000},  // writes out unanswered: one window back
      {{std::nullopt, 1000}, 600, 0},
      {{std::nullopt, 0}, 600, 600},       // in-order delivery: the size is whole
  };
  for (const auto& c : cases) EXPECT_EQ(c.left.whole_of(c.remote), c.whole) << c.remote;
}

}  // namespace
}  // namespace kestrelbay::upload
