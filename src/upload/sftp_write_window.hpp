#pragma once
// The write window of an SFTP upload: write requests of the link's length, a
// bounded number of bytes of them unanswered, the file read on while answers
// come in. Kept apart from the link (sftp_session.cpp), which frames and moves
// the requests; this side decides what goes out and reads what came back.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "upload/session.hpp"
#include "upload/sftp_wire.hpp"

namespace kestrelbay::upload {

// Uploads keep this many bytes of write requests unanswered, as many as
// OpenSSH's sftp keeps out: on a long round trip they decide the speed. The
// channel's window need not be asked: a server may open it at 0 and widen it a
// moment later (OpenSSH does), and libssh2 holds back what does not fit until
// it widens. The file is read in steps of at most kReadStep.
inline constexpr std::size_t kWriteWindow = 2 * 1048576;
inline constexpr std::size_t kReadStep = 256 * 1024;
// The most requests out at once, writes or reads: the window in requests of
// the least length taken from a server's word. Only a server whose own smaller
// length is used comes near it; its bytes out are then fewer.
inline constexpr std::size_t kMaxRequestsOut = kWriteWindow / sftp::kMinRequestLength;

// What the window needs of the SFTP link under it.
class SftpLink {
 public:
  virtual ~SftpLink() = default;
  // A new request id, whose reply is kept when it comes.
  virtual std::uint32_t new_id() = 0;
  // A request given up: its reply is dropped when it comes, or now if it came.
  virtual void forget(std::uint32_t id) = 0;
  // Requests not yet sent; a new one is appended whole.
  virtual std::string& outgoing() = 0;
  // The reply to `id` if it came, taken out.
  virtual std::optional<sftp::Reply> take_reply(std::uint32_t id) = 0;
  // Moves bytes both ways without waiting: true when any moved.
  virtual Result<bool> pump() = 0;
  // Waits for the link to move, in slices that ask `stop`; a failed wait
  // leaves the stream mid-message and breaks the session.
  virtual Result<void> wait(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds limit,
                            const StopCheck& stop) = 0;
  // A reply no client can take: the session is lost.
  virtual Error malformed(const std::string& text) = 0;
  // The operation's stop check, asked now.
  virtual std::optional<std::string> stop_now() const = 0;
  // The stop check with its grace, to wait on.
  virtual StopCheck stop_check() const = 0;
  // The length of one write request.
  virtual std::size_t write_length() const = 0;
  // How long a transfer may go without progress.
  virtual std::chrono::milliseconds data_idle() const = 0;
};

// Sends a source through an open handle, at most kWriteWindow bytes unanswered.
// Answers are taken in the order of the file's bytes, so the bytes acknowledged
// are a whole beginning of what was sent.
class WriteWindow {
 public:
  WriteWindow(SftpLink& link, const std::string& handle, std::uint64_t offset)
      : link_(link), handle_(handle), start_(offset), offset_(offset) {}

  // The bytes the server acknowledged, or the whole failure text. After a
  // failure every request handed over is answered, unless the session broke.
  Result<std::uint64_t> send(ByteSource& source);
  // Bytes acknowledged in order so far, also after a failure.
  std::uint64_t acked() const { return acked_; }
  // The server answered a write with a refusal. The requests behind it were
  // already out, and it carries them out: the file may run past a gap.
  bool refused() const { return refused_; }

 private:
  struct Pending {
    std::uint32_t id;
    std::uint64_t len;
  };

  // Reads up to `len` bytes straight behind a write request's header. What
  // was read before a failed read still goes out.
  void add_request(ByteSource& source, std::size_t len, bool& eof, std::optional<std::string>& failure);

  SftpLink& link_;
  const std::string& handle_;
  const std::uint64_t start_;
  std::uint64_t offset_;  // of the next request
  std::deque<Pending> pending_;  // sent, not yet answered, in the order of the bytes
  std::uint64_t unanswered_ = 0;
  std::uint64_t acked_ = 0;
  bool refused_ = false;
};

}  // namespace kestrelbay::upload
