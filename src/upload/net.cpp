/*
 * Provides the TCP and TLS transport. connect_tcp resolves a host and tries each address with a
 * non-blocking connect. Stream owns the resulting descriptor and, after start_tls, an OpenSSL
 * object on top of it. The handshake, reads, writes and shutdown all follow one pattern: try the
 * operation, and when the socket or OpenSSL asks for readiness, wait for it and retry. Each wait
 * polls in steps no longer than `slice` and asks the StopCheck before every step, so a caller can
 * cancel while a deadline bounds the wait.
 */
#include "upload/net.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "common/os_error.hpp"

namespace kestrelbay::upload::net {

namespace {

// Whole seconds print as seconds: 30000 ms gives "timed out after 30 s", and 1500 ms gives "timed
// out after 1500 ms".
std::string timeout_text(std::chrono::milliseconds t) {
  auto ms = t.count();
  if (ms % 1000 == 0) return "timed out after " + std::to_string(ms / 1000) + " s";
  return "timed out after " + std::to_string(ms) + " ms";
}

// A host written as an IPv4 or IPv6 address is matched against the certificate's IP addresses and
// sends no SNI name.
bool is_ip_literal(const std::string& host) {
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

}  // namespace

std::shared_ptr<SSL_CTX> make_client_tls_context() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // vsftpd's session-reuse check on data connections fails with TLS 1.3 tickets
  // ("522 ... session reuse required"); TLS 1.2 resumption passes it.
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_default_verify_paths(ctx);
  // Verifies the peer against the default trust store; a failed check ends the handshake.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // Data connections resume the control connection's session by hand.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL);
  // Partial writes let SSL_write return after sending only part of the data, which write_all then
  // steps past.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  return std::shared_ptr<SSL_CTX>(ctx, SSL_CTX_free);
}

// Picks the most specific reason, in this order: a failed certificate check, then the newest
// queued OpenSSL error (the queue is cleared after reading), then the SSL_get_error class. A
// syscall error maps to errno's text, or to a peer close when errno is 0.
std::string tls_error_text(SSL* ssl, int ret) {
  if (ssl) {
    long v = SSL_get_verify_result(ssl);
    if (v != X509_V_OK) return std::string("certificate verify failed: ") + X509_verify_cert_error_string(v);
  }
  unsigned long e = ERR_peek_last_error();
  if (e != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    ERR_clear_error();
    return buf;
  }
  int err = ssl ? SSL_get_error(ssl, ret) : SSL_ERROR_SSL;
  if (err == SSL_ERROR_SYSCALL) {
    if (errno != 0) return os_error_text(errno);
    return "connection closed by peer";
  }
  if (err == SSL_ERROR_ZERO_RETURN) return "connection closed by peer";
  return "TLS error " + std::to_string(err);
}

Stream::~Stream() { close(); }

// The source keeps its flags but gives up its descriptor and SSL object, so its destructor
// releases nothing.
Stream::Stream(Stream&& o) noexcept
    : fd_(o.fd_), ssl_(o.ssl_), clean_eof_(o.clean_eof_), certificate_refused_(o.certificate_refused_) {
  o.fd_ = -1;
  o.ssl_ = nullptr;
}

Stream& Stream::operator=(Stream&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    ssl_ = o.ssl_;
    clean_eof_ = o.clean_eof_;
    certificate_refused_ = o.certificate_refused_;
    o.fd_ = -1;
    o.ssl_ = nullptr;
  }
  return *this;
}

void Stream::close() {
  if (ssl_) {
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

bool Stream::session_reused() const { return ssl_ && SSL_session_reused(ssl_) == 1; }

// Returns empty when unconnected or when getpeername fails. Any family other than IPv4 or IPv6
// leaves the zeroed buffer, which also gives an empty string.
std::string Stream::peer_address() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (fd_ < 0 || getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr, buf, sizeof buf);
  } else if (ss.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr, buf, sizeof buf);
  }
  return buf;
}

std::variant<UniqueFd, ConnectFailure> connect_tcp(const std::string& host, std::uint16_t port, bool numeric,
                                                   bool no_delay, std::chrono::milliseconds limit,
                                                   const StopCheck& stop, std::chrono::milliseconds slice) {
  using Step = ConnectFailure::Step;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = numeric ? AI_NUMERICHOST : 0;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  int gr = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (gr != 0) return ConnectFailure{Step::Resolve, gai_strerror(gr)};
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(list, freeaddrinfo);

  // One deadline covers all addresses together, not each one. A failing socket, connect or
  // handshake records its text in `last` and moves to the next address. A stop request, a poll
  // error or the deadline ends the whole attempt.
  const auto deadline = Clock::now() + limit;
  std::string last;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    // Non-blocking, so connect returns EINPROGRESS at once and the loop below can honour the
    // deadline and stop checks.
    UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
    if (!fd.ok()) {
      last = last_os_error();
      continue;
    }
    if (no_delay) {
      int one = 1;
      setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    if (::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) == 0) return fd;
    if (errno != EINPROGRESS) {
      last = last_os_error();
      continue;
    }
    // Writable once the handshake ended either way; SO_ERROR tells which.
    for (;;) {
      if (stop)
        if (auto why = stop()) return ConnectFailure{Step::Wait, *why};
      auto now = Clock::now();
      if (now >= deadline) return ConnectFailure{Step::TimedOut, {}};
      auto step = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now), slice);
      pollfd p{fd.get(), POLLOUT, 0};
      // Never less than 1 ms. A deadline 0.4 ms away casts to 0 ms, which would make poll return
      // immediately and spin.
      int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(1, step.count())));
      if (r > 0) break;
      if (r < 0 && errno != EINTR) return ConnectFailure{Step::Wait, last_os_error()};
    }
    int soerr = 0;
    socklen_t len = sizeof soerr;
    // SO_ERROR holds the outcome: 0 means connected, and anything else (say ECONNREFUSED) moves on
    // to the next address.
    getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soerr, &len);
    if (soerr == 0) return fd;
    last = os_error_text(soerr);
  }
  return ConnectFailure{Step::Connect, last};
}

