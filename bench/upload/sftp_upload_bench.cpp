// Prints, for each case, our SFTP upload time against OpenSSH's sftp client to the
// same local sshd (ratio < 1: we are faster). Both sides' times include their
// login: ours (connect_ftp) with the test user's password; sftp, which cannot
// take a password unattended, with a key made here that the server is told to
// accept. Each case runs twice per side, the sides taking turns to go first;
// each round's ratio is printed too, and each side's client CPU (ours: this
// process; theirs: the sftp and ssh processes; the server's not counted).
//
//   sftp_upload_bench [big] [many] [rtt] [limit] [dropbear] [shapes] [shared] [slow]   these cases only (default all)
//   KB_BENCH_SCALE=0.25                    1 x 256 MiB, 500 x 1 MiB, 64 MiB over the delayed link
//   KB_BENCH_ROUNDS=4                      rounds of each side in shapes, shared and slow (default 2)
//   KB_BENCH_LINK_CORES=6-9                the cores of the shared link's own processes (default: the others)
//
// rtt: one file over a link with a 40 ms round trip, where the requests kept
// unanswered decide the speed (see delay_link.hpp for how the delay is made).
// limit: the rate an upload under a speed limit of 20 and 100 Mbps achieves,
// for one file and for a folder of 256 KiB files (about ten seconds each).
// slow: ours alone over a slow uplink (400 kbit/s, a token bucket on a
// namespace's loopback; root), the server behind a relay that delays each way
// by 20 ms, so about 200 kbit/s end to end: a folder of two 2 MiB files
// against one file of the same 4 MiB, with the attempts that failed (a file's
// size check and close wait behind up to 2 MiB of the next file's writes, over
// a minute on this link).
// shapes: 1 x 256 MiB, 200 x 1 MiB and 24 x 25 MiB (a shoot) on the loopback,
// against sftp and `rclone --transfers 4` (Debian's rclone: apt-get install
// rclone; without it that side is left out).
// shared: the same shapes over a link whose 40 ms round trip and 200 Mbit/s
// every connection shares, as an uplink is (see shared_link.hpp: network
// namespaces, vde-switch and vde-wirefilter, tc tbf; root).
// Run on two cores as CI may be: taskset -c 0,1 sftp_upload_bench shapes shared
// dropbear: big and many again, to a dropbear (with OpenSSH's sftp-server),
// whose channel window is 24 KiB and widens as it reads; sftp logs in there
// with the password. On two cores dropbear's own CPU decides that case: sftp
// gets chacha20-poly1305 from it, which it runs at well under half the cost
// of the aes128-ctr with hmac-sha2-256 that is the best libssh2 1.10 and
// dropbear share (dropbear's crypto library runs all of them in plain C).
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "delay_link.hpp"
#include "shared_link.hpp"
#include "support/dropbear_sftp_test_server.hpp"
#include "support/sshd_test_server.hpp"
#include "support/test_app.hpp"
#include "support/upload_args.hpp"
#include "upload/commands.hpp"

using namespace kestrelbay;
namespace fs = std::filesystem;
using bench::Clock;
using bench::make_file;
using bench::secs_since;
using bench::tally;

