// Card import against `cp -r` of the same tree: 1 x 4 GiB, 200 x 25 MiB,
// 5,000 x 1 MiB and 20,000 x 20 KiB, into a folder on the machine's disk, into
// /dev/shm and into an ext4 on a loop device (a block device of its own, as an
// external drive has; made and removed here, only when run as root; direct I/O
// under it, as a drive has no second cache). Prints medians, the throughput
// ratio cp/import (1.0 = as fast as cp), the ratio against `cp -r` followed by `sync` (the import flushes what
// it wrote, cp alone does not), the event count, and how fast a cancel is answered.
// Then the same card imported again into the folder that already holds it (every
// file found there already), against cp -r + sync of the tree and against
// `diff -rq` of the two trees, which reads both sides as the import must; for
// the large-file shapes also the re-import in a fresh process (as the program
// makes one: its buffers are the first of their size) against `cmp` of every
// file with its copy, both sides reading the same files from the page cache.
//
//   bench_card_import [shape...]        shapes: 4g 25m 1m 20k (default all)
//   KB_BENCH_SCALE=0.1                  fewer files / smaller single file
//   KB_BENCH_RUNS=3                     runs per tool and target (median)
//   KB_BENCH_DIR=/path                  the disk folder: the disk target and the loop image (default the temp folder)
//   KB_BENCH_CARD=shm                   the source trees on /dev/shm instead of the disk folder
//   KB_BENCH_TARGETS=disk,shm,loop      which destinations (default all)
//   KB_BENCH_REIMPORT=0                 leave out the re-import measurements
//   KB_BENCH_LOOP_DIO=0                 the loop device through the image file's page cache
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/app.hpp"
#include "core/headless_host.hpp"
#include "core/runtime.hpp"
#include "sorter/card_import.hpp"
#include "bench_util.hpp"

namespace fs = std::filesystem;
using namespace kestrelbay;
using bench::Clock;
using bench::env_double;
using bench::median;
using bench::capture;
using bench::run;
using bench::secs_since;

namespace {

void make_file(const fs::path& p, std::size_t size, unsigned seed) {
  std::ofstream o(p, std::ios::binary);
  std::string chunk(1 << 20, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : chunk) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  for (std::size_t done = 0; done < size; done += chunk.size())
    o.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), size - done)));
}