// Waits for the wanted readiness in steps of at most `slice` and repeats on EINTR. It reports
// ready even on POLLERR or POLLHUP, leaving the retried call to surface the error. The caller's
// fixed deadline bounds the total; `timeout` only shapes the message.
Result<void> Stream::wait(Want w, Clock::time_point deadline, std::chrono::milliseconds timeout,
                          const StopCheck& stop, std::chrono::milliseconds slice) {
  for (;;) {
    if (stop) {
      if (auto why = stop()) return Err(*why);
    }
    auto now = Clock::now();
    if (now >= deadline) return Err(timeout_text(timeout));
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    auto step = std::min(left, slice);
    pollfd p{fd_, static_cast<short>(w == Want::Read ? POLLIN : POLLOUT), 0};
    int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(1, step.count())));
    if (r > 0) return Ok();  // errors and hang-ups show in the following call
    if (r < 0 && errno != EINTR) return Err(last_os_error());
  }
}

Result<void> Stream::connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout,
                             const StopCheck& stop, std::chrono::milliseconds slice) {
  return connect_resolved(host, port, false, timeout, stop, slice);
}

Result<void> Stream::connect_addr(const std::string& numeric_host, std::uint16_t port,
                                  std::chrono::milliseconds timeout, const StopCheck& stop,
                                  std::chrono::milliseconds slice) {
  return connect_resolved(numeric_host, port, true, timeout, stop, slice);
}

Result<void> Stream::connect_resolved(const std::string& host, std::uint16_t port, bool numeric,
                                      std::chrono::milliseconds timeout, const StopCheck& stop,
                                      std::chrono::milliseconds slice) {
  // Any earlier connection is dropped first, so after a failure the stream is unconnected.
  close();
  auto c = connect_tcp(host, port, numeric, true, timeout, stop, slice);
  if (auto* f = std::get_if<ConnectFailure>(&c)) {
    switch (f->step) {
      case ConnectFailure::Step::Resolve: return Err("failed to resolve " + host + ": " + f->text);
      case ConnectFailure::Step::TimedOut: return Err(timeout_text(timeout));
      case ConnectFailure::Step::Wait: return Err(f->text);
      case ConnectFailure::Step::Connect: return Err(f->text.empty() ? "no address" : f->text);
    }
  }
  fd_ = std::get<UniqueFd>(c).release();
  return Ok();
}

