// Prints, for each case, our download time against curl (FTP, from the same
// local vsftpd) and OpenSSH's sftp (from the same local sshd), and a 10,000-entry
// listing against curl's. Both sides do the same work: connect, log in, fetch,
// say goodbye (the baselines are processes that do all of it each time). Each
// side runs it three times, taking turns at going first (wget joins as a second
// FTP baseline); the speed ratio is their time over ours (above 1: we are
// faster), printed with each side's CPU time (the server's not counted).
//
//   download_bench [ftp|sftp]    one protocol's cases only (default both)
//   KB_BENCH_SCALE=0.1           smaller files, fewer of them
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "support/ftp_test_server.hpp"
#include "support/sshd_test_server.hpp"
#include "support/test_app.hpp"
#include "support/upload_args.hpp"
#include "upload/commands.hpp"

using namespace kestrelbay;
namespace fs = std::filesystem;
using bench::Clock;
using bench::make_file;
using bench::run;
using bench::secs_since;
using bench::tally;
using testing::download_args;

namespace {

constexpr int kRounds = 3;

// One side of a case: what it runs and the folder it delivers into (empty: nothing to check).
struct Side {
  std::string name;
  std::function<bool()> work;
  fs::path into;
  double total = 0;
  double cpu = 0;  // user + system seconds, of this process and of the commands it ran
};

// CPU seconds used so far by this process and its waited-for children. On a
// loaded machine it says more about a side's own cost than the wall clock.
double cpu_secs() {
  auto secs = [](const rusage& u) {
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  return secs(self) + secs(children);
}

void fresh(const fs::path& dir);

// Every side `kRounds` times, the first to go moving on by one each round; each
// starts with its folder empty. With `expected` files / bytes, a side that
// delivered other than that is reported.
void take_turns(std::vector<Side>& sides, std::optional<std::pair<std::size_t, std::uintmax_t>> expected = {}) {
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t k = 0; k < sides.size(); ++k) {
      Side& side = sides[(k + static_cast<std::size_t>(round)) % sides.size()];
      if (!side.into.empty()) fresh(side.into);
      auto start = Clock::now();
      double cpu = cpu_secs();
      bool ok = side.work();
      side.total += secs_since(start);
      side.cpu += cpu_secs() - cpu;
      if (!ok) std::fprintf(stderr, "%s failed\n", side.name.c_str());
      if (expected && tally(side.into) != *expected) {
        auto got = tally(side.into);
        std::printf("  %s delivered %zu files / %ju bytes, expected %zu / %ju\n", side.name.c_str(), got.first,
                    got.second, expected->first, expected->second);
      }
    }
  }
}

// sides[0] is ours; the speed ratio is each baseline's time over ours.
void report(const std::string& what, const std::vector<Side>& sides) {
  std::printf("%s (%d runs each): ours %.2f s (cpu %.2f s)", what.c_str(), kRounds, sides[0].total / kRounds,
              sides[0].cpu / kRounds);
  for (std::size_t i = 1; i < sides.size(); ++i)
    std::printf(", %s %.2f s (cpu %.2f s, speed ratio %.2f)", sides[i].name.c_str(), sides[i].total / kRounds,
                sides[i].cpu / kRounds, sides[i].total / sides[0].total);
  std::printf("\n");
  std::fflush(stdout);
}

void fresh(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
}

bool call_ok(testing::TestApp& app, const std::string& cmd, const Json& args) {
  auto r = app.call(cmd, args, std::chrono::hours(1));
  if (!r) std::fprintf(stderr, "%s: %s\n", cmd.c_str(), r.error().c_str());
  return r.ok();
}

// Our side of a case as the baseline's process does it: log in, `cmd`, log out.
std::function<bool()> in_session(testing::TestApp& app, const Json& login, const std::string& cmd, const Json& args) {
  return [&app, login, cmd, args] {
    bool ok = call_ok(app, "connect_ftp", login) && call_ok(app, cmd, args);
    return call_ok(app, "disconnect_ftp", Json::object()) && ok;
  };
}

