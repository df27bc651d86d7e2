#include "upload/sftp_session.hpp"

#include <fcntl.h>
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "common/atomic_file.hpp"
#include "common/log.hpp"
#include "common/os_error.hpp"
#include "upload/net.hpp"
#include "upload/ssh_cipher.hpp"

namespace kestrelbay::upload {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Uploads keep this many bytes of write requests unanswered (libssh2 cuts them
// into requests of 30000 bytes), as many as OpenSSH's sftp keeps out: on a long
// round trip they decide the speed. The channel's window need not be asked: a
// server may open it at 0 and widen it a moment later (OpenSSH does), and
// libssh2 holds back what does not fit until it widens. The file is read in
// steps of kReadStep.
constexpr std::size_t kWriteWindow = 2 * 1048576;
constexpr std::size_t kReadStep = 256 * 1024;
// Closing a handle or channel after a failure must not hold the lock for long.
constexpr std::chrono::milliseconds kCleanupLimit{3000};

void init_library() {
  static std::once_flag once;
  std::call_once(once, [] { libssh2_init(0); });
}

// One process-wide lock, so two connects never interleave writes to the file.
std::mutex& known_hosts_mutex() {
  static std::mutex mu;
  return mu;
}

std::string session_error(LIBSSH2_SESSION* s) {
  char* msg = nullptr;
  int len = 0;
  libssh2_session_last_error(s, &msg, &len, 0);
  if (!msg || len <= 0) return "unknown SSH error";
  return std::string(msg, static_cast<std::size_t>(len));
}

const char* status_name(unsigned long fx) {
  switch (fx) {
    case LIBSSH2_FX_EOF: return "end of file";
    case LIBSSH2_FX_NO_SUCH_FILE: return "no such file";
    case LIBSSH2_FX_PERMISSION_DENIED: return "permission denied";
    case LIBSSH2_FX_FAILURE: return "failure";
    case LIBSSH2_FX_BAD_MESSAGE: return "bad message";
    case LIBSSH2_FX_NO_CONNECTION: return "no connection";
    case LIBSSH2_FX_CONNECTION_LOST: return "connection lost";
    case LIBSSH2_FX_OP_UNSUPPORTED: return "operation unsupported";
    case LIBSSH2_FX_INVALID_HANDLE: return "invalid handle";
    case LIBSSH2_FX_NO_SUCH_PATH: return "no such path";
    case LIBSSH2_FX_FILE_ALREADY_EXISTS: return "file already exists";
    case LIBSSH2_FX_WRITE_PROTECT: return "write protected";
    case LIBSSH2_FX_NO_MEDIA: return "no media";
    case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM: return "no space on file system";
    case LIBSSH2_FX_QUOTA_EXCEEDED: return "quota exceeded";
    case LIBSSH2_FX_NOT_A_DIRECTORY: return "not a directory";
    case LIBSSH2_FX_INVALID_FILENAME: return "invalid file name";
    default: return "status";
  }
}

// Refusals that another attempt cannot change.
bool is_permanent_status(unsigned long fx) {
  switch (fx) {
    case LIBSSH2_FX_NO_SUCH_FILE:
    case LIBSSH2_FX_PERMISSION_DENIED:
    case LIBSSH2_FX_NO_SUCH_PATH:
    case LIBSSH2_FX_WRITE_PROTECT:
    case LIBSSH2_FX_NO_MEDIA:
    case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM:
    case LIBSSH2_FX_QUOTA_EXCEEDED:
    case LIBSSH2_FX_NOT_A_DIRECTORY:
    case LIBSSH2_FX_INVALID_FILENAME:
      return true;
    default:
      return false;
  }
}

std::string seconds_text(std::chrono::milliseconds d) {
  std::ostringstream out;
  out << static_cast<double>(d.count()) / 1000.0 << " s";
  return out.str();
}

std::string base64_unpadded(const unsigned char* data, std::size_t len) {
  std::string out(4 * ((len + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(len));
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

struct KeyKind {
  int knownhost_bit;
  const char* name;
};

std::optional<KeyKind> key_kind(int hostkey_type) {
  switch (hostkey_type) {
    case LIBSSH2_HOSTKEY_TYPE_RSA: return KeyKind{LIBSSH2_KNOWNHOST_KEY_SSHRSA, "ssh-rsa"};
    case LIBSSH2_HOSTKEY_TYPE_DSS: return KeyKind{LIBSSH2_KNOWNHOST_KEY_SSHDSS, "ssh-dss"};
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return KeyKind{LIBSSH2_KNOWNHOST_KEY_ECDSA_256, "ecdsa-sha2-nistp256"};
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return KeyKind{LIBSSH2_KNOWNHOST_KEY_ECDSA_384, "ecdsa-sha2-nistp384"};
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return KeyKind{LIBSSH2_KNOWNHOST_KEY_ECDSA_521, "ecdsa-sha2-nistp521"};
    case LIBSSH2_HOSTKEY_TYPE_ED25519: return KeyKind{LIBSSH2_KNOWNHOST_KEY_ED25519, "ssh-ed25519"};
    default: return std::nullopt;
  }
}

// Waits for the socket in slices, asking the stop check between them.
Result<void> wait_socket(int fd, short events, Clock::time_point deadline, std::chrono::milliseconds limit,
                         const StopCheck& stop, std::chrono::milliseconds slice) {
  for (;;) {
    if (stop) {
      if (auto why = stop()) return Err(*why);
    }
    auto now = Clock::now();
    if (now >= deadline) return Err("timed out after " + seconds_text(limit));
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    int ms = static_cast<int>(std::max<std::int64_t>(1, std::min(left, slice).count()));
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, ms);
    if (r > 0) return Ok();
    if (r < 0 && errno != EINTR) return Err(last_os_error());
  }
}

// Resolves and connects without blocking past the deadline.
Result<int> tcp_connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit,
                        const StopCheck& stop, std::chrono::milliseconds slice) {
  auto c = net::connect_tcp(host, port, false, false, limit, stop, slice);
  if (auto* f = std::get_if<net::ConnectFailure>(&c)) {
    switch (f->step) {
      case net::ConnectFailure::Step::TimedOut: return Err(os_error_text(ETIMEDOUT));
      case net::ConnectFailure::Step::Connect: return Err(f->text.empty() ? "no address found" : f->text);
      default: return Err(f->text);
    }
  }
  return std::get<UniqueFd>(c).release();
}

class SftpSession final : public RemoteSession {
 public:
  SftpSession(int fd, LIBSSH2_SESSION* session, SessionTimeouts timeouts)
      : fd_(fd), s_(session), t_(timeouts) {}

  ~SftpSession() override {
    // Shutting the socket first makes every goodbye libssh2 tries fail at once
    // instead of waiting on a peer that may be gone.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (sftp_) (void)libssh2_sftp_shutdown(sftp_);
    if (s_) libssh2_session_free(s_);
    if (fd_ >= 0) ::close(fd_);
  }

  SessionKind kind() const override { return SessionKind::Sftp; }

  LIBSSH2_SESSION* raw() const { return s_; }
  int fd() const { return fd_; }

  // Runs a libssh2 call until it stops asking to wait. A failed wait (time limit,
  // stop) leaves the SSH stream mid-message, so the session is marked broken.
  template <class F>
  Result<long long> run(F&& fn, std::chrono::milliseconds limit, const StopCheck& stop) {
    auto deadline = Clock::now() + limit;
    for (;;) {
      long long rc = static_cast<long long>(fn());
      if (rc != LIBSSH2_ERROR_EAGAIN) return rc;
      auto waited = wait_socket(fd_, directions(), deadline, limit, stop, t_.slice);
      if (!waited) {
        mark_broken(waited.error());
        return Err(waited.error());
      }
    }
  }

  // The same for calls that answer a pointer (null with EAGAIN means wait).
  template <class P, class F>
  Result<P*> run_ptr(F&& fn, std::chrono::milliseconds limit, const StopCheck& stop) {
    auto deadline = Clock::now() + limit;
    for (;;) {
      P* p = fn();
      if (p || libssh2_session_last_errno(s_) != LIBSSH2_ERROR_EAGAIN) return p;
      auto waited = wait_socket(fd_, directions(), deadline, limit, stop, t_.slice);
      if (!waited) {
        mark_broken(waited.error());
        return Err(waited.error());
      }
    }
  }

  StopCheck stop_check() const {
    return with_grace([this] { return should_stop(); }, kStopGrace);
  }

  Result<void> make_dir(const std::string& parent, const std::string& name) override {
    if (has_line_break_or_nul(parent) || has_line_break_or_nul(name)) return Ok();
    std::string path = parent;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    auto sftp = open_channel();
    if (!sftp) return Ok();
    (void)run([&] { return libssh2_sftp_mkdir_ex(*sftp, path.data(), static_cast<unsigned>(path.size()), 0755); },
              t_.reply, stop_check());
    close_channel(*sftp);
    return Ok();
  }

  std::optional<std::uint64_t> remote_size(const std::string& path) override {
    if (has_line_break_or_nul(path)) return std::nullopt;
    auto sftp = open_channel();
    if (!sftp) return std::nullopt;
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    auto rc = run(
        [&] {
          return libssh2_sftp_stat_ex(*sftp, path.data(), static_cast<unsigned>(path.size()), LIBSSH2_SFTP_STAT,
                                      &attrs);
        },
        t_.reply, stop_check());
    close_channel(*sftp);
    if (!rc || *rc != 0 || !(attrs.flags & LIBSSH2_SFTP_ATTR_SIZE)) return std::nullopt;
    return attrs.filesize;
  }

  UploadOutcome upload(const std::string& path, std::uint64_t offset, std::uint64_t expected_size,
                       ByteSource& source) override {
    if (has_line_break_or_nul(path))
      return {"SFTP Open failed: the remote path contains a line break or NUL character", true};
    auto sftp = open_channel();
    if (!sftp) return {"SFTP error: " + sftp.error(), false};
    UploadOutcome out = upload_on(*sftp, path, offset, expected_size, source);
    close_channel(*sftp);
    return out;
  }

  void quit() override {}

  std::string server_identity() const override { return identity_; }
  void set_identity(std::string id) { identity_ = std::move(id); }
  bool broken() const override { return broken_.has_value(); }
  std::uint64_t unanswered_limit() const override { return kWriteWindow; }

  // Remote file work. Waits here take no stop check: a stop in the middle of an
  // SSH message would leave the session unusable, and these steps are short
  // (a download's reader sees a cancel between two reads).
  RemoteResult<std::vector<RemoteEntry>> list_dir(const std::string& path) override {
    if (has_line_break_or_nul(path)) return RemoteError{RemoteStage::Op, true, "the path contains a line break or NUL"};
    auto sftp = open_channel();
    if (!sftp) return RemoteError{RemoteStage::Channel, false, sftp.error()};
    auto opened = run_ptr<LIBSSH2_SFTP_HANDLE>(
        [&] {
          return libssh2_sftp_open_ex(*sftp, path.data(), static_cast<unsigned>(path.size()), 0, 0,
                                      LIBSSH2_SFTP_OPENDIR);
        },
        t_.reply, {});
    if (!opened) return RemoteError{RemoteStage::Op, false, opened.error()};
    if (!*opened) return request_error(*sftp);
    LIBSSH2_SFTP_HANDLE* h = *opened;
    std::vector<RemoteEntry> out;
    std::vector<char> name(8192);
    for (;;) {
      LIBSSH2_SFTP_ATTRIBUTES attrs{};
      auto rc = run([&] { return libssh2_sftp_readdir_ex(h, name.data(), name.size(), nullptr, 0, &attrs); },
                    t_.reply, {});
      if (!rc || *rc < 0) {
        RemoteError e = rc ? request_error(*sftp) : RemoteError{RemoteStage::Op, false, rc.error()};
        close_handle(h);
        return e;
      }
      if (*rc == 0) break;
      RemoteEntry e;
      e.name.assign(name.data(), static_cast<std::size_t>(*rc));
      if (e.name == "." || e.name == "..") continue;
      bool has_perm = attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS;
      e.is_dir = has_perm && (attrs.permissions & 0xF000) == 0x4000;
      e.is_link = has_perm && (attrs.permissions & 0xF000) == 0xA000;
      e.size = (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) ? attrs.filesize : 0;
      e.modified_ms = (attrs.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) ? std::uint64_t{attrs.mtime} * 1000 : 0;
      out.push_back(std::move(e));
    }
    close_handle(h);
    return out;
  }

  RemoteStatus download(const std::string& path, bool, const DownloadSink& sink,
                        std::optional<std::uint64_t> listed_size) override {
    if (has_line_break_or_nul(path)) return RemoteError{RemoteStage::Op, true, "the path contains a line break or NUL"};
    auto sftp = open_channel();
    if (!sftp) return RemoteError{RemoteStage::Channel, false, sftp.error()};
    auto opened = run_ptr<LIBSSH2_SFTP_HANDLE>(
        [&] {
          return libssh2_sftp_open_ex(*sftp, path.data(), static_cast<unsigned>(path.size()), LIBSSH2_FXF_READ,
                                      0644, LIBSSH2_SFTP_OPENFILE);
        },
        t_.reply, {});
    if (!opened) return RemoteError{RemoteStage::Op, false, opened.error()};
    if (!*opened) return request_error(*sftp);
    LIBSSH2_SFTP_HANDLE* h = *opened;
    std::optional<std::uint64_t> announced = listed_size;
    if (!announced) {
      LIBSSH2_SFTP_ATTRIBUTES attrs{};
      auto st = run([&] { return libssh2_sftp_fstat_ex(h, &attrs, 0); }, t_.reply, {});
      if (st && *st == 0 && (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE)) announced = attrs.filesize;
    }

    FileReader source(*this, *sftp, h, announced);
    auto taken = sink(source, announced.value_or(0));
    close_handle(h);
    if (!taken) return RemoteError{RemoteStage::Local, false, taken.error()};
    return std::monostate{};
  }

  RemoteStatus remove_file(const std::string& path, bool) override {
    return simple(path, [&](LIBSSH2_SFTP* sftp) {
      return libssh2_sftp_unlink_ex(sftp, path.data(), static_cast<unsigned>(path.size()));
    });
  }

  RemoteStatus remove_dir(const std::string& path) override {
    return simple(path, [&](LIBSSH2_SFTP* sftp) {
      return libssh2_sftp_rmdir_ex(sftp, path.data(), static_cast<unsigned>(path.size()));
    });
  }

  RemoteStatus rename(const std::string& from, const std::string& to) override {
    if (has_line_break_or_nul(to)) return RemoteError{RemoteStage::Op, true, "the path contains a line break or NUL"};
    return simple(from, [&](LIBSSH2_SFTP* sftp) {
      return libssh2_sftp_rename_ex(sftp, from.data(), static_cast<unsigned>(from.size()), to.data(),
                                    static_cast<unsigned>(to.size()),
                                    LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC |
                                        LIBSSH2_SFTP_RENAME_NATIVE);
    });
  }

  RemoteStatus create_dir(const std::string& path) override {
    return simple(path, [&](LIBSSH2_SFTP* sftp) {
      return libssh2_sftp_mkdir_ex(sftp, path.data(), static_cast<unsigned>(path.size()), 0755);
    });
  }

  RemoteResult<bool> is_dir_followed(const std::string& path) override {
    if (has_line_break_or_nul(path)) return RemoteError{RemoteStage::Op, true, "the path contains a line break or NUL"};
    auto sftp = open_channel();
    if (!sftp) return RemoteError{RemoteStage::Channel, false, sftp.error()};
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    auto rc = run(
        [&] {
          return libssh2_sftp_stat_ex(*sftp, path.data(), static_cast<unsigned>(path.size()), LIBSSH2_SFTP_STAT,
                                      &attrs);
        },
        t_.reply, {});
    if (!rc) return RemoteError{RemoteStage::Op, false, rc.error()};
    if (*rc != 0) return request_error(*sftp);
    return (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) && (attrs.permissions & 0xF000) == 0x4000;
  }

  RemoteResult<std::string> canonical_path(const std::string& path) override {
    if (has_line_break_or_nul(path)) return RemoteError{RemoteStage::Op, true, "the path contains a line break or NUL"};
    auto sftp = open_channel();
    if (!sftp) return RemoteError{RemoteStage::Channel, false, sftp.error()};
    std::vector<char> buf(8192);
    auto rc = run(
        [&] {
          return libssh2_sftp_symlink_ex(*sftp, path.data(), static_cast<unsigned>(path.size()), buf.data(),
                                         static_cast<unsigned>(buf.size()), LIBSSH2_SFTP_REALPATH);
        },
        t_.reply, {});
    if (!rc) return RemoteError{RemoteStage::Op, false, rc.error()};
    if (*rc < 0) return request_error(*sftp);
    return std::string(buf.data(), static_cast<std::size_t>(*rc));
  }

 private:
  // A remote file read in large requests (libssh2 pipelines them): straight into
  // a caller's large buffer, else through one of our own, handed out in the caller's chunks.
  class FileReader final : public ByteSource {
   public:
    FileReader(SftpSession& s, LIBSSH2_SFTP* sftp, LIBSSH2_SFTP_HANDLE* h, std::optional<std::uint64_t> size)
        : s_(s), sftp_(sftp), h_(h), size_(size) {}
    Result<std::size_t> read(char* out, std::size_t len) override {
      if (at_ == have_) {
        if (eof_) return std::size_t{0};
        if (len >= kDirect) return fetch(out, len);
        if (buf_.empty()) buf_.resize(kReadAhead);
        auto got = fetch(buf_.data(), buf_.size());
        if (!got) return got;
        at_ = 0;
        have_ = *got;
        if (have_ == 0) return std::size_t{0};
      }
      std::size_t n = std::min(len, have_ - at_);
      std::memcpy(out, buf_.data() + at_, n);
      at_ += n;
      return n;
    }

   private:
    Result<std::size_t> fetch(char* into, std::size_t len) {
      if (size_) {
        // libssh2 keeps four buffers' worth of requests out, 30000 bytes each. A
        // quarter of what is left, and two requests more, still meets the end in
        // the same round trip, without a hundred requests past it for a small file.
        std::uint64_t left = *size_ > got_ ? *size_ - got_ : 0;
        std::uint64_t quarter = (left + 2 * kRequest) / 4 + 1;
        if (quarter < len) len = static_cast<std::size_t>(quarter);
      }
      auto rc = s_.run([&] { return libssh2_sftp_read(h_, into, len); }, s_.t_.data_idle, {});
      if (!rc) return Err(rc.error());
      if (*rc < 0) return Err(s_.sftp_error(sftp_));
      if (*rc == 0) eof_ = true;
      got_ += static_cast<std::uint64_t>(*rc);
      return static_cast<std::size_t>(*rc);
    }

    static constexpr std::uint64_t kRequest = 30000;  // libssh2's largest read request

    static constexpr std::size_t kReadAhead = 2 * 1048576;
    static constexpr std::size_t kDirect = 256 * 1024;
    SftpSession& s_;
    LIBSSH2_SFTP* sftp_;
    LIBSSH2_SFTP_HANDLE* h_;
    std::optional<std::uint64_t> size_;  // as announced; reads go on past it if the file grew
    std::uint64_t got_ = 0;
    std::vector<char> buf_;
    std::size_t at_ = 0, have_ = 0;
    bool eof_ = false;
  };

  // Sends a source through an open handle with a window of write
  // requests unanswered, reading on while answers come in. libssh2 copies the
  // bytes into its requests when they are handed over and answers with the bytes
  // acknowledged, in order; each call must start at the first byte not yet
  // answered and hand those bytes over again unchanged, so they stay together in one
  // block in the session's buffer until then.
  class WriteWindow {
   public:
    WriteWindow(SftpSession& s, LIBSSH2_SFTP* sftp, LIBSSH2_SFTP_HANDLE* h) : s_(s), sftp_(sftp), h_(h) {
      window_ = kWriteWindow;
      // Room for a few windows makes the move back to the front rare.
      if (s_.upload_buf_.size() < 4 * window_) s_.upload_buf_.resize(4 * window_);
      buf_ = s_.upload_buf_.data();
      cap_ = s_.upload_buf_.size();
    }

    // The bytes the server acknowledged, or the whole failure text. After a
    // failure every request handed over is answered, unless the session broke.
    Result<std::uint64_t> send(ByteSource& source) {
      const auto idle = s_.t_.data_idle;
      const StopCheck stop = s_.stop_check();  // one grace for the whole file
      auto deadline = Clock::now() + idle;
      std::optional<std::string> failure;  // no more reading; what is out is still answered
      bool eof = false;
      // New bytes are read only when libssh2 will take them in the next call:
      // after a call that waited for an answer it only looks for answers, so
      // bytes added then would sit until one comes.
      bool takes_more = true;
      bool handed_any = false;
      for (;;) {
        while (takes_more && !eof && !failure && tail_ - head_ + kReadStep <= window_) {
          if (auto why = s_.should_stop()) {
            failure = "Write error: " + *why;
            break;
          }
          if (cap_ - tail_ < kReadStep) compact();
          auto got = source.read(buf_ + tail_, kReadStep);
          if (!got) failure = "Read error: " + got.error();
          else if (*got == 0) eof = true;
          else tail_ += *got;
          // A read held back by the speed limit is no silence of the server.
          deadline = Clock::now() + idle;
          // The first step goes out at once: the server has work while the rest is read.
          if (!handed_any) break;
        }
        if (head_ == tail_) {
          if (eof || failure) break;
          continue;
        }
        auto rc = libssh2_sftp_write(h_, buf_ + head_, tail_ - head_);
        handed_any = true;
        takes_more = rc >= 0;
        if (rc > 0) {
          head_ += static_cast<std::size_t>(rc);
          acked_ += static_cast<std::uint64_t>(rc);
          deadline = Clock::now() + idle;
          continue;
        }
        if (rc < 0 && rc != LIBSSH2_ERROR_EAGAIN) {
          refused_ = libssh2_session_last_errno(s_.s_) == LIBSSH2_ERROR_SFTP_PROTOCOL;
          return Err(failure.value_or("Write error: " + s_.sftp_error(sftp_)));
        }
        auto waited = wait_socket(s_.fd_, s_.directions(), deadline, idle, stop, s_.t_.slice);
        if (!waited) {
          s_.mark_broken(waited.error());
          return Err(failure.value_or("Write error: " + waited.error()));
        }
      }
      if (failure) return Err(*failure);
      return acked_;
    }
    // Bytes acknowledged in order so far, also after a failure.
    std::uint64_t acked() const { return acked_; }
    // The server answered a write with a refusal. The requests behind it were
    // already out, and it carries them out: the file may run past a gap.
    bool refused() const { return refused_; }

   private:
    void compact() {
      std::memmove(buf_, buf_ + head_, tail_ - head_);
      tail_ -= head_;
      head_ = 0;
    }

    SftpSession& s_;
    LIBSSH2_SFTP* sftp_;
    LIBSSH2_SFTP_HANDLE* h_;
    char* buf_ = nullptr;
    std::size_t window_, cap_;
    std::size_t head_ = 0, tail_ = 0;  // [head_, tail_): handed over (or about to be), not yet answered
    std::uint64_t acked_ = 0;
    bool refused_ = false;
  };

  // The error of a failed SFTP request: refused when the server answered with a status.
  RemoteError request_error(LIBSSH2_SFTP* sftp) const {
    bool status = libssh2_session_last_errno(s_) == LIBSSH2_ERROR_SFTP_PROTOCOL;
    return RemoteError{RemoteStage::Op, status, sftp_error(sftp)};
  }

  template <class F>
  RemoteStatus simple(const std::string& path, F&& fn) {
    if (has_line_break_or_nul(path)) return RemoteError{RemoteStage::Op, true, "the path contains a line break or NUL"};
    auto sftp = open_channel();
    if (!sftp) return RemoteError{RemoteStage::Channel, false, sftp.error()};
    auto rc = run([&] { return fn(*sftp); }, t_.reply, {});
    if (!rc) return RemoteError{RemoteStage::Op, false, rc.error()};
    if (*rc != 0) return request_error(*sftp);
    return std::monostate{};
  }

  short directions() const {
    int dir = libssh2_session_block_directions(s_);
    short ev = 0;
    if (dir & LIBSSH2_SESSION_BLOCK_INBOUND) ev |= POLLIN;
    if (dir & LIBSSH2_SESSION_BLOCK_OUTBOUND) ev |= POLLOUT;
    return ev ? ev : POLLIN;
  }

  void mark_broken(const std::string& why) {
    if (broken_) return;
    broken_ = why;
    ::shutdown(fd_, SHUT_RDWR);
  }

  std::string sftp_error(LIBSSH2_SFTP* sftp, unsigned long* status = nullptr) const {
    std::string text = session_error(s_);
    if (libssh2_session_last_errno(s_) == LIBSSH2_ERROR_SFTP_PROTOCOL) {
      unsigned long fx = libssh2_sftp_last_error(sftp);
      if (status) *status = fx;
      text += ": ";
      text += status_name(fx);
      text += " (SFTP status " + std::to_string(fx) + ")";
    }
    return text;
  }

  // One SFTP channel serves the whole session: each new channel makes the server
  // start another sftp process, which costs far more than a small file's upload.
  Result<LIBSSH2_SFTP*> open_channel() {
    if (broken_) return Err("the SSH connection was broken off: " + *broken_);
    if (sftp_) return sftp_;
    auto sftp = run_ptr<LIBSSH2_SFTP>([&] { return libssh2_sftp_init(s_); }, t_.reply, stop_check());
    if (!sftp) return Err(sftp.error());
    if (!*sftp) return Err(session_error(s_));
    sftp_ = *sftp;
    return sftp_;
  }

  // The channel stays open for the next operation; the session closes it.
  void close_channel(LIBSSH2_SFTP*) {}

  void close_handle(LIBSSH2_SFTP_HANDLE* h) {
    (void)run([&] { return libssh2_sftp_close_handle(h); }, std::min(t_.reply, kCleanupLimit), {});
  }

  // A request that failed without the server's status: the channel or the
  // link is gone (libssh2 words even that as a timeout), so is the session.
  Error lost_in_request(LIBSSH2_SFTP* sftp) {
    LIBSSH2_CHANNEL* ch = libssh2_sftp_get_channel(sftp);
    const int code = libssh2_session_last_errno(s_);
    std::string why = ch && libssh2_channel_eof(ch) ? "the server closed the SFTP channel"
                      : code == LIBSSH2_ERROR_SOCKET_RECV || code == LIBSSH2_ERROR_SOCKET_SEND ||
                              code == LIBSSH2_ERROR_SOCKET_DISCONNECT
                          ? "the server closed the connection"
                          : "the SFTP channel failed (libssh2 error " + std::to_string(code) + ")";
    mark_broken(why);
    return Err("the connection was lost: " + why);
  }

  // Sets the open file's size to `end` and reads it back: a server may
  // answer yes and keep its size.
  Result<void> cut_back(LIBSSH2_SFTP* sftp, LIBSSH2_SFTP_HANDLE* h, std::uint64_t end) {
    if (broken_) return Err("the SSH connection was broken off: " + *broken_);
    const auto limit = std::min(t_.reply, kCleanupLimit);
    auto status_or_lost = [&]() -> Error {
      if (libssh2_session_last_errno(s_) != LIBSSH2_ERROR_SFTP_PROTOCOL) return lost_in_request(sftp);
      return Err(sftp_error(sftp));
    };
    // libssh2 waits on for an answer after the channel's end: that is no slow server.
    LIBSSH2_CHANNEL* ch = libssh2_sftp_get_channel(sftp);
    StopCheck channel_ended = [ch]() -> std::optional<std::string> {
      if (ch && libssh2_channel_eof(ch)) return std::string("the server closed the SFTP channel");
      return std::nullopt;
    };
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    attrs.flags = LIBSSH2_SFTP_ATTR_SIZE;
    attrs.filesize = end;
    auto set = run([&] { return libssh2_sftp_fstat_ex(h, &attrs, 1); }, limit, channel_ended);
    if (!set) return Err("the connection was lost: " + set.error());
    if (*set != 0) return status_or_lost();
    LIBSSH2_SFTP_ATTRIBUTES now{};
    auto st = run([&] { return libssh2_sftp_fstat_ex(h, &now, 0); }, limit, channel_ended);
    if (!st) return Err("the connection was lost: " + st.error());
    if (*st != 0) return status_or_lost();
    if ((now.flags & LIBSSH2_SFTP_ATTR_SIZE) && now.filesize != end)
      return Err("the server kept " + std::to_string(now.filesize) + " bytes");
    return Ok();
  }

  UploadOutcome upload_on(LIBSSH2_SFTP* sftp, const std::string& path, std::uint64_t offset,
                          std::uint64_t expected_size, ByteSource& source) {
    // Resume writes at the offset itself: an append flag is ignored by some
    // servers and would put the bytes after a longer remote tail.
    unsigned long flags = offset > 0 ? LIBSSH2_FXF_WRITE : (LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC);
    auto opened = run_ptr<LIBSSH2_SFTP_HANDLE>(
        [&] {
          return libssh2_sftp_open_ex(sftp, path.data(), static_cast<unsigned>(path.size()), flags, 0644,
                                      LIBSSH2_SFTP_OPENFILE);
        },
        t_.reply, stop_check());
    if (!opened) return {"SFTP Open failed: " + opened.error(), false};
    if (!*opened) {
      unsigned long fx = 0;
      std::string text = sftp_error(sftp, &fx);
      return {"SFTP Open failed: " + text, is_permanent_status(fx)};
    }
    LIBSSH2_SFTP_HANDLE* h = *opened;
    if (offset > 0) libssh2_sftp_seek64(h, offset);

    WriteWindow w(*this, sftp, h);
    auto written = w.send(source);
    auto failed = [&](std::string text) { return UploadOutcome{std::move(text), false, offset + w.acked(), true}; };
    if (!written) {
      // Every write is answered by now (a close behind a request cut halfway
      // would break the SFTP stream), or the session broke and the close only
      // frees the handle. A file longer than the bytes answered in order (a
      // refused write, or opened without truncation over a longer one) is cut
      // back to them first, so what the server keeps is a whole beginning of
      // the source and a later resume from its size is right.
      const std::uint64_t end = offset + w.acked();
      std::optional<Result<void>> cut;
      if (w.refused() || offset > 0) cut = cut_back(sftp, h, end);
      close_handle(h);
      UploadOutcome out = failed(written.error());
      out.cut_back = cut && *cut;
      if (w.refused() && !out.cut_back) out.damaged = cut->error();
      return out;
    }
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    // The remote size is asked even after a truncating open (a server may keep a
    // stale tail, a resume may meet one). The size check and the close travel
    // together, one round trip for both: the close goes out as soon as the stat
    // request has left whole (the server answers in order, and each answer is
    // matched by its request id).
    auto stat_call = [&] { return libssh2_sftp_fstat_ex(h, &attrs, 0); };
    auto close_call = [&] { return libssh2_sftp_close_handle(h); };
    long long stat_first = stat_call();
    std::optional<long long> close_first;
    if (stat_first == LIBSSH2_ERROR_EAGAIN &&
        !(libssh2_session_block_directions(s_) & LIBSSH2_SESSION_BLOCK_OUTBOUND))
      close_first = close_call();
    Result<long long> st = stat_first == LIBSSH2_ERROR_EAGAIN ? run(stat_call, t_.reply, stop_check())
                                                              : Result<long long>(stat_first);
    bool stat_ok = st && *st == 0;
    std::string stat_text = st ? (stat_ok ? "" : sftp_error(sftp)) : st.error();
    // The close is where the server reports a write it could not finish.
    Result<long long> closed = close_first && *close_first != LIBSSH2_ERROR_EAGAIN
                                   ? Result<long long>(*close_first)
                                   : run(close_call, t_.reply, stop_check());
    // A close that fails takes back what the acknowledgements said.
    if (!closed) return {"Write error: " + closed.error(), false, offset, true};
    if (*closed != 0) return {"Write error: " + sftp_error(sftp), false, offset, true};
    if (!stat_ok) return failed("Write error: the remote size cannot be read: " + stat_text);
    if ((attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) && attrs.filesize != expected_size)
      return failed("Write error: the remote file has " + std::to_string(attrs.filesize) + " bytes, " +
                    std::to_string(expected_size) + " expected");
    return {};
  }

  int fd_;
  LIBSSH2_SESSION* s_;
  SessionTimeouts t_;
  std::optional<std::string> broken_;
  std::string identity_;  // "sftp <host key fingerprint>"
  LIBSSH2_SFTP* sftp_ = nullptr;
  std::vector<char> upload_buf_;  // the write window's bytes, kept for every upload of the session
};

std::string read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Trust on first use: an unknown host's key is added; a known host that shows
// any other key (also one of another type) is refused.
Result<void> check_host_key(SftpSession& session, const std::string& host, std::uint16_t port,
                            const fs::path& known_hosts, bool* changed_key) {
  LIBSSH2_SESSION* s = session.raw();
  std::size_t key_len = 0;
  int key_type = 0;
  const char* key = libssh2_session_hostkey(s, &key_len, &key_type);
  if (!key) return Err("the server sent no host key");
  auto kind = key_kind(key_type);
  if (!kind) return Err("the server's host key is of an unsupported type");
  std::string fingerprint = "unknown";
  if (const char* hash = libssh2_hostkey_hash(s, LIBSSH2_HOSTKEY_HASH_SHA256))
    fingerprint = "SHA256:" + base64_unpadded(reinterpret_cast<const unsigned char*>(hash), 32);
  std::string entry_name = port == 22 ? host : "[" + host + "]:" + std::to_string(port);

  std::lock_guard lock(known_hosts_mutex());
  std::unique_ptr<LIBSSH2_KNOWNHOSTS, decltype(&libssh2_knownhost_free)> kh(libssh2_knownhost_init(s),
                                                                            &libssh2_knownhost_free);
  if (!kh) return Err("cannot keep known hosts: " + session_error(s));
  std::error_code ec;
  bool file_exists = fs::exists(known_hosts, ec);
  if (file_exists && libssh2_knownhost_readfile(kh.get(), known_hosts.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) < 0)
    return Err("cannot read the known hosts file " + known_hosts.string() + ": " + session_error(s));

  const int mask = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | kind->knownhost_bit;
  libssh2_knownhost* found = nullptr;
  int check = libssh2_knownhost_checkp(kh.get(), host.c_str(), port, key, key_len, mask, &found);
  std::string changed = "the host key of " + entry_name + " has changed (the server now shows " + kind->name +
                        " " + fingerprint + "); the connection was refused. If the server's key was replaced on "
                        "purpose, remove its line from " + known_hosts.string();
  if (check == LIBSSH2_KNOWNHOST_CHECK_MATCH) return Ok();
  if (check == LIBSSH2_KNOWNHOST_CHECK_MISMATCH) {
    *changed_key = true;
    return Err(changed);
  }
  if (check != LIBSSH2_KNOWNHOST_CHECK_NOTFOUND) return Err("the host key cannot be checked: " + session_error(s));

  // A key of another type for the same name counts as a change too.
  libssh2_knownhost* it = nullptr;
  for (libssh2_knownhost* prev = nullptr; libssh2_knownhost_get(kh.get(), &it, prev) == 0; prev = it) {
    if (it->name && entry_name == it->name) {
      *changed_key = true;
      return Err(changed);
    }
  }

  libssh2_knownhost* added = nullptr;
  if (libssh2_knownhost_addc(kh.get(), entry_name.c_str(), nullptr, key, key_len, nullptr, 0, mask, &added) != 0)
    return Err("the host key cannot be stored: " + session_error(s));
  std::vector<char> line(16384);
  std::size_t line_len = 0;
  if (libssh2_knownhost_writeline(kh.get(), added, line.data(), line.size(), &line_len,
                                  LIBSSH2_KNOWNHOST_FILE_OPENSSH) != 0)
    return Err("the host key cannot be stored: " + session_error(s));

  // Appended to the text as it stands, so lines libssh2 does not understand stay.
  std::string text = file_exists ? read_whole(known_hosts) : std::string();
  if (!text.empty() && text.back() != '\n') text += '\n';
  text.append(line.data(), line_len);
  if (text.back() != '\n') text += '\n';
  (void)ensure_private_dir(known_hosts.parent_path());  // the configuration folder
  AtomicWriteOptions opts;
  opts.mode = 0600;
  if (auto w = write_file_atomic(known_hosts, text, opts); !w)
    return Err("the host key cannot be stored in " + known_hosts.string() + ": " + w.error());
  native_log("🔑", "Trusted the host key of " + entry_name + " on first use (" + kind->name + " " + fingerprint + ")");
  return Ok();
}

}  // namespace

Result<std::unique_ptr<RemoteSession>> make_sftp_session(const ConnectParams& params,
                                                         const std::filesystem::path& known_hosts,
                                                         bool* untrusted) {
  if (untrusted) *untrusted = false;
  init_library();
  const SessionTimeouts& t = params.timeouts;
  if (has_line_break_or_nul(params.host)) return Err("TCP Connect failed: the host name contains a line break or NUL");
  auto fd = tcp_connect(params.host, params.port, t.connect, params.stop, t.slice);
  if (!fd) return Err("TCP Connect failed: " + fd.error());
  int one = 1;
  (void)::setsockopt(*fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  LIBSSH2_SESSION* raw = libssh2_session_init();
  if (!raw) {
    ::close(*fd);
    return Err("Session error: the SSH session cannot be created");
  }
  auto session = std::make_unique<SftpSession>(*fd, raw, t);
  libssh2_session_set_blocking(raw, 0);

  auto hs = [&] {
    // The key exchange sets the ciphers up (a re-key later, which servers start
    // after many gigabytes, gets OpenSSL's stock ones: slower, the same bytes).
    BulkCtrScope bulk;
    return session->run([&] { return libssh2_session_handshake(raw, session->fd()); }, t.connect, params.stop);
  }();
  if (!hs) return Err("SSH Handshake failed: " + hs.error());
  if (*hs != 0) return Err("SSH Handshake failed: " + session_error(raw));
  // Checked before any credential goes out.
  bool key_changed = false;
  if (auto trusted = check_host_key(*session, params.host, params.port, known_hosts, &key_changed); !trusted) {
    if (untrusted) *untrusted = key_changed;
    return Err("SSH Handshake failed: " + trusted.error());
  }
  // The key just trusted names the server, whatever name or address reached it.
  if (const char* hash = libssh2_hostkey_hash(raw, LIBSSH2_HOSTKEY_HASH_SHA256))
    session->set_identity("sftp SHA256:" + base64_unpadded(reinterpret_cast<const unsigned char*>(hash), 32));
  else
    session->set_identity("sftp " + params.host + " " + std::to_string(params.port));

  auto auth = session->run(
      [&] {
        return libssh2_userauth_password_ex(raw, params.username.data(),
                                            static_cast<unsigned>(params.username.size()), params.password.data(),
                                            static_cast<unsigned>(params.password.size()), nullptr);
      },
      t.reply, params.stop);
  if (!auth) return Err("SSH Auth failed: " + auth.error());
  if (*auth != 0) return Err("SSH Auth failed: " + session_error(raw));
  if (!libssh2_userauth_authenticated(raw)) return Err("SSH Authentication failed (unknown reason)");
  return std::unique_ptr<RemoteSession>(std::move(session));
}

}  // namespace kestrelbay::upload
