#pragma once
// A real OpenSSH sshd for the SFTP tests: a host key made at start, password
// login for a dedicated test user, internal-sftp only, on 127.0.0.1 at a free port.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/sftp_test_server.hpp"

namespace kestrelbay::testing {

class SshdTestServer : public SftpTestServer {
 public:
  static constexpr const char* kUser = "kbsftptest";
  // The user of a scripted SFTP server: its login shell runs only the program
  // its own test sshd names, and nothing through any other sshd.
  static constexpr const char* kScriptUser = "kbsftpscript";

  // An SFTP server program of the test's own in place of internal-sftp, run as
  // kScriptUser with these "NAME=value" settings in its environment.
  struct Scripted {
    std::string program;
    std::vector<std::string> env;
  };

  // Starts the server; on failure `error()` says why and `running()` is false.
  SshdTestServer() : SshdTestServer(std::string()) {}
  // As above, and the test user may also log in with this public key
  // ("ssh-ed25519 AAAA..."), for clients that cannot give a password unattended.
  explicit SshdTestServer(const std::string& authorized_key) : SshdTestServer(authorized_key, {}) {}
  // As above, with these "NAME=value" entries added to sshd's environment (its
  // sessions keep what is preloaded), e.g. a shim that makes the server's writes fail.
  SshdTestServer(const std::string& authorized_key, std::vector<std::string> extra_env);
  // As above, also listening on `also_listen` (an address of a network
  // namespace the server runs in, for a link that is not the loopback).
  SshdTestServer(const std::string& authorized_key, std::vector<std::string> extra_env, std::string also_listen);
  explicit SshdTestServer(const Scripted& scripted);
  ~SshdTestServer() override;
  SshdTestServer(const SshdTestServer&) = delete;
  SshdTestServer& operator=(const SshdTestServer&) = delete;

  const char* name() const override { return "OpenSSH"; }
  bool running() const override { return pid_ > 0; }
  const std::string& error() const override { return error_; }
  std::uint16_t port() const override { return port_; }
  std::string user() const override { return user_; }
  // A folder the test user owns, for uploads; removed at the end.
  const std::filesystem::path& root() const override { return root_; }
  std::string remote_root() const override { return root_.string(); }
  // "ssh-ed25519 AAAA..." of the server's host key.
  std::string host_public_key() const;
  // What sshd logged so far (connections, password attempts).
  std::string log_text() const override;
  // Hands a file made by the test (as root) to this server's user.
  void give_to_user(const std::filesystem::path& p) const override;
  void stop();

 private:
  void start(const std::string& authorized_key, const Scripted* scripted);
  bool start_on_free_port();

  std::filesystem::path dir_;
  std::filesystem::path root_;
  std::vector<std::string> env_;
  std::string also_listen_;
  std::string user_ = kUser;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  std::string error_;
};

// Makes the test user (once per machine) and sets its password (once per
// process); answers why it could not, or "".
std::string ensure_sftp_test_user();
// The password ensure_sftp_test_user gives the test user.
std::string sftp_test_user_password();
// A program's exit status, run with `input` on its standard input.
int run_test_program(const std::vector<std::string>& argv, const std::string& input = {});
// Whether something listens on a loopback port.
bool loopback_port_accepts(std::uint16_t port);
// Waits up to 15 s for the server `name` just started as `pid` to listen on the
// loopback `port`. False, with `error` quoting its `log`, when it exited (e.g.
// the port was taken meanwhile) or never listened (then it is killed).
bool await_server_listening(pid_t pid, std::uint16_t port, const std::string& name, const std::filesystem::path& log,
                            std::string& error);
// Ends a server started so, if it runs; `pid` is -1 after.
void stop_server(pid_t& pid);
// For another server of the test user: makes the user, a fresh folder for the
// server's files ("<prefix>XXXXXX") and an upload folder the user owns
// ("<prefix>root-XXXXXX"), both under the system temp folder; answers why it
// could not, or "".
std::string make_server_folders(const std::string& prefix, std::filesystem::path& dir, std::filesystem::path& root);

// The one server of this test process, started on first use: the SFTP tests of
// a binary share it.
SshdTestServer& shared_sshd();

// The public line of a fresh key that no server uses ("ssh-ed25519 AAAA..."),
// of the ssh-keygen type given ("ed25519", "rsa", "ecdsa").
std::string make_unrelated_public_key(const std::string& type = "ed25519");

}  // namespace kestrelbay::testing
