/*
 * Runs vsftpd on the loopback for tests. The first use in a process builds, once, a folder named
 * by the process id that holds a throw-away CA and two leaf certificates. That first use also
 * points SSL_CERT_FILE at the CA and makes the machine-wide user and PAM service. Each
 * FtpTestServer then gets a numbered subfolder and its own config, and forks vsftpd into a process
 * group of its own. It polls until vsftpd answers and can put TCP relays in front of it. The
 * destructor undoes this in reverse: relays, then processes, then folder.
 */
#include "support/ftp_test_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kestrelbay::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUser = "kbftptest";
constexpr const char* kPassword = "kb-Ftp-test-7731";
constexpr const char* kPamService = "kestrelbay-ftp-test";
constexpr const char* kVsftpd = "/usr/sbin/vsftpd";

// std::system returns the shell's wait status; callers only compare it with zero.
int run(const std::string& cmd) { return std::system(cmd.c_str()); }

void write_text(const fs::path& p, const std::string& text) {
  std::ofstream o(p, std::ios::binary | std::ios::trunc);
  o << text;
  // Checked after writing, so a failed open or a short write both throw.
  if (!o) throw std::runtime_error("cannot write " + p.string());
}

struct Shared {
  fs::path dir;
  fs::path ca, cert, key, wrong_cert, wrong_key;
};

// The CA must come first: each leaf is signed with ca.pem and ca.key. Every openssl call appends
// its output to openssl.log in the shared folder, where a failure can be read.
void make_certs(Shared& s) {
  s.ca = s.dir / "ca.pem";
  s.cert = s.dir / "server.pem";
  s.key = s.dir / "server.key";
  s.wrong_cert = s.dir / "wrong.pem";
  s.wrong_key = s.dir / "wrong.key";
  const std::string d = s.dir.string();
  std::string q = " >>" + d + "/openssl.log 2>&1";
  // Makes one leaf: a new key and CSR named after `name`, then signs it with the test CA. The
  // extension file written first gives it `san` as subjectAltName and marks it as a server
  // certificate.
  auto leaf = [&](const std::string& name, const std::string& san) {
    write_text(s.dir / (name + ".ext"), "subjectAltName=" + san + "\nbasicConstraints=CA:FALSE\n"
                                        "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
    if (run("openssl req -new -newkey rsa:2048 -nodes -subj /CN=" + name + " -keyout " + d + "/" + name +
            ".key -out " + d + "/" + name + ".csr" + q) != 0 ||
        run("openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/ca.pem -CAkey " + d +
            "/ca.key -CAcreateserial -days 2 -sha256 -extfile " + d + "/" + name + ".ext -out " + d + "/" + name +
            ".pem" + q) != 0)
      throw std::runtime_error("openssl could not make the " + name + " certificate");
  };
  if (run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=KestrelbayTestCA -keyout " + d +
          "/ca.key -out " + d + "/ca.pem -addext basicConstraints=critical,CA:TRUE -addext "
          "keyUsage=critical,keyCertSign,cRLSign" + q) != 0)
    throw std::runtime_error("openssl could not make the test CA");
  leaf("server", "IP:127.0.0.1,DNS:localhost");
  leaf("wrong", "DNS:wrong.invalid");
}

