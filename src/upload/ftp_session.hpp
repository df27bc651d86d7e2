#pragma once
// FTP and FTPS (explicit AUTH TLS, or implicit TLS from the first byte) over our
// own sockets and OpenSSL. Passive data connections only: EPSV, else PASV to the
// control connection's own address.
#include <memory>
#include <optional>
#include <string>

#include "upload/net.hpp"
#include "upload/session.hpp"

namespace kestrelbay::upload {

enum class FtpSecurity { Plain, Explicit, Implicit };

struct FtpReply {
  int code = 0;
  std::string text;  // every line of the reply, joined by "\n"
  std::string line() const { return std::to_string(code) + " " + text; }
};

class FtpSession final : public RemoteSession {
 public:
  // Opens, upgrades and logs in. Errors are the page's texts: "FTP Connect failed: ",
  // "FTPS TCP Connect failed: ", "Explicit TLS Upgrade failed: ",
  // "Implicit TLS Upgrade failed: ", "FTP Login failed: ".
  static Result<std::unique_ptr<FtpSession>> open(const ConnectParams& params, FtpSecurity security,
                                                  bool implicit_wording = false);
  ~FtpSession() override;

  SessionKind kind() const override { return tls_ ? SessionKind::Tls : SessionKind::Plain; }
  Result<void> make_dir(const std::string& parent, const std::string& name) override;
  std::optional<std::uint64_t> remote_size(const std::string& path) override;
  UploadOutcome upload(const std::string& path, std::uint64_t offset, std::uint64_t expected_size,
                       ByteSource& source) override;
  void quit() override;

  // One command and its final reply. A line with CR, LF or NUL is refused unsent.
  Result<FtpReply> command(const std::string& line);
  // A reply of the 2xx/3xx kind expected, else the reply line as the error.
  Result<FtpReply> expect(const std::string& line, int first_digit);
  bool data_was_reused() const { return last_data_reused_; }
  bool uses_epsv() const { return epsv_ok_; }

 private:
  FtpSession() = default;
  Result<FtpReply> read_reply();
  Result<std::string> read_line();
  Result<net::Stream> open_data();
  Result<void> login(const std::string& user, const std::string& password);

  net::Stream control_;
  std::shared_ptr<SSL_CTX> ctx_;
  bool tls_ = false;
  bool broken_ = false;
  bool epsv_ok_ = true;
  bool last_data_reused_ = false;
  std::string host_;
  std::string inbuf_;
  SessionTimeouts timeouts_;
};

// Folder and name of a remote path split at its last "/": "/a/b.jpg" -> "/a", "b.jpg";
// "b.jpg" -> "/", "b.jpg"; "/b.jpg" -> "/", "b.jpg".
std::pair<std::string, std::string> split_remote_path(const std::string& path);

}  // namespace kestrelbay::upload
