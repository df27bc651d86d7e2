/*
 * Starts real sshd processes on loopback for SFTP tests. It first makes sure a test user exists,
 * then builds a private folder with a host key and config, forks sshd in the foreground on a free
 * port and waits until that port accepts connections. A server either serves internal-sftp to the
 * shared test user or, in scripted form, runs a copied program as its SFTP subsystem for a second
 * user whose login shell runs that program. Account setup runs under a machine-wide file lock and
 * is cached once per process; the free functions offer the same helpers to other server types.
 */
#include "support/sshd_test_server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace kestrelbay::testing {
namespace {

namespace fs = std::filesystem;

// A fixed password: every test process of a parallel run must agree on it. The
// user's shell is nologin, so the account gives nothing beyond our own sshd's SFTP.
constexpr const char* kPassword = "kb-sftp-Test-9c41e7";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs a program with `input` on its standard input; answers its exit status.
int run_program(const std::vector<std::string>& argv, const std::string& input = {}) {
  // Built before the fork: the child of a threaded process must not allocate.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int in_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return -1;
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  // The pipe's read end becomes stdin. dup2 clears close-on-exec on that copy while the write end
  // closes on exec, so the child sees end of input once the parent closes it. execv does no PATH
  // search, and 127 reports a failed exec.
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  if (!input.empty()) {
    ssize_t w = ::write(in_pipe[1], input.data(), input.size());
    (void)w;
  }
  ::close(in_pipe[1]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Returns -1 when the child died by a signal, as for a failed pipe or fork.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

fs::path make_temp_dir(const char* prefix) {
  std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp fills the trailing XXXXXX in place; an empty path reports failure, which callers
  // check.
  if (!::mkdtemp(tmpl.data())) return {};
  return tmpl;
}

// Creates a test user once per machine, with `shell` as its login shell, and
// sets its password, under a file lock so parallel test processes do not race
// on the account files. `prepare` runs first under the same lock.
std::string make_test_user(const char* name, const char* shell, std::string (*prepare)() = nullptr) {
  if (::geteuid() != 0) return "the SFTP tests run as root to create the test user " + std::string(name);
  // In root's /run, not the shared /tmp, where another user's file of that name
  // would leave the lock untaken.
  int lock = ::open("/run/kb-sshd-test-user.lock", O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
  // Blocks until any other test process is done with the accounts; if the lock file cannot be
  // opened, the work goes ahead unlocked.
  if (lock >= 0) ::flock(lock, LOCK_EX);
  std::string error = prepare ? prepare() : std::string();
  if (error.empty() && !::getpwnam(name)) {
    int rc = run_program({"/usr/sbin/useradd", "-m", "-s", shell, name});
    // A failed useradd is accepted when the user exists afterwards.
    if (rc != 0 && !::getpwnam(name)) error = "useradd failed with status " + std::to_string(rc);
  }
  if (error.empty()) {
    // The password is set on every call, so an account left by an earlier run gets the same
    // password.
    int rc = run_program({"/usr/sbin/chpasswd"}, std::string(name) + ":" + kPassword + "\n");
    if (rc != 0) error = "chpasswd failed with status " + std::to_string(rc);
  }
  if (lock >= 0) ::close(lock);
  return error;
}

// Once per process.
std::string ensure_test_user() {
  // The static caches the result, error included, for the whole process: a failure is not retried,
  // and concurrent first calls wait for a single initialization.
  static const std::string error = make_test_user(SshdTestServer::kUser, "/usr/sbin/nologin");
  return error;
}

// The scripted user's login shell: it runs the program the test sshd names in
// the session's environment, and gives a login through any other sshd nothing.
constexpr const char* kScriptShell = "/usr/local/libexec/kb-scripted-sftp-shell";
constexpr const char* kScriptShellText =
    "#!/bin/sh\n"
    "# Login shell of the Kestrelbay tests' scripted SFTP user: runs only the test\n"
    "# server that the tests' own sshd names.\n"
    "[ -n \"$KB_SCRIPTED_SFTP\" ] && [ -x \"$KB_SCRIPTED_SFTP\" ] || exit 1\n"
    "exec \"$KB_SCRIPTED_SFTP\"\n";

std::string write_script_shell() {
  // An already correct shell is left alone, so repeated runs rewrite nothing.
  if (slurp(kScriptShell) == kScriptShellText) return {};
  std::error_code ec;
  fs::create_directories(fs::path(kScriptShell).parent_path(), ec);
  const std::string tmp = std::string(kScriptShell) + ".tmp";
  // Written beside the target and renamed over it, so a login never sees a half-written shell; a
  // failed write shows up as a failed chmod or rename.
  std::ofstream(tmp, std::ios::binary | std::ios::trunc) << kScriptShellText;
  if (::chmod(tmp.c_str(), 0755) != 0 || ::rename(tmp.c_str(), kScriptShell) != 0)
    return std::string("cannot write ") + kScriptShell;
  return {};
}

std::string ensure_script_user() {
  static const std::string error = make_test_user(SshdTestServer::kScriptUser, kScriptShell, &write_script_shell);
  return error;
}

// Binding port 0 gets an unused port, which is released again before sshd binds it, so another
// process may take it first; hence the retries in start. Returns 0 on failure.
std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

bool port_accepts(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

SshdTestServer::SshdTestServer(const std::string& authorized_key, std::vector<std::string> extra_env)
    : SshdTestServer(authorized_key, std::move(extra_env), std::string()) {}

SshdTestServer::SshdTestServer(const std::string& authorized_key, std::vector<std::string> extra_env,
                               std::string also_listen)
    : env_(std::move(extra_env)), also_listen_(std::move(also_listen)) {
  start(authorized_key, nullptr);
}

// The scripted form takes no public key and runs as the scripted user.
SshdTestServer::SshdTestServer(const Scripted& scripted) : user_(kScriptUser) { start("", &scripted); }

void SshdTestServer::start(const std::string& authorized_key, const Scripted* scripted) {
  // Each failure below leaves its reason in error_ and returns without starting sshd.
  error_ = scripted ? ensure_script_user() : ensure_test_user();
  if (!error_.empty()) return;
  dir_ = make_temp_dir("kb-sshd-");
  root_ = make_temp_dir("kb-sftp-root-");
  if (dir_.empty() || root_.empty()) {
    error_ = "cannot make the temporary folders";
    return;
  }
  const passwd* pw = ::getpwnam(user_.c_str());
  // The upload root must belong to the session user so that SFTP can write into it.
  if (!pw || ::chown(root_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
    error_ = "cannot hand the upload folder to the test user";
    return;
  }
  ::mkdir("/run/sshd", 0755);  // sshd's privilege separation folder
  // The empty passphrase lets sshd load the host key unattended.
  if (run_program({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "kb-test", "-f",
                   (dir_ / "host_ed25519").string()}) != 0) {
    error_ = "ssh-keygen failed";
    return;
  }
  const fs::path keys = dir_ / "authorized_keys";
  if (!authorized_key.empty()) {
    // sshd reads the keys as the test user: the folder must be passable, the file readable.
    std::ofstream(keys) << authorized_key << "\n";
    ::chmod(keys.c_str(), 0644);
    ::chmod(dir_.c_str(), 0711);
  }
  std::ofstream cfg(dir_ / "sshd_config");
  cfg << "ListenAddress 127.0.0.1\n";
  if (!also_listen_.empty()) cfg << "ListenAddress " << also_listen_ << "\n";
  // Public key login is offered only when a key was given; password login is always on.
  cfg
      << "HostKey " << (dir_ / "host_ed25519").string() << "\n"
      << "PidFile none\n"
      << "UsePAM no\n"
      << "PasswordAuthentication yes\n"
      << "KbdInteractiveAuthentication no\n"
      << "PubkeyAuthentication " << (authorized_key.empty() ? "no" : "yes") << "\n"
      << "AuthorizedKeysFile " << (authorized_key.empty() ? std::string("none") : keys.string()) << "\n"
      << "PermitRootLogin no\n"
      << "AllowUsers " << user_ << "\n"
      << "StrictModes no\n"
      << "MaxStartups 100\n"
      << "MaxSessions 100\n"
      << "LogLevel VERBOSE\n";
  if (scripted) {
    // The test user runs a copy in this folder: the build tree may lie in a
    // home it cannot enter (Debian 12 makes new homes private, /root is).
    const fs::path program = dir_ / "scripted-sftp-server";
    std::error_code ec;
    fs::copy_file(scripted->program, program, fs::copy_options::overwrite_existing, ec);
    if (ec || ::chmod(program.c_str(), 0755) != 0 || ::chmod(dir_.c_str(), 0711) != 0) {
      error_ = "cannot copy the scripted SFTP server: " + (ec ? ec.message() : std::string(std::strerror(errno)));
      return;
    }
    // sshd runs a subsystem through the user's shell, which runs the program.
    cfg << "Subsystem sftp " << program.string() << "\n"
        << "SetEnv KB_SCRIPTED_SFTP=" << program.string();
    // SetEnv carries the program path into the session, where the scripted user's login shell
    // checks and runs it; the scripted env entries are added to the same line.
    for (const auto& e : scripted->env) cfg << " " << e;
    cfg << "\n";
  } else {
    cfg << "Subsystem sftp internal-sftp\n"
        << "ForceCommand internal-sftp\n";
  }
  cfg.close();
  // Up to five attempts, each on a newly chosen port, since a free port can be lost between
  // choosing and binding.
  for (int tries = 0; tries < 5 && !running(); ++tries) {
    if (start_on_free_port()) return;
  }
  // A generic message is set only when no attempt left a reason of its own.
  if (error_.empty()) error_ = "sshd did not start";
}

bool SshdTestServer::start_on_free_port() {
  port_ = free_port();
  // The log is named per port, so each attempt has its own and log_text finds the one for the port
  // in use.
  fs::path log = dir_ / ("sshd-" + std::to_string(port_) + ".log");
  std::string cfg = (dir_ / "sshd_config").string();
  std::string port_text = std::to_string(port_);
  // Built before the fork: the child of a threaded process must not allocate.
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  for (auto& e : env_) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    error_ = "fork failed";
    return false;
  }
  // -D keeps sshd in the foreground, so pid is sshd itself and can be waited for and signalled; -E
  // sends its log to the per-attempt file.
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    ::execle("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-f", cfg.c_str(), "-p", port_text.c_str(), "-E",
             log.c_str(), static_cast<char*>(nullptr), envp.data());
    ::_exit(127);
  }
  // On failure await_server_listening has already reaped or killed the child, and pid_ is left as
  // it was.
  if (!await_server_listening(pid, port_, "sshd", log, error_)) return false;  // try another port
  pid_ = pid;
  return true;
}

// stop_server sets pid_ to -1, so a second stop, such as the one in the destructor, does nothing.
void SshdTestServer::stop() { stop_server(pid_); }

SshdTestServer::~SshdTestServer() {
  stop();
  std::error_code ec;
  // Removes the config, host key, logs and uploads; errors are ignored.
  if (!dir_.empty()) fs::remove_all(dir_, ec);
  if (!root_.empty()) fs::remove_all(root_, ec);
}

std::string SftpTestServer::user() const { return SshdTestServer::kUser; }
std::string SftpTestServer::password() const { return kPassword; }
void SftpTestServer::give_to_user(const fs::path& p) const {
  if (const passwd* pw = ::getpwnam(SshdTestServer::kUser)) (void)::chown(p.c_str(), pw->pw_uid, pw->pw_gid);
}

// The base version always hands files to the shared test user; this override uses user_, which the
// scripted constructor sets to the scripted user.
void SshdTestServer::give_to_user(const fs::path& p) const {
  if (const passwd* pw = ::getpwnam(user_.c_str())) (void)::chown(p.c_str(), pw->pw_uid, pw->pw_gid);
}

std::string SshdTestServer::host_public_key() const {
  // The .pub file holds type, key and the comment given to ssh-keygen; only the first two are
  // returned.
  std::istringstream in(slurp(dir_ / "host_ed25519.pub"));
  std::string type, key;
  in >> type >> key;
  return type + " " + key;
}

std::string SshdTestServer::log_text() const { return slurp(dir_ / ("sshd-" + std::to_string(port_) + ".log")); }

std::string ensure_sftp_test_user() { return ensure_test_user(); }
std::string sftp_test_user_password() { return kPassword; }
int run_test_program(const std::vector<std::string>& argv, const std::string& input) {
  return run_program(argv, input);
}
bool loopback_port_accepts(std::uint16_t port) { return port_accepts(port); }

bool await_server_listening(pid_t pid, std::uint16_t port, const std::string& name, const fs::path& log,
                            std::string& error) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    // With WNOHANG, waitpid returns pid only once the child has exited, which also reaps it; its
    // log then says why.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      error = name + " exited at start: " + slurp(log);
      return false;
    }
    if (port_accepts(port)) {
      error.clear();
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // The child was killed and reaped just above, so no sshd outlives a failed attempt.
  error = name + " did not listen within 15 s: " + slurp(log);
  return false;
}

void stop_server(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
}

// Prepares the same two folders as start for servers other than sshd, always for the shared test
// user.
std::string make_server_folders(const std::string& prefix, fs::path& dir, fs::path& root) {
  if (auto error = ensure_test_user(); !error.empty()) return error;
  dir = make_temp_dir(prefix.c_str());
  root = make_temp_dir((prefix + "root-").c_str());
  if (dir.empty() || root.empty()) return "cannot make the temporary folders";
  const passwd* pw = ::getpwnam(SshdTestServer::kUser);
  if (!pw || ::chown(root.c_str(), pw->pw_uid, pw->pw_gid) != 0) return "cannot hand the upload folder to the test user";
  return {};
}

SshdTestServer& shared_sshd() {
  // One default-built server per process, started on first use and stopped when statics are
  // destroyed at exit.
  static SshdTestServer s;
  return s;
}

// A key no server trusts: a throwaway pair is generated, its public half returned as type and key,
// and the folder removed; the result is empty on failure.
std::string make_unrelated_public_key(const std::string& type) {
  fs::path dir = make_temp_dir("kb-sshkey-");
  std::string out;
  if (!dir.empty() &&
      run_program({"/usr/bin/ssh-keygen", "-q", "-t", type, "-N", "", "-f", (dir / "k").string()}) == 0) {
    std::istringstream in(slurp(dir / "k.pub"));
    std::string type, key;
    in >> type >> key;
    out = type + " " + key;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return out;
}

}  // namespace kestrelbay::testing
