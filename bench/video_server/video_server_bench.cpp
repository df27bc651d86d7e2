// Range throughput of the video server against a real static file server on
// the loopback (Debian's nginx, sendfile on) serving the same file with the same
// ranges, in the same run; curl reading the file straight from disk is shown
// beside them. Prints ours / nginx (and ours / disk).
//   bench_video_server [--benchmark_*]   KB_BENCH_VIDEO_MIB sets the file size (512)
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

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

// Each request asks for 16 MiB, so the default 512 MiB file is read as 32 requests per iteration.
constexpr std::uint64_t kRange = 16 * 1024 * 1024;  // what a player asks for when it seeks

// File size in bytes. main sets it once, before any benchmark runs. fetch_in_ranges and
// RatioReporter both read it.
std::uint64_t g_size = 0;
fs::path g_file;
std::uint16_t g_port = 0;
// Stays 0 when nginx is missing or did not start, which makes BM_NginxRanges skip itself.
std::uint16_t g_nginx_port = 0;
constexpr const char* kNginx = "/usr/sbin/nginx";

// Binds port 0 on the loopback so the kernel picks an unused port, reads that port back with
// getsockname, then closes the socket. Nginx is later told to listen on it.
std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Used as a readiness probe: it is true once a TCP connect to the loopback port succeeds. The
// probe connection is closed straight away.
bool accepts(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// nginx in the foreground with one worker, sendfile on, serving the file's folder.
class Nginx {
 public:
  // If the nginx binary is not executable, this returns early with pid_ -1 and dir_ empty. port()
  // then reports 0, and the destructor has nothing to remove.
  explicit Nginx(const fs::path& root) {
    if (::access(kNginx, X_OK) != 0) return;
    dir_ = fs::temp_directory_path() / ("kb-bench-nginx-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    port_ = free_port();
    std::ofstream conf(dir_ / "nginx.conf");
    // The bench file is created with mode 0600. Without this line, a root-started nginx would run
    // its worker as an unprivileged user that could not read the file.
    if (::geteuid() == 0) conf << "user root root;\n";
    // `daemon off` keeps the forked child as the nginx master, so the SIGTERM and waitpid in
    // stop() reach it. The pid file and error log are kept inside dir_.
    conf << "daemon off;\nworker_processes 1;\npid " << (dir_ / "nginx.pid").string() << ";\nerror_log "
         << (dir_ / "error.log").string() << ";\nevents { worker_connections 64; }\nhttp {\n"
         << "  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  keepalive_requests 100000;\n"
         << "  types { video/mp4 mp4; }\n";
    // Every module's temporary path points into dir_, so nginx needs no writable system directory.
    for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
      conf << "  " << t << "_temp_path " << (dir_ / t).string() << ";\n";
    // The root is the file's folder, so a request for /clip.mp4 maps straight to the file.
    conf << "  server { listen 127.0.0.1:" << port_ << "; root " << root.string() << "; }\n}\n";
    // Flushes the config to disk before the child reads it.
    conf.close();
    pid_ = ::fork();
    // In the child: `-e` sets the error log before the config is read, and `-p` sets the prefix.
    // If exec fails, _exit(127) stops the child from running the parent's code and destructors.
    if (pid_ == 0) {
      ::execl(kNginx, "nginx", "-e", (dir_ / "error.log").c_str(), "-p", dir_.c_str(), "-c",
              (dir_ / "nginx.conf").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Polls every 20 ms for up to 10 s until nginx accepts connections.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!accepts(port_) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // If nginx still does not accept, stop() reaps the child and sets pid_ to -1. port() then
    // returns 0, so the nginx benchmark skips instead of failing.
    if (!accepts(port_)) {
      std::fprintf(stderr, "nginx did not start (see %s)\n", (dir_ / "error.log").c_str());
      stop();
    }
  }
  // The error_code overload means a failed removal of the temp folder does not throw from the
  // destructor.
  ~Nginx() {
    stop();
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  // Returns 0 whenever no nginx child is running.
  std::uint16_t port() const { return pid_ > 0 ? port_ : 0; }

 private:
  // SIGTERM followed by waitpid leaves no zombie. Setting pid_ to -1 makes later calls, such as
  // the one from the destructor, do nothing.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // The per-process folder that holds the config, pid file, log and temp paths. It is empty when
  // nginx is absent.
  fs::path dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// This is the libcurl write callback. It adds the received bytes to the counter and returns size *
// n, which tells curl all of them were taken; returning less would abort the transfer.
size_t discard(char*, size_t size, size_t n, void* total) {
  *static_cast<std::uint64_t*>(total) += size * n;
  return size * n;
}

// Percent-encodes every byte except letters, digits and / . - _. For example, a space becomes
// "%20". buf holds '%', two hex digits and the terminating NUL.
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
  // A single easy handle serves every range and every iteration, so curl can keep one connection
  // open throughout.
  CURL* curl = curl_easy_init();
  std::uint64_t got = 0;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // "*" excludes every host from proxying, so proxy settings in the environment cannot reroute
  // these requests.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &got);
  for (auto _ : state) {
    got = 0;
    // For a 40 MiB file (41943040 bytes) the ranges are 0-16777215, 16777216-33554431 and
    // 33554432-41943039; the last one is cut short by the std::min.
    for (std::uint64_t first = 0; first < g_size; first += kRange) {
      auto last = std::min(first + kRange, g_size) - 1;
      auto range = std::to_string(first) + "-" + std::to_string(last);
      // libcurl copies string options, so the temporary range text may go out of scope after this
      // call.
      curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
      // A failed transfer ends this iteration's loop. got is then below g_size, so the short-read
      // check below also fires.
      if (curl_easy_perform(curl) != CURLE_OK) {
        state.SkipWithError("transfer failed");
        break;
      }
    }
    // Counts what the callbacks delivered, so a server that sends fewer bytes than asked is
    // caught.
    if (got != g_size) state.SkipWithError("short read");
  }
  // Lets the library report bytes per second, with each iteration counted as one whole file.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_size));
  curl_easy_cleanup(curl);
}

// Uses libcurl's file handler with the same ranges, so this reads the disk with no server in
// between.
void BM_CurlFromDisk(benchmark::State& state) { fetch_in_ranges(state, "file://" + encode(g_file.string())); }

// The server is given the full encoded path in its query string.
void BM_VideoServerRanges(benchmark::State& state) {
  fetch_in_ranges(state, "http://127.0.0.1:" + std::to_string(g_port) + "/stream?path=" + encode(g_file.string()));
}

void BM_NginxRanges(benchmark::State& state) {
  // The empty state loop ends at once because the error has already been set.
  if (g_nginx_port == 0) {
    state.SkipWithError("nginx is not installed");
    for (auto _ : state) {
    }
    return;
  }
  // Only the file name is sent, since nginx's root is the file's folder.
  fetch_in_ranges(state, "http://127.0.0.1:" + std::to_string(g_nginx_port) + "/" +
                             encode(g_file.filename().string()));
}

// Each side runs twice, in the order nginx, ours, ours, nginx, so neither
// always meets a colder or warmer machine.
BENCHMARK(BM_CurlFromDisk)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
// The argument only labels the round. fetch_in_ranges never reads it, and RatioReporter pools both
// rounds under one function name.
BENCHMARK(BM_NginxRanges)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_VideoServerRanges)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_NginxRanges)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps each benchmark's throughput so the ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Prints as usual, then records a rate per run. Errored runs, runs with no iterations and
  // aggregate rows are skipped, so only real measurements count.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred || run.iterations == 0 || run.run_type != Run::RT_Iteration) continue;
      // Turns the accumulated wall time into time per file read. For example, 512 MiB in 0.25 s
      // gives 2048 MiB/s.
      double secs_per_iter = run.real_accumulated_time / static_cast<double>(run.iterations);
      // Keyed by function name, so /1 and /2 share one pair: the sum of rates and the count of
      // rounds.
      auto& r = rates[run.run_name.function_name];
      r.first += static_cast<double>(g_size) / secs_per_iter;
      r.second += 1;
    }
  }
  // Mean throughput over the rounds of each benchmark.
  double rate(const std::string& name) const {
    auto it = rates.find(name);
    // Returns 0 for a name with no recorded rounds. main reads 0 as "no result" and prints no
    // ratio.
    return it == rates.end() || it->second.second == 0 ? 0 : it->second.first / it->second.second;
  }
  std::map<std::string, std::pair<double, double>> rates;
};

}  // namespace

