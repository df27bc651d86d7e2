#pragma once
// A TCP stream with optional TLS, every wait bounded by a deadline and done in
// slices that ask the stop check, for the FTP control and data connections.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <openssl/ssl.h>

#include "common/fd.hpp"
#include "common/result.hpp"
#include "upload/session.hpp"

namespace kestrelbay::upload::net {

using Clock = std::chrono::steady_clock;

// A client TLS configuration that verifies the chain against the system store
// (OpenSSL's default paths, which SSL_CERT_FILE / SSL_CERT_DIR override).
std::shared_ptr<SSL_CTX> make_client_tls_context();

// Text of the newest OpenSSL error (and the verify result when that failed).
std::string tls_error_text(SSL* ssl, int ret);

// Why connect_tcp failed: the step decides each caller's wording.
struct ConnectFailure {
  enum class Step { Resolve, TimedOut, Wait, Connect };
  Step step;
  // Resolve: the resolver's text; Wait: the stop's reason or the OS text;
  // Connect: the last address's OS text, empty when there was no address.
  std::string text;
};

// A TCP connection to host:port (numeric: an address, never a name lookup),
// each address tried in turn, never waiting past `limit`; with no_delay small
// writes go out at once.
std::variant<UniqueFd, ConnectFailure> connect_tcp(const std::string& host, std::uint16_t port, bool numeric,
                                                   bool no_delay, std::chrono::milliseconds limit,
                                                   const StopCheck& stop, std::chrono::milliseconds slice);

class Stream {
 public:
  Stream() = default;
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  Stream(Stream&& o) noexcept;
  Stream& operator=(Stream&& o) noexcept;

  // Resolves and connects; the error is the system's text.
  Result<void> connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout,
                       const StopCheck& stop, std::chrono::milliseconds slice);
  // Connects to a numeric address (the control connection's peer for data).
  Result<void> connect_addr(const std::string& numeric_host, std::uint16_t port,
                            std::chrono::milliseconds timeout, const StopCheck& stop,
                            std::chrono::milliseconds slice);

  // Client handshake; checks the certificate for `host` (a DNS name or an IP).
  // `reuse` offers that session for resumption. The error has no prefix; when
  // `plain_peer` is given it is set when the peer did not speak TLS at all.
  Result<void> start_tls(SSL_CTX* ctx, const std::string& host, SSL_SESSION* reuse,
                         std::chrono::milliseconds timeout, const StopCheck& stop,
                         std::chrono::milliseconds slice, bool* plain_peer = nullptr);

  // Up to len bytes; 0 at the end of the stream (a TLS stream closed without a
  // close_notify also reads as the end; `clean_eof()` tells which it was).
  Result<std::size_t> read_some(char* buf, std::size_t len, std::chrono::milliseconds timeout,
                                const StopCheck& stop, std::chrono::milliseconds slice);
  // The same with a fixed end: `limit` only names the time in the error text.
  Result<std::size_t> read_some_until(char* buf, std::size_t len, Clock::time_point deadline,
                                      std::chrono::milliseconds limit, const StopCheck& stop,
                                      std::chrono::milliseconds slice);
  Result<void> write_all(const char* buf, std::size_t len, std::chrono::milliseconds timeout,
                         const StopCheck& stop, std::chrono::milliseconds slice);
  // Sends our TLS close_notify (no wait for the peer's), then half-closes TCP.
  Result<void> finish_writing(std::chrono::milliseconds timeout, const StopCheck& stop,
                              std::chrono::milliseconds slice);
  void close();

  bool is_open() const { return fd_ >= 0; }
  bool is_tls() const { return ssl_ != nullptr; }
  bool clean_eof() const { return clean_eof_; }
  // The last start_tls failed because the peer's certificate did not verify.
  bool certificate_refused() const { return certificate_refused_; }
  SSL* ssl() const { return ssl_; }
  bool session_reused() const;
  // Numeric address of the peer ("127.0.0.1", "::1").
  std::string peer_address() const;

 private:
  enum class Want { Read, Write };
  Result<void> wait(Want w, Clock::time_point deadline, std::chrono::milliseconds timeout,
                    const StopCheck& stop, std::chrono::milliseconds slice);
  Result<void> connect_resolved(const std::string& host, std::uint16_t port, bool numeric,
                                std::chrono::milliseconds timeout, const StopCheck& stop,
                                std::chrono::milliseconds slice);

  int fd_ = -1;
  SSL* ssl_ = nullptr;
  bool clean_eof_ = false;
  bool certificate_refused_ = false;
};

}  // namespace kestrelbay::upload::net
