#pragma once
// The write window of an SFTP upload: write requests of the link's length, a
// bounded number of bytes of them unanswered, the file read on while answers
// come in. Kept apart from the link (sftp_session.cpp), which frames and moves
// the requests; this side decides what goes out and reads what came back.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// The open of a next file goes out behind the requests before it: twice the
// window ahead of the current file's end, its answer comes while the last
// window of that file is still going out.
inline constexpr std::uint64_t kOpenAhead = 2 * kWriteWindow;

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
  // When the server last sent anything: an answer to any request is progress.
  virtual std::chrono::steady_clock::time_point heard() const = 0;
};

// One file's writes through its open handle: what went out, what the server
// acknowledged in order, and why it stopped reading, if it did.
struct FileWrites {
  FileWrites(std::string h, std::uint64_t offset, ByteSource& src)
      : handle(std::move(h)), source(&src), start(offset), offset(offset) {}
  struct Pending {
    std::uint32_t id;
    std::uint64_t len;
  };
  std::string handle;
  ByteSource* source;
  std::uint64_t start;
  std::uint64_t offset;          // of the next request
  std::uint64_t end = 0;         // where the file is expected to end
  std::deque<Pending> pending;   // sent, not yet answered, in the order of the bytes
  std::uint64_t unanswered = 0;
  std::uint64_t acked = 0;       // bytes acknowledged in order, also after a failure
  // The server answered a write with a refusal. The requests behind it were
  // already out, and it carries them out: the file may run past a gap.
  bool refused = false;
  bool eof = false;
  bool followed = false;  // the file after it was asked for
  std::optional<std::string> failure;  // no more reading; what is out is still answered
  bool reading() const { return !eof && !failure; }
  // Every byte read went out and was answered, or it stopped for good.
  bool done() const { return pending.empty() && !reading(); }
};

// The files opened while the one before them still writes (see WriteWindow::send).
class Lookahead {
 public:
  virtual ~Lookahead() = default;
  // The last file being read is near its end (kOpenAhead): the one after it
  // may be asked for and opened. False when no more files may be open ahead
  // now: the file asks again later, so the files keep following one another.
  virtual bool near_end() = 0;
  // The first file ahead still to read, once it is open; null until then, or with none.
  virtual FileWrites* next_writes() = 0;
  // Every file ahead that is open, in order.
  virtual std::vector<FileWrites*> writing() = 0;
};

// Sends files through their open handles, at most kWriteWindow bytes unanswered
// over all of them. Answers are taken in the order of each file's bytes, so
// what a file has acknowledged is a whole beginning of what was sent. The next
// file (a Lookahead's) is opened once the current one has at most
// kOpenAhead bytes left to read, so its handle is there when it is read whole;
// from then on the next one fills the window as the current one's answers
// free it, and the window stays full from one file into the next.
class WriteWindow {
 public:
  explicit WriteWindow(SftpLink& link) : link_(link) {}

  // Runs until every write of `cur` is answered. The bytes `cur` had
  // acknowledged, or its whole failure text; after a failure every request
  // handed over is answered, unless the session broke.
  Result<std::uint64_t> send(FileWrites& cur, Lookahead* ahead);
  // Feeds `next` (if any) until `ready` holds: the current file's last
  // answers (its close, its size) come in while the next one writes, behind
  // up to a window of its writes. An error is the link's text; the wait fails
  // when the server has answered nothing, to any request, for `limit`.
  Result<void> feed_until(Lookahead* ahead, const std::function<bool()>& ready, std::chrono::milliseconds limit,
                          const StopCheck& stop);

 private:
  // Takes the answers that came for `f`'s writes, in order; an error is a
  // reply no write can have.
  Result<bool> take_answers(FileWrites& f);
  // Takes the answers of `cur` (if any) and of every file ahead.
  Result<bool> take_all(FileWrites* cur, Lookahead* ahead);
  // Whether `f` may send another request: the window counts every file's.
  bool has_room(const FileWrites& f, const FileWrites* cur, Lookahead* ahead) const;
  // Asks for the file after `f` once `f` is near its end; true when it did.
  static bool follow(FileWrites& f, Lookahead* ahead);
  // Reads up to the write length straight behind a write request's header.
  // What was read before a failed read still goes out.
  void add_request(FileWrites& f);

  SftpLink& link_;
};

}  // namespace kestrelbay::upload
