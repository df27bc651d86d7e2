// Prints, for each case, our upload time against curl's to the same local vsftpd
// (ratio < 1: we are faster), and the achieved rate under a speed limit. Both
// sides connect, log in, send and say goodbye inside the clock, as curl's process
// does. Each case runs twice per side, the sides taking turns to go first.
// Sizes can be cut down with KB_BENCH_SCALE (e.g. 0.1) on small machines.
//
//   upload_bench [big] [many] [limit]   these cases only (default all)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "bench_files.hpp"
#include "support/ftp_test_server.hpp"
#include "support/test_app.hpp"
#include "support/upload_args.hpp"
#include "upload/commands.hpp"
#include "upload/state.hpp"

using namespace kestrelbay;
namespace fs = std::filesystem;
using bench::alternate;
using bench::Clock;
using bench::make_file;
using bench::secs_since;

namespace {

Json args(const testing::FtpTestServer& s, const fs::path& p, const std::string& target, bool dir, double mbps) {
  return testing::upload_args(testing::ftp_login(s, "plain"), p, target, dir, "overwrite", mbps);
}

double curl_upload(const testing::FtpTestServer& s, const std::string& files, const std::string& remote) {
  std::string cmd = "curl -s --ftp-create-dirs -T " + files + " ftp://" + s.host() + ":" + std::to_string(s.port()) +
                    remote + " --user " + testing::FtpTestServer::user() + ":" + testing::FtpTestServer::password();
  auto t = Clock::now();
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "curl failed\n");
  return secs_since(t);
}

}  // namespace

int main(int argc, char** argv) {
  std::set<std::string> cases(argv + 1, argv + argc);
  auto wanted = [&](const char* c) { return cases.empty() || cases.count(c) > 0; };
  if (!testing::FtpTestServer::available()) {
    std::puts("upload_bench: vsftpd not available, skipped");
    return 0;
  }
  double scale = bench::env_double("KB_BENCH_SCALE", 1.0);
  testing::TempDir local;
  testing::FtpTestServer server({testing::FtpTestServer::Mode::Plain});
  server.make_dir("ours");
  server.make_dir("curl");
  testing::TestApp app([](core::CommandTable& t) { upload::register_commands(t); });

  // Our side of a case: login, one upload, goodbye.
  auto ours_upload = [&](const fs::path& p, bool dir) {
    return [&app, &server, p, dir] {
      return bench::timed_upload(app, testing::ftp_login(server, "plain"), args(server, p, "/ours", dir, 0));
    };
  };

  if (wanted("big")) {
    std::size_t big = static_cast<std::size_t>(1024.0 * 1024 * 1024 * scale);
    make_file(local / "big.bin", big);
    auto [ours, theirs] = alternate(ours_upload(local / "big.bin", false),
                                    [&] { return curl_upload(server, (local / "big.bin").string(), "/curl/"); });
    std::printf("1 x %zu MiB: ours %.2f s, curl %.2f s, ratio %.2f\n", big >> 20, ours, theirs, ours / theirs);
    std::fflush(stdout);
    fs::remove(local / "big.bin");
  }

  if (wanted("many")) {
    int count = std::max(1, static_cast<int>(2000 * scale));
    fs::create_directories(local / "many");
    for (int i = 0; i < count; ++i) make_file(local / "many" / ("f" + std::to_string(i) + ".bin"), 1 << 20);
    std::string list;
    for (int i = 0; i < count; ++i) list += (i ? "," : "") + std::to_string(i);
    auto [ours, theirs] = alternate(ours_upload(local / "many", true), [&] {
      return curl_upload(server, "'" + (local / "many").string() + "/f{" + list + "}.bin'", "/curl/many/");
    });
    std::printf("%d x 1 MiB: ours %.2f s, curl %.2f s, ratio %.2f\n", count, ours, theirs, ours / theirs);
    std::fflush(stdout);
    fs::remove_all(local / "many");
  }
  if (!wanted("limit")) return 0;

  if (!app.call("connect_ftp", testing::ftp_login(server, "plain"))) return 1;
  bool ok = bench::limit_runs(local.path(), scale, [&](const fs::path& file, double mbps) {
    return bool(app.call("upload_file_ftp", args(server, file, "/ours", false, mbps), std::chrono::hours(1)));
  });
  return ok ? 0 : 1;
}
