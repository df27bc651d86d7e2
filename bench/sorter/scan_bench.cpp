// Scans a folder of 2,000 raw-shaped files (real IFD layout, sparse 25 MB each)
// and 500 JPEGs, and prints the time against `find` and `exiftool -fast2` on the
// same folder as ratios, with the bytes read per still.
#include <stdlib.h>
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

namespace fs = std::filesystem;
using namespace kestrelbay;

namespace {

double median_secs(int runs, const std::function<void()>& fn) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto a = std::chrono::steady_clock::now();
    fn();
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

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

  std::size_t items = 0;
  std::uint64_t bytes = 0;
  (void)sorter::scan_dir_inner(dir.string());  // warm the cache for everyone
  double ours = median_secs(5, [&] {
    bytes = 0;
    auto r = sorter::scan_dir_inner(dir.string(), &bytes);
    items = r ? r->size() : 0;
  });
  std::string find_cmd = "find '" + dir.string() + "' -maxdepth 1 -printf '%p %T@\\n' >/dev/null";
  double floor = median_secs(5, [&] { (void)std::system(find_cmd.c_str()); });

  std::printf("folder: %d raw-shaped + %d JPEG stills, %zu items\n", raws, jpegs, items);
  std::printf("scan_dir_inner: %.3f s, %.0f bytes read per still\n", ours, double(bytes) / stills);
  std::printf("find -printf:   %.3f s   ratio scan/find = %.2f\n", floor, ours / floor);
  if (have("exiftool")) {
    std::string ex = "exiftool -fast2 -q -s3 -ExposureTime -DateTimeOriginal '" + dir.string() + "' >/dev/null 2>&1";
    double tool = median_secs(1, [&] { (void)std::system(ex.c_str()); });
    std::printf("exiftool -fast2: %.3f s  ratio exiftool/scan = %.1f\n", tool, tool / ours);
  } else {
    std::printf("exiftool not found: baseline skipped\n");
  }
  fs::remove_all(dir);
  return 0;
}
