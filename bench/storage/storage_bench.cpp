// Sweep and emptying of a 100,000-file tree into a Trash on the same volume
// against `du -sb` + `mv` of the same tree (the sweep must size what it moves)
// and against bare `mv`, and folder statistics of that tree against du -sb;
// each reported as a ratio. Every side runs on the same tree from the same
// state, and the sides take turns at going first.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "storage/commands.hpp"
#include "storage/trash.hpp"
#include "bench_util.hpp"

namespace fs = std::filesystem;
using namespace kestrelbay;
using bench::median;
using bench::seconds_of;

namespace {

// The tree holds 1000 × 100 = 100,000 files, but only its 1000 top-level folders are moved, which
// is the count each trash side is checked against.
constexpr int kFolders = 1000, kFilesPerFolder = 100;
const std::uint64_t kOld = 1'000'000'000;

// Both access and modification time are set to kOld seconds after the epoch; AT_SYMLINK_NOFOLLOW
// stamps a link itself rather than its target.
void set_old(const fs::path& p) {
  struct timespec t[2] = {{static_cast<time_t>(kOld), 0}, {static_cast<time_t>(kOld), 0}};
  ::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW);
}

void build_tree(const fs::path& src) {
  fs::create_directories(src);
  for (int d = 0; d < kFolders; ++d) {
    fs::path dir = src / ("shoot-" + std::to_string(d));
    fs::create_directory(dir);
    for (int f = 0; f < kFilesPerFolder; ++f) {
      fs::path file = dir / ("IMG_" + std::to_string(f) + ".jpg");
      int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::write(fd, "small file", 10);
      ::close(fd);
      set_old(file);
    }
    // The folder is stamped only after its files are written, because creating entries in a
    // directory updates its modification time.
    set_old(dir);
  }
}

// The trash becomes the source again for the next round.
void swap_back(const fs::path& src, const fs::path& trash) {
  // The trash's .kestrelbay-trash.json, if present, is removed so that the tree swapped back holds
  // only the shoot folders.
  fs::remove(trash / ".kestrelbay-trash.json");
  // Every side moves all of src's entries into the trash, so src is empty here; the trash folder
  // then takes its place by rename.
  fs::remove(src);
  fs::rename(trash, src);
  fs::create_directory(trash);
  // Moving a folder into another can change its own times, so each top-level entry is stamped old
  // again before the next side runs.
  for (const auto& e : fs::directory_iterator(src)) set_old(e.path());
}

// A non-zero status from the shell stops the whole run, so a broken baseline never yields a ratio.
void run_shell(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "baseline failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

}  // namespace

// argv[1] picks the base folder, so the tree can sit on the volume under test; src and trash share
// one root and so one volume.
int main(int argc, char** argv) {
  const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  char tmpl[4096];
  std::snprintf(tmpl, sizeof tmpl, "%s/kb-storage-bench-XXXXXX", base.c_str());
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path root = tmpl, src = root / "src", trash = root / "trash";
  std::printf("building %d files under %s\n", kFolders * kFilesPerFolder, root.c_str());
  build_tree(src);
  fs::create_directory(trash);
  const int rounds = 5;
  // find's -exec … {} + passes as many top-level entries to each mv as fit on one command line.
  const std::string move_all =
      "find '" + src.native() + "' -mindepth 1 -maxdepth 1 -exec mv -t '" + trash.native() + "' {} +";
  std::vector<std::function<void()>> sides = {
      [&] {
        auto r = storage::move_contents_to_trash(src.native(), trash.native(), 86400, 1);
        if (!r || r->moved_count != kFolders) {
          std::fprintf(stderr, "sweep failed\n");
          std::exit(1);
        }
      },
      [&] {
        auto r = storage::move_contents_to_trash(src.native(), trash.native(), std::nullopt, std::nullopt);
        if (!r || r->moved_count != kFolders) std::exit(1);
      },
      [&] { run_shell(move_all); },
      [&] { run_shell("du -sb '" + src.native() + "' > /dev/null && " + move_all); },
  };
  std::vector<std::vector<double>> times(sides.size());
  for (int i = 0; i < rounds; ++i)
    for (std::size_t k = 0; k < sides.size(); ++k) {
      // The first side moves on by one each round: round 0 runs 0,1,2,3, round 1 runs 1,2,3,0.
      const std::size_t side = (k + static_cast<std::size_t>(i)) % sides.size();
      times[side].push_back(seconds_of(sides[side]));
      swap_back(src, trash);
    }
  std::vector<double> stats, du;
  for (int i = 0; i < rounds; ++i) {
    auto ours = [&] {
      auto s = storage::directory_stats(src.native());
      if (s.file_count != static_cast<std::uint64_t>(kFolders) * kFilesPerFolder) std::exit(1);
    };
    auto theirs = [&] { run_shell("du -sb '" + src.native() + "' > /dev/null"); };
    // Even rounds time ours first, odd rounds du first.
    if (i % 2 == 0) {
      stats.push_back(seconds_of(ours));
      du.push_back(seconds_of(theirs));
    } else {
      du.push_back(seconds_of(theirs));
      stats.push_back(seconds_of(ours));
    }
  }
  // Medians over the 5 rounds; the indexes follow the order of sides: sweep, empty, mv, du + mv.
  const double o = median(times[0]), e = median(times[1]), m = median(times[2]), dm = median(times[3]);
  const double s = median(stats), d = median(du);
  std::printf("sweep into trash (same volume): %.3f s; du -sb + mv: %.3f s, ratio %.2f; mv: %.3f s, ratio %.2f\n", o,
              dm, o / dm, m, o / m);
  std::printf("empty into trash (same volume): %.3f s; du -sb + mv: %.3f s, ratio %.2f; mv: %.3f s, ratio %.2f\n", e,
              dm, e / dm, m, e / m);
  std::printf("get_directory_stats: %.3f s, du -sb: %.3f s, ratio %.2f\n", s, d, s / d);
  // The error_code keeps a failed cleanup from throwing after the results are printed.
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
