// Previews against the tools a photographer might use instead, on the same files
// in the same run, printed as ratios:
//   the embedded route on 200 raw-shaped files  vs  exiv2 -ep1 on those files;
//   the half-size LibRaw route on 24 MP DNGs    vs  dcraw_emu -h -w -W;
//   a 24 MP JPEG to a 300 px preview            vs  djpeg -scale 1/8 | cjpeg -quality 75;
//   a burst of 200 mixed requests through the dispatcher vs the same one at a time
//   (total time and peak memory).
// Arguments: [raws=200] [dngs=4] [burst=200].
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "sorter/commands.hpp"
#include "sorter/picture.hpp"
#include "sorter/preview_renderer.hpp"
#include "support/preview_fixtures.hpp"
#include "support/test_app.hpp"
#include "bench_util.hpp"

namespace fs = std::filesystem;
using namespace kestrelbay;
using bench::have;
using bench::median;
using bench::run;

namespace {

// Ours and a baseline (none when `theirs` is empty) taking turns: each one's median.
std::pair<double, double> against(int rounds, const std::function<void()>& ours, const std::function<void()>& theirs) {
  if (!theirs) return {bench::take_turns(rounds, {ours})[0], 0.0};
  auto t = bench::take_turns(rounds, {ours, theirs});
  return {t[0], t[1]};
}

// A photograph-like picture: smooth light, texture and sensor noise, so the
// entropy-coded data is as dense as a camera's.
std::string photo_jpeg(int w, int h, unsigned seed) {
  sorter::Picture p;
  p.width = w;
  p.height = h;
  p.rgb.resize(std::size_t(w) * h * 3);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-12, 12);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int base = 90 + (x * 80 / w) + ((x / 37 + y / 23) % 7) * 9;
      std::uint8_t* px = &p.rgb[(std::size_t(y) * w + x) * 3];
      px[0] = std::uint8_t(std::clamp(base + 20 + noise(rng), 0, 255));
      px[1] = std::uint8_t(std::clamp(base + noise(rng), 0, 255));
      px[2] = std::uint8_t(std::clamp(base - 25 + (y * 60 / h) + noise(rng), 0, 255));
    }
  return sorter::encode_jpeg(p, 92).value();
}

