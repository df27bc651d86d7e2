#include "sorter/card_import.hpp"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <optional>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "sorter/commands.hpp"
#include "held_import.hpp"
#include "support/fuse_exfat_drive.hpp"
#include "support/name_call_faults.hpp"
#include "support/sorter_fixtures.hpp"
#include "support/test_app.hpp"
#include "support/test_data.hpp"

namespace kestrelbay {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::TestApp;

constexpr std::uint64_t MiB = 1u << 20;

struct Event {
  std::string file;
  std::uint64_t copied, total;
};

std::vector<Event> import_events(TestApp& app) {
  std::vector<Event> out;
  for (const auto& e : app.host().emitted()) {
    if (e.event != "import_progress") continue;
    auto j = Json::parse(e.payload);
    out.push_back({j["current_file"], j["bytes_copied"], j["total_bytes"]});
  }
  return out;
}

Json paths(std::initializer_list<fs::path> ps) {
  Json a = Json::array();
  for (const auto& p : ps) a.push_back(p.string());
  return a;
}

core::Reply import(TestApp& app, std::initializer_list<fs::path> sources, const fs::path& dest) {
  return app.call("copy_media", {{"sources", paths(sources)}, {"destination", dest.string()}});
}

// Hidden temporary files anywhere below `root`: an import must never leave one.
std::vector<std::string> leftovers(const fs::path& root) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.path().filename().string().rfind(".kb-import-", 0) == 0) out.push_back(e.path().string());
  return out;
}

// Every entry below `root` with its SHA-256, link target or kind; FIFOs and
// links are listed, never opened.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    auto st = e.symlink_status();
    if (fs::is_symlink(st)) out[rel] = "link:" + fs::read_symlink(e.path()).string();
    else if (fs::is_directory(st)) out[rel + "/"] = "";
    else if (fs::is_regular_file(st)) out[rel] = testing::sha256_file(e.path());
    else out[rel] = "special";
  }
  return out;
}

std::int64_t mtime_ns(const fs::path& p) {
  struct stat st{};
  ::lstat(p.c_str(), &st);
  return st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
}