// The user, its PAM service and vsftpd's empty folder, shared by every test
// process on the machine: made under a lock so parallel suites do not race. The
// lock is in root's /run, where no other user's file of that name can stand in
// for it (these tests run as root), not in the shared /tmp.
void make_system_parts() {
  int lock = ::open("/run/kb-ftp-test.lock", O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
  flock(lock, LOCK_EX);
  fs::create_directories("/var/run/vsftpd/empty");
  fs::create_directories("/tmp/kb-ftp-home");
  // The user is added only when `id` fails, so an existing one is reused. chpasswd runs every
  // time, so the password equals kPassword either way.
  if (run(std::string("id -u ") + kUser + " >/dev/null 2>&1") != 0)
    run(std::string("useradd -M -d /tmp/kb-ftp-home -s /bin/sh ") + kUser + " >/dev/null 2>&1");
  run(std::string("echo '") + kUser + ":" + kPassword + "' | chpasswd");
  fs::path pam = fs::path("/etc/pam.d") / kPamService;
  // Written to a .tmp name and then renamed, so another process never reads a half-written PAM
  // file.
  if (!fs::exists(pam)) {
    fs::path tmp = pam;
    tmp += ".tmp";
    write_text(tmp, "auth required pam_unix.so\naccount required pam_unix.so\nsession required pam_permit.so\n");
    fs::rename(tmp, pam);
  }
  flock(lock, LOCK_UN);
  ::close(lock);
}

// call_once builds the shared parts once, even when several servers are first made at the same
// time. The process id in the folder name keeps parallel test processes apart. remove_all clears
// whatever an earlier process with the same id left behind.
Shared& shared() {
  static Shared s;
  static std::once_flag once;
  std::call_once(once, [] {
    s.dir = fs::temp_directory_path() / ("kb-ftp-test-" + std::to_string(::getpid()));
    fs::remove_all(s.dir);
    fs::create_directories(s.dir);
    make_certs(s);
    ::setenv("SSL_CERT_FILE", s.ca.c_str(), 1);
    make_system_parts();
    // Runs at process exit; shared() then only returns the object already built.
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(shared().dir, ec);
    });
  });
  return s;
}

// A successful bind means the port was free at that moment. The socket is closed at once, so the
// port is given back.
bool port_free(const std::string& host, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Connected and, unless implicit, greeted with 220.
bool server_ready(const std::string& host, std::uint16_t port, bool expect_greeting) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  // Implicit FTPS expects a TLS handshake first and sends nothing in the clear, so only the
  // connect is checked there. Otherwise it waits up to 2 s and compares the first three bytes with
  // "220".
  if (ok && expect_greeting) {
    pollfd p{fd, POLLIN, 0};
    char buf[4] = {};
    ok = ::poll(&p, 1, 2000) > 0 && ::recv(fd, buf, 3, 0) == 3 && std::string(buf, 3) == "220";
  }
  ::close(fd);
  return ok;
}

}  // namespace

std::string FtpTestServer::user() { return kUser; }
std::string FtpTestServer::password() { return kPassword; }
// Calling shared() here makes the CA, and the system parts, if no server has yet.
fs::path FtpTestServer::ca_file() { return shared().ca; }

bool FtpTestServer::available(std::string* why) {
  if (::geteuid() != 0) {
    if (why) *why = "vsftpd tests need root";
    return false;
  }
  if (!fs::exists(kVsftpd)) {
    if (why) *why = "vsftpd is not installed";
    return false;
  }
  return true;
}

void FtpTestServer::put_file(const std::string& rel, std::string_view bytes) const {
  fs::path p = root_ / rel;
  // The parent folders are made first through make_dir, so they are writable too; for "a/b/c.txt"
  // that is make_dir("a/b").
  make_dir(fs::path(rel).parent_path().string());
  write_text(p, std::string(bytes));
  // The file is made by root; read and write for everyone lets the FTP user change or delete it.
  fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                         fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
}

void FtpTestServer::make_dir(const std::string& rel) const {
  fs::path p = root_;
  // Each level gets full permissions, not just the last one. Skipping "/" keeps a leading slash
  // from replacing root_: "/a/b" gives root_/a, then root_/a/b.
  for (const auto& part : fs::path(rel)) {
    if (part.empty() || part == "/") continue;
    p /= part;
    fs::create_directories(p);
    fs::permissions(p, fs::perms::all);
  }
}

// Behind relays, clients connect to the control relay's port rather than vsftpd's own.
std::uint16_t FtpTestServer::port() const { return control_relay_ ? control_relay_->port() : port_; }

