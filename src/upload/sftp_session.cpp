#include "upload/sftp_session.hpp"

#include <fcntl.h>
#include <libssh2.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <deque>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "common/atomic_file.hpp"
#include "common/fd.hpp"
#include "common/log.hpp"
#include "common/os_error.hpp"
#include "upload/net.hpp"
#include "upload/sftp_wire.hpp"
#include "upload/sftp_write_window.hpp"
#include "upload/ssh_cipher.hpp"

namespace kestrelbay::upload {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using sftp::status_text;

// Closing a handle or channel after a failure must not hold the lock for long.
constexpr std::chrono::milliseconds kCleanupLimit{3000};

void init_library() {
  static std::once_flag once;
  std::call_once(once, [] { libssh2_init(0); });
}

// Servers, by host key, that refused a write of the least length while they
// named a smaller one: they meant it, and their own length is used for the
// rest of the run. Kept small; a user works with few servers.
class SmallWriteServers {
 public:
  bool has(const std::string& identity) {
    std::lock_guard lock(mu_);
    return ids_.count(identity) > 0;
  }
  void add(const std::string& identity) {
    std::lock_guard lock(mu_);
    if (ids_.size() >= 64) ids_.clear();
    ids_.insert(identity);
  }

 private:
  std::mutex mu_;
  std::unordered_set<std::string> ids_;
};

SmallWriteServers& small_write_servers() {
  static SmallWriteServers servers;
  return servers;
}

// One process-wide lock, so two connects never interleave writes to the file.
std::mutex& known_hosts_mutex() {
  static std::mutex mu;
  return mu;
}

// How long a connect waits for another copy of the program to finish with
// the known hosts file: it holds it only to read it and add one line.
constexpr std::chrono::seconds kKnownHostsLockWait{5};

// Other copies of the program read and add to the same known hosts file:
// each holds an flock on "known_hosts.lock" beside it from its look to its
// write, so none replaces the file without a key another has just added.
// Where the lock cannot be had, the look goes on without it: the write still
// goes through a temporary name of its own and replaces the file whole.
UniqueFd lock_known_hosts(const fs::path& known_hosts) {
  (void)ensure_private_dir(known_hosts.parent_path());  // the configuration folder
  const fs::path path = known_hosts.string() + ".lock";
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  struct stat st {};
  if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
  const auto until = Clock::now() + kKnownHostsLockWait;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || Clock::now() >= until) return UniqueFd();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return fd;
}

std::string session_error(LIBSSH2_SESSION* s) {
  char* msg = nullptr;
  int len = 0;
  libssh2_session_last_error(s, &msg, &len, 0);
  if (!msg || len <= 0) return "unknown SSH error";
  return std::string(msg, static_cast<std::size_t>(len));
}