namespace {

constexpr std::chrono::milliseconds kOneWay{20};

double cpu_of(int who) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A folder on the server the test user may write into.
fs::path remote_folder(const testing::SftpTestServer& s, const std::string& name) {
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

// Both sides `rounds` times, taking turns at going first; each starts with its
// remote folder empty. Prints each round and the totals.
void compare(const std::string& what, const testing::SftpTestServer& server, const std::function<double()>& ours,
             const std::function<double()>& theirs, int rounds = 2) {
  double a = 0, b = 0, cpu_a = 0, cpu_b = 0;
  fs::path ours_dir = server.root() / "ours", theirs_dir = server.root() / "theirs";
  std::string each;
  std::pair<std::size_t, std::uintmax_t> got_a, got_b;
  for (int r = 0; r < rounds; ++r) {
    double ra = 0, rb = 0;
    auto side = [&](bool mine) {
      const fs::path& dir = mine ? ours_dir : theirs_dir;
      std::error_code ec;
      fs::remove_all(dir, ec);
      remote_folder(server, dir.filename().string());
      ::sync();  // neither side pays for the other's writes
      double c = cpu_of(mine ? RUSAGE_SELF : RUSAGE_CHILDREN);
      double t = mine ? ours() : theirs();
      (mine ? cpu_a : cpu_b) += cpu_of(mine ? RUSAGE_SELF : RUSAGE_CHILDREN) - c;
      (mine ? ra : rb) = t;
      (mine ? got_a : got_b) = tally(dir);
    };
    side(r % 2 == 0);
    side(r % 2 != 0);
    a += ra;
    b += rb;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%.2f", r ? ", " : "", ra / rb);
    each += buf;
  }
  std::printf("%s: ours %.2f s, sftp %.2f s, ratio %.2f (rounds %s; client CPU ours %.2f s, sftp+ssh %.2f s)\n",
              what.c_str(), a, b, a / b, each.c_str(), cpu_a, cpu_b);
  if (got_a != got_b)
    std::printf("  mismatch: ours %zu files / %ju bytes, sftp %zu files / %ju bytes\n", got_a.first, got_a.second,
                got_b.first, got_b.second);
  std::fflush(stdout);
  std::error_code ec;
  fs::remove_all(ours_dir, ec);
  fs::remove_all(theirs_dir, ec);
}

// Our side of a case: a fresh login at `port`, one upload and the goodbye, as sftp's batch does.
std::function<double()> ours_upload(testing::TestApp& app, const testing::SftpTestServer& server,
                                    std::uint16_t port, const fs::path& p, bool dir,
                                    const std::string& host = "127.0.0.1") {
  return [&app, &server, port, p, dir, host] {
    Json login = testing::sftp_login(server, port);
    login["host"] = host;
    return bench::timed_upload(app, login,
                               testing::upload_args(login, p, (server.root() / "ours").string(), dir, "overwrite"));
  };
}

// One side of a case: its name, its run, its remote folder under the server's root.
struct Side {
  std::string name;
  std::function<double()> run;
  std::string folder;
};

// Every side `rounds` times, each round starting one side further on; each
// side's remote folder is empty before it runs. Prints our time against each.
void compare_sides(const std::string& what, const testing::SftpTestServer& server, const std::vector<Side>& sides,
                   int rounds = 2) {
  std::vector<double> total(sides.size(), 0), cpu(sides.size(), 0);
  std::vector<std::pair<std::size_t, std::uintmax_t>> got(sides.size());
  std::vector<std::string> each(sides.size());
  for (int r = 0; r < rounds; ++r) {
    std::vector<double> t(sides.size(), 0);
    for (std::size_t k = 0; k < sides.size(); ++k) {
      const std::size_t i = (k + static_cast<std::size_t>(r)) % sides.size();
      const fs::path dir = server.root() / sides[i].folder;
      std::error_code ec;
      fs::remove_all(dir, ec);
      remote_folder(server, sides[i].folder);
      ::sync();  // no side pays for another's writes
      const int who = i == 0 ? RUSAGE_SELF : RUSAGE_CHILDREN;
      const double c = cpu_of(who);
      t[i] = sides[i].run();
      cpu[i] += cpu_of(who) - c;
      total[i] += t[i];
      got[i] = tally(dir);
    }
    for (std::size_t i = 1; i < sides.size(); ++i) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%s%.2f", r ? ", " : "", t[0] / t[i]);
      each[i] += buf;
    }
  }
  std::printf("%s: ours %.2f s (CPU %.2f s)", what.c_str(), total[0], cpu[0]);
  for (std::size_t i = 1; i < sides.size(); ++i)
    std::printf("; %s %.2f s (CPU %.2f s), ours/it %.2f (rounds %s)", sides[i].name.c_str(), total[i], cpu[i],
                total[0] / total[i], each[i].c_str());
  std::printf("\n");
  for (std::size_t i = 1; i < sides.size(); ++i)
    if (got[i] != got[0])
      std::printf("  mismatch: ours %zu files / %ju bytes, %s %zu files / %ju bytes\n", got[0].first, got[0].second,
                  sides[i].name.c_str(), got[i].first, got[i].second);
  std::fflush(stdout);
  for (const auto& side : sides) {
    std::error_code ec;
    fs::remove_all(server.root() / side.folder, ec);
  }
}

// The shapes of the comparison with rclone: one big file, many of 1 MiB, a
// shoot of 25 MiB files; ours, sftp and rclone (4 at once) to `server` at `host`.
void shapes(const std::string& prefix, testing::TestApp& app, const testing::SftpTestServer& server,
            const std::string& host, bench::SftpBaseline& sftp, const fs::path& local, double scale) {
  const bool rclone = bench::have_rclone();
  struct Shape {
    int count;
    std::size_t size;
  };
  const Shape list[] = {{1, static_cast<std::size_t>(256.0 * 1048576 * scale)},
                        {std::max(1, static_cast<int>(200 * scale)), 1048576},
                        {std::max(1, static_cast<int>(24 * scale)), 25 * 1048576}};
  for (const auto& shape : list) {
    const bool one = shape.count == 1;
    const fs::path what_path = one ? local / "one.bin" : local / "set";
    if (one) {
      make_file(what_path, shape.size);
    } else {
      fs::create_directories(what_path);
      for (int i = 0; i < shape.count; ++i) make_file(what_path / ("f" + std::to_string(i) + ".bin"), shape.size);
    }
    std::vector<Side> sides;
    sides.push_back({"ours", ours_upload(app, server, server.port(), what_path, !one, host), "ours"});
    sides.push_back({"sftp",
                     [&sftp, &server, what_path, one] {
                       return batch_time(sftp, std::string(one ? "put " : "put -r ") + what_path.string() + " " +
                                                   (server.root() / "theirs").string() + "/");
                     },
                     "theirs"});
    if (rclone) {
      sides.push_back({"rclone --transfers 4",
                       [&sftp, &server, what_path, one] {
                         auto t = Clock::now();
                         const fs::path to = server.root() / "rclone" / (one ? "" : what_path.filename().string());
                         if (!sftp.rclone_copy(what_path, to.string(), 4)) std::fprintf(stderr, "rclone failed\n");
                         return secs_since(t);
                       },
                       "rclone"});
    }
    compare_sides(prefix + std::to_string(shape.count) + " x " + std::to_string(shape.size >> 20) + " MiB", server,
                  sides, std::max(1, static_cast<int>(bench::env_double("KB_BENCH_ROUNDS", 2))));
    std::error_code ec;
    fs::remove_all(what_path, ec);
  }
  if (!rclone) std::printf("%srclone not installed (apt-get install rclone): its side left out\n", prefix.c_str());
}

// The upload-log lines from the `from`th on that tell a failed attempt.
int failed_attempts(testing::TestApp& app, std::size_t from) {
  auto logs = app.events("upload-log");
  int n = 0;
  for (std::size_t i = from; i < logs.size(); ++i)
    n += logs[i]["message"].get<std::string>().rfind("Attempt ", 0) == 0;
  return n;
}

// A folder of two files against one file of the same bytes over a slow uplink.
void slow_link(const bench::SftpBaseline& sftp, const fs::path& local, double scale) {
  const std::size_t each = std::max<std::size_t>(256 * 1024, static_cast<std::size_t>(2.0 * 1048576 * scale));
  const fs::path set = local / "slow-set", one = local / "slow-one.bin";
  fs::create_directories(set);
  make_file(set / "a.bin", each);
  make_file(set / "b.bin", each);
  make_file(one, 2 * each);
  bench::SlowNamespace ns("400kbit");
  if (!ns.entered()) {
    std::printf("slow: skipped, %s\n", ns.why_not().c_str());
  } else {
    testing::SshdTestServer far(sftp.public_key());
    if (!far.running()) {
      std::printf("slow: skipped, sshd did not start in the namespace: %s\n", far.error().c_str());
    } else {
      // Made in here: its threads are in the namespace too.
      testing::TestApp app([](core::CommandTable& t) { upload::register_commands(t); });
      bench::DelayRelay relay(far.port(), kOneWay);
      const int rounds = std::max(1, static_cast<int>(bench::env_double("KB_BENCH_ROUNDS", 2)));
      double folder_secs = 0, one_secs = 0;
      int folder_failed = 0, one_failed = 0;
      std::string each_round;
      for (int r = 0; r < rounds; ++r) {
        double t[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
          const bool folder = (k + r) % 2 == 0;
          std::error_code ec;
          fs::remove_all(far.root() / "ours", ec);
          remote_folder(far, "ours");
          const std::size_t mark = app.events("upload-log").size();
          t[folder ? 0 : 1] = ours_upload(app, far, relay.port(), folder ? set : one, folder)();
          (folder ? folder_failed : one_failed) += failed_attempts(app, mark);
          const auto got = tally(far.root() / "ours");
          if (got.first != (folder ? 2u : 1u) || got.second != 2 * each)
            std::printf("  mismatch: %zu files / %ju bytes\n", got.first, got.second);
        }
        folder_secs += t[0];
        one_secs += t[1];
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s%.3f", r ? ", " : "", t[0] / t[1]);
        each_round += buf;
      }
      std::printf("slow 400 kbit/s, 20 ms relay: folder 2 x %zu KiB %.1f s (%d failed attempts), one file of %zu KiB %.1f s "
                  "(%d failed attempts), folder/one %.3f (rounds %s)\n",
                  each >> 10, folder_secs, folder_failed, (2 * each) >> 10, one_secs, one_failed,
                  folder_secs / one_secs, each_round.c_str());
      std::fflush(stdout);
    }
  }
  ns.leave();
  std::error_code ec;
  fs::remove_all(set, ec);
  fs::remove(one, ec);
}

// The rate a folder of 256 KiB files achieves under a limit of 20 and 100
// Mbps, about ten seconds each, on a session logged in already.
bool limit_folder_runs(testing::TestApp& app, const Json& login, const testing::SftpTestServer& server,
                       const fs::path& local, double scale) {
  constexpr std::size_t kSize = 256 * 1024;
  for (double mbps : {20.0, 100.0}) {
    const double secs = 10 * std::min(1.0, scale);
    const int count = std::max(2, static_cast<int>(mbps * 125000 * secs / kSize));
    const fs::path set = local / "limited-set";
    fs::create_directories(set);
    for (int i = 0; i < count; ++i) make_file(set / ("IMG_" + std::to_string(1000 + i) + ".jpg"), kSize);
    std::error_code ec;
    fs::remove_all(server.root() / "ours", ec);
    remote_folder(server, "ours");
    const std::size_t mark = app.events("upload-log").size();
    auto up = testing::upload_args(login, set, (server.root() / "ours").string(), true, "overwrite", mbps);
    auto t = Clock::now();
    if (!app.call("upload_file_ftp", up, std::chrono::hours(1))) return false;
    const double took = secs_since(t);
    const double achieved = static_cast<double>(count) * kSize / took / 125000.0;
    std::printf("limit %.0f Mbps, folder %d x 256 KiB: achieved %.2f Mbps over %.1f s, ratio %.3f (%d failed attempts)\n",
                mbps, count, achieved, took, achieved / mbps, failed_attempts(app, mark));
    std::fflush(stdout);
    fs::remove_all(set, ec);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::have_openssh()) {
    std::puts("sftp_upload_bench: OpenSSH client or server not available, skipped");
    return 0;
  }
  std::set<std::string> cases;
  for (int i = 1; i < argc; ++i) cases.insert(argv[i]);
  auto wanted = [&](const char* c) { return cases.empty() || cases.count(c) > 0; };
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
  // sftp's side: one put into the server's folder for it.
  auto theirs_put = [&sftp](const testing::SftpTestServer& to, const std::string& line_start, const fs::path& p) {
    return [&sftp, &to, line_start, p] {
      return batch_time(sftp, line_start + p.string() + " " + (to.root() / "theirs").string() + "/");
    };
  };

  const std::size_t big = static_cast<std::size_t>(1024.0 * 1024 * 1024 * scale);
  const int count = std::max(1, static_cast<int>(2000 * scale));
  // One file of `big` bytes, then `count` files of 1 MiB, to `to` (prefix before each case's name).
  auto big_and_many = [&](const testing::SftpTestServer& to, const std::string& prefix, bool one, bool folder) {
    if (one) {
      make_file(local / "big.bin", big);
      compare(prefix + "1 x " + std::to_string(big >> 20) + " MiB", to,
              ours_upload(app, to, to.port(), local / "big.bin", false), theirs_put(to, "put ", local / "big.bin"));
      fs::remove(local / "big.bin");
    }
    if (folder) {
      fs::create_directories(local / "many");
      for (int i = 0; i < count; ++i) make_file(local / "many" / ("f" + std::to_string(i) + ".bin"), 1 << 20);
      compare(prefix + std::to_string(count) + " x 1 MiB", to, ours_upload(app, to, to.port(), local / "many", true),
              theirs_put(to, "put -r ", local / "many"));
      fs::remove_all(local / "many");
    }
  };
  big_and_many(server, "", wanted("big"), wanted("many"));

  if (wanted("rtt")) {
    std::size_t size = static_cast<std::size_t>(256.0 * 1024 * 1024 * scale);
    make_file(local / "far.bin", size);
    std::string what = "1 x " + std::to_string(size >> 20) + " MiB, 40 ms round trip";
    bench::NetemNamespace ns(kOneWay);
    if (ns.entered()) {
      // A server and our side of their own in there; sftp runs from this thread, so in there too.
      std::printf("rtt: a network namespace with netem on its loopback\n");
      testing::SshdTestServer far(sftp.public_key());
      if (!far.running()) {
        std::printf("rtt: skipped, sshd did not start in the namespace: %s\n", far.error().c_str());
      } else {
        testing::TestApp far_app([](core::CommandTable& t) { upload::register_commands(t); });
        sftp.trust(far);
        compare(what, far, ours_upload(far_app, far, far.port(), local / "far.bin", false),
                theirs_put(far, "put ", local / "far.bin"));
      }
    } else {
      ns.leave();
      bench::DelayRelay relay(server.port(), kOneWay);
      if (relay.port() == 0) {
        std::printf("rtt: skipped, no netem namespace (%s) and the relay cannot listen\n", ns.why_not().c_str());
      } else {
        std::printf("rtt: no netem namespace (%s); a relay on 127.0.0.1 delays each way by %lld ms instead\n",
                    ns.why_not().c_str(), static_cast<long long>(kOneWay.count()));
        sftp.trust(server, relay.port());
        compare(what, server, ours_upload(app, server, relay.port(), local / "far.bin", false),
                theirs_put(server, "put ", local / "far.bin"));
        sftp.trust(server);
      }
    }
    fs::remove(local / "far.bin");
  }

  if (wanted("shapes")) shapes("", app, server, "127.0.0.1", sftp, local.path(), scale);

  if (wanted("shared")) {
    bench::SharedLink link(std::chrono::milliseconds(40), 200);
    if (!link.ok()) {
      std::printf("shared: skipped, %s\n", link.why_not().c_str());
    } else if (!link.enter_server()) {
      std::printf("shared: skipped, the server's namespace cannot be entered\n");
    } else {
      testing::SshdTestServer far(sftp.public_key(), {}, bench::SharedLink::kServerAddress);
      if (!far.running()) {
        std::printf("shared: skipped, sshd did not start: %s\n", far.error().c_str());
      } else if (link.enter_client()) {
        // Our side's threads start in here, and so do sftp and rclone.
        testing::TestApp near_app([](core::CommandTable& t) { upload::register_commands(t); });
        sftp.trust(far, 0, false, bench::SharedLink::kServerAddress);
        shapes("shared 40 ms, 200 Mbit/s: ", near_app, far, bench::SharedLink::kServerAddress, sftp, local.path(),
               scale);
      }
      link.enter_home();
      sftp.trust(server);
    }
  }

  if (wanted("dropbear")) {
    testing::DropbearSftpTestServer db;
    if (!db.running()) {
      std::printf("dropbear: skipped, %s\n", db.error().c_str());
    } else {
      sftp.trust(db, 0, /*by_password=*/true);
      big_and_many(db, "dropbear: ", true, true);
      sftp.trust(server);
    }
  }

  if (wanted("limit")) {
    Json login = testing::sftp_login(server);
    if (!app.call("connect_ftp", login)) return 1;
    remote_folder(server, "ours");
    bool ok = bench::limit_runs(local.path(), scale, [&](const fs::path& file, double mbps) {
      auto up = testing::upload_args(login, file, (server.root() / "ours").string(), false, "overwrite", mbps);
      return bool(app.call("upload_file_ftp", up, std::chrono::hours(1)));
    });
    ok = ok && limit_folder_runs(app, login, server, local.path(), scale);
    (void)app.call("disconnect_ftp", Json::object());
    if (!ok) return 1;
  }

  if (wanted("slow")) slow_link(sftp, local.path(), scale);
  return 0;
}
