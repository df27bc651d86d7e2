#pragma once
// One open connection to a remote file server, as the transfer engine drives it.
// FTP/FTPS (ftp_session.cpp) and SFTP (sftp_session.cpp) implement it. Every
// network wait is bounded by SessionTimeouts and done in short slices that also
// ask the stop check, so a dead link or a cancel never leaves a caller blocked
// while it holds the connection lock.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "upload/listing_parser.hpp"

namespace kestrelbay::upload {

enum class SessionKind { Plain, Tls, Sftp };

struct SessionTimeouts {
  std::chrono::milliseconds connect{15000};   // TCP connect, TLS/SSH handshake
  std::chrono::milliseconds reply{30000};     // one control reply / one SSH request
  std::chrono::milliseconds data_idle{60000}; // data connection without progress
  // Length of one wait slice, after which the stop check is asked again.
  std::chrono::milliseconds slice{100};
};

// Answers the text to stop with ("Transfer cancelled by user", "Session superseded")
// or nothing to go on. Called between wait slices; must be cheap and thread-safe.
using StopCheck = std::function<std::optional<std::string>()>;

// The data of one upload: the progress reader. A failed read ends the transfer
// with that read's text, unchanged.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills up to len bytes; 0 at the end of the source.
  virtual Result<std::size_t> read(char* buf, std::size_t len) = 0;
  // Goes back to byte 0, for a server that refuses to resume (FTP REST not 350).
  virtual Result<void> rewind_to_start() { return Err("the source cannot start again"); }
  // Told as the server acknowledges writes in order (SFTP): the remote file is
  // whole up to byte `end`.
  virtual void acknowledged(std::uint64_t end) { (void)end; }
};

// Where a remote file operation failed, so each command can word it its own way.
enum class RemoteStage {
  Channel,  // SFTP: the channel could not be opened
  Folder,   // FTP: the CWD into the item's folder
  Op,       // the operation itself (LIST, RETR, DELE, an SFTP request ...)
  Local,    // the consumer of a download; its text is already the whole answer
};

struct RemoteError {
  RemoteStage stage = RemoteStage::Op;
  // The server answered no (an FTP 4xx/5xx reply, an SFTP status). Otherwise the
  // link failed (lost, timed out, stopped): never to be read as an empty folder.
  bool refused = false;
  std::string text;
};

// A value or a RemoteError.
template <class T = std::monostate>
class RemoteResult {
 public:
  RemoteResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  RemoteResult(RemoteError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  T* operator->() { return &value(); }
  T& operator*() { return value(); }
  const RemoteError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, RemoteError> v_;
};
using RemoteStatus = RemoteResult<>;

// Takes a download's bytes as they arrive: `remote` gives them (0 at the end),
// `total` is the size the server announced (0: none). A failure's text is the
// command's whole answer.
using DownloadSink = std::function<Result<void>(ByteSource& remote, std::uint64_t total)>;

// Outcome of one upload attempt.
struct UploadOutcome {
  std::optional<std::string> error;  // the whole attempt text, e.g. "FTP Error: ..." or "SFTP Open failed: ..."
  // The server refused for good (FTP 5xx on STOR, SFTP permission denied, no such
  // folder): retrying cannot help, so the batch ends with the text.
  bool permanent = false;
  // SFTP, once the file was open: where the bytes the server acknowledged in
  // order end. A server that refuses one write still carries out the requests
  // behind it, so the remote size may then cover a range never written.
  std::optional<std::uint64_t> confirmed_end = std::nullopt;
  // The server opened the file for writing (SFTP open, FTP STOR accepted), so
  // what it holds now comes from this upload. Until then it may be an older
  // file, which a retry must not resume.
  bool opened = false;
  // SFTP: the file was cut back to confirmed_end after the failure, so the
  // server holds a whole beginning of the source, nothing past it. A server
  // that holds less than it acknowledged (it answered a short write ok) is
  // never set longer: confirmed_end is then what it holds.
  bool cut_back = false;
  // SFTP: a write was refused and the file could not be cut back (the text
  // says why): past confirmed_end it may hold bytes that never came from the
  // source, whatever its size says.
  std::optional<std::string> damaged = std::nullopt;
  // Every byte went out and the server took it; what failed is the server's
  // answer after the last one (its close, the size it holds). The same file
  // sent again meets the same server, so such attempts move it no further.
  bool failed_check = false;
  // The check that failed was the size: the server confirmed the file and then
  // reported this many bytes, not the size sent.
  std::optional<std::uint64_t> reported_size = std::nullopt;
  // A success the size could not confirm: the server told none.
  bool size_unchecked = false;
  // The server answered with a refusal (the open, a write, the close, the
  // size it holds): no connection was lost, and a retry says so.
  bool refused = false;
  bool ok() const { return !error.has_value(); }
};

// The words of a size check that failed, with what the server reported and what was sent.
inline std::string size_check_text(std::uint64_t reported, std::uint64_t expected) {
  return "the size check failed: the server reports " + std::to_string(reported) + " bytes, " +
         std::to_string(expected) + " expected";
}

// A file to open ahead of the current one's end: the arguments of its own upload call.
struct NextUpload {
  std::string path;
  std::uint64_t offset = 0;
  std::uint64_t expected_size = 0;
  ByteSource* source = nullptr;
};

class RemoteSession {
 public:
  virtual ~RemoteSession() = default;
  RemoteSession() = default;
  RemoteSession(const RemoteSession&) = delete;
  RemoteSession& operator=(const RemoteSession&) = delete;

  virtual SessionKind kind() const = 0;

  // Installed by the operation that holds the connection lock for its duration;
  // an empty check never stops.
  void set_stop_check(StopCheck check) { stop_ = std::move(check); }
  std::optional<std::string> should_stop() const { return stop_ ? stop_() : std::nullopt; }

