#pragma once
// A real vsftpd on the loopback for tests: plain FTP, explicit FTPS (session reuse
// required on data connections) or implicit FTPS, with certificates from a
// throw-away CA made with openssl at test time. Needs root (CI and the
// development machines run as root): it makes a test user and a PAM service.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "support/tcp_relay.hpp"
#include "support/test_data.hpp"

namespace kestrelbay::testing {

class FtpTestServer {
 public:
  enum class Mode { Plain, Explicit, Implicit };
  struct Options {
    Mode mode = Mode::Plain;
    // Serve a certificate signed by the test CA but for another host name.
    bool wrong_host_cert = false;
    // Put control and data connections behind relays (relay()/data_relay())
    // so a test can cut them; the client still connects to 127.0.0.1.
    bool behind_relay = false;
  };

  explicit FtpTestServer(Options options);
  ~FtpTestServer();
  FtpTestServer(const FtpTestServer&) = delete;
  FtpTestServer& operator=(const FtpTestServer&) = delete;

  std::string host() const { return "127.0.0.1"; }
  std::uint16_t port() const;
  // The folder the user sees as "/".
  const std::filesystem::path& root() const { return root_; }
  // Files and folders made by the test (as root) that the FTP user may change.
  void put_file(const std::string& rel, std::string_view bytes) const;
  void make_dir(const std::string& rel) const;
  static std::string user();
  static std::string password();
  TcpRelay* control_relay() { return control_relay_.get(); }
  TcpRelay* data_relay() { return data_relay_.get(); }

  // The test CA's certificate; also put into SSL_CERT_FILE for this process, so
  // clients that use the system store trust it.
  static std::filesystem::path ca_file();
  // True when vsftpd can run here (root, binary present); tests skip otherwise.
  static bool available(std::string* why = nullptr);

 private:
  std::filesystem::path dir_, root_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  std::unique_ptr<TcpRelay> control_relay_, data_relay_;
};

}  // namespace kestrelbay::testing

// Skips the calling test where vsftpd cannot run, saying why.
#define REQUIRE_VSFTPD()                                                            \
  do {                                                                              \
    std::string why;                                                                \
    if (!::kestrelbay::testing::FtpTestServer::available(&why)) GTEST_SKIP() << why; \
  } while (0)
