#pragma once
// A second real SFTP server for the tests: ProFTPD's mod_sftp, on 127.0.0.1 at a
// free port, a host key made at start, password login of the test user of the
// sshd fixture, each session jailed in the upload folder. KB_PROFTPD_TRACE=1
// adds ProFTPD's trace of the wire to its log folder and keeps the folder.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/sftp_test_server.hpp"

namespace kestrelbay::testing {

class ProftpdSftpTestServer : public SftpTestServer {
 public:
  // Starts the server; on failure `error()` says why (also when ProFTPD or its
  // SFTP module is not there) and `running()` is false.
  ProftpdSftpTestServer();
  ~ProftpdSftpTestServer() override;
  ProftpdSftpTestServer(const ProftpdSftpTestServer&) = delete;
  ProftpdSftpTestServer& operator=(const ProftpdSftpTestServer&) = delete;

  const char* name() const override { return "ProFTPD"; }
  bool running() const override { return pid_ > 0; }
  const std::string& error() const override { return error_; }
  std::uint16_t port() const override { return port_; }
  const std::filesystem::path& root() const override { return root_; }
  std::string remote_root() const override { return ""; }
  // The SFTP log: sessions, channels, requests.
  std::string log_text() const override;
  // One line per request the server took: "<request> <path on disk> <bytes>",
  // the bytes written to the file since its OPEN ("-" where none apply).
  std::string request_log() const;
  void stop();

 private:
  bool start_on_free_port(const std::filesystem::path& binary);

  std::filesystem::path dir_;
  std::filesystem::path root_;
  std::string config_;  // all but the port
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  std::string error_;
};

// The one ProFTPD of this test process, started on first use.
ProftpdSftpTestServer& shared_proftpd();

}  // namespace kestrelbay::testing
