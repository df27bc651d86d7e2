#pragma once
// A third real SFTP server for the tests: dropbear, whose channel window is
// small (24 KiB) and widened as it reads, running OpenSSH's sftp-server. On
// 127.0.0.1 at a free port, in the foreground, with a host key made at start
// and password login of the sshd fixture's test user.
//
// dropbear takes only users whose shell is listed in /etc/shells and runs its
// forced command through that shell; the test user has none. So the server
// runs in a mount namespace of its own in which the user's shell is a script
// of the run that starts the SFTP server and nothing else; the system's own
// account files are not touched.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/sftp_test_server.hpp"

namespace kestrelbay::testing {

class DropbearSftpTestServer : public SftpTestServer {
 public:
  // Starts the server; on failure `error()` says why (also when dropbear is not
  // installed) and `running()` is false.
  DropbearSftpTestServer();
  ~DropbearSftpTestServer() override;
  DropbearSftpTestServer(const DropbearSftpTestServer&) = delete;
  DropbearSftpTestServer& operator=(const DropbearSftpTestServer&) = delete;

  const char* name() const override { return "dropbear"; }
  bool running() const override { return pid_ > 0; }
  const std::string& error() const override { return error_; }
  std::uint16_t port() const override { return port_; }
  const std::filesystem::path& root() const override { return root_; }
  std::string remote_root() const override { return root_.string(); }
  // dropbear's log (connections, logins), with a line "sftp-server started"
  // for each SFTP server it started (one per channel).
  std::string log_text() const override;
  // "ssh-ed25519 AAAA..." of the server's host key.
  std::string host_public_key() const;
  void stop();

 private:
  bool start_on_free_port();

  std::filesystem::path dir_;
  std::filesystem::path root_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  std::string error_;
};

// The one dropbear of this test process, started on first use.
DropbearSftpTestServer& shared_dropbear();

}  // namespace kestrelbay::testing
