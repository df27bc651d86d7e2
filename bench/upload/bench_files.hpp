#pragma once
// What the upload and download benchmarks share: files of a set size, a count
// of what a side delivered, our side's session and OpenSSH's sftp as a baseline.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "bench_util.hpp"
#include "common/json.hpp"
#include "support/sshd_test_server.hpp"
#include "support/test_app.hpp"

namespace kestrelbay::bench {

// Bytes that do not compress, so no transport gains from compression.
inline void make_file(const std::filesystem::path& p, std::size_t size) {
  std::ofstream o(p, std::ios::binary);
  std::string chunk(1 << 20, '\0');
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 2654435761u >> 24);
  for (std::size_t done = 0; done < size; done += chunk.size())
    o.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), size - done)));
}

// Files and bytes under a folder, to check that a side delivered everything.
inline std::pair<std::size_t, std::uintmax_t> tally(const std::filesystem::path& dir) {
  std::size_t files = 0;
  std::uintmax_t bytes = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file()) ++files, bytes += e.file_size();
  return {files, bytes};
}

// Runs both sides `rounds` times, the other one first in every second round, so
// neither always meets the freshly written file or the warmer machine. Each
// side starts with the disk written back, so neither pays for the other's
// writes. Answers the total seconds of each side.
template <class Ours, class Theirs>
std::pair<double, double> alternate(Ours&& ours, Theirs&& theirs, int rounds = 2) {
  double a = 0, b = 0;
  auto run = [](auto& side) {
    ::sync();
    return side();
  };
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      a += run(ours);
      b += run(theirs);
    } else {
      b += run(theirs);
      a += run(ours);
    }
  }
  return {a, b};
}

// The speed limit's accuracy: one file of about ten seconds at each limit,
// uploaded by `upload(file, mbps)` (logged in already), the rate achieved printed.
template <class Upload>
bool limit_runs(const std::filesystem::path& dir, double scale, Upload&& upload) {
  for (double mbps : {20.0, 100.0}) {
    double secs = 10 * std::min(1.0, scale);
    std::size_t size = static_cast<std::size_t>(mbps * 125000 * secs);
    make_file(dir / "limited.bin", size);
    auto t = Clock::now();
    if (!upload(dir / "limited.bin", mbps)) return false;
    double took = secs_since(t);
    double achieved = static_cast<double>(size) / took / 125000.0;
    std::printf("limit %.0f Mbps: achieved %.2f Mbps over %.1f s, ratio %.3f\n", mbps, achieved, took, achieved / mbps);
    std::fflush(stdout);
  }
  std::filesystem::remove(dir / "limited.bin");
  return true;
}

// Our side of an upload case as a baseline's process does it: the seconds of
// connect_ftp, one upload_file_ftp and disconnect_ftp; exits on a failure.
inline double timed_upload(testing::TestApp& app, const Json& login, const Json& upload) {
  auto t = Clock::now();
  if (auto r = app.call("connect_ftp", login); !r) {
    std::fprintf(stderr, "connect_ftp failed: %s\n", r.error().c_str());
    std::exit(1);
  }
  if (auto r = app.call("upload_file_ftp", upload, std::chrono::hours(1)); !r) {
    std::fprintf(stderr, "upload_file_ftp failed: %s\n", r.error().c_str());
    std::exit(1);
  }
  (void)app.call("disconnect_ftp", Json::object());
  return secs_since(t);
}

// rclone (Debian's rclone) is here to measure against.
inline bool have_rclone() { return run("command -v rclone >/dev/null 2>&1") == 0; }

// OpenSSH's client and server are here to measure against.
inline bool have_openssh() {
  return run("command -v sftp >/dev/null && command -v ssh-keygen >/dev/null && test -x /usr/sbin/sshd") == 0;
}

// OpenSSH's sftp logging in with a key made for the run that the server
// accepts, or, where a server cannot be told to accept it (dropbear reads only
// the user's own authorized_keys), with the password, which ssh takes from a
// helper script of the run. The server's host key is known beforehand, as ours
// learns it on its first login.
class SftpBaseline {
 public:
  // The key and the files go into `dir`; the server takes the key's public line.
  explicit SftpBaseline(const std::filesystem::path& dir)
      : key_(dir / "client_ed25519"), known_hosts_(dir / "known_hosts"), batch_(dir / "batch"),
        askpass_(dir / "askpass"), rclone_config_(dir / "rclone.conf") {
    key_made_ = run("ssh-keygen -q -t ed25519 -N '' -C kb-bench -f " + key_.string()) == 0;
  }
  bool key_made() const { return key_made_; }
  std::string public_key() const { return testing::read_file(std::filesystem::path(key_.string() + ".pub")); }

  // The server as reached at `port` (its own, or a relay's in front of it),
  // with the key, or with the server's password when `by_password`.
  // `host`: the address the server is reached at.
  template <class Server>
  void trust(const Server& server, std::uint16_t port = 0, bool by_password = false,
             const std::string& host = "127.0.0.1") {
    port_ = port ? port : server.port();
    user_ = server.user();
    host_ = host;
    std::ofstream(known_hosts_) << "[" << host << "]:" << port_ << " " << server.host_public_key() << "\n";
    by_password_ = by_password;
    if (by_password) {
      std::ofstream(askpass_) << "#!/bin/sh\necho '" << server.password() << "'\n";
      std::filesystem::permissions(askpass_, std::filesystem::perms::owner_all);
    }
  }
  // One sftp process: log in, run the batch `line`, quit. False when it failed.
  bool batch(const std::string& line) const {
    std::ofstream(batch_) << line << "\n";
    // sftp's -b turns BatchMode on unless it was given first.
    const std::string login = by_password_ ? "-o BatchMode=no -o PreferredAuthentications=password "
                                           : "-o BatchMode=yes -o IdentitiesOnly=yes -i " + key_.string() + " ";
    const std::string env =
        by_password_ ? "SSH_ASKPASS=" + askpass_.string() + " SSH_ASKPASS_REQUIRE=force " : std::string();
    return run(env + "sftp -q -F /dev/null " + login + "-b " + batch_.string() + " -P " + std::to_string(port_) +
               " -o UserKnownHostsFile=" + known_hosts_.string() + " -o StrictHostKeyChecking=yes " + user_ +
               "@" + host_ + " >/dev/null") == 0;
  }
  // rclone's copy of `from` (a file, or a folder's contents) into the folder
  // `to` on the server trusted last, with `transfers` files at once, by the
  // same key. Its hash check runs a command on the server, which an sftp-only
  // login cannot: it is left out rather than tried and refused.
  bool rclone_copy(const std::filesystem::path& from, const std::string& to, int transfers) const {
    std::ofstream{rclone_config_};  // empty: the remote is all on the line
    return run("rclone --config " + rclone_config_.string() + " copy -q --transfers " + std::to_string(transfers) +
               " " + from.string() + " ':sftp,host=" + host_ + ",port=" + std::to_string(port_) + ",user=" + user_ +
               ",key_file=" + key_.string() + ",known_hosts_file=" + known_hosts_.string() +
               ",disable_hashcheck=true:" + to + "' >/dev/null") == 0;
  }

 private:
  std::filesystem::path key_, known_hosts_, batch_, askpass_, rclone_config_;
  bool key_made_ = false;
  bool by_password_ = false;
  std::uint16_t port_ = 0;
  std::string user_;
  std::string host_ = "127.0.0.1";
};

}  // namespace kestrelbay::bench