void ftp_cases(double scale, const fs::path& local) {
  if (!testing::FtpTestServer::available()) {
    std::puts("FTP: vsftpd not available, skipped");
    return;
  }
  testing::FtpTestServer server({testing::FtpTestServer::Mode::Plain});
  testing::TestApp app([](core::CommandTable& t) { upload::register_commands(t); });
  const Json login = testing::ftp_login(server, "plain");
  const std::string url = "ftp://" + server.host() + ":" + std::to_string(server.port());
  const std::string user = " --user " + testing::FtpTestServer::user() + ":" + testing::FtpTestServer::password();
  const std::string wget_url = "ftp://" + testing::FtpTestServer::user() + ":" + testing::FtpTestServer::password() +
                               "@" + server.host() + ":" + std::to_string(server.port());
  // wget: one login, a listing and one RETR per file, as our folder download does.
  // curl 7.88 waits out a 1 s poll whenever the server answers EPSV before curl
  // looks for the answer, which a fast or loaded machine makes common: its time
  // shows that wait per file; wget's is the steady baseline.
  const bool have_wget = run("command -v wget >/dev/null") == 0;
  if (!have_wget) std::puts("FTP: wget not installed, its baseline skipped");
  const fs::path ours = local / "ours", by_curl = local / "curl", by_wget = local / "wget";

  std::size_t big = static_cast<std::size_t>(1024.0 * 1024 * 1024 * scale);
  make_file(server.root() / "big.bin", big);
  std::vector<Side> sides = {
      {"ours", in_session(app, login, "ftp_download", download_args("/big.bin", ours, false)), ours},
      {"curl",
       [&] {
         return run("curl -s --ftp-method nocwd -o " + (by_curl / "big.bin").string() + " " + url + "/big.bin" +
                    user) == 0;
       },
       by_curl}};
  if (have_wget)
    sides.push_back(
        {"wget", [&] { return run("wget -q -P " + by_wget.string() + " " + wget_url + "/big.bin") == 0; }, by_wget});
  take_turns(sides, std::pair<std::size_t, std::uintmax_t>{1, big});
  report("FTP 1 x " + std::to_string(big >> 20) + " MiB", sides);
  fs::remove(server.root() / "big.bin");

  int count = std::max(1, static_cast<int>(2000 * scale));
  fs::create_directories(server.root() / "many");
  for (int i = 0; i < count; ++i) make_file(server.root() / "many" / ("f" + std::to_string(i) + ".bin"), 1 << 20);
  sides = {{"ours", in_session(app, login, "ftp_download", download_args("/many", ours, true)), ours},
           {"curl",
            [&] {
              return run("curl -s --ftp-method nocwd --create-dirs '" + url + "/many/f[0-" + std::to_string(count - 1) +
                         "].bin' -o '" + (by_curl / "many").string() + "/f#1.bin'" + user) == 0;
            },
            by_curl}};
  if (have_wget)
    sides.push_back(
        {"wget", [&] { return run("wget -q -r -nH -P " + by_wget.string() + " " + wget_url + "/many/") == 0; },
         by_wget});
  const std::pair<std::size_t, std::uintmax_t> all{static_cast<std::size_t>(count), std::uintmax_t(count) << 20};
  take_turns(sides, all);
  report("FTP " + std::to_string(count) + " x 1 MiB", sides);
  fs::remove_all(server.root() / "many");

  fs::create_directories(server.root() / "wide");
  for (int i = 0; i < 10000; ++i) std::ofstream(server.root() / "wide" / ("photo " + std::to_string(i) + ".jpg"));
  sides = {{"ours", in_session(app, login, "list_ftp_files", {{"path", "/wide"}}), {}},
           {"curl", [&] { return run("curl -s -o /dev/null " + url + "/wide/" + user) == 0; }, {}}};
  take_turns(sides);
  report("FTP listing of 10000 entries", sides);
  fs::remove_all(server.root() / "wide");
  fresh(ours);
  fresh(by_curl);
  fresh(by_wget);
}

void sftp_cases(double scale, const fs::path& local) {
  if (!bench::have_openssh()) {
    std::puts("SFTP: OpenSSH client or server not available, skipped");
    return;
  }
  bench::SftpBaseline sftp(local);
  if (!sftp.key_made()) return;
  testing::SshdTestServer server(sftp.public_key());
  if (!server.running()) {
    std::printf("SFTP: sshd did not start: %s\n", server.error().c_str());
    return;
  }
  sftp.trust(server);
  auto t0 = Clock::now();
  sftp.batch("pwd");
  std::printf("sftp login and quit alone: %.2f s (included in each side's time)\n", secs_since(t0));

  testing::TestApp app([](core::CommandTable& t) { upload::register_commands(t); });
  const Json login = testing::sftp_login(server);
  const fs::path ours = local / "ours", theirs = local / "theirs";
  const fs::path remote = server.root();

  std::size_t big = static_cast<std::size_t>(1024.0 * 1024 * 1024 * scale);
  make_file(remote / "big.bin", big);
  std::vector<Side> sides = {
      {"ours", in_session(app, login, "ftp_download", download_args((remote / "big.bin").string(), ours, false)),
       ours},
      {"sftp", [&] { return sftp.batch("get " + (remote / "big.bin").string() + " " + theirs.string() + "/"); },
       theirs}};
  take_turns(sides, std::pair<std::size_t, std::uintmax_t>{1, big});
  report("SFTP 1 x " + std::to_string(big >> 20) + " MiB", sides);
  fs::remove(remote / "big.bin");

  int count = std::max(1, static_cast<int>(2000 * scale));
  fs::create_directories(remote / "many");
  for (int i = 0; i < count; ++i) make_file(remote / "many" / ("f" + std::to_string(i) + ".bin"), 1 << 20);
  sides = {{"ours", in_session(app, login, "ftp_download", download_args((remote / "many").string(), ours, true)),
            ours},
           {"sftp", [&] { return sftp.batch("get -r " + (remote / "many").string() + " " + theirs.string() + "/"); },
            theirs}};
  take_turns(sides, {{static_cast<std::size_t>(count), std::uintmax_t(count) << 20}});
  report("SFTP " + std::to_string(count) + " x 1 MiB", sides);
  fs::remove_all(remote / "many");
  fresh(ours);
  fresh(theirs);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  double scale = bench::env_double("KB_BENCH_SCALE", 1.0);
  testing::TempDir local, config;
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);  // our known_hosts stays in the run
  if (only.empty() || only == "ftp") ftp_cases(scale, local.path());
  if (only.empty() || only == "sftp") sftp_cases(scale, local.path());
  return 0;
}
