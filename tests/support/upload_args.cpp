#include "support/upload_args.hpp"

namespace kestrelbay::testing {
namespace fs = std::filesystem;

Json ftp_login(const std::string& host, std::uint16_t port, const std::string& mode) {
  return {{"host", host}, {"port", port}, {"username", FtpTestServer::user()},
          {"password", FtpTestServer::password()}, {"tlsMode", mode}};
}

Json sftp_login(const SftpTestServer& server, std::uint16_t port) {
  return {{"host", "127.0.0.1"},
          {"port", port},
          {"username", server.user()},
          {"password", server.password()},
          {"tlsMode", "sftp"}};
}

Json upload_args(Json login, const fs::path& local, const std::string& target, bool dir, const std::string& action,
                 double mbps) {
  login["localPath"] = local.string();
  login["remoteTarget"] = target;
  login["isDirectory"] = dir;
  login["conflictAction"] = action;
  login["speedLimitMbps"] = mbps;
  return login;
}

Json download_args(const std::string& remote, const fs::path& into, bool dir, double mbps) {
  return {{"remotePath", remote}, {"localTargetDir", into.string()}, {"isDir", dir}, {"speedLimitMbps", mbps}};
}

}  // namespace kestrelbay::testing
