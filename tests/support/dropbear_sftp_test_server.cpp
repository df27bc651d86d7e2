/*
 * Runs a dropbear SSH server on a loopback port for tests, where the test user's only login shell
 * is a script that execs the OpenSSH sftp-server. The constructor checks the binaries, makes the
 * server folders, writes the script and edited copies of /etc/passwd and /etc/shells, creates an
 * ed25519 host key, then tries up to five free ports. Each try forks a child that enters a private
 * mount namespace, bind-mounts the edited files over the real ones and execs dropbear, while the
 * parent waits for it to listen. Any failing step leaves its reason in error_, and the destructor
 * stops the server and removes both folders.
 */
#include "support/dropbear_sftp_test_server.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/sshd_test_server.hpp"
#include "support/tcp_relay.hpp"
#include "support/test_app.hpp"

namespace kestrelbay::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDropbear = "/usr/sbin/dropbear";
constexpr const char* kDropbearKey = "/usr/bin/dropbearkey";
constexpr const char* kSftpServer = "/usr/lib/openssh/sftp-server";

// The account files as the server's namespace sees them: the test user's
// shell replaced by `shell`, and `shell` listed as a valid one.
bool write_account_files(const fs::path& dir, const fs::path& shell) {
  std::ifstream in("/etc/passwd");
  std::ostringstream passwd;
  const std::string prefix = std::string(SshdTestServer::kUser) + ":";
  bool found = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) {
      // The shell is the last colon-separated field, so everything after the last ':' is replaced.
      auto cut = line.rfind(':');
      line = line.substr(0, cut + 1) + shell.string();
      found = true;
    }
    passwd << line << "\n";
  }
  // Without the user no file is written, and the constructor reports the missing user.
  if (!found) return false;
  std::ofstream(dir / "passwd") << passwd.str();
  std::ofstream(dir / "shells") << read_file("/etc/shells") << shell.string() << "\n";
  ::chmod((dir / "passwd").c_str(), 0644);
  ::chmod((dir / "shells").c_str(), 0644);
  return true;
}

}  // namespace

DropbearSftpTestServer::DropbearSftpTestServer() {
  if (::access(kDropbear, X_OK) != 0 || ::access(kDropbearKey, X_OK) != 0) {
    error_ = "dropbear is not installed (Debian's dropbear-bin)";
    return;
  }
  if (::access(kSftpServer, X_OK) != 0) {
    error_ = std::string(kSftpServer) + " is not installed (Debian's openssh-sftp-server)";
    return;
  }
  error_ = make_server_folders("kb-dropbear-", dir_, root_);
  if (!error_.empty()) return;
  // The user's shell runs as the user: the folder must be passable.
  ::chmod(dir_.c_str(), 0711);
  // One log for dropbear and the user's shell, so its lines keep their order.
  const fs::path log = dir_ / "dropbear.log";
  std::ofstream(log).close();
  ::chmod(log.c_str(), 0644);
  give_to_user(log);
  const fs::path shell = dir_ / "sftp-shell";
  // The script rejects anything but '-c <sftp-server>', so the account runs only the SFTP server.
  // It appends a line to the shared log before exec.
  std::ofstream(shell) << "#!/bin/sh\n"
                       << "# The test user's shell here: the SFTP server, and nothing else.\n"
                       << "[ \"$1\" = -c ] && [ \"$2\" = " << kSftpServer << " ] || exit 1\n"
                       << "echo 'sftp-server started' >> " << log.string() << "\n"
                       << "exec " << kSftpServer << "\n";
  ::chmod(shell.c_str(), 0755);
  if (!write_account_files(dir_, shell)) {
    error_ = "the test user is missing from /etc/passwd";
    return;
  }
  // The host key is made once and reused by every start attempt.
  if (run_test_program({kDropbearKey, "-t", "ed25519", "-f", (dir_ / "host_ed25519").string()}) != 0) {
    error_ = "dropbearkey failed";
    return;
  }
  // Each failed attempt tries a newly chosen port, because another process may take a free port
  // before dropbear binds it.
  for (int tries = 0; tries < 5 && !running(); ++tries) {
    if (start_on_free_port()) return;
  }
  // Used only when no step has already recorded a reason.
  if (error_.empty()) error_ = "dropbear did not start";
}