struct Shape {
  const char* key;
  const char* label;
  std::size_t files;
  std::size_t size;
};

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// The program's own path from the worker to the page: App::emit into a host
// whose main loop is a thread here.
struct Emitter {
  core::HeadlessHost host;
  core::Runtime runtime{1};
  core::App app{host, runtime};
  std::atomic<bool> stop{false};
  std::thread loop{[this] {
    while (!stop) {
      host.drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    host.drain();
  }};
  ~Emitter() {
    stop = true;
    loop.join();
  }
};

struct Timing {
  double ours, cp, cp_sync;
  std::size_t events;
};

Timing measure(Emitter& em, const fs::path& src, const fs::path& target_root, int runs) {
  std::vector<double> ours, cp, cp_sync;
  std::size_t events = 0;
  fs::path dst = target_root / "dst";
  auto run_cp = [&] {
    fs::remove_all(dst);
    run("sync");
    auto t = Clock::now();
    run("cp -r " + q(src) + " " + q(dst));
    cp.push_back(secs_since(t));
    run("sync");
    cp_sync.push_back(secs_since(t));
  };
  auto run_ours = [&] {
    fs::remove_all(dst);
    run("sync");
    std::size_t n = 0;
    auto t = Clock::now();
    auto res = sorter::copy_media({src.string()}, dst.string(), [&](const sorter::ProgressPayload& p) {
      ++n;
      Json payload = p;
      (void)em.app.emit(sorter::kImportProgressEvent, payload);
    });
    ours.push_back(secs_since(t));
    if (!res) {
      std::fprintf(stderr, "import failed: %s\n", res.error().c_str());
      std::exit(1);
    }
    events = n;
  };
  // Each run starts with nothing dirty and the source in the page cache; the
  // two sides take turns at going first.
  for (int r = 0; r < runs; ++r) {
    if (r % 2 == 0) {
      run_cp();
      run_ours();
    } else {
      run_ours();
      run_cp();
    }
  }
  fs::remove_all(dst);
  return {median(ours), median(cp), median(cp_sync), events};
}

struct Again {
  double ours, cp_sync, diff;
  double fresh = 0, cmp = 0;  // 0: not measured
};

// A shell script that compares every file of the card with its imported copy.
fs::path cmp_script(const fs::path& src, const fs::path& dst, const fs::path& where) {
  fs::path script = where / "cmp.sh";
  std::ofstream o(script);
  for (auto& e : fs::recursive_directory_iterator(src))
    if (e.is_regular_file())
      o << "cmp -s " << q(e.path()) << " " << q(dst / fs::relative(e.path(), src)) << " || exit 1\n";
  return script;
}

// The card imported a second time into a folder holding the first import.
Again measure_reimport(const fs::path& src, const fs::path& target_root, int runs, bool against_cmp) {
  fs::path dst = target_root / "dst";
  fs::remove_all(dst);
  if (auto first = sorter::copy_media({src.string()}, dst.string(), nullptr); !first) {
    std::fprintf(stderr, "import failed: %s\n", first.error().c_str());
    std::exit(1);
  }
  fs::path copy = target_root / "cp";
  std::vector<double> ours, cp_sync, diff;
  auto sides = std::vector<std::function<void()>>{
      [&] {
        auto t = Clock::now();
        auto r = sorter::copy_media({src.string()}, dst.string(), nullptr);
        ours.push_back(secs_since(t));
        if (!r) {
          std::fprintf(stderr, "re-import failed: %s\n", r.error().c_str());
          std::exit(1);
        }
      },
      [&] {
        fs::remove_all(copy);
        run("sync");
        auto t = Clock::now();
        run("cp -r " + q(src) + " " + q(copy) + " && sync");
        cp_sync.push_back(secs_since(t));
      },
      [&] {
        auto t = Clock::now();
        run("diff -rq " + q(src) + " " + q(dst) + " >/dev/null");
        diff.push_back(secs_since(t));
      },
  };
  std::vector<double> fresh, cmp;
  fs::path script;
  if (against_cmp) {
    script = cmp_script(src, dst, target_root);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    sides.push_back([&, self] {
      auto t = Clock::now();
      int rc = run(q(self) + " --reimport " + q(src) + " " + q(dst));
      fresh.push_back(secs_since(t));
      if (rc != 0) {
        std::fprintf(stderr, "re-import in a fresh process failed\n");
        std::exit(1);
      }
    });
    sides.push_back([&] {
      auto t = Clock::now();
      int rc = run("sh " + q(script));
      cmp.push_back(secs_since(t));
      if (rc != 0) {
        std::fprintf(stderr, "cmp found a difference\n");
        std::exit(1);
      }
    });
  }
  for (int r = 0; r < runs; ++r)
    for (std::size_t k = 0; k < sides.size(); ++k) sides[(k + static_cast<std::size_t>(r)) % sides.size()]();
  // Nothing may have been added by the second import.
  std::size_t files = 0;
  for (auto& e : fs::recursive_directory_iterator(dst)) files += e.is_regular_file();
  std::size_t want = 0;
  for (auto& e : fs::recursive_directory_iterator(src)) want += e.is_regular_file();
  if (files != want) {
    std::fprintf(stderr, "re-import added files: %zu, card holds %zu\n", files, want);
    std::exit(1);
  }
  fs::remove_all(dst);
  fs::remove_all(copy);
  if (!script.empty()) fs::remove(script);
  return {median(ours), median(cp_sync), median(diff), median(fresh), median(cmp)};
}

// Starts an import of a large file, cancels it after a while and times the answer.
void cancel_latency(const fs::path& file, const fs::path& target_root, const char* label) {
  fs::path dst = target_root / "cancel";
  fs::remove_all(dst);
  std::atomic<bool> first{false};
  Clock::time_point asked{}, answered{};
  std::string outcome;
  std::vector<double> chunk_gaps;
  Clock::time_point last = Clock::now();
  std::thread worker([&] {
    auto r = sorter::copy_media({file.string()}, dst.string(), [&](const sorter::ProgressPayload&) {
      auto now = Clock::now();
      chunk_gaps.push_back(std::chrono::duration<double>(now - last).count());
      last = now;
      first = true;
    });
    answered = Clock::now();
    outcome = r ? "finished" : r.error();
  });
  while (!first) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  asked = Clock::now();
  sorter::cancel_import();
  worker.join();
  double gap = chunk_gaps.size() > 1 ? median({chunk_gaps.begin() + 1, chunk_gaps.end()}) : 0;
  std::printf("  cancel into %-9s answered %s in %.1f ms (median chunk %.1f ms)\n",
              label, outcome.c_str(),
              std::chrono::duration<double, std::milli>(answered - asked).count(), gap * 1000);
  fs::remove_all(dst);
}


// An ext4 on a loop device over a sparse file in `dir`, mounted for the bench's
// life; `path` empty when it could not be made (not root, no loop devices).
struct LoopExt4 {
  fs::path image, path;
  std::string device;
  bool dio_on = false;
  std::string why_not;
  LoopExt4(const fs::path& dir, std::uint64_t bytes) {
    if (::geteuid() != 0) {
      why_not = "not run as root";
      return;
    }
    image = dir / "loop.img";
    fs::path mnt = dir / "loop";
    fs::create_directories(mnt);
    // Inode tables and journal written now, not by a kernel thread during the runs.
    if (run("truncate -s " + std::to_string(bytes) + " " + q(image)) != 0 ||
        run("mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 " + q(image) + " >/dev/null 2>&1") != 0) {
      why_not = "mkfs.ext4 failed";
      return;
    }
    // Direct I/O under the device, as a drive's writes go to it: without it
    // every byte is cached twice, once above the device and once in the image
    // file, and the second copy crowds the card's files out of memory.
    const char* dio = std::getenv("KB_BENCH_LOOP_DIO");
    std::string opt = dio && std::string(dio) == "0" ? "" : " --direct-io=on";
    device = capture("losetup -f --show" + opt + " " + q(image) + " 2>/dev/null");
    if (device.empty()) {
      why_not = "losetup failed";
      return;
    }
    if (run("mount " + q(device) + " " + q(mnt) + " 2>/dev/null") != 0) {
      why_not = "mount failed";
      return;
    }
    path = mnt;
    std::string name = fs::path(device).filename();
    dio_on = capture("cat /sys/block/" + name + "/loop/dio 2>/dev/null") == "1";
  }
  ~LoopExt4() {
    if (!path.empty()) run("umount " + q(path));
    if (!device.empty()) run("losetup -d " + q(device));
    if (!image.empty()) fs::remove(image);
  }
};

bool wanted_target(const char* key) {
  const char* env = std::getenv("KB_BENCH_TARGETS");
  if (!env || !*env) return true;
  std::string list = std::string(",") + env + ",";
  return list.find(std::string(",") + key + ",") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  // One re-import in a process of its own: bench_card_import --reimport SRC DST
  if (argc == 4 && std::string(argv[1]) == "--reimport") {
    auto r = sorter::copy_media({argv[2]}, argv[3], nullptr);
    if (!r) std::fprintf(stderr, "re-import failed: %s\n", r.error().c_str());
    return r ? 0 : 1;
  }
  double scale = env_double("KB_BENCH_SCALE", 1.0);
  int runs = std::max(1, static_cast<int>(env_double("KB_BENCH_RUNS", 3)));
  std::vector<Shape> shapes = {
      {"4g", "1 x 4 GiB", 1, static_cast<std::size_t>(4.0 * (1ull << 30) * scale)},
      {"25m", "200 x 25 MiB", std::max<std::size_t>(1, static_cast<std::size_t>(200 * scale)), 25u << 20},
      {"1m", "5,000 x 1 MiB", std::max<std::size_t>(1, static_cast<std::size_t>(5000 * scale)), 1u << 20},
      {"20k", "20,000 x 20 KiB", std::max<std::size_t>(1, static_cast<std::size_t>(20000 * scale)), 20u << 10},
  };
  std::vector<std::string> wanted(argv + 1, argv + argc);

  const char* base_env = std::getenv("KB_BENCH_DIR");
  fs::path base = base_env && *base_env ? fs::path(base_env) : fs::temp_directory_path();
  std::string tmpl = (base / "kb-import-bench-XXXXXX").string();
  std::string shm_tmpl = "/dev/shm/kb-import-bench-XXXXXX";
  if (!::mkdtemp(tmpl.data()) || !::mkdtemp(shm_tmpl.data())) return 1;
  fs::path work = tmpl, shm = shm_tmpl;
  const char* card_env = std::getenv("KB_BENCH_CARD");
  const bool card_on_shm = card_env && std::string(card_env) == "shm";
  const fs::path cards = (card_on_shm ? shm : work) / "card";
  const bool reimport = env_double("KB_BENCH_REIMPORT", 1) != 0;

  struct Target {
    const char* label;
    fs::path root;
  };
  std::vector<Target> targets;
  if (wanted_target("disk")) targets.push_back({"disk", work / "out"});
  if (wanted_target("shm")) targets.push_back({"/dev/shm", shm / "out"});
  std::unique_ptr<LoopExt4> loop;
  if (wanted_target("loop")) {
    // Room for the import and, for the re-import, cp's copy beside it.
    std::uint64_t largest = 0;
    for (const auto& s : shapes)
      if (wanted.empty() || std::find(wanted.begin(), wanted.end(), s.key) != wanted.end())
        largest = std::max<std::uint64_t>(largest, std::uint64_t(s.files) * s.size);
    loop = std::make_unique<LoopExt4>(work, largest * 5 / 2 + (1ull << 30));
    if (loop->path.empty()) std::printf("loop ext4 skipped: %s\n", loop->why_not.c_str());
    else {
      targets.push_back({"loop ext4", loop->path});
      std::printf("loop ext4 on %s, direct I/O %s\n", loop->device.c_str(), loop->dio_on ? "on" : "off");
    }
  }
  for (const auto& t : targets) fs::create_directories(t.root);

  Emitter em;
  std::printf("card import vs cp -r (scale %.2f, median of %d, card on %s); ratio = cp time / import time\n", scale,
              runs, card_on_shm ? "/dev/shm" : "disk");
  std::printf("%-16s %-9s %9s %9s %9s %8s %12s %8s\n", "shape", "target", "import s", "cp s", "cp+sync s",
              "ratio", "ratio(+sync)", "events");
  for (const auto& s : shapes) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), s.key) == wanted.end()) continue;
    fs::path src = cards / s.key / "DCIM";
    fs::create_directories(src);
    for (std::size_t i = 0; i < s.files; ++i) {
      fs::path folder = src / (std::to_string(100 + i / 1000) + "MSDCF");
      fs::create_directories(folder);
      char name[32];
      std::snprintf(name, sizeof name, "DSC%05zu.ARW", i);
      make_file(folder / name, s.size, static_cast<unsigned>(i));
    }
    run("sync");
    for (const auto& target : targets) {
      auto t = measure(em, src, target.root, runs);
      std::printf("%-16s %-9s %9.3f %9.3f %9.3f %8.2f %12.2f %8zu\n", s.label, target.label, t.ours, t.cp,
                  t.cp_sync, t.cp / t.ours, t.cp_sync / t.ours, t.events);
      std::fflush(stdout);
    }
    for (const auto& target : targets) {
      if (!reimport) break;
      const bool large = s.size >= (16u << 20);
      auto a = measure_reimport(src, target.root, runs, large);
      std::printf("%-16s %-9s re-import %9.3f s, cp+sync %9.3f s (ratio %.2f), diff -rq %9.3f s (ratio %.2f)\n",
                  s.label, target.label, a.ours, a.cp_sync, a.cp_sync / a.ours, a.diff, a.diff / a.ours);
      if (large)
        std::printf("%-16s %-9s re-import in a fresh process %9.3f s, cmp %9.3f s (ratio cmp/import %.2f)\n",
                    s.label, target.label, a.fresh, a.cmp, a.cmp / a.fresh);
      std::fflush(stdout);
    }
    if (s.files == 1) {
      fs::path file = src / "100MSDCF/DSC00000.ARW";
      for (const auto& target : targets) cancel_latency(file, target.root, target.label);
    }
    fs::remove_all(cards / s.key);
  }
  loop.reset();
  fs::remove_all(work);
  fs::remove_all(shm);
  return 0;
}
