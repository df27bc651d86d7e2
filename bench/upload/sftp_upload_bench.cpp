// Prints, for each case, our SFTP upload time against OpenSSH's sftp client to the
// same local sshd (ratio < 1: we are faster). Both sides' times include their
// login: ours (connect_ftp) with the test user's password; sftp, which cannot
// take a password unattended, with a key made here that the server is told to
// accept. Each case runs twice per side, the sides taking turns to go first.
// Sizes can be cut down with KB_BENCH_SCALE.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>

#include "bench_files.hpp"
#include "support/sshd_test_server.hpp"
#include "support/test_app.hpp"
#include "support/upload_args.hpp"
#include "upload/commands.hpp"

using namespace kestrelbay;
namespace fs = std::filesystem;
using bench::alternate;
using bench::Clock;
using bench::make_file;
using bench::secs_since;
using bench::tally;

namespace {

// A folder on the server the test user may write into.
fs::path remote_folder(const testing::SshdTestServer& s, const std::string& name) {
  fs::path p = s.root() / name;
  fs::create_directories(p);
  s.give_to_user(p);
  return p;
}

// The seconds of one sftp process.
double batch_time(const bench::SftpBaseline& sftp, const std::string& put_line) {
  auto t = Clock::now();
  if (!sftp.batch(put_line)) std::fprintf(stderr, "sftp failed: %s\n", put_line.c_str());
  return secs_since(t);
}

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
  if (!bench::have_openssh()) {
    std::puts("sftp_upload_bench: OpenSSH client or server not available, skipped");
    return 0;
  }
  double scale = bench::env_double("KB_BENCH_SCALE", 1.0);
  testing::TempDir local, config;
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);  // our known_hosts stays in the run

  bench::SftpBaseline sftp(local.path());
  if (!sftp.key_made()) {
    std::puts("sftp_upload_bench: ssh-keygen failed");
    return 1;
  }
  testing::SshdTestServer server(sftp.public_key());
  if (!server.running()) {
    std::printf("sftp_upload_bench: sshd did not start: %s\n", server.error().c_str());
    return 1;
  }
  sftp.trust(server);

  std::printf("sftp login and quit alone: %.2f s\n", batch_time(sftp, "pwd"));

  testing::TestApp app([](core::CommandTable& t) { upload::register_commands(t); });
  // Our side of a case: a fresh login, one upload and the goodbye, as sftp's batch does.
  auto ours_upload = [&](const fs::path& p, const fs::path& target, bool dir) {
    return [&app, &server, p, target, dir] {
      Json login = testing::sftp_login(server);
      return bench::timed_upload(app, login, testing::upload_args(login, p, target.string(), dir, "overwrite"));
    };
  };

  std::size_t big = static_cast<std::size_t>(1024.0 * 1024 * 1024 * scale);
  make_file(local / "big.bin", big);
  fs::path ours_dir = remote_folder(server, "ours"), theirs_dir = remote_folder(server, "theirs");
  auto [ours, theirs] = alternate(ours_upload(local / "big.bin", ours_dir, false), [&] {
    return batch_time(sftp, "put " + (local / "big.bin").string() + " " + theirs_dir.string() + "/");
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
    return batch_time(sftp, "put -r " + (local / "many").string() + " " + theirs_dir.string());
  });
  what = std::to_string(count) + " x 1 MiB";
  report(what.c_str(), ours, theirs, ours_dir, theirs_dir);
  return 0;
}