// A card as cameras write it, with what a card should not hold but might.
struct FakeCard {
  TempDir dir;
  fs::path root = dir.path() / "card";
  fs::path dcim = root / "DCIM";
  FakeCard() {
    testing::write_file(dcim / "100MSDCF/DSC00001.ARW", testing::random_bytes(3 * MiB + 17, 1));
    testing::write_file(dcim / "100MSDCF/DSC00002.JPG", testing::random_bytes(200'000, 2));
    testing::write_file(dcim / "101MSDCF/clips/C0001.MP4", testing::random_bytes(9 * MiB, 3));
    testing::write_file(dcim / "101MSDCF/empty.txt", "");
    fs::create_directories(dcim / "102MSDCF");
    testing::set_mtime_ms(dcim / "100MSDCF/DSC00001.ARW", 1'700'000'000'123LL);
    ::mkfifo((dcim / "100MSDCF/pipe").c_str(), 0600);
    fs::create_directory_symlink("..", dcim / "101MSDCF/loop");
    testing::write_file(dir.path() / "outside.jpg", "outside");
    fs::create_symlink(dir.path() / "outside.jpg", dcim / "100MSDCF/outside.jpg");
  }
  static std::uint64_t bytes() { return 3 * MiB + 17 + 200'000 + 9 * MiB; }
};

TEST(CardImport, CopiesACardsFoldersIntoTheDestination) {
  TestApp app(sorter::register_commands);
  FakeCard card;
  auto before = tree(card.root);
  TempDir out;
  fs::path dest = out / "2024-05-01/media";  // created with its parents

  auto r = import(app, {card.dcim}, dest);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->is_null());

  // The DCIM folder's content lands directly in the destination; the FIFO and
  // the links are left out, empty files and folders are kept.
  std::map<std::string, std::string> want;
  for (const auto& [rel, digest] : before)
    if (rel.rfind("DCIM/", 0) == 0 && rel.size() > 5 && digest != "special" && digest.rfind("link:", 0) != 0)
      want[rel.substr(5)] = digest;
  EXPECT_EQ(tree(dest), want);
  EXPECT_EQ(tree(card.root), before);
  EXPECT_EQ(mtime_ns(dest / "100MSDCF/DSC00001.ARW"), 1'700'000'000'123'000'000LL);
  EXPECT_EQ(mtime_ns(dest / "101MSDCF/clips/C0001.MP4"), mtime_ns(card.dcim / "101MSDCF/clips/C0001.MP4"));
  EXPECT_TRUE(leftovers(out.path()).empty());

  auto events = import_events(app);
  ASSERT_FALSE(events.empty());
  std::uint64_t last = 0;
  for (const auto& e : events) {
    EXPECT_EQ(e.total, FakeCard::bytes());
    EXPECT_GT(e.copied, last) << "the counter only rises within one import";
    last = e.copied;
  }
  EXPECT_EQ(last, FakeCard::bytes());
}

TEST(CardImport, OneEventPerChunk) {
  TempDir src, out;
  testing::write_file(src / "big.MP4", testing::random_bytes(20 * MiB, 4));
  testing::write_file(src / "zero.JPG", "");
  for (const auto& dest : {out / "same-fs", fs::path("/dev/shm") / ("kb-import-" + std::to_string(::getpid()))}) {
    SCOPED_TRACE(dest);
    std::vector<Json> seen;
    auto r = sorter::copy_media({(src / "big.MP4").string(), (src / "zero.JPG").string()}, dest.string(),
                                [&](const sorter::ProgressPayload& p) { seen.push_back(Json(p)); });
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(seen.size(), 3u) << "an empty file sends no event";
    std::uint64_t want[] = {8 * MiB, 16 * MiB, 20 * MiB};
    for (std::size_t i = 0; i < 3; ++i) {
      std::vector<std::string> keys;
      for (auto& [k, v] : seen[i].items()) keys.push_back(k);
      EXPECT_EQ(keys, (std::vector<std::string>{"current_file", "bytes_copied", "total_bytes", "bytes_per_second"}));
      EXPECT_EQ(seen[i]["current_file"], "big.MP4");
      EXPECT_EQ(seen[i]["bytes_copied"], want[i]);
      EXPECT_EQ(seen[i]["total_bytes"], 20 * MiB);
      EXPECT_TRUE(seen[i]["bytes_per_second"].is_number_float());
    }
    EXPECT_EQ(testing::sha256_file(dest / "big.MP4"), testing::sha256_file(src / "big.MP4"));
    EXPECT_EQ(mtime_ns(dest / "big.MP4"), mtime_ns(src / "big.MP4"));
    EXPECT_EQ(fs::file_size(dest / "zero.JPG"), 0u);
    fs::remove_all(dest);
  }
}

TEST(CardImport, SecondImportsOfTheSameAndOfAnotherCard) {
  TestApp app(sorter::register_commands);
  FakeCard first;
  TempDir out;
  ASSERT_TRUE(import(app, {first.dcim}, out.path()).ok());
  auto after_first = tree(out.path());
  struct stat kept{};
  ::stat((out / "100MSDCF/DSC00001.ARW").c_str(), &kept);

  // The same card again (after a cancel, say): nothing is rewritten, every
  // byte is counted so the progress reaches the total.
  ASSERT_TRUE(import(app, {first.dcim}, out.path()).ok());
  EXPECT_EQ(tree(out.path()), after_first);
  struct stat again{};
  ::stat((out / "100MSDCF/DSC00001.ARW").c_str(), &again);
  EXPECT_EQ(again.st_ino, kept.st_ino);
  auto events = import_events(app);
  EXPECT_EQ(events.back().copied, FakeCard::bytes());

  // A second camera numbers its files alike: its files take free names and
  // the first card's files stay as they were; importing it twice adds nothing.
  TempDir second;
  testing::write_file(second / "DCIM/100MSDCF/DSC00001.ARW", "another camera's raw");
  for (int round = 0; round < 2; ++round) {
    auto r = import(app, {second / "DCIM"}, out.path());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(testing::read_file(out / "100MSDCF/DSC00001_1.ARW"), "another camera's raw");
    EXPECT_FALSE(fs::exists(out / "100MSDCF/DSC00001_2.ARW"));
    EXPECT_EQ(testing::sha256_file(out / "100MSDCF/DSC00001.ARW"),
              testing::sha256_file(first.dcim / "100MSDCF/DSC00001.ARW"));
  }

  // Two sources with the same name in one import both arrive.
  TempDir a, b, merged;
  testing::write_file(a / "IMG_1.JPG", "from a");
  testing::write_file(b / "IMG_1.JPG", "from b");
  ASSERT_TRUE(import(app, {a.path(), b.path()}, merged.path()).ok());
  EXPECT_EQ(testing::read_file(merged / "IMG_1.JPG"), "from a");
  EXPECT_EQ(testing::read_file(merged / "IMG_1_1.JPG"), "from b");
}

// A file that comes under a card file's name while the import runs (the user
// saving, another program) is kept: the card's file takes the next free name,
// and one with the card file's bytes takes none.
TEST(CardImport, AFileThatComesUnderACardFilesNameDuringTheImportIsKept) {
  TempDir card;
  // Files given one by one are copied in their order; the first event comes
  // long before the last two are looked at.
  std::vector<std::string> sources;
  for (int i = 0; i < 60; ++i) {
    const fs::path f = card / ("DSC" + std::to_string(100 + i) + ".JPG");
    testing::write_file(f, testing::random_bytes(3000 + i, 40 + i));
    sources.push_back(f.string());
  }
  const std::string late_copy = testing::read_file(card / "DSC158.JPG");
  TempDir out;
  bool put = false;
  auto r = sorter::copy_media(sources, out.path().string(), [&](const sorter::ProgressPayload&) {
    if (put) return;
    testing::write_file(out / "DSC159.JPG", "the user's own");
    testing::write_file(out / "DSC158.JPG", late_copy);
    put = true;
  });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(testing::read_file(out / "DSC159.JPG"), "the user's own");
  EXPECT_EQ(testing::sha256_file(out / "DSC159_1.JPG"), testing::sha256_file(card / "DSC159.JPG"));
  EXPECT_EQ(testing::read_file(out / "DSC158.JPG"), late_copy);
  EXPECT_FALSE(fs::exists(out / "DSC158_1.JPG"));
  EXPECT_EQ(tree(out.path()).size(), 61u);
  EXPECT_TRUE(leftovers(out.path()).empty());
}

// Two cameras at one shoot: files of one name, size and time whose bytes differ,
// once early in the file and once only in its last byte, past the first chunk.
TEST(CardImport, AFileOfTheSameNameSizeAndTimeIsKeptOnlyWhenItsBytesAreEqual) {
  TestApp app(sorter::register_commands);
  TempDir a, b, out;
  const std::int64_t shot = 1'700'000'000'000LL;
  std::string big = testing::random_bytes(20 * MiB + 3, 11);
  std::string big_other = big;
  big_other.back() ^= 0x5a;
  auto card = [&](const fs::path& root, const std::string& jpg, const std::string& raw) {
    testing::write_file(root / "DCIM/100MSDCF/DSC00002.JPG", jpg);
    testing::write_file(root / "DCIM/100MSDCF/DSC00003.ARW", raw);
    testing::set_mtime_ms(root / "DCIM/100MSDCF/DSC00002.JPG", shot);
    testing::set_mtime_ms(root / "DCIM/100MSDCF/DSC00003.ARW", shot);
  };
  card(a.path(), testing::random_bytes(200'000, 21), big);
  card(b.path(), testing::random_bytes(200'000, 22), big_other);
  testing::write_file(b / "DCIM/100MSDCF/DSC00004.JPG", "only on the second card");
  const fs::path folder = out / "100MSDCF";
  const std::uint64_t second_total = 200'000 + big.size() + 23;

  ASSERT_TRUE(import(app, {a / "DCIM"}, out.path()).ok());
  std::size_t before = import_events(app).size();
  auto second = import(app, {b / "DCIM"}, out.path());
  ASSERT_TRUE(second.ok()) << second.error();
  std::map<std::string, std::string> want = {
      {"100MSDCF/", ""},
      {"100MSDCF/DSC00002.JPG", testing::sha256_file(a / "DCIM/100MSDCF/DSC00002.JPG")},
      {"100MSDCF/DSC00002_1.JPG", testing::sha256_file(b / "DCIM/100MSDCF/DSC00002.JPG")},
      {"100MSDCF/DSC00003.ARW", testing::sha256_file(a / "DCIM/100MSDCF/DSC00003.ARW")},
      {"100MSDCF/DSC00003_1.ARW", testing::sha256_file(b / "DCIM/100MSDCF/DSC00003.ARW")},
      {"100MSDCF/DSC00004.JPG", testing::sha256_file(b / "DCIM/100MSDCF/DSC00004.JPG")},
  };
  EXPECT_EQ(tree(out.path()), want);
  EXPECT_EQ(mtime_ns(folder / "DSC00003_1.ARW"), shot * 1'000'000);
  // Comparing and then copying counts each byte once: the counter rises to
  // the total and never beyond it.
  auto events = import_events(app);
  ASSERT_GT(events.size(), before);
  std::uint64_t last = 0;
  for (std::size_t i = before; i < events.size(); ++i) {
    const auto& e = events[i];
    EXPECT_EQ(e.total, second_total);
    EXPECT_GT(e.copied, last);
    last = e.copied;
  }
  EXPECT_EQ(last, second_total);

  // Both cards again: every file is found, under either name, and nothing is
  // rewritten or added; the progress still reaches the total.
  struct stat kept{};
  ::stat((folder / "DSC00003_1.ARW").c_str(), &kept);
  for (const auto* again : {&a, &b}) {
    before = import_events(app).size();
    auto r = import(app, {*again / "DCIM"}, out.path());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(tree(out.path()), want);
    auto seen = import_events(app);
    ASSERT_GT(seen.size(), before);
    EXPECT_EQ(seen.back().copied, seen.back().total);
  }
  struct stat now{};
  ::stat((folder / "DSC00003_1.ARW").c_str(), &now);
  EXPECT_EQ(now.st_ino, kept.st_ino);
  EXPECT_TRUE(leftovers(out.path()).empty());
}

TEST(CardImport, CancelInTheMiddleOfALargeFile) {
  TempDir src, out;
  testing::write_file(src / "a_small.JPG", "small");
  testing::write_file(src / "b_large.MP4", testing::random_bytes(40 * MiB, 5));
  std::vector<fs::path> sources = {src / "a_small.JPG", src / "b_large.MP4"};
  std::vector<std::string> texts = {sources[0].string(), sources[1].string()};

  std::uint64_t events_after_cancel = 0;
  bool cancelled = false;
  auto r = sorter::copy_media(texts, out.path().string(), [&](const sorter::ProgressPayload& p) {
    if (cancelled) ++events_after_cancel;
    if (p.bytes_copied == 5 + 16 * MiB) {
      // As if the page's call came while the third chunk is under way.
      sorter::cancel_import();
      cancelled = true;
    }
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "CANCELLED");
  EXPECT_EQ(events_after_cancel, 0u) << "the cancel is seen before the next chunk";
  // The file finished before the stop stays; the stopped one leaves nothing.
  EXPECT_EQ(testing::read_file(out / "a_small.JPG"), "small");
  EXPECT_FALSE(fs::exists(out / "b_large.MP4"));
  EXPECT_TRUE(leftovers(out.path()).empty());

  // The next import starts afresh and completes the file.
  auto again = sorter::copy_media(texts, out.path().string(), nullptr);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(testing::sha256_file(out / "b_large.MP4"), testing::sha256_file(src / "b_large.MP4"));
  EXPECT_FALSE(fs::exists(out / "a_small_1.JPG"));
}

// Small files are copied on a second thread while the next is opened: a stop
// or a failure among them still leaves each file whole under its name or
// absent, nothing after a failed file, and no temporary file.
TEST(CardImport, ManySmallFilesStopWholeAtACancelOrAFailure) {
  TempDir card;
  std::vector<fs::path> files;
  for (int i = 0; i < 300; ++i) {
    const fs::path f = card / ("10" + std::to_string(i % 3) + "MSDCF") / ("DSC" + std::to_string(10000 + i) + ".JPG");
    testing::write_file(f, testing::random_bytes(1 + (i * 977) % 60'000, 100 + i));
    files.push_back(f);
  }
  const auto want = tree(card.path());
  for (const int stop_at : {1, 37, 250}) {
    SCOPED_TRACE("cancel at event " + std::to_string(stop_at));
    TempDir out;
    int events = 0;
    auto r = sorter::copy_media({card.path().string()}, out.path().string(), [&](const sorter::ProgressPayload&) {
      if (++events == stop_at) sorter::cancel_import();
    });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "CANCELLED");
    EXPECT_EQ(events, stop_at) << "no progress after the stop";
    std::size_t kept = 0;
    for (const auto& [rel, sum] : tree(out.path())) {
      if (rel.back() == '/') continue;
      ASSERT_TRUE(want.count(rel)) << rel;
      EXPECT_EQ(sum, want.at(rel)) << rel << " is whole or absent";
      ++kept;
    }
    EXPECT_GE(kept, static_cast<std::size_t>(stop_at)) << "every file counted before the stop is kept";
    EXPECT_TRUE(leftovers(out.path()).empty());
    auto again = sorter::copy_media({card.path().string()}, out.path().string(), nullptr);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(tree(out.path()), want);
  }

  // Kernel files whose size is not what they hold: one claims 4096 bytes and
  // holds fewer, one claims none and holds some. The copy fails on the second
  // thread while the files after it are being opened.
  for (const fs::path kernel_file : {"/sys/kernel/mm/transparent_hugepage/enabled", "/proc/self/status"}) {
    SCOPED_TRACE(kernel_file.string());
    if (!fs::exists(kernel_file)) continue;
    std::vector<std::string> sources;
    for (int i = 0; i < 40; ++i) sources.push_back(files[static_cast<std::size_t>(i)].string());
    sources.push_back(kernel_file.string());
    for (int i = 40; i < 80; ++i) sources.push_back(files[static_cast<std::size_t>(i)].string());
    TempDir out;
    auto r = sorter::copy_media(sources, out.path().string(), nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("changed while it was copied"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find(kernel_file.string()), std::string::npos) << r.error();
    for (int i = 0; i < 80; ++i) {
      const fs::path f = files[static_cast<std::size_t>(i)], there = out / f.filename();
      if (i < 40) EXPECT_EQ(testing::sha256_file(there), testing::sha256_file(f)) << there;
      else EXPECT_FALSE(fs::exists(there)) << there << " comes after the failed file";
    }
    EXPECT_FALSE(fs::exists(out / kernel_file.filename()));
    EXPECT_TRUE(leftovers(out.path()).empty());
  }
}

// A file longer than one flush is flushed in parts while it is copied; it
// still reaches its name only whole, and a stop after parts of it went to the
// disk leaves nothing of it.
TEST(CardImport, AFileFlushedInPartsIsNamedOnlyWhenWhole) {
  TempDir src, out;
  constexpr int kBlocks = 300;  // MiB, more than one flush covers
  {
    std::string block = testing::random_bytes(MiB, 9);
    std::ofstream o(src / "big.MP4", std::ios::binary);
    for (int i = 0; i < kBlocks; ++i) {
      std::memcpy(block.data(), &i, sizeof i);
      o.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  const std::vector<std::string> texts = {(src / "big.MP4").string()};
  bool named_early = false;
  auto watch = [&](std::uint64_t stop_at) {
    return [&, stop_at](const sorter::ProgressPayload& p) {
      named_early |= fs::exists(out / "big.MP4");
      if (p.bytes_copied >= stop_at) sorter::cancel_import();
    };
  };
  auto stopped = sorter::copy_media(texts, out.path().string(), watch(280 * MiB));
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), "CANCELLED");
  EXPECT_FALSE(fs::exists(out / "big.MP4"));
  EXPECT_TRUE(leftovers(out.path()).empty());

  auto whole = sorter::copy_media(texts, out.path().string(), watch(UINT64_MAX));
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_FALSE(named_early);
  EXPECT_EQ(testing::sha256_file(out / "big.MP4"), testing::sha256_file(src / "big.MP4"));
  EXPECT_TRUE(leftovers(out.path()).empty());
}

TEST(CardImport, CancelWithoutImportIsForgotten) {
  TestApp app(sorter::register_commands);
  auto c = app.call("cancel_import");
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(c->is_null());
  TempDir src, out;
  testing::write_file(src / "a.JPG", "a");
  auto r = import(app, {src / "a.JPG"}, out.path());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(testing::read_file(out / "a.JPG"), "a");
}

TEST(CardImport, RefusalsWriteNothing) {
  TestApp app(sorter::register_commands);
  FakeCard card;
  testing::write_file(card.dcim / "DCIM/nested.JPG", "a folder named like its parent");
  auto before = tree(card.dir.path());

  struct Case {
    const char* what;
    std::vector<fs::path> sources;
    fs::path dest;
    const char* error_part;
  };
  std::vector<Case> cases = {
      {"destination inside the source", {card.root}, card.root / "imported", "lies inside a source folder"},
      {"destination is the source", {card.dcim}, card.dcim, "lies inside a source folder"},
      {"through a link to the source", {card.dcim}, card.dcim / "101MSDCF/loop/DCIM/x", "lies inside a source folder"},
      // DCIM/DCIM would be merged into DCIM itself.
      {"merging into the source's own tree", {card.dcim}, card.root, "lies inside a source folder"},
      {"a file onto itself", {card.dcim / "100MSDCF/DSC00002.JPG"}, card.dcim / "100MSDCF", "onto itself"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json srcs = Json::array();
    for (const auto& s : c.sources) srcs.push_back(s.string());
    auto r = app.call("copy_media", {{"sources", srcs}, {"destination", c.dest.string()}});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
    EXPECT_EQ(tree(card.dir.path()), before);
  }
  EXPECT_TRUE(import_events(app).empty());
}

TEST(CardImport, FailuresAndOddSources) {
  TestApp app(sorter::register_commands);
  TempDir src, out;
  testing::write_file(src / "a.JPG", "a");
  ::mkfifo((src / "fifo").c_str(), 0600);

  // A FIFO chosen as a source is passed over instead of waiting for a writer.
  auto fifo = import(app, {src / "fifo", src / "a.JPG"}, out / "one");
  ASSERT_TRUE(fifo.ok()) << fifo.error();
  EXPECT_EQ(tree(out / "one").size(), 1u);

  // A missing source fails when its turn comes; what came before stays.
  auto missing = import(app, {src / "a.JPG", src / "gone.JPG"}, out / "two");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(testing::read_file(out / "two/a.JPG"), "a");

  // A destination that cannot be created: the system's text.
  testing::write_file(out / "file", "x");
  auto blocked = import(app, {src / "a.JPG"}, out / "file/sub");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");

  auto empty = app.call("copy_media", {{"sources", paths({src / "a.JPG"})}, {"destination", ""}});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "No destination folder was given");

  auto bad = app.call("copy_media", {{"sources", "not a list"}, {"destination", out.path().string()}});
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("invalid args `sources` for command `copy_media`"), std::string::npos);
}

// The page's listing was of a card since pulled, and another card is mounted at
// the same place: what the listing named is gone, and the copy says so.
TEST(CardImport, ACopyOfEntriesThatAreGoneEndsWithItsError) {
  TestApp app(sorter::register_commands);
  TempDir mount, out;
  fs::path card = mount / "CARD";
  fs::path folder = card / "DCIM/100MSDCF";
  testing::write_file(card / "DCIM/101MSDCF/DSC00001.JPG", "the new card's photo");
  struct Case {
    const char* what;
    std::vector<fs::path> sources;
  };
  std::vector<Case> cases = {
      {"a folder", {folder}},
      {"files", {folder / "DSC00001.ARW", folder / "DSC00002.ARW"}},
      {"a card no longer mounted", {mount / "OTHER/DCIM"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json srcs = Json::array();
    for (const auto& s : c.sources) srcs.push_back(s.string());
    fs::path dest = out / c.what;
    auto r = app.call("copy_media", {{"sources", srcs}, {"destination", dest.string()}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
    EXPECT_TRUE(fs::is_empty(dest)) << "nothing of the new card is taken instead";
  }
}

void set_mtime_ns(const fs::path& p, std::int64_t ns) {
  struct timespec t[2];
  t[0].tv_sec = t[1].tv_sec = ns / 1'000'000'000;
  t[0].tv_nsec = t[1].tv_nsec = ns % 1'000'000'000;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW), 0);
}

bool has_part_file(const fs::path& dir) {
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind(".kb-import-", 0) == 0) return true;
  return false;
}

// Other bytes of the same size over the whole file, as `dd conv=notrunc` writes
// them, optionally with the file's time put back as it was.
void rewrite_in_place(const fs::path& p, bool keep_time) {
  struct stat before{};
  ASSERT_EQ(::stat(p.c_str(), &before), 0);
  // Past the clock's tick, so the change time moves on any kernel.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::string other = testing::random_bytes(static_cast<std::size_t>(before.st_size), 99);
  int fd = ::open(p.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
  ::close(fd);
  if (keep_time) {
    struct timespec t[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
  }
}

// A clip cut short, written on or rewritten while it is copied must not reach
// its name torn: the copy knows the file it set out to copy.
TEST(CardImport, AFileThatChangesWhileItIsCopiedFailsAndLeavesNothing) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
  };
  std::vector<Case> cases = {
      {"cut at the end of a chunk", [](const fs::path& p) { fs::resize_file(p, 8 * MiB); }},
      {"cut inside a chunk", [](const fs::path& p) { fs::resize_file(p, 12 * MiB); }},
      {"grown", [](const fs::path& p) { fs::resize_file(p, 41 * MiB); }},
      {"rewritten in place", [](const fs::path& p) { rewrite_in_place(p, false); }},
      {"rewritten in place, its time put back", [](const fs::path& p) { rewrite_in_place(p, true); }},
  };
  TempDir out;
  const std::string clip = testing::random_bytes(40 * MiB, 6);
  for (const auto& dest : {out / "same-fs", fs::path("/dev/shm") / ("kb-import-cut-" + std::to_string(::getpid()))}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(dest.string() + ": " + c.what);
      TempDir src;
      testing::write_file(src / "a_small.JPG", "small");
      testing::write_file(src / "b_clip.MP4", clip);
      bool changed = false;
      std::uint64_t last = 0;
      auto r = sorter::copy_media({(src / "a_small.JPG").string(), (src / "b_clip.MP4").string()}, dest.string(),
                                  [&](const sorter::ProgressPayload& p) {
                                    last = p.bytes_copied;
                                    if (p.current_file == "b_clip.MP4" && !changed) {
                                      c.change(src / "b_clip.MP4");
                                      changed = true;
                                    }
                                  });
      ASSERT_TRUE(changed);
      ASSERT_FALSE(r.ok()) << "the changed clip was taken as imported";
      EXPECT_NE(r.error().find("b_clip.MP4"), std::string::npos) << r.error();
      EXPECT_LE(last, 5 + 40 * MiB);
      EXPECT_FALSE(fs::exists(dest / "b_clip.MP4"));
      EXPECT_EQ(testing::read_file(dest / "a_small.JPG"), "small");
      EXPECT_TRUE(leftovers(dest).empty());
      fs::remove_all(dest);
    }
  }
}

// The file found already there is compared through an open descriptor; if its
// name is removed or given other bytes meanwhile, the card's file is not there.
TEST(CardImport, AFileChangedAtTheDestinationDuringTheComparisonIsNotSkipped) {
  const std::int64_t shot = 1'700'000'000'000LL;
  const std::string card_bytes = testing::random_bytes(20 * MiB + 3, 12);
  std::string other_bytes = card_bytes;
  other_bytes.front() ^= 0x5a;  // behind the comparison, which has passed the first chunk
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    const std::string* left_under_the_name;  // null: the name is free again
  };
  std::vector<Case> cases = {
      {"removed", [](const fs::path& p) { fs::remove(p); }, nullptr},
      {"replaced by another file",
       [&](const fs::path& p) {
         fs::path next = p.parent_path() / "next";
         testing::write_file(next, other_bytes);
         testing::set_mtime_ms(next, shot);
         fs::rename(next, p);
       },
       &other_bytes},
      {"rewritten in place",
       [&](const fs::path& p) {
         int fd = ::open(p.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::pwrite(fd, other_bytes.data(), 1, 0), 1);
         ::close(fd);
       },
       &other_bytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir src, out;
    testing::write_file(src / "DSC00001.ARW", card_bytes);
    testing::set_mtime_ms(src / "DSC00001.ARW", shot);
    ASSERT_TRUE(sorter::copy_media({(src / "DSC00001.ARW").string()}, out.path().string(), nullptr).ok());

    bool changed = false;
    std::uint64_t last = 0;
    auto r = sorter::copy_media({(src / "DSC00001.ARW").string()}, out.path().string(),
                                [&](const sorter::ProgressPayload& p) {
                                  last = p.bytes_copied;
                                  if (!changed) {
                                    c.change(out / "DSC00001.ARW");
                                    changed = true;
                                  }
                                });
    ASSERT_TRUE(changed);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(last, card_bytes.size());
    if (!c.left_under_the_name) {
      EXPECT_EQ(testing::sha256_file(out / "DSC00001.ARW"), testing::sha256(card_bytes));
      EXPECT_FALSE(fs::exists(out / "DSC00001_1.ARW"));
    } else {
      EXPECT_EQ(testing::sha256_file(out / "DSC00001.ARW"), testing::sha256(*c.left_under_the_name));
      EXPECT_EQ(testing::sha256_file(out / "DSC00001_1.ARW"), testing::sha256(card_bytes));
    }
    EXPECT_TRUE(leftovers(out.path()).empty());
  }
}

// Drives keep coarser file times than a card: exFAT through FUSE whole
// seconds, FAT two, the kernel's exFAT ten milliseconds. Importing again onto
// one must find the files already there.
TEST(CardImport, ImportingAgainOntoADriveWithCoarseTimesAddsNothing) {
  const std::int64_t taken = 1'700'000'001'987'654'321LL;
  struct Case {
    const char* what;
    std::int64_t kept;  // the time the drive holds
    bool found;
  };
  std::vector<Case> cases = {
      {"whole seconds", 1'700'000'001'000'000'000LL, true},
      {"two seconds", 1'700'000'000'000'000'000LL, true},
      {"ten milliseconds", 1'700'000'001'980'000'000LL, true},
      {"another time", 1'700'000'005'000'000'000LL, false},
  };
  TempDir src;
  testing::write_file(src / "DCIM/100MSDCF/DSC00001.ARW", testing::random_bytes(9 * MiB, 13));
  testing::write_file(src / "DCIM/100MSDCF/DSC00002.JPG", testing::random_bytes(300'000, 14));
  for (const char* name : {"DSC00001.ARW", "DSC00002.JPG"}) set_mtime_ns(src / "DCIM/100MSDCF" / name, taken);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir out;
    ASSERT_TRUE(sorter::copy_media({(src / "DCIM").string()}, out.path().string(), nullptr).ok());
    for (const char* name : {"DSC00001.ARW", "DSC00002.JPG"}) set_mtime_ns(out / "100MSDCF" / name, c.kept);
    auto before = tree(out.path());
    std::uint64_t last = 0;
    auto r = sorter::copy_media({(src / "DCIM").string()}, out.path().string(),
                                [&](const sorter::ProgressPayload& p) { last = p.bytes_copied; });
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(last, 9 * MiB + 300'000);
    if (c.found) {
      EXPECT_EQ(tree(out.path()), before);
    } else {
      EXPECT_TRUE(fs::exists(out / "100MSDCF/DSC00001_1.ARW"));
      EXPECT_TRUE(fs::exists(out / "100MSDCF/DSC00002_1.JPG"));
    }
  }
}

// A clip found under its name that differs only near its end: the copy after
// the comparison moves the progress chunk by chunk like any other copy.
TEST(CardImport, TheCopyAfterALateDifferenceReportsItsChunks) {
  const std::int64_t shot = 1'700'000'000'000LL;
  const std::uint64_t size = 40 * MiB;
  TempDir src, out;
  std::string card_bytes = testing::random_bytes(size, 15);
  std::string other_bytes = card_bytes;
  other_bytes[size - 10] ^= 0x5a;
  testing::write_file(src / "C0001.MP4", card_bytes);
  testing::write_file(out / "C0001.MP4", other_bytes);
  testing::set_mtime_ms(src / "C0001.MP4", shot);
  testing::set_mtime_ms(out / "C0001.MP4", shot);

  std::uint64_t before_copy = 0;
  std::vector<std::uint64_t> during_copy;
  auto r = sorter::copy_media({(src / "C0001.MP4").string()}, out.path().string(),
                              [&](const sorter::ProgressPayload& p) {
                                EXPECT_EQ(p.total_bytes, size);
                                if (has_part_file(out.path())) during_copy.push_back(p.bytes_copied);
                                else before_copy = p.bytes_copied;
                              });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(testing::sha256_file(out / "C0001_1.MP4"), testing::sha256(card_bytes));
  ASSERT_EQ(during_copy.size(), size / sorter::kImportChunk) << "one event per chunk of the copy";
  std::uint64_t last = before_copy;
  for (auto copied : during_copy) {
    EXPECT_GT(copied, last);
    last = copied;
  }
  EXPECT_EQ(last, size);
  EXPECT_GE(during_copy.back() - before_copy, size / 2) << "the copy moves the progress, not only its end";
}

// The card's file already imported, then changed on the card while the import
// compares it with the copy kept: the kept copy no longer shows the card's file.
TEST(CardImport, ASourceChangedWhileItIsComparedIsNotTakenAsThere) {
  const std::int64_t shot = 1'700'000'000'000LL;
  const std::string card_bytes = testing::random_bytes(20 * MiB + 3, 16);
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
  };
  std::vector<Case> cases = {
      // Behind the comparison, which has passed the first chunk: what it reads still matches.
      {"rewritten behind the comparison",
       [](const fs::path& p) {
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
         int fd = ::open(p.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::pwrite(fd, "\x5a", 1, 0), 1);
         ::close(fd);
       }},
      {"rewritten whole, its time put back", [](const fs::path& p) { rewrite_in_place(p, true); }},
      {"grown", [](const fs::path& p) { fs::resize_file(p, 24 * MiB); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir src, out;
    testing::write_file(src / "DSC00001.ARW", card_bytes);
    testing::set_mtime_ms(src / "DSC00001.ARW", shot);
    ASSERT_TRUE(sorter::copy_media({(src / "DSC00001.ARW").string()}, out.path().string(), nullptr).ok());
    auto kept = tree(out.path());

    bool changed = false;
    auto r = sorter::copy_media({(src / "DSC00001.ARW").string()}, out.path().string(),
                                [&](const sorter::ProgressPayload&) {
                                  if (!changed) c.change(src / "DSC00001.ARW");
                                  changed = true;
                                });
    ASSERT_TRUE(changed);
    ASSERT_FALSE(r.ok()) << "taken as already imported";
    EXPECT_NE(r.error().find((src / "DSC00001.ARW").string()), std::string::npos) << r.error();
    EXPECT_EQ(tree(out.path()), kept);
  }
}

constexpr int kCannotDropRoot = 77;

// Runs `body` in a child process and gives its text. As root the child runs as
// nobody, so folder modes hold as for the user; `owned` is handed to nobody
// first. `dropped` turns false where root cannot become nobody.
std::string in_child_as_user(const std::vector<fs::path>& owned, const std::function<std::string()>& body,
                             bool& dropped) {
  dropped = true;
  const bool root = ::geteuid() == 0;
  if (root)
    for (const auto& top : owned) {
      EXPECT_EQ(::lchown(top.c_str(), 65534, 65534), 0);
      for (auto& e : fs::recursive_directory_iterator(top)) EXPECT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0);
    }
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    if (root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(kCannotDropRoot);
    std::string text = body();
    (void)!::write(pipe_fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotDropRoot) dropped = false;
  else EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  return text;
}

// One folder of the destination turns read-only while its first file is
// copied: the import stops with that folder's file named, and what the other
// folder already holds whole stays under its names.
TEST(CardImport, AFolderThatCannotBeWrittenLeavesTheOtherFoldersFilesWhole) {
  TempDir card, out;
  const std::map<std::string, std::vector<std::string>> folders = {
      {"100MSDCF", {"A1.ARW", "A2.ARW", "A3.ARW"}}, {"101MSDCF", {"B1.ARW", "B2.ARW", "B3.ARW"}}};
  unsigned seed = 30;
  for (const auto& [folder, files] : folders)
    for (const auto& f : files) testing::write_file(card / "DCIM" / folder / f, testing::random_bytes(MiB, ++seed));
  const fs::path dest = out / "media";
  fs::create_directories(dest);

  std::string locked;  // the folder whose files came second
  bool dropped = false;
  auto outcome = in_child_as_user({card.path(), out.path()}, [&] {
    std::string first_folder;
    auto r = sorter::copy_media({(card / "DCIM").string()}, dest.string(), [&](const sorter::ProgressPayload& p) {
      std::string folder = p.current_file[0] == 'A' ? "100MSDCF" : "101MSDCF";
      if (first_folder.empty()) first_folder = folder;
      if (folder != first_folder && ::access((dest / folder).c_str(), W_OK) == 0) ::chmod((dest / folder).c_str(), 0555);
    });
    return (r.ok() ? std::string("ok") : r.error()) + "\n" + first_folder;
  }, dropped);
  if (!dropped) GTEST_SKIP() << "root cannot become nobody here, and root writes into read-only folders";
  auto cut = outcome.rfind('\n');
  ASSERT_NE(cut, std::string::npos) << outcome;
  const std::string error = outcome.substr(0, cut), whole = outcome.substr(cut + 1);
  ASSERT_FALSE(whole.empty()) << error;
  locked = whole == "100MSDCF" ? "101MSDCF" : "100MSDCF";

  EXPECT_NE(error.find("Permission denied (os error 13)"), std::string::npos) << error;
  EXPECT_NE(error.find((dest / locked).string() + "/"), std::string::npos) << "names the file that failed: " << error;
  for (const auto& f : folders.at(whole))
    EXPECT_EQ(testing::sha256_file(dest / whole / f), testing::sha256_file(card / "DCIM" / whole / f)) << f;
  for (const auto& f : folders.at(locked)) EXPECT_FALSE(fs::exists(dest / locked / f)) << f;

  // Writable again, the next import completes and removes what the failed one
  // could not remove from the read-only folder.
  ::chmod((dest / locked).c_str(), 0755);
  auto again = sorter::copy_media({(card / "DCIM").string()}, dest.string(), nullptr);
  ASSERT_TRUE(again.ok()) << again.error();
  for (const auto& [folder, files] : folders)
    for (const auto& f : files)
      EXPECT_EQ(testing::sha256_file(dest / folder / f), testing::sha256_file(card / "DCIM" / folder / f)) << f;
  EXPECT_EQ(tree(dest).size(), 8u) << "nothing added under another name";
  EXPECT_TRUE(leftovers(dest).empty());
}

// A killed import leaves its temporary files; the next import into that folder
// removes them, but never those of an import still running there.
TEST(CardImport, AReimportRemovesAKilledImportsTemporaryFilesButNotARunningOnes) {
  TempDir src, out;
  testing::write_file(src / "K.MP4", testing::random_bytes(24 * MiB, 40));
  testing::write_file(src / "R.MP4", testing::random_bytes(24 * MiB, 41));
  const fs::path dest = out / "media";
  auto temp_files = [&] {
    std::set<std::string> names;
    for (const auto& p : leftovers(dest)) names.insert(fs::path(p).filename().string());
    return names;
  };
  int started[2], resume[2];
  ASSERT_EQ(::pipe(started), 0);
  ASSERT_EQ(::pipe(resume), 0);
  char c;
  testing::Reaper reaper;
  auto& children = reaper.pids;

  const pid_t running = testing::start_held_import(src / "R.MP4", dest, started[1], resume[0]);
  children.insert(running);
  ASSERT_EQ(::read(started[0], &c, 1), 1);
  const auto live = temp_files();
  ASSERT_FALSE(live.empty());

  const pid_t killed = testing::start_held_import(src / "K.MP4", dest, started[1], -1);
  children.insert(killed);
  ASSERT_EQ(::read(started[0], &c, 1), 1);
  ::kill(killed, SIGKILL);
  ASSERT_EQ(::waitpid(killed, nullptr, 0), killed);
  children.erase(killed);
  const auto after_kill = temp_files();
  ASSERT_GT(after_kill.size(), live.size()) << "the killed import left its temporary files";
  EXPECT_TRUE(std::includes(after_kill.begin(), after_kill.end(), live.begin(), live.end()))
      << "the killed import took nothing of the running one's";

  auto r = sorter::copy_media({(src / "K.MP4").string()}, dest.string(), nullptr);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(testing::sha256_file(dest / "K.MP4"), testing::sha256_file(src / "K.MP4"));
  EXPECT_EQ(temp_files(), live) << "the killed import's files go, the running one's stay";

  ASSERT_EQ(::write(resume[1], "r", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(running, &status, 0), running);
  children.erase(running);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(testing::sha256_file(dest / "R.MP4"), testing::sha256_file(src / "R.MP4"));
  EXPECT_TRUE(leftovers(dest).empty());
  for (int fd : {started[0], started[1], resume[0], resume[1]}) ::close(fd);
}

// Drives clamp times they cannot hold (exFAT and FAT: before 1980 and after
// 2107); importing again onto one finds the files the clamp left.
TEST(CardImport, ImportingAgainOntoADriveThatClampedTheTimesAddsNothing) {
  constexpr std::int64_t s = 1'000'000'000;
  const std::int64_t y1975 = 157'766'400 * s + 120'000'000;  // 1975-01-01
  const std::int64_t y1985 = 473'385'600 * s;                 // 1985-01-01
  const std::int64_t y2200 = 7'258'118'400 * s + 5;           // 2200-01-01
  const std::int64_t first = 315'532'800 * s;                 // 1980-01-01 00:00:00 UTC
  const std::int64_t last = 4'354'819'199 * s;                // 2107-12-31 23:59:59 UTC
  const std::int64_t five_hours = 5 * 3600 * s;
  struct Case {
    const char* what;
    std::int64_t card, kept;
    bool found;
  };
  std::vector<Case> cases = {
      {"1975 held as 1980", y1975, first, true},
      {"2200 held as 2107", y2200, last, true},
      {"2200 held in two-second steps", y2200, last - s, true},
      {"1975 held as 1980 in local time five hours behind UTC", y1975, first + five_hours, true},
      {"2200 held as 2107 in local time five hours behind UTC", y2200, last + five_hours, true},
      {"2200 held as the end of 32-bit seconds", y2200, 2'147'483'647 * s, true},
      {"1975 held as 1990", y1975, first + 10 * 365 * 86'400 * s, false},
      {"1985 held as 1980: no drive moves it", y1985, first, false},
      {"1980 held as 1975: no drive moves it there", first, y1975, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir src, out;
    testing::write_file(src / "DCIM/100MSDCF/DSC00001.ARW", testing::random_bytes(3 * MiB, 42));
    testing::write_file(src / "DCIM/100MSDCF/DSC00002.JPG", testing::random_bytes(100'000, 43));
    for (const char* name : {"DSC00001.ARW", "DSC00002.JPG"}) set_mtime_ns(src / "DCIM/100MSDCF" / name, c.card);
    ASSERT_TRUE(sorter::copy_media({(src / "DCIM").string()}, out.path().string(), nullptr).ok());
    for (const char* name : {"DSC00001.ARW", "DSC00002.JPG"}) set_mtime_ns(out / "100MSDCF" / name, c.kept);
    auto before = tree(out.path());
    auto r = sorter::copy_media({(src / "DCIM").string()}, out.path().string(), nullptr);
    ASSERT_TRUE(r.ok()) << r.error();
    if (c.found) {
      EXPECT_EQ(tree(out.path()), before);
    } else {
      EXPECT_TRUE(fs::exists(out / "100MSDCF/DSC00001_1.ARW"));
      EXPECT_TRUE(fs::exists(out / "100MSDCF/DSC00002_1.JPG"));
    }
  }
}

// Cards on FAT or exFAT show every file executable; imported files get the
// mode the user's new files get.
TEST(CardImport, ImportedFilesGetTheModeOfNewFiles) {
  struct Case {
    mode_t card, umask, want;
  };
  const std::vector<Case> cases = {{0755, 022, 0644}, {0777, 002, 0664}, {0444, 022, 0644}, {0700, 077, 0600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << "card " << c.card << " umask " << c.umask);
    TempDir src, out;
    testing::write_file(src / "DSC00001.ARW", "raw");
    ASSERT_EQ(::chmod((src / "DSC00001.ARW").c_str(), c.card), 0);
    const mode_t saved = ::umask(c.umask);
    auto r = sorter::copy_media({(src / "DSC00001.ARW").string()}, out.path().string(), nullptr);
    ::umask(saved);
    ASSERT_TRUE(r.ok()) << r.error();
    struct stat st{};
    ASSERT_EQ(::stat((out / "DSC00001.ARW").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.want) << std::oct << (st.st_mode & 07777);
  }
}

TEST(CardImport, DirSizeCountsWhatTheCopyCopies) {
  FakeCard card;
  EXPECT_EQ(sorter::get_dir_size(card.dcim), FakeCard::bytes());
  EXPECT_EQ(sorter::get_dir_size(card.dir / "missing"), 0u);
}

// A card of `files` photos whose names every card of that camera has, with
// bytes of its own; a few are over 1 MiB.
fs::path write_card(const fs::path& root, unsigned seed, int files) {
  for (int i = 0; i < files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "DSC%05d.JPG", i + 1);
    const std::size_t size = i % 50 == 7 ? 2 * MiB + 3 : 1000 + (static_cast<std::size_t>(i) * 7919) % 60'000;
    const fs::path p = root / "DCIM/100MSDCF" / name;
    testing::write_file(p, testing::random_bytes(size, seed * 100'000 + static_cast<unsigned>(i)));
    testing::set_mtime_ms(p, testing::kBase + i * 1000);
  }
  return root / "DCIM";
}

std::multiset<std::string> digests(const fs::path& root) {
  std::multiset<std::string> out;
  for (const auto& [rel, digest] : tree(root))
    if (rel.back() != '/') out.insert(digest);
  return out;
}

// How many of the files `want` holds `root` lacks.
std::size_t lost(const fs::path& root, const std::multiset<std::string>& want) {
  std::vector<std::string> missing;
  const auto held = digests(root);
  std::set_difference(want.begin(), want.end(), held.begin(), held.end(), std::back_inserter(missing));
  return missing.size();
}

// Two cards whose cameras number their files alike, with what they hold.
struct TwoCards {
  static constexpr int kFiles = 150;
  TempDir dir;
  fs::path a = write_card(dir / "a", 1, kFiles), b = write_card(dir / "b", 2, kFiles);
  std::map<std::string, std::string> a_tree = tree(a);
  std::multiset<std::string> both = [&] {
    auto all = digests(a);
    all.merge(digests(b));
    return all;
  }();
};

// Two imports into one folder at once: every card file arrives with its bytes,
// and the same card imported twice at once gives one copy of each file.
void expect_imports_at_once_lose_nothing(const TwoCards& cards, const fs::path& dest) {
  {
    SCOPED_TRACE("two cards that number their files alike");
    const fs::path into = dest / "two";
    for (const auto& answer : testing::import_at_once({cards.a, cards.b}, into)) EXPECT_EQ(answer, "ok");
    EXPECT_EQ(lost(into, cards.both), 0u) << "every card file is there with its bytes";
    EXPECT_EQ(tree(into).size(), 2u * TwoCards::kFiles + 1) << "and nothing else";
    EXPECT_TRUE(leftovers(into).empty());
  }
  {
    SCOPED_TRACE("one card twice");
    const fs::path into = dest / "same";
    for (const auto& answer : testing::import_at_once({cards.a, cards.a}, into)) EXPECT_EQ(answer, "ok");
    std::vector<std::pair<std::string, std::string>> odd;  // entries only one of the two holds
    const auto got = tree(into);
    std::set_symmetric_difference(got.begin(), got.end(), cards.a_tree.begin(), cards.a_tree.end(),
                                  std::back_inserter(odd));
    EXPECT_TRUE(odd.empty()) << "one copy of each file, no numbered twin: " << odd.size() << " differ, such as "
                             << odd.front().first;
    EXPECT_TRUE(leftovers(into).empty());
  }
}

// On file systems that take names in each of the ways there are.
TEST(CardImport, TwoImportsAtOnceLoseNothingHoweverTheFileSystemTakesNames) {
  using namespace std::chrono_literals;
  struct Case {
    const char* what;
    bool faked, links;
  };
  const Case cases[] = {{"no-replace renames", false, true},
                        {"no no-replace renames, hard links (NTFS through FUSE)", true, true},
                        {"neither (exFAT through FUSE)", true, false}};
  const TwoCards cards;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<testing::WithoutNoReplaceRenames> kind;
    if (c.faked) kind.emplace(c.links, 2ms);
    TempDir out;
    expect_imports_at_once_lose_nothing(cards, out.path());
  }
}

// Two imports started in one program through its dispatcher, onto a drive
// with neither no-replace renames nor hard links.
TEST(CardImport, TwoImportsAtOnceInOneProgramLoseNothing) {
  using namespace std::chrono_literals;
  const TwoCards cards;
  testing::WithoutNoReplaceRenames exfat(false, 2ms);
  TempDir out;
  TestApp app(sorter::register_commands);
  auto first = app.start("copy_media", {{"sources", paths({cards.a})}, {"destination", out.path().string()}});
  auto second = app.start("copy_media", {{"sources", paths({cards.b})}, {"destination", out.path().string()}});
  ASSERT_TRUE(app.wait(first, 120s) && app.wait(second, 120s));
  for (auto* p : {&first, &second}) {
    const auto& r = **p->reply;
    EXPECT_TRUE(r) << (r ? std::string() : r.error());
  }
  EXPECT_EQ(lost(out.path(), cards.both), 0u);
  EXPECT_EQ(tree(out.path()).size(), 2u * TwoCards::kFiles + 1);
  EXPECT_TRUE(leftovers(out.path()).empty());
}

// Where a name is taken by renaming over a reservation of it, an import killed
// between the two leaves an empty file under a card file's name; the next
// import removes it and puts the card's file there, not beside it.
TEST(CardImport, AnImportKilledWhileItTakesANameLeavesNoEmptyFileBehind) {
  using namespace std::chrono_literals;
  TempDir card, out;
  const std::string bytes = testing::random_bytes(300'000, 60);
  testing::write_file(card / "DSC00001.ARW", bytes);
  const fs::path dest = out / "media", final_path = dest / "DSC00001.ARW";
  testing::Reaper reaper;
  const pid_t pid = ::fork();
  if (pid == 0) {
    testing::WithoutNoReplaceRenames no_links(false, 600s);  // killed while it waits
    auto r = sorter::copy_media({(card / "DSC00001.ARW").string()}, dest.string(), nullptr);
    ::_exit(r.ok() ? 0 : 1);
  }
  reaper.pids.insert(pid);
  bool reserved = false;
  for (int i = 0; i < 600 && !reserved; ++i) {
    std::error_code ec;
    reserved = fs::exists(final_path, ec) && fs::file_size(final_path, ec) == 0;
    if (!reserved) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(reserved) << "the child reserved the name";
  ::kill(pid, SIGKILL);
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  reaper.pids.erase(pid);

  auto r = sorter::copy_media({(card / "DSC00001.ARW").string()}, dest.string(), nullptr);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(testing::sha256_file(final_path), testing::sha256(bytes));
  EXPECT_EQ(tree(dest).size(), 1u) << "no numbered copy beside an empty file";
  EXPECT_TRUE(leftovers(dest).empty());
}

TEST(CardImport, TwoImportsAtOnceOntoAnExfatDriveThroughFuseLoseNothing) {
  testing::FuseExfatDrive drive;
  if (!drive.mounted) GTEST_SKIP() << drive.why;
  // What the driver answers is what the test is about.
  testing::write_file(drive.mount / "probe", "x");
  const int flag = ::renameat2(AT_FDCWD, (drive.mount / "probe").c_str(), AT_FDCWD,
                               (drive.mount / "probe2").c_str(), RENAME_NOREPLACE);
  if (flag == 0) std::cerr << "note: this exFAT driver has no-replace renames\n";
  expect_imports_at_once_lose_nothing(TwoCards(), drive.mount);
}

}  // namespace
}  // namespace kestrelbay
