#pragma once
// The SFTP version 3 messages the session speaks, built and read without
// libssh2's SFTP layer: it cuts writes and reads into requests of 30000 bytes,
// and on a fast link the server's work per request, not the bytes, decides the
// speed. Every length read from the wire is checked against the packet it came in.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace kestrelbay::upload::sftp {

enum Type : std::uint8_t {
  kInit = 1,
  kVersion = 2,
  kOpen = 3,
  kClose = 4,
  kRead = 5,
  kWrite = 6,
  kFstat = 8,
  kFsetstat = 10,
  kOpendir = 11,
  kReaddir = 12,
  kRemove = 13,
  kMkdir = 14,
  kRmdir = 15,
  kRealpath = 16,
  kStat = 17,
  kRename = 18,
  kStatus = 101,
  kHandle = 102,
  kData = 103,
  kName = 104,
  kAttrs = 105,
  kExtended = 200,
  kExtendedReply = 201,
};

enum OpenFlags : std::uint32_t { kFxfRead = 0x01, kFxfWrite = 0x02, kFxfCreat = 0x08, kFxfTrunc = 0x10 };
// Status codes: version 3 defines 0 to 8, later drafts the rest (some servers send them).
enum Status : std::uint32_t {
  kFxOk = 0,
  kFxEof = 1,
  kFxNoSuchFile = 2,
  kFxPermissionDenied = 3,
  kFxFailure = 4,
  kFxBadMessage = 5,
  kFxNoConnection = 6,
  kFxConnectionLost = 7,
  kFxOpUnsupported = 8,
  kFxInvalidHandle = 9,
  kFxNoSuchPath = 10,
  kFxFileAlreadyExists = 11,
  kFxWriteProtect = 12,
  kFxNoMedia = 13,
  kFxNoSpaceOnFilesystem = 14,
  kFxQuotaExceeded = 15,
  kFxUnknownPrincipal = 16,
  kFxLockConflict = 17,
  kFxDirNotEmpty = 18,
  kFxNotADirectory = 19,
  kFxInvalidFilename = 20,
  kFxLinkLoop = 21,
};

// The largest reply taken: a read's data and a folder's names fit in it (servers
// send at most 256 KiB packets); a larger length is a broken stream.
inline constexpr std::uint32_t kMaxReply = 256 * 1024 + 1024;
inline constexpr std::size_t kMaxHandle = 256;
// Write and read lengths: what a server without limits@openssh.com is sure to
// take, and the most asked of one that names its own (OpenSSH's packet limit
// less room for the header; a read's reply must also fit kMaxReply).
inline constexpr std::size_t kDefaultWriteLength = 32768;
inline constexpr std::size_t kMaxWriteLength = 256 * 1024 - 1024;
inline constexpr std::size_t kDefaultReadLength = 32768;
inline constexpr std::size_t kMaxReadLength = 256 * 1024 - 1024;
// The least asked of a server that names less: every request costs the client
// its bookkeeping and the server its work, so a named length of a few bytes
// would turn a window of unanswered bytes into millions of requests.
inline constexpr std::size_t kMinRequestLength = 4096;

struct Attrs {
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> permissions;
  std::optional<std::uint32_t> mtime;  // seconds since 1970
};

// One entry of a NAME reply (the long name, meant for people, is not kept).
struct Name {
  std::string filename;
  Attrs attrs;
};

struct Reply {
  std::uint8_t type = 0;
  std::uint32_t id = 0;
  std::uint32_t status = 0;  // kStatus
  std::string message;       // kStatus, the server's own words (may be empty)
  std::string handle;        // kHandle
  Attrs attrs;               // kAttrs
  std::string data;          // kData, the bytes read; kExtendedReply, the bytes after the id
  std::vector<Name> names;   // kName
};

struct Version {
  std::uint32_t version = 0;
  bool limits = false;  // limits@openssh.com, version 1
};

// Requests, each appended whole (length first) to `out`.
void put_init(std::string& out);
void put_limits_request(std::string& out, std::uint32_t id);
void put_open(std::string& out, std::uint32_t id, std::string_view path, std::uint32_t pflags, std::uint32_t mode);
void put_close(std::string& out, std::uint32_t id, std::string_view handle);
void put_fstat(std::string& out, std::uint32_t id, std::string_view handle);
void put_fsetstat_size(std::string& out, std::uint32_t id, std::string_view handle, std::uint64_t size);
void put_stat(std::string& out, std::uint32_t id, std::string_view path);  // follows links
void put_mkdir(std::string& out, std::uint32_t id, std::string_view path, std::uint32_t mode);
void put_opendir(std::string& out, std::uint32_t id, std::string_view path);
void put_readdir(std::string& out, std::uint32_t id, std::string_view handle);
void put_read(std::string& out, std::uint32_t id, std::string_view handle, std::uint64_t offset, std::uint32_t len);
void put_remove(std::string& out, std::uint32_t id, std::string_view path);
void put_rmdir(std::string& out, std::uint32_t id, std::string_view path);
void put_realpath(std::string& out, std::uint32_t id, std::string_view path);
// Version 3 has no flags: whether an existing target is replaced is the server's choice.
void put_rename(std::string& out, std::uint32_t id, std::string_view from, std::string_view to);
// A write request's header for `len` bytes of data, which the caller appends right after it.
void put_write_header(std::string& out, std::uint32_t id, std::string_view handle, std::uint64_t offset,
                      std::uint32_t len);
std::size_t write_header_size(std::string_view handle);
// Sets the data length of the write request whose header starts at `at`.
void set_write_length(std::string& out, std::size_t at, std::string_view handle, std::uint32_t len);

// The size of the first whole packet in `bytes` (its length field included), 0
// while it is not all there, or an error for a length no reply can have.
Result<std::size_t> packet_size(std::string_view bytes);
// One packet without its length field.
Result<Version> parse_version(std::string_view body);
Result<Reply> parse_reply(std::string_view body);
// The server's largest read and write from a limits@openssh.com reply's data; 0: it names none.
struct Limits {
  std::uint64_t read = 0;
  std::uint64_t write = 0;
};
Result<Limits> parse_limits(std::string_view data);
// The length of the write and read requests to send, from what the server
// named, within [kMinRequestLength, kMax...Length].
std::size_t write_length(std::optional<std::uint64_t> server_limit);
std::size_t read_length(std::optional<std::uint64_t> server_limit);

// A server's refusal as libssh2 words it: its own text for the request, the status.
const char* status_name(unsigned long fx);
std::string status_text(const char* what, std::uint32_t fx);

}  // namespace kestrelbay::upload::sftp