int main(int argc, char** argv) {
  const char* mib = std::getenv("KB_BENCH_VIDEO_MIB");
  // The value is in MiB; "64" gives 67108864 bytes. Text that atoll cannot read gives 0, which
  // means an empty file and no ratio printed.
  g_size = static_cast<std::uint64_t>(mib ? std::atoll(mib) : 512) * 1024 * 1024;
  // A folder of its own: nginx serves the whole folder.
  const fs::path folder = fs::temp_directory_path() / ("kb-bench-video-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  // Inside its own per-process folder, so nginx's root exposes nothing else.
  g_file = folder / "clip.mp4";
  {
    // Sparse: both sides read the same page-cache zeros, so the ratio shows
    // the server's own cost, not the disk's.
    int fd = ::open(g_file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    // ftruncate extends the file to g_size without writing any data.
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(g_size)) != 0) {
      std::perror("bench file");
      return 1;
    }
    ::close(fd);
  }
  // Must come before any easy handle is created; curl_global_cleanup matches it after all handles
  // are gone.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  int rc = 0;
  {
    // Scoped so that the server, nginx and the runtime are all gone before the folder is removed
    // and curl is cleaned up.
    kestrelbay::core::Runtime runtime;
    auto server = VideoServer::start(runtime, "kestrelbay://localhost");
    if (!server) {
      std::fprintf(stderr, "video server: %s\n", server.error().c_str());
      rc = 1;
    } else {
      g_port = (*server)->port();
      // Created after the server's port is known. It lives until the end of this block, so its
      // destructor stops nginx before the folder is removed.
      Nginx nginx(g_file.parent_path());
      g_nginx_port = nginx.port();
      // Parses the --benchmark_* flags. The globals are already set, because the benchmarks read
      // them while running.
      benchmark::Initialize(&argc, argv);
      RatioReporter reporter;
      benchmark::RunSpecifiedBenchmarks(&reporter);
      constexpr double kMiB = 1024 * 1024;
      double ours = reporter.rate("BM_VideoServerRanges"), disk = reporter.rate("BM_CurlFromDisk"),
             theirs = reporter.rate("BM_NginxRanges");
      // A ratio above 1 means the video server was faster. For example, 1500 MiB/s against 2000
      // MiB/s prints 0.75.
      if (ours > 0 && theirs > 0)
        std::printf("video server range throughput: %.0f MiB/s, nginx (sendfile): %.0f MiB/s, ratio %.2f\n",
                    ours / kMiB, theirs / kMiB, ours / theirs);
      if (ours > 0 && disk > 0)
        std::printf("video server range throughput: %.0f MiB/s, curl from disk: %.0f MiB/s, ratio %.2f\n",
                    ours / kMiB, disk / kMiB, ours / disk);
      // Stops the video server here, before nginx and the runtime are torn down.
      server->reset();
    }
  }
  fs::remove_all(folder);
  curl_global_cleanup();
  return rc;
}