FtpTestServer::FtpTestServer(Options o) {
  auto& s = shared();
  // Gives each server of the process its own folder: server-0, server-1, and so on.
  static std::atomic<int> serial{0};
  dir_ = s.dir / ("server-" + std::to_string(serial.fetch_add(1)));
  root_ = dir_ / "root";
  fs::create_directories(root_);
  fs::permissions(root_, fs::perms::all);

  const std::string listen_host = o.behind_relay ? "127.0.0.2" : "127.0.0.1";
  port_ = free_loopback_port(listen_host);
  std::uint16_t pasv = 0;
  if (o.behind_relay) {
    // One passive port, free on both addresses: the relay takes it on 127.0.0.1.
    for (int i = 0; i < 50 && pasv == 0; ++i) {
      auto p = free_loopback_port("127.0.0.1");
      if (p != port_ && port_free("127.0.0.2", p)) pasv = p;
    }
    if (pasv == 0) throw std::runtime_error("no free passive port");
  }

  std::ostringstream c;
  c << "listen=YES\nlisten_ipv6=NO\nlisten_address=" << listen_host << "\nlisten_port=" << port_
    << "\nbackground=NO\nanonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\nlocal_umask=022\n"
    << "chroot_local_user=YES\nallow_writeable_chroot=YES\nlocal_root=" << root_.string()
    << "\npam_service_name=" << kPamService << "\nuserlist_enable=NO\nseccomp_sandbox=NO\nisolate=NO\n"
    << "isolate_network=NO\npasv_enable=YES\nxferlog_enable=NO\nsecure_chroot_dir=/var/run/vsftpd/empty\n"
    << "vsftpd_log_file=" << (dir_ / "vsftpd.log").string() << "\n";
  // Pinning vsftpd to one passive port makes every data connection use the port the data relay
  // listens on.
  if (pasv) c << "pasv_min_port=" << pasv << "\npasv_max_port=" << pasv << "\n";
  // Any TLS mode forces TLS for login and for data. It also requires data connections to reuse the
  // control connection's TLS session. Implicit mode adds implicit_ssl.
  if (o.mode != Mode::Plain) {
    c << "ssl_enable=YES\nrsa_cert_file=" << (o.wrong_host_cert ? s.wrong_cert : s.cert).string()
      << "\nrsa_private_key_file=" << (o.wrong_host_cert ? s.wrong_key : s.key).string()
      << "\nforce_local_logins_ssl=YES\nforce_local_data_ssl=YES\nrequire_ssl_reuse=YES\n"
      << "ssl_ciphers=HIGH\nssl_request_cert=NO\n";
    if (o.mode == Mode::Implicit) c << "implicit_ssl=YES\n";
  }
  fs::path conf = dir_ / "vsftpd.conf";
  write_text(conf, c.str());

  // The child joins a new process group named by its pid. The parent sets it too, so the group
  // exists whichever side runs first. Output goes to stderr.log, which is read if vsftpd exits
  // early. Status 127 marks a failed exec.
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    int out = ::open((dir_ / "stderr.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execl(kVsftpd, "vsftpd", conf.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(pid_, pid_);
  // For up to 10 s, every 50 ms: an exited vsftpd throws with its stderr; otherwise readiness is
  // checked.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      std::ifstream err(dir_ / "stderr.log");
      std::stringstream ss;
      ss << err.rdbuf();
      throw std::runtime_error("vsftpd exited: " + ss.str());
    }
    if (server_ready(listen_host, port_, o.mode != Mode::Implicit)) break;
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("vsftpd did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (o.behind_relay) {
    // Port 0 lets the control relay take any free port, which port() then reports; the data relay
    // takes the pinned passive port.
    control_relay_ = std::make_unique<TcpRelay>("127.0.0.1", 0, listen_host, port_);
    data_relay_ = std::make_unique<TcpRelay>("127.0.0.1", pasv, listen_host, pasv);
  }
}

FtpTestServer::~FtpTestServer() {
  // Relays go first so nothing more is forwarded. The group gets SIGTERM, the listener is reaped,
  // and then SIGKILL ends any session processes still left in the group.
  control_relay_.reset();
  data_relay_.reset();
  if (pid_ > 0) {
    // The listener and its session processes share the group made at start.
    ::kill(-pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::kill(-pid_, SIGKILL);
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

}  // namespace kestrelbay::testing