// Refusals that another attempt cannot change.
bool is_permanent_status(unsigned long fx) {
  switch (fx) {
    case sftp::kFxNoSuchFile:
    case sftp::kFxPermissionDenied:
    case sftp::kFxNoSuchPath:
    case sftp::kFxWriteProtect:
    case sftp::kFxNoMedia:
    case sftp::kFxNoSpaceOnFilesystem:
    case sftp::kFxQuotaExceeded:
    case sftp::kFxNotADirectory:
    case sftp::kFxInvalidFilename:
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

class SftpSession final : public RemoteSession, private SftpLink {
 public:
  SftpSession(int fd, LIBSSH2_SESSION* session, SessionTimeouts timeouts)
      : fd_(fd), s_(session), t_(timeouts) {}

  ~SftpSession() override {
    // Shutting the socket first makes every goodbye libssh2 tries fail at once
    // instead of waiting on a peer that may be gone.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (up_) (void)libssh2_channel_free(up_);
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

  StopCheck stop_check() const override {
    return with_grace([this] { return should_stop(); }, kStopGrace);
  }

  Result<void> make_dir(const std::string& parent, const std::string& name) override {
    if (has_line_break_or_nul(parent) || has_line_break_or_nul(name)) return Ok();
    std::string path = parent;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    if (!open_link()) return Ok();
    (void)request([&](std::uint32_t id) { sftp::put_mkdir(out_, id, path, 0755); }, t_.reply, stop_check());
    return Ok();
  }

  std::optional<std::uint64_t> remote_size(const std::string& path) override {
    if (has_line_break_or_nul(path)) return std::nullopt;
    if (!open_link()) return std::nullopt;
    auto rc = request([&](std::uint32_t id) { sftp::put_stat(out_, id, path); }, t_.reply, stop_check());
    if (!rc || rc->type != sftp::kAttrs || !rc->attrs.size) return std::nullopt;
    return *rc->attrs.size;
  }

  UploadOutcome upload(const std::string& path, std::uint64_t offset, std::uint64_t expected_size,
                       ByteSource& source) override {
    return upload_then(path, offset, expected_size, source, {});
  }

  UploadOutcome upload_then(const std::string& path, std::uint64_t offset, std::uint64_t expected_size,
                            ByteSource& source, const std::function<std::optional<NextUpload>()>& next) override {
    if (has_line_break_or_nul(path)) {
      (void)drop_ahead();
      return {"SFTP Open failed: the remote path contains a line break or NUL character", true};
    }
    if (auto link = open_link(); !link) {
      (void)drop_ahead();
      return {"SFTP error: " + link.error(), false};
    }
    return upload_on(path, offset, expected_size, source, next);
  }

  std::vector<bool> drop_ahead() override {
    std::vector<bool> opened;
    while (!ahead_.empty()) {
      Ahead a = std::move(ahead_.front());
      ahead_.pop_front();
      opened.push_back(drop_one(a));
    }
    return opened;
  }


  void quit() override {}

  std::string server_identity() const override { return identity_; }
  void set_identity(std::string id) { identity_ = std::move(id); }
  bool broken() const override { return broken_.has_value(); }
  std::uint64_t unanswered_limit() const override { return kWriteWindow; }

  // Remote file work, on the same SFTP channel as uploads. Waits here take no
  // stop check: a stop in the middle of an SSH message would leave the session
  // unusable, and these steps are short (a download's reader sees a cancel
  // between two reads). The one exception is a listing inside an upload's
  // write loop (list_dir).
  RemoteResult<std::vector<RemoteEntry>> list_dir(const std::string& path) override {
    if (has_line_break_or_nul(path)) return bad_path();
    if (auto link = open_link(); !link) return RemoteError{RemoteStage::Channel, false, link.error()};
    // Asked inside an upload's write loop (the skip and resume decisions of a
    // file ahead), the listing waits behind the writes out and hears a Stop at
    // once: it is given up, and the link stays sound for the writes.
    StopCheck stop;
    OnStop on_stop = OnStop::Break;
    if (sending_) {
      stop = [this] { return should_stop(); };
      on_stop = OnStop::GiveUpRequest;
    }
    auto opened = request([&](std::uint32_t id) { sftp::put_opendir(out_, id, path); }, t_.reply, stop, on_stop);
    auto h = handle_of(opened);
    if (!h) return h.error();
    std::vector<RemoteEntry> out;
    for (;;) {
      auto rc = request([&](std::uint32_t id) { sftp::put_readdir(out_, id, *h); }, t_.reply, stop, on_stop);
      if (rc && rc->type == sftp::kStatus && rc->status == sftp::kFxEof) break;
      if (!rc || rc->type != sftp::kName) {
        RemoteError e = rc ? refusal(*rc) : RemoteError{RemoteStage::Op, false, rc.error()};
        // Behind the writes (and after a Stop), the close is not waited for.
        if (sending_ && !broken_) close_unawaited(*h);
        else close_handle(*h);
        return e;
      }
      for (auto& n : rc->names) {
        if (n.filename.empty() || n.filename == "." || n.filename == "..") continue;
        RemoteEntry e;
        e.name = std::move(n.filename);
        const auto perm = n.attrs.permissions;
        e.is_dir = perm && (*perm & 0xF000) == 0x4000;
        e.is_link = perm && (*perm & 0xF000) == 0xA000;
        e.size = n.attrs.size.value_or(0);
        e.modified_ms = n.attrs.mtime ? std::uint64_t{*n.attrs.mtime} * 1000 : 0;
        out.push_back(std::move(e));
      }
    }
    // Behind the writes, the close is not waited for.
    if (sending_) close_unawaited(*h);
    else close_handle(*h);
    return out;
  }

  RemoteStatus download(const std::string& path, bool, const DownloadSink& sink,
                        std::optional<std::uint64_t> listed_size) override {
    if (has_line_break_or_nul(path)) return bad_path();
    if (auto link = open_link(); !link) return RemoteError{RemoteStage::Channel, false, link.error()};
    auto opened =
        request([&](std::uint32_t id) { sftp::put_open(out_, id, path, sftp::kFxfRead, 0644); }, t_.reply, {});
    auto h = handle_of(opened);
    if (!h) return h.error();
    std::optional<std::uint64_t> announced = listed_size;
    if (!announced) {
      // No size is no failure: the reader goes on to the end of the file.
      auto st = request([&](std::uint32_t id) { sftp::put_fstat(out_, id, *h); }, t_.reply, {});
      if (st && st->type == sftp::kAttrs) announced = st->attrs.size;
      else if (st && st->type != sftp::kStatus) (void)unexpected(*st);
    }
    Result<void> taken = Ok();
    {
      FileReader source(*this, *h, announced);
      taken = sink(source, announced.value_or(0));
    }
    close_handle(*h);
    if (!taken) return RemoteError{RemoteStage::Local, false, taken.error()};
    return std::monostate{};
  }

  RemoteStatus remove_file(const std::string& path, bool) override {
    return simple(path, [&](std::uint32_t id) { sftp::put_remove(out_, id, path); });
  }

  RemoteStatus remove_dir(const std::string& path) override {
    return simple(path, [&](std::uint32_t id) { sftp::put_rmdir(out_, id, path); });
  }

  // A version 3 rename, which carries no flags: OpenSSH's server then refuses
  // an existing target rather than replace it.
  RemoteStatus rename(const std::string& from, const std::string& to) override {
    if (has_line_break_or_nul(to)) return bad_path();
    return simple(from, [&](std::uint32_t id) { sftp::put_rename(out_, id, from, to); }, &rename_refusal);
  }

  RemoteStatus create_dir(const std::string& path) override {
    return simple(path, [&](std::uint32_t id) { sftp::put_mkdir(out_, id, path, 0755); });
  }

  RemoteResult<bool> is_dir_followed(const std::string& path) override {
    if (has_line_break_or_nul(path)) return bad_path();
    if (auto link = open_link(); !link) return RemoteError{RemoteStage::Channel, false, link.error()};
    auto rc = request([&](std::uint32_t id) { sftp::put_stat(out_, id, path); }, t_.reply, {});
    if (!rc) return RemoteError{RemoteStage::Op, false, rc.error()};
    if (rc->type != sftp::kAttrs) return refusal(*rc);
    const auto perm = rc->attrs.permissions;
    return perm && (*perm & 0xF000) == 0x4000;
  }

  RemoteResult<std::string> canonical_path(const std::string& path) override {
    if (has_line_break_or_nul(path)) return bad_path();
    if (auto link = open_link(); !link) return RemoteError{RemoteStage::Channel, false, link.error()};
    auto rc = request([&](std::uint32_t id) { sftp::put_realpath(out_, id, path); }, t_.reply, {});
    if (!rc) return RemoteError{RemoteStage::Op, false, rc.error()};
    if (rc->type != sftp::kName) return refusal(*rc);
    if (rc->names.size() != 1)
      return RemoteError{RemoteStage::Op, false, "Invalid READLINK/REALPATH response, no name entries"};
    return std::move(rc->names.front().filename);
  }

 private:
  // A remote file read in requests of the link's read length, up to
  // kReadWindow bytes of them out at once, handed out in the caller's chunks.
  // Past the announced size (the file may have grown) reads go on one request
  // at a time until the server answers end of file.
  class FileReader final : public ByteSource {
   public:
    FileReader(SftpSession& s, const std::string& handle, std::optional<std::uint64_t> size)
        : s_(s), handle_(handle), size_(size) {}
    // The reads still out are forgotten: their answers are dropped as they come.
    ~FileReader() override { drop(); }
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    Result<std::size_t> read(char* out, std::size_t len) override {
      while (at_ == have_.size()) {
        if (failure_) return Err(*failure_);
        if (eof_) return std::size_t{0};
        if (auto next = next_reply(); !next) {
          failure_ = next.error();
          drop();
          return Err(*failure_);
        }
      }
      std::size_t n = std::min(len, have_.size() - at_);
      std::memcpy(out, have_.data() + at_, n);
      at_ += n;
      return n;
    }

   private:
    struct Pending {
      std::uint32_t id;
      std::uint64_t offset;
      std::uint32_t len;
    };

    void drop() {
      for (const auto& p : pending_) s_.forget(p.id);
      pending_.clear();
      out_bytes_ = 0;
    }

    void ask(std::uint64_t offset, std::uint32_t len, bool first) {
      const std::uint32_t id = s_.new_id();
      sftp::put_read(s_.out_, id, handle_, offset, len);
      if (first) pending_.push_front({id, offset, len});
      else pending_.push_back({id, offset, len});
      out_bytes_ += len;
    }

    void fill() {
      const auto len = static_cast<std::uint32_t>(s_.read_len_);
      while (out_bytes_ + len <= kReadWindow && pending_.size() < kMaxRequestsOut) {
        if (size_ && next_ >= *size_) {
          if (pending_.empty()) {
            ask(next_, len, false);
            next_ += len;
          }
          return;
        }
        const auto n = size_ ? static_cast<std::uint32_t>(std::min<std::uint64_t>(len, *size_ - next_)) : len;
        ask(next_, n, false);
        next_ += n;
      }
    }

    // Takes the answer to the first read out, in the order of the file's bytes.
    Result<void> next_reply() {
      fill();
      const Pending head = pending_.front();
      auto r = s_.await(head.id, s_.t_.data_idle, {});
      pending_.pop_front();
      out_bytes_ -= head.len;
      if (!r) return Err(r.error());
      if (r->type == sftp::kStatus) {
        if (r->status != sftp::kFxEof) return Err(status_text("SFTP READ error", r->status));
        eof_ = true;
        drop();
        return Ok();
      }
      if (r->type != sftp::kData) return s_.unexpected(*r);
      if (r->data.size() > head.len)
        return s_.malformed("the server's SFTP reply is malformed: " + std::to_string(r->data.size()) +
                            " bytes read where " + std::to_string(head.len) + " were asked");
      if (r->data.empty()) {
        eof_ = true;
        drop();
        return Ok();
      }
      // A short answer: the rest of its range is asked again, ahead of the reads behind it.
      const auto n = static_cast<std::uint32_t>(r->data.size());
      if (n < head.len) ask(head.offset + n, head.len - n, true);
      have_ = std::move(r->data);
      at_ = 0;
      return Ok();
    }

    // As many bytes as OpenSSH's sftp keeps asked for at once.
    static constexpr std::uint64_t kReadWindow = 2 * 1048576;
    SftpSession& s_;
    const std::string& handle_;
    std::optional<std::uint64_t> size_;  // as announced
    std::uint64_t next_ = 0;             // offset of the next read to ask
    std::deque<Pending> pending_;        // asked, not yet taken, in the order of the bytes
    std::uint64_t out_bytes_ = 0;
    std::string have_;
    std::size_t at_ = 0;
    bool eof_ = false;
    std::optional<std::string> failure_;
  };

  static RemoteError bad_path() { return RemoteError{RemoteStage::Op, true, "the path contains a line break or NUL"}; }

  static std::string protocol_refusal(std::uint32_t fx) { return status_text("SFTP Protocol Error", fx); }
  static std::string open_refusal(std::uint32_t fx) { return status_text("Failed opening remote file", fx); }
  // libssh2's own words for two of a rename's refusals.
  static std::string rename_refusal(std::uint32_t fx) {
    if (fx == sftp::kFxFileAlreadyExists) return "File already exists and SSH_FXP_RENAME_OVERWRITE not specified";
    if (fx == sftp::kFxOpUnsupported) return "Operation Not Supported";
    return protocol_refusal(fx);
  }

  // A reply other than the one hoped for: a status is the server's refusal; any
  // other kind is none the request can have, and the stream is lost.
  RemoteError refusal(const sftp::Reply& r, std::string (*text)(std::uint32_t) = &protocol_refusal) {
    if (r.type == sftp::kStatus) return RemoteError{RemoteStage::Op, true, text(r.status)};
    return RemoteError{RemoteStage::Op, false, unexpected(r).message};
  }

  // The handle an open answered, or why there is none.
  RemoteResult<std::string> handle_of(Result<sftp::Reply>& r) {
    if (!r) return RemoteError{RemoteStage::Op, false, r.error()};
    if (r->type == sftp::kHandle) return std::move(r->handle);
    return refusal(*r, &open_refusal);
  }

  // One request answered by a status alone.
  template <class Put>
  RemoteStatus simple(const std::string& path, Put&& put, std::string (*text)(std::uint32_t) = &protocol_refusal) {
    if (has_line_break_or_nul(path)) return bad_path();
    if (auto link = open_link(); !link) return RemoteError{RemoteStage::Channel, false, link.error()};
    auto rc = request(put, t_.reply, {});
    if (!rc) return RemoteError{RemoteStage::Op, false, rc.error()};
    if (rc->type == sftp::kStatus && rc->status == sftp::kFxOk) return std::monostate{};
    return refusal(*rc, text);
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

  // The session's one SFTP channel, for uploads and the file manager alike,
  // opened when first needed: each channel makes the server start another sftp
  // process, which costs far more than a small file's upload, and a server may
  // allow one session channel per connection.
  Result<void> open_link() {
    if (broken_) return Err("the SSH connection was broken off: " + *broken_);
    if (up_) return Ok();
    const StopCheck stop = stop_check();
    auto ch = run_ptr<LIBSSH2_CHANNEL>([&] { return libssh2_channel_open_session(s_); }, t_.reply, stop);
    if (!ch) return Err(ch.error());
    if (!*ch) return Err(session_error(s_));
    LIBSSH2_CHANNEL* c = *ch;
    // The server's error stream would pile up unread.
    libssh2_channel_handle_extended_data2(c, LIBSSH2_CHANNEL_EXTENDED_DATA_IGNORE);
    auto sub = run([&] { return libssh2_channel_subsystem(c, "sftp"); }, t_.reply, stop);
    if (!sub || *sub != 0) {
      std::string text = sub ? session_error(s_) : sub.error();
      if (!broken_) (void)run([&] { return libssh2_channel_free(c); }, kCleanupLimit, {});
      return Err(text);
    }
    up_ = c;
    sftp::put_init(out_);
    auto deadline = Clock::now() + t_.reply;
    while (!version_) {
      auto moved = pump();
      if (!moved) return Err(moved.error());
      if (*moved) continue;
      auto waited = wait_socket(fd_, link_directions(), deadline, t_.reply, stop, t_.slice);
      if (!waited) {
        mark_broken(waited.error());
        return Err(waited.error());
      }
    }
    if (version_->limits) {
      auto limits = request([&](std::uint32_t id) { sftp::put_limits_request(out_, id); }, t_.reply, stop);
      if (!limits) return Err(limits.error());
      if (limits->type == sftp::kExtendedReply) {
        auto named = sftp::parse_limits(limits->data);
        if (!named) return Err(malformed(named.error()).message);
        write_len_ = sftp::write_length(named->write);
        read_len_ = sftp::read_length(named->read);
        named_write_ = named->write;
        if (named_write_ > 0 && named_write_ < write_len_ && small_write_servers().has(identity_))
          write_len_ = static_cast<std::size_t>(named_write_);
      }
    }
    return Ok();
  }

  std::uint32_t new_id() override {
    std::uint32_t id = next_id_++;
    awaited_.insert(id);
    return id;
  }
  void forget(std::uint32_t id) override {
    if (awaited_.erase(id) == 0) replies_.erase(id);
  }
  std::string& outgoing() override { return out_; }
  std::optional<sftp::Reply> take_reply(std::uint32_t id) override {
    auto it = replies_.find(id);
    if (it == replies_.end()) return std::nullopt;
    sftp::Reply r = std::move(it->second);
    replies_.erase(it);
    return r;
  }
  Result<void> wait(Clock::time_point deadline, std::chrono::milliseconds limit, const StopCheck& stop) override {
    auto waited = wait_socket(fd_, link_directions(), deadline, limit, stop, t_.slice);
    if (!waited) mark_broken(waited.error());
    return waited;
  }
  std::optional<std::string> stop_now() const override { return should_stop(); }
  std::size_t write_length() const override { return write_len_; }
  std::chrono::milliseconds data_idle() const override { return t_.data_idle; }
  Clock::time_point heard() const override { return heard_; }

  // A reply no client can take: the stream is lost, and so is the session.
  Error malformed(const std::string& text) override {
    mark_broken(text);
    return Err(text);
  }

  // The link failed under libssh2: the channel or the connection is gone.
  Error lost(long long code) {
    std::string why = up_ && libssh2_channel_eof(up_) ? "the server closed the SFTP channel"
                      : code == LIBSSH2_ERROR_SOCKET_RECV || code == LIBSSH2_ERROR_SOCKET_SEND ||
                              code == LIBSSH2_ERROR_SOCKET_DISCONNECT
                          ? "the server closed the connection"
                          : "the SFTP channel failed (libssh2 error " + std::to_string(code) + ")";
    mark_broken(why);
    return Err("the connection was lost: " + why);
  }

  // Moves bytes both ways on the link without waiting: true when any moved.
  // Requests go out whole and in order; replies are kept by request id. What
  // is read may widen the channel's window (an adjust carries no data, so the
  // read pass alone does not show it): while requests wait, the write is tried
  // again after every read, and a wait follows only when neither side moves.
  // libssh2 holds one half-sent packet at a time and takes no other until it is
  // out: while our write holds one no read is tried (a read may have to send
  // a window adjust of its own), and while a read's adjust is held no write.
  Result<bool> pump() override {
    if (broken_) return Err("the SSH connection was broken off: " + *broken_);
    bool moved = false;
    for (;;) {
      bool wrote = false, got = false;
      if (read_held_) {
        auto read = read_pass();
        if (!read) return Err(read.error());
        got = *read;
      }
      if (!read_held_) {
        // A window known to be shut is not tried: the read pass takes in its
        // widening, and the write is tried again then.
        while (sent_ < out_.size() && (write_held_ || libssh2_channel_window_write(up_) > 0)) {
          // After a wait libssh2 wants the same bytes again: they stay at sent_.
          auto rc = libssh2_channel_write(up_, out_.data() + sent_, out_.size() - sent_);
          write_held_ = false;
          if (rc > 0) {
            sent_ += static_cast<std::size_t>(rc);
            wrote = true;
            continue;
          }
          if (rc != 0 && rc != LIBSSH2_ERROR_EAGAIN) return lost(rc);
          write_held_ = rc == LIBSSH2_ERROR_EAGAIN && held_for_socket();
          break;
        }
        if (sent_ == out_.size()) {
          out_.clear();
          sent_ = 0;
        } else if (sent_ >= kReadStep && sent_ >= out_.size() - sent_) {
          // Only once the part sent outweighs what still waits, so each byte
          // is moved at most once: a server that takes requests slowly keeps
          // the whole window of them queued here.
          out_.erase(0, sent_);
          sent_ = 0;
        }
      }
      const auto window = libssh2_channel_window_write(up_);
      if (!write_held_ && !read_held_) {
        auto read = read_pass();
        if (!read) return Err(read.error());
        got = got || *read;
      }
      moved = moved || wrote || got;
      if (sent_ == out_.size() || write_held_ || read_held_) break;
      if (!got && libssh2_channel_window_write(up_) <= window) break;
    }
    return moved;
  }

  // libssh2 answered EAGAIN because the socket took no more: it holds the rest
  // of a packet, which must go out before any other.
  bool held_for_socket() const {
    return (libssh2_session_block_directions(s_) & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0;
  }

  // Takes in what the link holds: true when any bytes came.
  Result<bool> read_pass() {
    bool got = false;
    read_held_ = false;
    for (;;) {
      constexpr std::size_t kChunk = 64 * 1024;
      if (in_.size() - in_len_ < kChunk) in_.resize(in_len_ + kChunk);
      auto rc = libssh2_channel_read(up_, in_.data() + in_len_, in_.size() - in_len_);
      if (rc == LIBSSH2_ERROR_EAGAIN) {
        read_held_ = held_for_socket();
        break;
      }
      if (rc < 0) return lost(rc);
      if (rc == 0) {
        if (libssh2_channel_eof(up_)) return lost(0);
        break;
      }
      in_len_ += static_cast<std::size_t>(rc);
      got = true;
      heard_ = Clock::now();
      if (auto taken = take_replies(); !taken) return Err(taken.error());
    }
    return got;
  }

  // What to wait for after a pump that moved nothing: the socket taking more
  // while libssh2 holds part of a packet, else replies or a wider window.
  short link_directions() const { return write_held_ || read_held_ ? POLLOUT : POLLIN; }

  // Takes every whole packet received; the first on a link is the version.
  Result<void> take_replies() {
    std::size_t at = 0;
    for (;;) {
      std::string_view rest(in_.data() + at, in_len_ - at);
      auto size = sftp::packet_size(rest);
      if (!size) return malformed(size.error());
      if (*size == 0) break;
      std::string_view body = rest.substr(4, *size - 4);
      at += *size;
      if (!version_) {
        auto v = sftp::parse_version(body);
        if (!v) return malformed(v.error());
        if (v->version != 3) return malformed("version " + std::to_string(v->version));
        version_ = *v;
        continue;
      }
      auto reply = sftp::parse_reply(body);
      if (!reply) return malformed(reply.error());
      // A reply to nothing asked (or asked twice) is dropped.
      if (awaited_.erase(reply->id) == 0) continue;
      replies_[reply->id] = std::move(*reply);
    }
    if (at > 0) {
      std::memmove(in_.data(), in_.data() + at, in_len_ - at);
      in_len_ -= at;
    }
    return Ok();
  }

  // What a wait does when its stop check answers: the session is given up
  // (the exchange may be mid-message), or only the request, whose reply is
  // dropped when it comes; the link stays sound.
  enum class OnStop { Break, GiveUpRequest };

  // The reply to request `id`, which is out or queued in out_. It may wait
  // behind many others (on a slow link, behind a window of writes): every
  // answer of the server, to any request, is progress, and the wait fails only
  // when the server has answered nothing for `limit`.
  Result<sftp::Reply> await(std::uint32_t id, std::chrono::milliseconds limit, const StopCheck& stop,
                            OnStop on_stop = OnStop::Break) {
    const auto begun = Clock::now();
    bool stopped = false;
    StopCheck check = stop;
    if (stop && on_stop == OnStop::GiveUpRequest) {
      check = [&stop, &stopped] {
        auto why = stop();
        stopped = why.has_value();
        return why;
      };
    }
    for (;;) {
      if (auto it = replies_.find(id); it != replies_.end()) {
        sftp::Reply r = std::move(it->second);
        replies_.erase(it);
        return r;
      }
      auto moved = pump();
      if (!moved) return Err(moved.error());
      if (*moved) continue;
      auto waited = wait_socket(fd_, link_directions(), std::max(begun, heard_) + limit, limit, check, t_.slice);
      if (!waited) {
        if (stopped) {
          forget(id);
          return Err(waited.error());
        }
        mark_broken(waited.error());
        return Err(waited.error());
      }
    }
  }

  // One request and its reply; `put` appends the request with the id given.
  template <class Put>
  Result<sftp::Reply> request(Put&& put, std::chrono::milliseconds limit, const StopCheck& stop,
                              OnStop on_stop = OnStop::Break) {
    if (broken_) return Err("the SSH connection was broken off: " + *broken_);
    std::uint32_t id = new_id();
    put(id);
    return await(id, limit, stop, on_stop);
  }

  void close_handle(const std::string& h) {
    (void)request([&](std::uint32_t id) { sftp::put_close(out_, id, h); }, std::min(t_.reply, kCleanupLimit), {});
  }
  // The close goes out with the next requests; its reply is dropped when it comes.
  void close_unawaited(const std::string& h) {
    const std::uint32_t id = new_id();
    sftp::put_close(out_, id, h);
    forget(id);
  }

  // A reply that is none of the kinds the request can have.
  Error unexpected(const sftp::Reply& r) {
    return malformed("the server's SFTP reply is malformed: a message of type " + std::to_string(r.type) +
                     " where none is due");
  }

  // Cuts the open file back to `end`, never making it longer: its size is
  // asked first, and only a longer file is set to `end` and read back (a
  // server may answer yes and keep its size). A server that answered writes
  // ok and stored less of them (a short write on a full disk) holds fewer
  // bytes than were acknowledged: setting the size would fill the rest with
  // zeros, so that file is left as it is. Answers where the file now ends, a
  // whole beginning of the source. A file whose size the server does not
  // tell is set to `end`, as nothing says it holds less.
  Result<std::uint64_t> cut_back(const std::string& h, std::uint64_t end) {
    if (broken_) return Err("the SSH connection was broken off: " + *broken_);
    const auto limit = std::min(t_.reply, kCleanupLimit);
    auto lost_text = [](const std::string& e) {
      const std::string prefix = "the connection was lost: ";
      return e.rfind(prefix, 0) == 0 ? e : prefix + e;
    };
    auto held = [&]() -> Result<std::optional<std::uint64_t>> {
      auto st = request([&](std::uint32_t id) { sftp::put_fstat(out_, id, h); }, limit, {});
      if (!st) return Err(lost_text(st.error()));
      if (st->type == sftp::kStatus) return Err(status_text("SFTP Protocol Error", st->status));
      if (st->type != sftp::kAttrs) return unexpected(*st);
      return st->attrs.size;
    };
    auto before = held();
    if (!before) return Err(before.error());
    if (*before && **before <= end) return **before;
    auto set = request([&](std::uint32_t id) { sftp::put_fsetstat_size(out_, id, h, end); }, limit, {});
    if (!set) return Err(lost_text(set.error()));
    if (set->type != sftp::kStatus) return unexpected(*set);
    if (set->status != sftp::kFxOk) return Err(status_text("SFTP Protocol Error", set->status));
    auto after = held();
    if (!after) return Err(after.error());
    if (*after && **after != end) return Err("the server kept " + std::to_string(**after) + " bytes");
    return end;
  }

  // Resume writes at the offset itself: an append flag is ignored by some
  // servers and would put the bytes after a longer remote tail.
  static std::uint32_t open_flags(std::uint64_t offset) {
    return offset > 0 ? sftp::kFxfWrite : (sftp::kFxfWrite | sftp::kFxfCreat | sftp::kFxfTrunc);
  }

  // An open's answer as an upload sees it: the handle, or the attempt's
  // outcome. A refusal names the file: in a batch it may be one opened ahead,
  // while the progress still shows the file before it.
  std::variant<std::string, UploadOutcome> open_answer(Result<sftp::Reply>& opened, const std::string& path) {
    if (!opened) return UploadOutcome{"SFTP Open failed: " + opened.error(), false};
    if (opened->type == sftp::kStatus) {
      UploadOutcome out{
          "SFTP Open failed: " + status_text(("Failed opening remote file " + path).c_str(), opened->status),
          is_permanent_status(opened->status)};
      out.refused = true;
      return out;
    }
    if (opened->type != sftp::kHandle)
      return UploadOutcome{"SFTP Open failed: " + unexpected(*opened).message, false};
    return std::move(opened->handle);
  }

  // The next file of a batch, opened while the one before it still writes.
  struct Ahead {
    NextUpload file;
    std::uint32_t open_id = 0;
    std::optional<FileWrites> writes;       // once its handle came
    std::optional<UploadOutcome> open_failed;
    bool refused = false;                  // the server said no to the open
  };

  // Gives up one file begun ahead: true when the server may hold a part of it.
  bool drop_one(Ahead& a) {
    if (broken_) {
      forget(a.open_id);
      return !a.refused;
    }
    if (!a.writes && !a.refused) {
      auto opened = await(a.open_id, std::min(t_.reply, kCleanupLimit), {});
      if (!opened) return true;
      if (opened->type != sftp::kHandle) return false;
      a.writes.emplace(opened->handle, a.file.offset, *a.file.source);
    }
    if (!a.writes) return false;
    // Its writes are answered before the close, so the close is its last word.
    for (const auto& p : a.writes->pending) {
      if (broken_) break;
      (void)await(p.id, std::min(t_.reply, kCleanupLimit), {});
    }
    if (!broken_) close_handle(a.writes->handle);
    return true;
  }

  // The lookahead of one upload call: asks the batch for the next file once
  // the current one is read whole, and sends its open at once.
  class AheadOfCall final : public Lookahead {
   public:
    AheadOfCall(SftpSession& s, const std::function<std::optional<NextUpload>()>& ask) : s_(s), ask_(ask) {}
    bool near_end() override { return s_.open_ahead(ask_); }
    FileWrites* next_writes() override { return s_.ahead_writes(); }
    std::vector<FileWrites*> writing() override {
      std::vector<FileWrites*> out;
      for (auto& a : s_.ahead_)
        if (a.writes) out.push_back(&*a.writes);
      return out;
    }

   private:
    SftpSession& s_;
    const std::function<std::optional<NextUpload>()>& ask_;
  };

  // Files opened ahead at most: each holds a handle on the server.
  static constexpr std::size_t kMaxAhead = 4;

  // False when as many files as may be are open ahead: asked again later.
  bool open_ahead(const std::function<std::optional<NextUpload>()>& ask) {
    if (ahead_.size() >= kMaxAhead) return false;
    if (!ask || broken_ || should_stop()) return true;
    auto next = ask();
    // A path no server may get is left to its own call, which refuses it.
    if (!next || !next->source || has_line_break_or_nul(next->path)) return true;
    const std::uint32_t id = new_id();
    sftp::put_open(out_, id, next->path, open_flags(next->offset), 0644);
    ahead_.emplace_back();
    ahead_.back().file = std::move(*next);
    ahead_.back().open_id = id;
    return true;
  }

  // The first file ahead still to read, once it is open; files behind one not
  // yet open (or refused) wait for it.
  FileWrites* ahead_writes() {
    for (auto& a : ahead_) {
      if (a.open_failed) return nullptr;
      if (!a.writes) {
        auto r = take_reply(a.open_id);
        if (!r) return nullptr;
        Result<sftp::Reply> opened = std::move(*r);
        auto answer = open_answer(opened, a.file.path);
        if (auto* out = std::get_if<UploadOutcome>(&answer)) {
          a.refused = true;
          a.open_failed = std::move(*out);
          return nullptr;
        }
        a.writes.emplace(std::move(std::get<std::string>(answer)), a.file.offset, *a.file.source);
        a.writes->end = a.file.expected_size;
      }
      if (a.writes->reading()) return &*a.writes;
    }
    return nullptr;
  }


  UploadOutcome upload_on(const std::string& path, std::uint64_t offset, std::uint64_t expected_size,
                          ByteSource& source, const std::function<std::optional<NextUpload>()>& next) {
    struct Sending {
      bool& on;
      explicit Sending(bool& b) : on(b) { on = true; }
      ~Sending() { on = false; }
    } sending(sending_);
    std::optional<FileWrites> carried;
    if (!ahead_.empty() && ahead_.front().file.path == path && ahead_.front().file.offset == offset &&
        ahead_.front().file.source == &source) {
      // Opened (and maybe writing) while the file before it ended.
      Ahead a = std::move(ahead_.front());
      ahead_.pop_front();
      if (a.open_failed) return std::move(*a.open_failed);
      if (a.writes) {
        carried = std::move(a.writes);
      } else {
        auto opened = await(a.open_id, t_.reply, stop_check());
        auto answer = open_answer(opened, path);
        if (auto* out = std::get_if<UploadOutcome>(&answer)) return std::move(*out);
        carried.emplace(std::move(std::get<std::string>(answer)), offset, source);
      }
    } else {
      (void)drop_ahead();
      auto opened = request([&](std::uint32_t id) { sftp::put_open(out_, id, path, open_flags(offset), 0644); },
                            t_.reply, stop_check());
      auto answer = open_answer(opened, path);
      if (auto* out = std::get_if<UploadOutcome>(&answer)) return std::move(*out);
      carried.emplace(std::move(std::get<std::string>(answer)), offset, source);
    }
    FileWrites& w = *carried;
    w.end = expected_size;
    const std::string& h = w.handle;

    WriteWindow window(static_cast<SftpLink&>(*this));
    AheadOfCall ahead(*this, next);
    Lookahead* la = next ? &ahead : nullptr;
    auto written = window.send(w, la);
    auto failed = [&](std::string text) { return UploadOutcome{std::move(text), false, offset + w.acked, true}; };
    if (!written) {
      // Every write is answered by now, or the session broke and the close
      // only frees the handle. A file longer than the bytes answered in order
      // (a refused write, or opened without truncation over a longer one) is
      // cut back to them first, so what the server keeps is a whole beginning
      // of the source and a later resume from its size is right.
      const std::uint64_t end = offset + w.acked;
      std::optional<Result<std::uint64_t>> cut;
      if (w.refused || offset > 0) cut = cut_back(h, end);
      if (cut && *cut && **cut < end)
        native_log("⚠️", "The SFTP server holds " + std::to_string(**cut) + " bytes of " + path + ", fewer than the " +
                             std::to_string(end) + " it acknowledged: the file was not cut back");
      if (w.refused && w.acked == 0 && named_write_ > 0 && named_write_ < write_len_) {
        // Its first write refused: a server that named less may mean it.
        small_write_servers().add(identity_);
        native_log("⚠️", "The SFTP server refused a write of " + std::to_string(write_len_) +
                             " bytes; its own length of " + std::to_string(named_write_) +
                             " bytes is used from the next connection on");
      }
      close_handle(h);
      UploadOutcome out = failed(written.error());
      out.cut_back = cut && *cut;
      // What it holds, when less than was acknowledged, is where it is whole.
      if (out.cut_back) out.confirmed_end = **cut;
      if (w.refused && !out.cut_back) out.damaged = cut->error();
      out.refused = w.refused && !broken_;
      return out;
    }
    // The remote size is asked even after a truncating open (a server may keep a
    // stale tail, a resume may meet one). The size check and the close travel
    // together, one round trip for both (answers are matched by request id).
    const StopCheck stop = stop_check();
    const std::uint32_t stat_id = new_id();
    sftp::put_fstat(out_, stat_id, h);
    const std::uint32_t close_id = new_id();
    sftp::put_close(out_, close_id, h);
    // The next file writes meanwhile.
    auto answered = window.feed_until(
        la, [&] { return replies_.count(stat_id) > 0 && replies_.count(close_id) > 0; }, t_.reply, stop);
    auto answer_to = [&](std::uint32_t id) -> Result<sftp::Reply> {
      if (auto r = take_reply(id)) return std::move(*r);
      forget(id);
      return Err(answered ? std::string("no answer") : answered.error());
    };
    auto st = answer_to(stat_id);
    const bool stat_ok = st && st->type == sftp::kAttrs;
    std::string stat_text = !st                           ? st.error()
                            : stat_ok                     ? std::string()
                            : st->type == sftp::kStatus ? status_text("SFTP Protocol Error", st->status)
                                                          : unexpected(*st).message;
    // Every write was answered ok: what fails from here is the server's check of them.
    auto check_failed = [](UploadOutcome out) {
      out.failed_check = true;
      out.refused = true;
      return out;
    };
    // The close is where the server reports a write it could not finish.
    auto closed = answer_to(close_id);
    // A close that fails takes back what the acknowledgements said.
    if (!closed) return {"Write error: " + closed.error(), false, offset, true};
    if (closed->type != sftp::kStatus) return {"Write error: " + unexpected(*closed).message, false, offset, true};
    if (closed->status != sftp::kFxOk)
      return check_failed(
          {"Write error: " + status_text("SFTP Protocol Error", closed->status), false, offset, true});
    if (!stat_ok) {
      UploadOutcome out = failed("Write error: the remote size cannot be read: " + stat_text);
      // Only the server's own answer is its check; a lost link is no answer.
      return st ? check_failed(std::move(out)) : out;
    }
    if (!st->attrs.size) {
      UploadOutcome unchecked;
      unchecked.size_unchecked = true;
      return unchecked;
    }
    if (*st->attrs.size != expected_size) {
      UploadOutcome out = check_failed(failed("Write error: " + size_check_text(*st->attrs.size, expected_size)));
      out.reported_size = *st->attrs.size;
      return out;
    }
    return {};
  }

  int fd_;
  LIBSSH2_SESSION* s_;
  SessionTimeouts t_;
  std::optional<std::string> broken_;
  std::string identity_;  // "sftp <host key fingerprint>"
  // The SFTP link (open_link): requests being sent, [sent_, end)
  // still to go; bytes received short of a whole packet; replies by request id.
  LIBSSH2_CHANNEL* up_ = nullptr;
  std::optional<sftp::Version> version_;
  std::size_t write_len_ = sftp::kDefaultWriteLength;
  std::uint64_t named_write_ = 0;  // the server's own, 0: none named
  std::size_t read_len_ = sftp::kDefaultReadLength;
  std::string out_;
  std::size_t sent_ = 0;
  std::vector<char> in_;
  std::size_t in_len_ = 0;
  bool write_held_ = false;  // libssh2 holds part of our write's packet for the socket
  bool read_held_ = false;   // libssh2 holds part of a read's window adjust for the socket
  Clock::time_point heard_{};  // when the server last sent anything on the link
  bool sending_ = false;       // inside an upload's write loop (upload_on)
  std::uint32_t next_id_ = 1;
  std::unordered_set<std::uint32_t> awaited_;
  std::unordered_map<std::uint32_t, sftp::Reply> replies_;
  std::deque<Ahead> ahead_;  // in the batch's order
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
  const UniqueFd copies_lock = lock_known_hosts(known_hosts);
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
  // A name of this process's own: a copy that could not have the lock
  // neither writes into another's temporary file nor loses it under a rename.
  opts.temp_name = known_hosts.filename().string() + "." + std::to_string(::getpid()) + ".tmp";
  opts.no_follow = true;
  opts.exclusive = true;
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
