/*
 * Starts ProFTPD's mod_sftp as a child process for the SFTP tests. The constructor finds an
 * install, makes the server's folders and host key, and builds the configuration without its port.
 * It then calls start_on_free_port up to five times, each try writing a new port into
 * proftpd.conf. Every failure leaves a message in error_ and pid_ at -1. stop() ends the child,
 * and the destructor also removes both folders unless KB_PROFTPD_TRACE is set.
 */
#include "support/proftpd_sftp_test_server.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/sshd_test_server.hpp"
#include "support/tcp_relay.hpp"

namespace kestrelbay::testing {
namespace {

namespace fs = std::filesystem;

// Where scripts/install-deps.sh unpacks it (the package conflicts with vsftpd);
// else a system-wide install.
struct Install {
  fs::path binary, modules;
};
std::optional<Install> find_proftpd() {
  // The unpacked copy is tried first. Each candidate needs an executable binary and mod_sftp.so in
  // its module folder.
  for (const fs::path prefix : {"/opt/kestrelbay-test/proftpd", "/"}) {
    Install i{prefix / "usr/sbin/proftpd", prefix / "usr/lib/proftpd"};
    if (::access(i.binary.c_str(), X_OK) == 0 && fs::exists(i.modules / "mod_sftp.so")) return i;
  }
  return std::nullopt;
}

std::string slurp(const fs::path& p) {
  // Reads the whole file; a file that cannot be opened gives an empty string.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

ProftpdSftpTestServer::ProftpdSftpTestServer() {
  auto install = find_proftpd();
  if (!install) {
    error_ = "ProFTPD with mod_sftp is not installed (scripts/install-deps.sh unpacks it)";
    return;
  }
  error_ = make_server_folders("kb-proftpd-", dir_, root_);
  if (!error_.empty()) return;
  const fs::path key = dir_ / "host_ecdsa";
  // An ECDSA host key in PEM form with an empty passphrase, which the configuration below names as
  // SFTPHostKey.
  if (run_test_program({"/usr/bin/ssh-keygen", "-q", "-t", "ecdsa", "-m", "PEM", "-N", "", "-f", key.string()}) != 0) {
    error_ = "ssh-keygen failed";
    return;
  }
  std::ostringstream cfg;
  // The test user has no login shell and no PAM service of ours: the password
  // is checked against the shadow file.
  cfg << "ModulePath " << install->modules.string() << "\n"
      << "LoadModule mod_sftp.c\n"
      << "ServerType standalone\n"
      << "ServerName \"kb-test\"\n"
      << "DefaultAddress 127.0.0.1\n"
      << "SocketBindTight on\n"
      << "UseIPv6 off\n"
      << "User nobody\n"
      << "Group nogroup\n"
      << "PidFile " << (dir_ / "proftpd.pid").string() << "\n"
      << "ScoreboardFile " << (dir_ / "scoreboard").string() << "\n"
      << "DelayTable none\n"
      << "WtmpLog off\n"
      << "UseReverseDNS off\n"
      << "<IfModule mod_ctrls.c>\n  ControlsEngine off\n</IfModule>\n"
      << "<IfModule mod_auth_pam.c>\n  AuthPAM off\n</IfModule>\n"
      << "AuthOrder mod_auth_unix.c\n"
      << "RequireValidShell off\n"
      << "MaxInstances 100\n"
      << "Umask 022\n"
      << "DefaultRoot " << root_.string() << "\n"
      << "SystemLog " << (dir_ / "system.log").string() << "\n"
      << "LogFormat kbrequests \"%m %f %b\"\n"
      << "ExtendedLog " << (dir_ / "requests.log").string() << " ALL kbrequests\n"
      << "SFTPEngine on\n"
      // For a look at the wire when a case fails: its folder is kept too.
      << (getenv("KB_PROFTPD_TRACE") ? "TraceLog " + (dir_ / "trace.log").string() + "\nTrace sftp:20 ssh2:10\n" : "")
      << "SFTPLog " << (dir_ / "sftp.log").string() << "\n"
      << "SFTPHostKey " << key.string() << "\n"
      << "SFTPAuthMethods password\n"
      << "<Directory />\n  AllowOverwrite on\n  AllowStoreRestart on\n</Directory>\n"
      << "<Limit LOGIN>\n  AllowUser " << SshdTestServer::kUser << "\n  DenyAll\n</Limit>\n";
  config_ = cfg.str();
  // A port from free_loopback_port can be taken by another process before ProFTPD binds it, so a
  // failed start is retried on a new port.
  for (int tries = 0; tries < 5 && !running(); ++tries) {
    if (start_on_free_port(install->binary)) return;
  }
  // Keeps the message from the last failed attempt when there is one.
  if (error_.empty()) error_ = "proftpd did not start";
}

bool ProftpdSftpTestServer::start_on_free_port(const fs::path& binary) {
  port_ = free_loopback_port();
  // The file is rewritten on each try, with the chosen port appended to config_.
  std::ofstream(dir_ / "proftpd.conf") << config_ << "Port " << port_ << "\n";
  const fs::path out = dir_ / "stderr.log";
  const std::string cfg = (dir_ / "proftpd.conf").string(), bin = binary.string(), out_s = out.string();
  pid_t pid = ::fork();
  if (pid < 0) {
    error_ = "fork failed";
    return false;
  }
  if (pid == 0) {
    // In the child, stdin reads /dev/null and stdout and stderr go to stderr.log. If exec fails,
    // the child exits with 127.
    int devnull = ::open("/dev/null", O_RDONLY);
    int log = ::open(out_s.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (devnull >= 0) ::dup2(devnull, 0);
    if (log >= 0) {
      ::dup2(log, 1);
      ::dup2(log, 2);
    }
    ::execl(bin.c_str(), bin.c_str(), "-n", "-q", "-c", cfg.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (!await_server_listening(pid, port_, "proftpd", out, error_)) return false;  // try another port
  // pid_ is set only once the server is listening, so running() stays false until then.
  pid_ = pid;
  return true;
}

void ProftpdSftpTestServer::stop() { stop_server(pid_); }

ProftpdSftpTestServer::~ProftpdSftpTestServer() {
  stop();
  // With tracing on, the log and upload folders are both kept for inspection.
  if (getenv("KB_PROFTPD_TRACE")) return;
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
  if (!root_.empty()) fs::remove_all(root_, ec);
}

std::string ProftpdSftpTestServer::log_text() const { return slurp(dir_ / "sftp.log"); }
std::string ProftpdSftpTestServer::request_log() const { return slurp(dir_ / "requests.log"); }

ProftpdSftpTestServer& shared_proftpd() {
  // A function-local static: built on the first call, once per process, and destroyed at exit,
  // where its destructor stops the server.
  static ProftpdSftpTestServer s;
  return s;
}

}  // namespace kestrelbay::testing