  // Makes the folder `name` inside `parent` (parent may end in "/").
  // FTP: CWD parent, then MKD name; an error is the CWD's failure text only (the
  // caller prefixes it), a failed MKD (e.g. the folder exists) is ignored.
  // SFTP: creates parent/name with mode 0755; every failure is ignored (Ok).
  virtual Result<void> make_dir(const std::string& parent, const std::string& name) = 0;

  // Size of a remote file by its full path, or nothing; never an error.
  // FTP: CWD to the folder part, SIZE of the name part. SFTP: stat of the path.
  virtual std::optional<std::uint64_t> remote_size(const std::string& path) = 0;

  // Sends `source` to `path` starting at `offset` (0: create/truncate). The source
  // is already positioned at `offset`. When the transfer ends, the remote file must
  // be `expected_size` bytes long, else the attempt fails.
  virtual UploadOutcome upload(const std::string& path, std::uint64_t offset,
                               std::uint64_t expected_size, ByteSource& source) = 0;
  // The same, and near the end of `source`, `next` may be asked for the file
  // to upload after it (SFTP), and near that one's end for the one after it:
  // each is opened and begins to write while the one before it gets its last
  // answers (its close, its size check). Its own upload call then goes on
  // from there. Files begun ahead that are not uploaded next are given up
  // with drop_ahead.
  virtual UploadOutcome upload_then(const std::string& path, std::uint64_t offset, std::uint64_t expected_size,
                                    ByteSource& source, const std::function<std::optional<NextUpload>()>& next) {
    (void)next;
    return upload(path, offset, expected_size, source);
  }
  // Gives up the files begun ahead, if any: their writes are answered and
  // their handles closed. For each, in order: whether the server may hold a
  // part of it from this upload.
  virtual std::vector<bool> drop_ahead() { return {}; }

  // Remote file work. Paths are full remote paths. Texts carry no prefix; the
  // stage and `refused` tell the caller what failed.
  // The entries of a folder. FTP: CWD path (stage Folder), then MLSD when the
  // server offers it, else LIST (stage Op); the working folder stays there.
  virtual RemoteResult<std::vector<RemoteEntry>> list_dir(const std::string& path) = 0;
  // Streams a remote file into `sink`. FTP with `enter_folder`: CWD to the file's
  // folder (stage Folder), SIZE and RETR of the name; without: SIZE and RETR of the
  // whole path. The bytes received must match the size announced. `listed_size`,
  // the size a folder listing just gave, stands in for that question (one round
  // trip less per file of a tree); the caller then checks the bytes itself.
  virtual RemoteStatus download(const std::string& path, bool enter_folder, const DownloadSink& sink,
                                std::optional<std::uint64_t> listed_size = std::nullopt) = 0;
  // FTP with `enter_folder`: CWD to the folder (stage Folder), DELE of the name.
  virtual RemoteStatus remove_file(const std::string& path, bool enter_folder) = 0;
  virtual RemoteStatus remove_dir(const std::string& path) = 0;
  // FTP: RNFR/RNTO. SFTP: rename with overwrite, atomic and native.
  virtual RemoteStatus rename(const std::string& from, const std::string& to) = 0;
  // FTP: CWD to the parent (stage Folder), MKD of the name. SFTP: mkdir 0755.
  virtual RemoteStatus create_dir(const std::string& path) = 0;
  // SFTP: whether the path (links followed) is a folder, and its canonical form,
  // for tree walks that follow links. FTP: false and the path as given.
  virtual RemoteResult<bool> is_dir_followed(const std::string& path) = 0;
  virtual RemoteResult<std::string> canonical_path(const std::string& path) = 0;

  // A goodbye to the server (FTP QUIT; SFTP nothing); failures are ignored.
  virtual void quit() = 0;

  // The server as itself, whatever name reached it: SFTP its host key, FTP
  // the address connected to and its port.
  virtual std::string server_identity() const = 0;
  // The connection was lost or given up mid-message: every later request fails.
  virtual bool broken() const = 0;
  // The most bytes of an upload that may be out unanswered at once: a file left
  // with writes unanswered is whole at least up to its size less this.
  virtual std::uint64_t unanswered_limit() const = 0;

 private:
  StopCheck stop_;
};

// How a session is opened: the error texts are the whole answer of a failed
// connect ("TCP Connect failed: ...", "FTP Login failed: ...", "SSH Handshake failed: ...").
struct ConnectParams {
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string password;  // never put into a log line or an error text
  SessionTimeouts timeouts;
  StopCheck stop;        // a connect started by a running batch stops on cancel
};

// True when text holds CR, LF or NUL: such a path or name is refused before it
// reaches a server (it would split or end a protocol line).
inline bool has_line_break_or_nul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// How long a cancelled exchange may run on to reach a message boundary: cut
// mid-message, the control channel or SSH stream is lost and the next transfer
// must reconnect.
inline constexpr std::chrono::milliseconds kStopGrace{2000};

// A stop check that, once `stop` answers, waits `grace` more before it passes the
// answer on: a protocol exchange under way gets that long to end on a message
// boundary, so the connection stays usable after a cancel.
inline StopCheck with_grace(StopCheck stop, std::chrono::milliseconds grace) {
  if (!stop) return stop;
  using Clock = std::chrono::steady_clock;
  auto since = std::make_shared<std::optional<Clock::time_point>>();
  return [stop = std::move(stop), grace, since]() -> std::optional<std::string> {
    auto why = stop();
    if (!why) return std::nullopt;
    auto now = Clock::now();
    if (!*since) *since = now;
    if (now - **since < grace) return std::nullopt;
    return why;
  };
}

}  // namespace kestrelbay::upload