bool DropbearSftpTestServer::start_on_free_port() {
  port_ = free_loopback_port();
  const fs::path log = dir_ / "dropbear.log";
  // Built before the fork: the child of a threaded process must not allocate.
  const std::string listen = "127.0.0.1:" + std::to_string(port_), key = (dir_ / "host_ed25519").string(),
                    pid_file = (dir_ / "dropbear.pid").string(), log_s = log.string(),
                    passwd = (dir_ / "passwd").string(), shells = (dir_ / "shells").string();
  pid_t pid = ::fork();
  if (pid < 0) {
    error_ = "fork failed";
    return false;
  }
  if (pid == 0) {
    // stdin comes from /dev/null, and stdout and stderr go to the log that the shell script also
    // appends to.
    int devnull = ::open("/dev/null", O_RDONLY);
    int out = ::open(log_s.c_str(), O_WRONLY | O_APPEND);
    if (devnull >= 0) ::dup2(devnull, 0);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    // Uses only strerror, write and _exit so the child allocates nothing. Exit status 126 marks a
    // setup step that failed, while 127 below marks a failed exec.
    auto fail = [](const char* what) {
      const char* why = std::strerror(errno);
      (void)!::write(2, what, std::strlen(what));
      (void)!::write(2, why, std::strlen(why));
      (void)!::write(2, "\n", 1);
      ::_exit(126);
    };
    // A private mount namespace, so the bind mounts are seen only by dropbear and the processes it
    // starts.
    if (::unshare(CLONE_NEWNS) != 0) fail("unshare: ");
    // Marking every mount private first keeps the binds below from propagating back to the
    // parent's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("mount private: ");
    if (::mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) fail("bind passwd: ");
    if (::mount(shells.c_str(), "/etc/shells", nullptr, MS_BIND, nullptr) != 0) fail("bind shells: ");
    // -F foreground, -E log to stderr, -m no motd, -w no root, -j -k no forwarding.
    ::execl(kDropbear, kDropbear, "-F", "-E", "-m", "-w", "-j", "-k", "-r", key.c_str(), "-P", pid_file.c_str(),
            "-p", listen.c_str(), "-c", kSftpServer, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (!await_server_listening(pid, port_, "dropbear", log, error_)) return false;  // try another port
  // pid_ is set only once the server is listening, so stop never targets a child that failed to
  // start.
  pid_ = pid;
  return true;
}

void DropbearSftpTestServer::stop() { stop_server(pid_); }

DropbearSftpTestServer::~DropbearSftpTestServer() {
  stop();
  std::error_code ec;
  // ec absorbs removal errors, so the destructor never throws.
  if (!dir_.empty()) fs::remove_all(dir_, ec);
  if (!root_.empty()) fs::remove_all(root_, ec);
}

std::string DropbearSftpTestServer::log_text() const {
  return read_file(dir_ / "dropbear.log");
}

// Runs dropbearkey -y and returns the first line starting with 'ssh-', cut to its type and key so
// any trailing comment is dropped. Returns empty when no such line appears or popen fails.
std::string DropbearSftpTestServer::host_public_key() const {
  const std::string cmd = std::string(kDropbearKey) + " -y -f " + (dir_ / "host_ed25519").string() + " 2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("ssh-", 0) != 0) continue;
    std::istringstream in(line);
    std::string type, key;
    in >> type >> key;
    return type + " " + key;
  }
  return {};
}

DropbearSftpTestServer& shared_dropbear() {
  // One server per process, built on the first call (initialized once even with concurrent first
  // calls) and destroyed at exit.
  static DropbearSftpTestServer s;
  return s;
}

}  // namespace kestrelbay::testing
