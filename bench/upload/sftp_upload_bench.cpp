// Prints, for each case, our SFTP upload time against OpenSSH's sftp client to the
// same local sshd (ratio < 1: we are faster). Both sides' times include their
// login: ours (connect_ftp) with the test user's password; sftp, which cannot
// take a password unattended, with a key made here that the server is told to
// accept. Each case runs twice per side, the sides taking turns to go first.
// Sizes can be cut down with KB_BENCH_SCALE.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>

#include "support/sshd_test_server.hpp"
#include "bench_files.hpp"
#include "support/test_app.hpp"
#include "upload/commands.hpp"

using namespace kestrelbay;
namespace fs = std::filesystem;
using bench::alternate;
using bench::Clock;
using bench::make_file;
using bench::secs_since;

namespace {

int run(const std::string& cmd) {
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Files and bytes under a folder, to check that both sides delivered everything.
std::pair<std::size_t, std::uintmax_t> tally(const fs::path& dir) {
  std::size_t files = 0;
  std::uintmax_t bytes = 0;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file()) ++files, bytes += e.file_size();
  return {files, bytes};
}

// A folder on the server the test user may write into.
fs::path remote_folder(const testing::SshdTestServer& s, const std::string& name) {
  fs::path p = s.root() / name;
  fs::create_directories(p);
  s.give_to_user(p);
  return p;
}

Json args(const testing::SshdTestServer& s, const fs::path& local, const fs::path& target, bool dir) {
  return {{"host", "127.0.0.1"},         {"port", s.port()},
          {"username", s.user()},        {"password", s.password()},
          {"tlsMode", "sftp"},           {"localPath", local.string()},
          {"remoteTarget", target.string()}, {"isDirectory", dir},
          {"conflictAction", "overwrite"},   {"speedLimitMbps", 0}};
}

struct Baseline {
  fs::path key, known_hosts, batch;
  std::uint16_t port;
  std::string user;

  double batch_time(const std::string& put_line) const {
    std::ofstream(batch) << put_line << "\n";
    std::string cmd = "sftp -q -F /dev/null -b " + batch.string() + " -i " + key.string() + " -P " +
                      std::to_string(port) + " -o BatchMode=yes -o IdentitiesOnly=yes -o UserKnownHostsFile=" +
                      known_hosts.string() + " -o StrictHostKeyChecking=yes " + user + "@127.0.0.1 >/dev/null";
    auto t = Clock::now();
    if (run(cmd) != 0) std::fprintf(stderr, "sftp failed: %s\n", put_line.c_str());
    return secs_since(t);
  }
};

void report(const char* what, double ours, double theirs, const fs::path& ours_dir, const fs::path& theirs_dir) {
  auto a = tally(ours_dir), b = tally(theirs_dir);
  std::printf("%s: ours %.2f s, sftp %.2f s, ratio %.2f\n", what, ours, theirs, ours / theirs);
  if (a != b)
    std::printf("  mismatch: ours %zu files / %ju bytes, sftp %zu files / %ju bytes\n", a.first, a.second, b.first,
                b.second);
  std::fflush(stdout);
}

}  // namespace

int main() {
  if (run("command -v sftp >/dev/null && command -v ssh-keygen >/dev/null && test -x /usr/sbin/sshd") != 0) {
    std::puts("sftp_upload_bench: OpenSSH client or server not available, skipped");
    return 0;
  }
  double scale = std::getenv("KB_BENCH_SCALE") ? std::atof(std::getenv("KB_BENCH_SCALE")) : 1.0;
  testing::TempDir local, config;
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);  // our known_hosts stays in the run

  const fs::path key = local / "client_ed25519";
  if (run("ssh-keygen -q -t ed25519 -N '' -C kb-bench -f " + key.string()) != 0) {
    std::puts("sftp_upload_bench: ssh-keygen failed");
    return 1;
  }
  testing::SshdTestServer server(testing::read_file(fs::path(key.string() + ".pub")));
  if (!server.running()) {
    std::printf("sftp_upload_bench: sshd did not start: %s\n", server.error().c_str());
    return 1;
  }
  Baseline sftp{key, local / "known_hosts", local / "batch", server.port(), server.user()};
  std::ofstream(sftp.known_hosts) << "[127.0.0.1]:" << server.port() << " " << server.host_public_key() << "\n";

  std::printf("sftp login and quit alone: %.2f s\n", sftp.batch_time("pwd"));

  testing::TestApp app([](core::CommandTable& t) { upload::register_commands(t); });
  // Our side of a case: a fresh login, one upload and the goodbye, as sftp's batch does.
  auto ours_upload = [&](const fs::path& p, const fs::path& target, bool dir) {
    return [&app, &server, p, target, dir] {
      auto t = Clock::now();
      if (auto r = app.call("connect_ftp", args(server, "", "", false)); !r) {
        std::printf("connect_ftp failed: %s\n", r.error().c_str());
        std::exit(1);
      }
      if (auto r = app.call("upload_file_ftp", args(server, p, target, dir), std::chrono::hours(1)); !r) {
        std::printf("upload_file_ftp failed: %s\n", r.error().c_str());
        std::exit(1);
      }
      (void)app.call("disconnect_ftp", Json::object());
      return secs_since(t);
    };
  };

  std::size_t big = static_cast<std::size_t>(1024.0 * 1024 * 1024 * scale);
  make_file(local / "big.bin", big);
  fs::path ours_dir = remote_folder(server, "ours"), theirs_dir = remote_folder(server, "theirs");
  auto [ours, theirs] = alternate(ours_upload(local / "big.bin", ours_dir, false), [&] {
    return sftp.batch_time("put " + (local / "big.bin").string() + " " + theirs_dir.string() + "/");
  });
  std::string what = "1 x " + std::to_string(big >> 20) + " MiB";
  report(what.c_str(), ours, theirs, ours_dir, theirs_dir);
  fs::remove(local / "big.bin");
  fs::remove_all(ours_dir);
  fs::remove_all(theirs_dir);

  int count = std::max(1, static_cast<int>(2000 * scale));
  fs::create_directories(local / "many");
  for (int i = 0; i < count; ++i) make_file(local / "many" / ("f" + std::to_string(i) + ".bin"), 1 << 20);
  ours_dir = remote_folder(server, "ours");
  theirs_dir = remote_folder(server, "theirs");
  std::tie(ours, theirs) = alternate(ours_upload(local / "many", ours_dir, true), [&] {
    return sftp.batch_time("put -r " + (local / "many").string() + " " + theirs_dir.string());
  });
  what = std::to_string(count) + " x 1 MiB";
  report(what.c_str(), ours, theirs, ours_dir, theirs_dir);
  return 0;
}
