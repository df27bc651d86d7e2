#pragma once
// The arguments of the upload commands' calls for the test servers' user, for
// the upload suites and the upload benchmarks.
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/json.hpp"
#include "support/ftp_test_server.hpp"
#include "support/sshd_test_server.hpp"

namespace kestrelbay::testing {

// connect_ftp's arguments: the vsftpd's test user in one of "plain", "explicit"
// or "implicit" (at the server, or at a scripted one in its place); an SFTP
// server's, at its port or a relay's in front of it.
Json ftp_login(const std::string& host, std::uint16_t port, const std::string& mode);
inline Json ftp_login(const FtpTestServer& server, const std::string& mode) {
  return ftp_login(server.host(), server.port(), mode);
}
Json sftp_login(const SftpTestServer& server, std::uint16_t port);
inline Json sftp_login(const SftpTestServer& server) { return sftp_login(server, server.port()); }

// upload_file_ftp's: a login and what goes where.
Json upload_args(Json login, const std::filesystem::path& local, const std::string& target, bool dir,
                 const std::string& action, double mbps = 0);
// ftp_download's.
Json download_args(const std::string& remote, const std::filesystem::path& into, bool dir, double mbps = 0);

}  // namespace kestrelbay::testing
