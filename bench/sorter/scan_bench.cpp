// Scans a folder of 2,000 raw-shaped files (real IFD layout, sparse 25 MB each)
// and 500 JPEGs, and prints the time against a loop that opens each still and
// reads its first 8 KiB (the floor of any scan that reads headers), `find` and
// `exiftool -fast2` on the same folder as ratios, with the bytes read per still.
// All sides take turns at going first.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sorter/folder_scan.hpp"
#include "support/sorter_fixtures.hpp"
#include "bench_util.hpp"

namespace fs = std::filesystem;
using namespace kestrelbay;
using bench::have;
using bench::take_turns;

namespace {

// The floor: list the folder, open each file, read its first 8 KiB.
std::size_t read_heads(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) std::exit(1);
  char buf[8192];
  std::size_t files = 0;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    int fd = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    if (::pread(fd, buf, sizeof buf, 0) > 0) ++files;
    ::close(fd);
  }
  ::closedir(d);
  return files;
}


}  // namespace

int main(int argc, char** argv) {
  int raws = argc > 1 ? std::atoi(argv[1]) : 2000;
  int jpegs = argc > 2 ? std::atoi(argv[2]) : 500;
  std::string tmpl = (fs::temp_directory_path() / "kb-scan-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  fs::path dir = tmpl;

  const std::uint32_t dens[] = {8, 30, 125, 500, 2000};
  const std::int64_t base = 1700000000000;
  for (int i = 0; i < raws; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "DSC%05d.ARW", i);
    testing::StillSpec spec{{{1, dens[i % 5]}}, "2024:05:06 10:00:00", i % 2 == 1};
    testing::write_raw_still(dir / name, spec, 25ull << 20);
    testing::set_mtime_ms(dir / name, base + i * 1000 + (i / 5) * 20000);
  }
  for (int i = 0; i < jpegs; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.JPG", i);
    testing::write_jpeg_still(dir / name, testing::StillSpec{{{1, 60}}, std::nullopt});
    testing::set_mtime_ms(dir / name, base + 10000000 + i * 10000);
  }
  const int stills = raws + jpegs;

  std::size_t items = 0, heads = 0;
  std::uint64_t bytes = 0;
  (void)sorter::scan_dir_inner(dir.string());  // warm the cache for everyone
  std::string find_cmd = "find '" + dir.string() + "' -maxdepth 1 -printf '%p %T@\\n' >/dev/null";
  std::string ex = "exiftool -fast2 -q -s3 -ExposureTime -DateTimeOriginal '" + dir.string() + "' >/dev/null 2>&1";
  const bool exiftool = have("exiftool");
  std::vector<std::function<void()>> sides = {
      [&] {
        bytes = 0;
        auto r = sorter::scan_dir_inner(dir.string(), &bytes);
        items = r ? r->size() : 0;
      },
      [&] { heads = read_heads(dir); },
      [&] { (void)std::system(find_cmd.c_str()); },
  };
  if (exiftool) sides.push_back([&] { (void)std::system(ex.c_str()); });
  std::vector<double> cpu;
  auto t = take_turns(7, sides, &cpu);
  const double ours = t[0], floor = t[1], find = t[2];

  std::printf("folder: %d raw-shaped + %d JPEG stills, %zu items\n", raws, jpegs, items);
  std::printf("scan_dir_inner: %.3f s, %.0f bytes read per still\n", ours, double(bytes) / stills);
  std::printf("open + read 8 KiB of each still (%zu): %.3f s   ratio scan/floor = %.2f (goal <= 1.2)\n", heads,
              floor, ours / floor);
  std::printf("  cpu: scan %.3f s, floor %.3f s   ratio %.2f\n", cpu[0], cpu[1], cpu[0] / cpu[1]);
  std::printf("find -printf:   %.3f s   ratio scan/find = %.2f\n", find, ours / find);
  if (exiftool)
    std::printf("exiftool -fast2: %.3f s  ratio exiftool/scan = %.1f\n", t[3], t[3] / ours);
  else
    std::printf("exiftool not found: baseline skipped\n");
  fs::remove_all(dir);
  return 0;
}
