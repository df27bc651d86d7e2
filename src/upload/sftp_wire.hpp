#pragma once
// The few SFTP version 3 messages uploads need, built and read without libssh2's
// SFTP layer: it cuts writes into requests of 30000 bytes, and on a fast link the
// server's work per request, not the bytes, decides the speed. Every length read
// from the wire is checked against the packet it came in.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace kestrelbay::upload::sftp {

enum Type : std::uint8_t {
  kInit = 1,
  kVersion = 2,
  kOpen = 3,
  kClose = 4,
  kWrite = 6,
  kFstat = 8,
  kFsetstat = 10,
  kMkdir = 14,
  kStat = 17,
  kStatus = 101,
  kHandle = 102,
  kAttrs = 105,
  kExtended = 200,
  kExtendedReply = 201,
};

enum OpenFlags : std::uint32_t { kFxfWrite = 0x02, kFxfCreat = 0x08, kFxfTrunc = 0x10 };
inline constexpr std::uint32_t kFxOk = 0;

// The largest reply taken: replies to uploads are small, a larger length is a broken stream.
inline constexpr std::uint32_t kMaxReply = 256 * 1024 + 1024;
inline constexpr std::size_t kMaxHandle = 256;
// Write lengths: what a server without limits@openssh.com is sure to take, and
// the most asked of one that names its own (OpenSSH's packet limit less room for the header).
inline constexpr std::size_t kDefaultWriteLength = 32768;
inline constexpr std::size_t kMaxWriteLength = 256 * 1024 - 1024;

struct Attrs {
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> permissions;
};

struct Reply {
  std::uint8_t type = 0;
  std::uint32_t id = 0;
  std::uint32_t status = 0;  // kStatus
  std::string message;       // kStatus, the server's own words (may be empty)
  std::string handle;        // kHandle
  Attrs attrs;               // kAttrs
  std::string data;          // kExtendedReply, the bytes after the id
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
void put_stat(std::string& out, std::uint32_t id, std::string_view path);
void put_mkdir(std::string& out, std::uint32_t id, std::string_view path, std::uint32_t mode);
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
// The server's largest write from a limits@openssh.com reply's data; 0: it names none.
Result<std::uint64_t> parse_write_limit(std::string_view data);
// The length of the write requests to send, from what the server named.
std::size_t write_length(std::optional<std::uint64_t> server_limit);

}  // namespace kestrelbay::upload::sftp
