// Prints, for each case, our download time against curl (FTP, from the same
// local vsftpd) and OpenSSH's sftp (from the same local sshd), and a 10,000-entry
// listing against curl's. Both sides do the same work: connect, log in, fetch,
// say goodbye (the baselines are processes that do all of it each time). Each
// side runs it twice, taking turns at going first; the speed ratio is their time
// over ours (above 1: we are faster). Sizes can be cut down with KB_BENCH_SCALE (e.g. 0.1).
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "bench_files.hpp"
#include "support/ftp_test_server.hpp"
#include "support/sshd_test_server.hpp"
#include "support/test_app.hpp"
#include "upload/commands.hpp"

using namespace kestrelbay;
namespace fs = std::filesystem;
using bench::Clock;
using bench::make_file;
using bench::secs_since;

namespace {

constexpr int kRounds = 2;

int run(const std::string& cmd) {
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::pair<std::size_t, std::uintmax_t> tally(const fs::path& dir) {
  std::size_t files = 0;
  std::uintmax_t bytes = 0;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file()) ++files, bytes += e.file_size();
  return {files, bytes};
}

struct Times {
  double ours = 0, theirs = 0;
};

// Both sides `kRounds` times, the first to go alternating; `reset` runs before each.
// `check`, when given, looks at what the side just delivered.
Times alternate(const std::function<bool()>& ours, const std::function<bool()>& theirs,
                const std::function<void()>& reset, const std::function<void(bool ours)>& check = {}) {
  Times t;
  for (int round = 0; round < kRounds; ++round) {
    for (int side = 0; side < 2; ++side) {
      bool ours_now = (side == 0) == (round % 2 == 0);
      reset();
      auto start = Clock::now();
      bool ok = ours_now ? ours() : theirs();
      double took = secs_since(start);
      if (!ok) std::fprintf(stderr, "%s failed\n", ours_now ? "ours" : "baseline");
      if (check) check(ours_now);
      (ours_now ? t.ours : t.theirs) += took;
    }
  }
  return t;
}

void report(const std::string& what, const char* baseline, Times t) {
  std::printf("%s: ours %.2f s, %s %.2f s (%d runs each), speed ratio %.2f\n", what.c_str(), t.ours / kRounds,
              baseline, t.theirs / kRounds, kRounds, t.theirs / t.ours);
  std::fflush(stdout);
}

// Complains when a side's folder does not hold `files` files of `bytes` in all.
std::function<void(bool)> expect_delivery(const fs::path& ours, const fs::path& theirs, std::size_t files,
                                          std::uintmax_t bytes) {
  return [=](bool ours_now) {
    auto got = tally(ours_now ? ours : theirs);
    if (got != std::pair<std::size_t, std::uintmax_t>{files, bytes})
      std::printf("  %s delivered %zu files / %ju bytes, expected %zu / %ju\n", ours_now ? "ours" : "baseline",
                  got.first, got.second, files, bytes);
  };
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

Json download(const std::string& remote, const fs::path& into, bool dir) {
  return {{"remotePath", remote}, {"localTargetDir", into.string()}, {"isDir", dir}, {"speedLimitMbps", 0}};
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
  const Json login = {{"host", server.host()}, {"port", server.port()},
                      {"username", testing::FtpTestServer::user()},
                      {"password", testing::FtpTestServer::password()}, {"tlsMode", "plain"}};
  const std::string url = "ftp://" + server.host() + ":" + std::to_string(server.port());
  const std::string user = " --user " + testing::FtpTestServer::user() + ":" + testing::FtpTestServer::password();
  const fs::path ours = local / "ours", theirs = local / "theirs";

  std::size_t big = static_cast<std::size_t>(1024.0 * 1024 * 1024 * scale);
  make_file(server.root() / "big.bin", big);
  auto t = alternate(in_session(app, login, "ftp_download", download("/big.bin", ours, false)),
                     [&] { return run("curl -s --ftp-method nocwd -o " + (theirs / "big.bin").string() + " " + url + "/big.bin" + user) == 0; },
                     [&] { fresh(ours); fresh(theirs); }, expect_delivery(ours, theirs, 1, big));
  report("FTP 1 x " + std::to_string(big >> 20) + " MiB", "curl", t);
  fs::remove(server.root() / "big.bin");

  int count = std::max(1, static_cast<int>(2000 * scale));
  fs::create_directories(server.root() / "many");
  for (int i = 0; i < count; ++i) make_file(server.root() / "many" / ("f" + std::to_string(i) + ".bin"), 1 << 20);
  t = alternate(in_session(app, login, "ftp_download", download("/many", ours, true)),
                [&] {
                  return run("curl -s --ftp-method nocwd --create-dirs '" + url + "/many/f[0-" + std::to_string(count - 1) +
                             "].bin' -o '" + (theirs / "many").string() + "/f#1.bin'" + user) == 0;
                },
                [&] { fresh(ours); fresh(theirs); },
                expect_delivery(ours, theirs, static_cast<std::size_t>(count), std::uintmax_t(count) << 20));
  report("FTP " + std::to_string(count) + " x 1 MiB", "curl", t);
  fs::remove_all(server.root() / "many");

  fs::create_directories(server.root() / "wide");
  for (int i = 0; i < 10000; ++i) std::ofstream(server.root() / "wide" / ("photo " + std::to_string(i) + ".jpg"));
  t = alternate(in_session(app, login, "list_ftp_files", {{"path", "/wide"}}),
                [&] { return run("curl -s -o /dev/null " + url + "/wide/" + user) == 0; }, [] {});
  report("FTP listing of 10000 entries", "curl", t);
  fs::remove_all(server.root() / "wide");
  fresh(ours);
  fresh(theirs);
}

void sftp_cases(double scale, const fs::path& local) {
  if (run("command -v sftp >/dev/null && command -v ssh-keygen >/dev/null && test -x /usr/sbin/sshd") != 0) {
    std::puts("SFTP: OpenSSH client or server not available, skipped");
    return;
  }
  const fs::path key = local / "client_ed25519";
  if (run("ssh-keygen -q -t ed25519 -N '' -C kb-bench -f " + key.string()) != 0) return;
  testing::SshdTestServer server(testing::read_file(fs::path(key.string() + ".pub")));
  if (!server.running()) {
    std::printf("SFTP: sshd did not start: %s\n", server.error().c_str());
    return;
  }
  const fs::path known_hosts = local / "known_hosts", batch = local / "batch";
  std::ofstream(known_hosts) << "[127.0.0.1]:" << server.port() << " " << server.host_public_key() << "\n";
  auto sftp = [&](const std::string& line) {
    std::ofstream(batch) << line << "\n";
    return run("sftp -q -F /dev/null -b " + batch.string() + " -i " + key.string() + " -P " +
               std::to_string(server.port()) + " -o BatchMode=yes -o IdentitiesOnly=yes -o UserKnownHostsFile=" +
               known_hosts.string() + " -o StrictHostKeyChecking=yes " + server.user() + "@127.0.0.1 >/dev/null") == 0;
  };
  auto t0 = Clock::now();
  sftp("pwd");
  std::printf("sftp login and quit alone: %.2f s (included in each side's time)\n", secs_since(t0));

  testing::TestApp app([](core::CommandTable& t) { upload::register_commands(t); });
  const Json login = {{"host", "127.0.0.1"}, {"port", server.port()}, {"username", server.user()},
                      {"password", server.password()}, {"tlsMode", "sftp"}};
  const fs::path ours = local / "ours", theirs = local / "theirs";
  const fs::path remote = server.root();

  std::size_t big = static_cast<std::size_t>(1024.0 * 1024 * 1024 * scale);
  make_file(remote / "big.bin", big);
  auto t = alternate(in_session(app, login, "ftp_download", download((remote / "big.bin").string(), ours, false)),
                     [&] { return sftp("get " + (remote / "big.bin").string() + " " + theirs.string() + "/"); },
                     [&] { fresh(ours); fresh(theirs); }, expect_delivery(ours, theirs, 1, big));
  report("SFTP 1 x " + std::to_string(big >> 20) + " MiB", "sftp", t);
  fs::remove(remote / "big.bin");

  int count = std::max(1, static_cast<int>(2000 * scale));
  fs::create_directories(remote / "many");
  for (int i = 0; i < count; ++i) make_file(remote / "many" / ("f" + std::to_string(i) + ".bin"), 1 << 20);
  t = alternate(in_session(app, login, "ftp_download", download((remote / "many").string(), ours, true)),
                [&] { return sftp("get -r " + (remote / "many").string() + " " + theirs.string() + "/"); },
                [&] { fresh(ours); fresh(theirs); },
                expect_delivery(ours, theirs, static_cast<std::size_t>(count), std::uintmax_t(count) << 20));
  report("SFTP " + std::to_string(count) + " x 1 MiB", "sftp", t);
  fs::remove_all(remote / "many");
  fresh(ours);
  fresh(theirs);
}

}  // namespace

int main() {
  double scale = std::getenv("KB_BENCH_SCALE") ? std::atof(std::getenv("KB_BENCH_SCALE")) : 1.0;
  testing::TempDir local, config;
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);  // our known_hosts stays in the run
  ftp_cases(scale, local.path());
  sftp_cases(scale, local.path());
  return 0;
}