// Runs the client handshake on the connected descriptor, checking the host name or IP and offering
// `reuse` for resumption when given. The deadline is fixed here, so `timeout` bounds the whole
// handshake.
Result<void> Stream::start_tls(SSL_CTX* ctx, const std::string& host, SSL_SESSION* reuse,
                               std::chrono::milliseconds timeout, const StopCheck& stop,
                               std::chrono::milliseconds slice, bool* plain_peer) {
  if (plain_peer) *plain_peer = false;
  certificate_refused_ = false;
  ERR_clear_error();
  SSL* ssl = SSL_new(ctx);
  if (!ssl) return Err(tls_error_text(nullptr, 0));
  // Stored before the handshake so that close() frees it on every failure path.
  ssl_ = ssl;
  SSL_set_fd(ssl, fd_);
  if (is_ip_literal(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set1_host(ssl, host.c_str());
  }
  if (reuse) SSL_set_session(ssl, reuse);
  auto deadline = Clock::now() + timeout;
  for (;;) {
    int r = SSL_connect(ssl);
    if (r == 1) return Ok();
    int e = SSL_get_error(ssl, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      KB_TRY(wait(e == SSL_ERROR_WANT_READ ? Want::Read : Want::Write, deadline, timeout, stop, slice));
      continue;
    }
    certificate_refused_ = SSL_get_verify_result(ssl) != X509_V_OK;
    // OpenSSL reports these reasons when the bytes received are not a TLS record, as when a server
    // answers in plain text.
    if (plain_peer) {
      unsigned long code = ERR_peek_last_error();
      int reason = ERR_GET_REASON(code);
      *plain_peer = ERR_GET_LIB(code) == ERR_LIB_SSL &&
                    (reason == SSL_R_WRONG_VERSION_NUMBER || reason == SSL_R_PACKET_LENGTH_TOO_LONG ||
                     reason == SSL_R_UNKNOWN_PROTOCOL);
    }
    return Err(tls_error_text(ssl, r));
  }
}

Result<std::size_t> Stream::read_some(char* buf, std::size_t len, std::chrono::milliseconds timeout,
                                      const StopCheck& stop, std::chrono::milliseconds slice) {
  return read_some_until(buf, len, Clock::now() + timeout, timeout, stop, slice);
}

// Returns the number of bytes read, or 0 at the end of the stream. clean_eof_ is set only for an
// orderly end: a TLS close_notify or a plain recv returning 0. An end without close_notify also
// returns 0 but leaves the flag untouched, so callers can tell a cut-off transfer.
Result<std::size_t> Stream::read_some_until(char* buf, std::size_t len, Clock::time_point deadline,
                                            std::chrono::milliseconds timeout, const StopCheck& stop,
                                            std::chrono::milliseconds slice) {
  for (;;) {
    if (ssl_) {
      ERR_clear_error();
      // Cleared so that SSL_ERROR_SYSCALL with errno still 0 can be recognised as a bare TCP
      // close.
      errno = 0;
      // Capped at 1 << 30 so a size_t length fits SSL_read's int count; write_all caps SSL_write
      // the same way.
      int r = SSL_read(ssl_, buf, static_cast<int>(std::min<std::size_t>(len, 1 << 30)));
      if (r > 0) return static_cast<std::size_t>(r);
      int e = SSL_get_error(ssl_, r);
      if (e == SSL_ERROR_ZERO_RETURN) {
        clean_eof_ = true;
        return std::size_t{0};
      }
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        KB_TRY(wait(e == SSL_ERROR_WANT_READ ? Want::Read : Want::Write, deadline, timeout, stop, slice));
        continue;
      }
      // A peer that closes TCP without close_notify: an end, but not a clean one.
      if (e == SSL_ERROR_SYSCALL && errno == 0) return std::size_t{0};
      // OpenSSL can report the same bare close under this reason. The error is cleared so a later
      // tls_error_text does not pick it up.
      if (e == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        ERR_clear_error();
        return std::size_t{0};
      }
      return Err(tls_error_text(ssl_, r));
    }
    ssize_t r = ::recv(fd_, buf, len, 0);
    if (r >= 0) {
      if (r == 0) clean_eof_ = true;
      return static_cast<std::size_t>(r);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Err(last_os_error());
    KB_TRY(wait(Want::Read, deadline, timeout, stop, slice));
  }
}

Result<void> Stream::write_all(const char* buf, std::size_t len, std::chrono::milliseconds timeout,
                               const StopCheck& stop, std::chrono::milliseconds slice) {
  // The deadline moves with progress: it bounds a stall, not the whole write.
  auto deadline = Clock::now() + timeout;
  while (len > 0) {
    if (ssl_) {
      ERR_clear_error();
      errno = 0;
      int r = SSL_write(ssl_, buf, static_cast<int>(std::min<std::size_t>(len, 1 << 30)));
      if (r > 0) {
        buf += r;
        len -= static_cast<std::size_t>(r);
        deadline = Clock::now() + timeout;
        continue;
      }
      int e = SSL_get_error(ssl_, r);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        KB_TRY(wait(e == SSL_ERROR_WANT_READ ? Want::Read : Want::Write, deadline, timeout, stop, slice));
        continue;
      }
      return Err(tls_error_text(ssl_, r));
    }
    // MSG_NOSIGNAL makes a closed peer give EPIPE as an error rather than raising SIGPIPE.
    ssize_t r = ::send(fd_, buf, len, MSG_NOSIGNAL);
    if (r > 0) {
      buf += r;
      len -= static_cast<std::size_t>(r);
      deadline = Clock::now() + timeout;
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    // A zero return or EAGAIN falls through to waiting for writability.
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Err(last_os_error());
    KB_TRY(wait(Want::Write, deadline, timeout, stop, slice));
  }
  return Ok();
}

// Ends only the sending side. For TLS it first sends close_notify, then half-closes TCP, so the
// peer sees end of stream while this side can still read. A stream with no descriptor has nothing
// to finish.
Result<void> Stream::finish_writing(std::chrono::milliseconds timeout, const StopCheck& stop,
                                    std::chrono::milliseconds slice) {
  if (fd_ < 0) return Ok();
  if (ssl_) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
      ERR_clear_error();
      int r = SSL_shutdown(ssl_);
      if (r >= 0) break;  // 0: our close_notify is sent; the peer's is not awaited
      int e = SSL_get_error(ssl_, r);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        KB_TRY(wait(e == SSL_ERROR_WANT_READ ? Want::Read : Want::Write, deadline, timeout, stop, slice));
        continue;
      }
      return Err(tls_error_text(ssl_, r));
    }
  }
  ::shutdown(fd_, SHUT_WR);
  return Ok();
}

}  // namespace kestrelbay::upload::net
