// Range throughput of the video server against curl reading the same file
// straight from disk (file://), in the same run. Prints the ratio.
//   bench_video_server [--benchmark_*]   KB_BENCH_VIDEO_MIB sets the file size (512)
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "video_server/server.hpp"

namespace {

namespace fs = std::filesystem;
using kestrelbay::video_server::VideoServer;

constexpr std::uint64_t kRange = 16 * 1024 * 1024;  // what a player asks for when it seeks

std::uint64_t g_size = 0;
fs::path g_file;
std::uint16_t g_port = 0;

size_t discard(char*, size_t size, size_t n, void* total) {
  *static_cast<std::uint64_t*>(total) += size * n;
  return size * n;
}

std::string encode(const std::string& text) {
  std::string out;
  char buf[4];
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// Reads the whole file as consecutive ranges over one kept connection.
void fetch_in_ranges(benchmark::State& state, const std::string& url) {
  CURL* curl = curl_easy_init();
  std::uint64_t got = 0;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &got);
  for (auto _ : state) {
    got = 0;
    for (std::uint64_t first = 0; first < g_size; first += kRange) {
      auto last = std::min(first + kRange, g_size) - 1;
      auto range = std::to_string(first) + "-" + std::to_string(last);
      curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
      if (curl_easy_perform(curl) != CURLE_OK) {
        state.SkipWithError("transfer failed");
        break;
      }
    }
    if (got != g_size) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_size));
  curl_easy_cleanup(curl);
}

void BM_CurlFromDisk(benchmark::State& state) { fetch_in_ranges(state, "file://" + encode(g_file.string())); }

void BM_VideoServerRanges(benchmark::State& state) {
  fetch_in_ranges(state, "http://127.0.0.1:" + std::to_string(g_port) + "/stream?path=" + encode(g_file.string()));
}

BENCHMARK(BM_CurlFromDisk)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_VideoServerRanges)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps each benchmark's throughput so the ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred || run.iterations == 0 || run.run_type != Run::RT_Iteration) continue;
      double secs_per_iter = run.real_accumulated_time / static_cast<double>(run.iterations);
      rates[run.run_name.function_name] = static_cast<double>(g_size) / secs_per_iter;
    }
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  const char* mib = std::getenv("KB_BENCH_VIDEO_MIB");
  g_size = static_cast<std::uint64_t>(mib ? std::atoll(mib) : 512) * 1024 * 1024;
  g_file = fs::temp_directory_path() / ("kb-bench-video-" + std::to_string(::getpid()) + ".mp4");
  {
    // Sparse: both sides read the same page-cache zeros, so the ratio shows
    // the server's own cost, not the disk's.
    int fd = ::open(g_file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(g_size)) != 0) {
      std::perror("bench file");
      return 1;
    }
    ::close(fd);
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  int rc = 0;
  {
    kestrelbay::core::Runtime runtime;
    auto server = VideoServer::start(runtime, "kestrelbay://localhost");
    if (!server) {
      std::fprintf(stderr, "video server: %s\n", server.error().c_str());
      rc = 1;
    } else {
      g_port = (*server)->port();
      benchmark::Initialize(&argc, argv);
      RatioReporter reporter;
      benchmark::RunSpecifiedBenchmarks(&reporter);
      auto base = reporter.rates.find("BM_CurlFromDisk");
      auto served = reporter.rates.find("BM_VideoServerRanges");
      if (base != reporter.rates.end() && served != reporter.rates.end()) {
        std::printf("video server range throughput: %.0f MiB/s, curl from disk: %.0f MiB/s, ratio %.2f\n",
                    served->second / (1024 * 1024), base->second / (1024 * 1024), served->second / base->second);
      }
      server->reset();
    }
  }
  fs::remove(g_file);
  curl_global_cleanup();
  return rc;
}