// Peak resident memory since the last reset, in MiB.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peak_mib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int raws = argc > 1 ? std::atoi(argv[1]) : 200;
  const int dngs = argc > 2 ? std::atoi(argv[2]) : 4;
  const int burst = argc > 3 ? std::atoi(argv[3]) : 200;
  testing::TempDir dir;
  testing::TestApp app(sorter::register_commands);
  auto preview = [&](const fs::path& p, bool high = false) {
    auto r = sorter::get_image_preview(app.app(), p.string(), high);
    if (!r) {
      std::fprintf(stderr, "preview of %s failed: %s\n", p.c_str(), r.error().c_str());
      std::exit(1);
    }
  };

  // Raw-shaped files as cameras lay them out: a 160 × 120 thumbnail and a large
  // preview, both JPEGs, in front of 25 MB of sensor data (sparse).
  std::vector<fs::path> raw_files;
  {
    std::string thumb = testing::make_jpeg(160, 120, 9 * 1024);
    std::string big = photo_jpeg(1616, 1080, 1);
    for (int i = 0; i < raws; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "DSC%05d.NEF", i);
      fs::path p = dir / name;
      testing::write_file(p, testing::raw_with_directories({{big, {}}, {thumb, {}}}));
      if (::truncate(p.c_str(), 25 << 20) != 0) return 1;
      raw_files.push_back(p);
    }
  }
  for (const auto& p : raw_files) preview(p);  // warm the page cache for both sides
  std::function<void()> exiv2;
  if (have("exiv2")) {
    fs::create_directory(dir / "exiv2");
    std::string cmd = "exiv2 -q -f -ep1 -l '" + (dir / "exiv2").string() + "'";
    for (const auto& p : raw_files) cmd += " '" + p.string() + "'";
    cmd += " >/dev/null 2>&1";
    exiv2 = [cmd] { (void)run(cmd); };
  }
  double ours = 0, theirs = 0;
  std::tie(ours, theirs) = against(3, [&] {
    for (const auto& p : raw_files) preview(p);
  }, exiv2);
  std::printf("embedded route, %d raws: %.3f s (%.2f ms each)\n", raws, ours, ours * 1000 / raws);
  if (exiv2)
    std::printf("  exiv2 -ep1 (one process, all files): %.3f s   ratio ours/exiv2 = %.2f (goal <= 1.2)\n", theirs,
                ours / theirs);
  else
    std::printf("  exiv2 not installed: no ratio\n");

  // DNGs of 6000 × 4000 with no embedded preview: the LibRaw route at half size.
  std::vector<fs::path> dng_files;
  for (int i = 0; i < dngs; ++i) {
    fs::path p = dir / ("RAW" + std::to_string(i) + ".dng");
    testing::write_file(p, testing::make_dng(6000, 4000, false));
    dng_files.push_back(p);
  }
  std::function<void()> dcraw;
  if (have("dcraw_emu")) {
    std::string cmd = "dcraw_emu -h -w -W -Z - ";
    for (const auto& p : dng_files) cmd += " '" + p.string() + "'";
    cmd += " >/dev/null 2>&1";
    dcraw = [cmd] { (void)run(cmd); };
  }
  std::tie(ours, theirs) = against(3, [&] {
    for (const auto& p : dng_files) preview(p);
  }, dcraw);
  std::printf("half-size LibRaw route, %d x 24 MP DNG -> 600 px JPEG: %.3f s\n", dngs, ours);
  if (dcraw)
    std::printf("  dcraw_emu -h -w -W (PPM out): %.3f s   ratio ours/dcraw_emu = %.2f (goal <= 1.0)\n", theirs,
                ours / theirs);
  else
    std::printf("  dcraw_emu not installed: no ratio\n");

  // One 24 MP camera-like JPEG to a 300 px preview.
  fs::path big_jpeg = dir / "BIG.JPG";
  testing::write_file(big_jpeg, photo_jpeg(6000, 4000, 2));
  preview(big_jpeg);
  std::function<void()> djpeg;
  if (have("djpeg") && have("cjpeg")) {
    std::string cmd = "djpeg -scale 1/8 '" + big_jpeg.string() + "' | cjpeg -quality 75 >/dev/null";
    djpeg = [cmd] { (void)run(cmd); };
  }
  std::tie(ours, theirs) = against(7, [&] { preview(big_jpeg); }, djpeg);
  std::printf("JPEG route, 24 MP (%.1f MB) -> 300 px: %.1f ms\n", fs::file_size(big_jpeg) / 1e6, ours * 1000);
  if (djpeg)
    std::printf("  djpeg -scale 1/8 | cjpeg -quality 75: %.1f ms   ratio djpeg/ours = %.2f (goal >= 3)\n",
                theirs * 1000, theirs / ours);
  else
    std::printf("  djpeg/cjpeg not installed: no ratio\n");

  // A page filling its grid: mostly raw thumbnails, some JPEGs, a few raws to develop.
  std::vector<fs::path> mix;
  std::vector<fs::path> jpegs;
  for (int i = 0; i < 8; ++i) {
    jpegs.push_back(dir / ("IMG_" + std::to_string(i) + ".JPG"));
    testing::write_file(jpegs.back(), photo_jpeg(4000, 3000, 10 + i));
  }
  fs::path small_dng = dir / "SMALL.dng";
  testing::write_file(small_dng, testing::make_dng(3000, 2000, false));
  for (int i = 0; i < burst; ++i) {
    if (i % 10 < 6) mix.push_back(raw_files[i % raw_files.size()]);
    else if (i % 10 < 9) mix.push_back(jpegs[i % jpegs.size()]);
    else mix.push_back(small_dng);
  }
  auto run_all = [&](bool together) {
    if (together) {
      std::vector<testing::TestApp::Pending> pending;
      for (const auto& p : mix) pending.push_back(app.start("get_image_preview", {{"path", p.string()}, {"highRes", false}}));
      for (auto& p : pending)
        if (!app.wait(p, std::chrono::minutes(5)) || !(*p.reply)->ok()) std::exit(1);
    } else {
      for (const auto& p : mix)
        if (!app.call("get_image_preview", {{"path", p.string()}, {"highRes", false}}, std::chrono::minutes(5)).ok())
          std::exit(1);
    }
  };
  run_all(true);
  // Both ways in turns, the first changing every round; medians of time and peak.
  std::vector<double> one_t, one_m, all_t, all_m;
  auto measure_way = [&](bool together) {
    reset_peak();
    double base_mem = peak_mib();
    double t = bench::seconds_of([&] { run_all(together); });
    (together ? all_t : one_t).push_back(t);
    (together ? all_m : one_m).push_back(peak_mib() - base_mem);
  };
  for (int r = 0; r < 3; ++r) {
    measure_way(r % 2 == 0);
    measure_way(r % 2 != 0);
  }
  const double one_by_one = median(one_t), one_peak = median(one_m), together = median(all_t),
               burst_peak = median(all_m);
  std::printf("burst of %d requests (60%% raw thumbnails, 30%% 12 MP JPEGs, 10%% 6 MP DNGs), %zu decode slots:\n",
              burst, sorter::preview_decode_slots());
  std::printf("  all at once: %.2f s, peak +%.0f MiB; one at a time: %.2f s, peak +%.0f MiB\n", together, burst_peak,
              one_by_one, one_peak);
  std::printf("  ratio time burst/sequential = %.2f, ratio peak memory burst/sequential = %.2f\n",
              together / one_by_one, one_peak > 0 ? burst_peak / one_peak : 0.0);
  return 0;
}
