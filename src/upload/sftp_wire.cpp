/*
 * Builds SFTP version 3 request packets into a caller's byte string and reads the server's packets
 * back. Each request is framed by begin_packet, which writes a zero length and the type byte, and
 * end_packet, which fills in that length once the body is written; write requests are framed by
 * hand so their data can be appended afterwards. On the reading side, packet_size finds one whole
 * packet in a receive buffer, and parse_version (for the first reply) or parse_reply (for the
 * rest) decodes its body through a bounds-checked Reader. parse_limits and the
 * write_length/read_length clamps turn what the server names into request sizes.
 */
#include "upload/sftp_wire.hpp"

#include <algorithm>

namespace kestrelbay::upload::sftp {
namespace {

// Attribute flag bits; read_attrs checks them in this order because the fields follow one another
// on the wire in flag order.
constexpr std::uint32_t kAttrSize = 0x1;
constexpr std::uint32_t kAttrUidGid = 0x2;
constexpr std::uint32_t kAttrPermissions = 0x4;
constexpr std::uint32_t kAttrAcModTime = 0x8;
constexpr std::uint32_t kAttrExtended = 0x80000000;

void put_u8(std::string& out, std::uint8_t v) { out.push_back(static_cast<char>(v)); }

// Big-endian: v = 0x01020304 is appended as the bytes 01 02 03 04.
void put_u32(std::string& out, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  out.append(b, 4);
}

void put_u64(std::string& out, std::uint64_t v) {
  put_u32(out, static_cast<std::uint32_t>(v >> 32));
  put_u32(out, static_cast<std::uint32_t>(v));
}

// An SFTP string is a u32 byte count followed by the bytes, with no terminator.
void put_string(std::string& out, std::string_view s) {
  put_u32(out, static_cast<std::uint32_t>(s.size()));
  out.append(s);
}

// Overwrites four bytes already in `out` in place, so at + 3 must be inside the string.
void set_u32(std::string& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<char>(v >> 24);
  out[at + 1] = static_cast<char>(v >> 16);
  out[at + 2] = static_cast<char>(v >> 8);
  out[at + 3] = static_cast<char>(v);
}

// Starts a packet: its length is filled in by end_packet.
std::size_t begin_packet(std::string& out, Type type) {
  // `at` is where the length field starts; the type byte follows at at + 4.
  std::size_t at = out.size();
  put_u32(out, 0);
  put_u8(out, type);
  return at;
}

void end_packet(std::string& out, std::size_t at) {
  // The length excludes its own four bytes: put_init appends 4 + 1 + 4 = 9 bytes, so the length
  // written is 9 - 0 - 4 = 5.
  set_u32(out, at, static_cast<std::uint32_t>(out.size() - at - 4));
}

// Reads within one packet; every read past its end fails.
class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}
  bool u8(std::uint8_t& v) {
    if (left() < 1) return false;
    v = static_cast<std::uint8_t>(b_[at_++]);
    return true;
  }
  bool u32(std::uint32_t& v) {
    if (left() < 4) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(b_.data() + at_);
    v = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    at_ += 4;
    return true;
  }
  bool u64(std::uint64_t& v) {
    std::uint32_t hi = 0, lo = 0;
    if (!u32(hi) || !u32(lo)) return false;
    v = (std::uint64_t{hi} << 32) | lo;
    return true;
  }
  bool string(std::string_view& s) {
    std::uint32_t n = 0;
    // The count is checked against the bytes left after it, so a count of 0xFFFFFFFF in a short
    // packet fails here instead of reading past the end.
    if (!u32(n) || n > left()) return false;
    // The view points into the Reader's buffer, so the packet's bytes must outlive it.
    s = b_.substr(at_, n);
    at_ += n;
    return true;
  }
  // Never underflows, because at_ only advances by amounts that were checked first.
  std::size_t left() const { return b_.size() - at_; }
  std::string_view rest() const { return b_.substr(at_); }

 private:
  std::string_view b_;
  std::size_t at_ = 0;
};

Error malformed(const std::string& what) { return Err("the server's SFTP reply is malformed: " + what); }

// Keeps only size, permissions and mtime; uid/gid, atime and the extended pairs are read only to
// move past them.
bool read_attrs(Reader& r, Attrs& a) {
  std::uint32_t flags = 0, skip = 0;
  if (!r.u32(flags)) return false;
  if (flags & kAttrSize) {
    std::uint64_t size = 0;
    if (!r.u64(size)) return false;
    a.size = size;
  }
  // Both uid and gid must be present, otherwise the attributes are cut.
  if ((flags & kAttrUidGid) && (!r.u32(skip) || !r.u32(skip))) return false;
  if (flags & kAttrPermissions) {
    std::uint32_t perm = 0;
    if (!r.u32(perm)) return false;
    a.permissions = perm;
  }
  if (flags & kAttrAcModTime) {
    std::uint32_t mtime = 0;
    // atime comes before mtime, so the first read discards it.
    if (!r.u32(skip) || !r.u32(mtime)) return false;
    a.mtime = mtime;
  }
  if (flags & kAttrExtended) {
    std::uint32_t count = 0;
    if (!r.u32(count)) return false;
    // Each pair takes at least 8 bytes, so a count past the packet fails at once.
    if (count > r.left() / 8) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::string_view name, value;
      if (!r.string(name) || !r.string(value)) return false;
    }
  }
  return true;
}

// The smallest NAME entry: two empty strings and attributes without flags.
constexpr std::size_t kMinNameEntry = 4 + 4 + 4;

bool read_names(Reader& r, std::vector<Name>& names) {
  std::uint32_t count = 0;
  if (!r.u32(count)) return false;
  // For example, a count of 1000 with 100 bytes left fails (100 / 12 = 8), so reserve cannot be
  // driven to a huge allocation.
  if (count > r.left() / kMinNameEntry) return false;
  names.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string_view filename, longname;
    Name n;
    // The long name is read only to move past it.
    if (!r.string(filename) || !r.string(longname) || !read_attrs(r, n.attrs)) return false;
    n.filename.assign(filename);
    names.push_back(std::move(n));
  }
  return true;
}

// Shared shape of requests that carry an id and one string; put_readdir passes a handle through
// it.
void put_path_request(std::string& out, Type type, std::uint32_t id, std::string_view path) {
  auto at = begin_packet(out, type);
  put_u32(out, id);
  put_string(out, path);
  end_packet(out, at);
}

// Attributes carrying only the permissions flag and the mode.
void put_mode_attrs(std::string& out, std::uint32_t mode) {
  put_u32(out, kAttrPermissions);
  put_u32(out, mode);
}

}  // namespace

void put_init(std::string& out) {
  auto at = begin_packet(out, kInit);
  // Asks for protocol version 3.
  put_u32(out, 3);
  end_packet(out, at);
}

void put_limits_request(std::string& out, std::uint32_t id) {
  auto at = begin_packet(out, kExtended);
  put_u32(out, id);
  // The reply is a kExtendedReply, whose raw data parse_limits reads.
  put_string(out, "limits@openssh.com");
  end_packet(out, at);
}

void put_open(std::string& out, std::uint32_t id, std::string_view path, std::uint32_t pflags, std::uint32_t mode) {
  auto at = begin_packet(out, kOpen);
  put_u32(out, id);
  put_string(out, path);
  // pflags is built from the OpenFlags bits.
  put_u32(out, pflags);
  put_mode_attrs(out, mode);
  end_packet(out, at);
}

void put_close(std::string& out, std::uint32_t id, std::string_view handle) {
  auto at = begin_packet(out, kClose);
  put_u32(out, id);
  put_string(out, handle);
  end_packet(out, at);
}

void put_fstat(std::string& out, std::uint32_t id, std::string_view handle) {
  auto at = begin_packet(out, kFstat);
  put_u32(out, id);
  put_string(out, handle);
  end_packet(out, at);
}

void put_fsetstat_size(std::string& out, std::uint32_t id, std::string_view handle, std::uint64_t size) {
  auto at = begin_packet(out, kFsetstat);
  put_u32(out, id);
  put_string(out, handle);
  // Only the size flag is set, so this changes the file's size and nothing else.
  put_u32(out, kAttrSize);
  put_u64(out, size);
  end_packet(out, at);
}

void put_stat(std::string& out, std::uint32_t id, std::string_view path) { put_path_request(out, kStat, id, path); }
void put_opendir(std::string& out, std::uint32_t id, std::string_view path) {
  put_path_request(out, kOpendir, id, path);
}
void put_readdir(std::string& out, std::uint32_t id, std::string_view handle) {
  put_path_request(out, kReaddir, id, handle);
}
void put_remove(std::string& out, std::uint32_t id, std::string_view path) {
  put_path_request(out, kRemove, id, path);
}
void put_rmdir(std::string& out, std::uint32_t id, std::string_view path) { put_path_request(out, kRmdir, id, path); }
void put_realpath(std::string& out, std::uint32_t id, std::string_view path) {
  put_path_request(out, kRealpath, id, path);
}

void put_read(std::string& out, std::uint32_t id, std::string_view handle, std::uint64_t offset, std::uint32_t len) {
  auto at = begin_packet(out, kRead);
  put_u32(out, id);
  put_string(out, handle);
  put_u64(out, offset);
  put_u32(out, len);
  end_packet(out, at);
}

void put_rename(std::string& out, std::uint32_t id, std::string_view from, std::string_view to) {
  auto at = begin_packet(out, kRename);
  put_u32(out, id);
  put_string(out, from);
  put_string(out, to);
  end_packet(out, at);
}

void put_mkdir(std::string& out, std::uint32_t id, std::string_view path, std::uint32_t mode) {
  auto at = begin_packet(out, kMkdir);
  put_u32(out, id);
  put_string(out, path);
  put_mode_attrs(out, mode);
  end_packet(out, at);
}

// Length 4, type 1, id 4, handle count 4, the handle, offset 8 and data count 4: a 4-byte handle
// gives 29.
std::size_t write_header_size(std::string_view handle) { return 4 + 1 + 4 + 4 + handle.size() + 8 + 4; }

void put_write_header(std::string& out, std::uint32_t id, std::string_view handle, std::uint64_t offset,
                      std::uint32_t len) {
  // The length counts the data the caller has not yet appended: with a 4-byte handle and len 32768
  // it is 29 - 4 + 32768 = 32793.
  put_u32(out, static_cast<std::uint32_t>(write_header_size(handle) - 4 + len));
  put_u8(out, kWrite);
  put_u32(out, id);
  put_string(out, handle);
  put_u64(out, offset);
  put_u32(out, len);
}

// Rewrites both the packet length and the data count, which is the header's last u32 at at +
// header - 4, once fewer bytes were read than planned.
void set_write_length(std::string& out, std::size_t at, std::string_view handle, std::uint32_t len) {
  const std::size_t header = write_header_size(handle);
  set_u32(out, at, static_cast<std::uint32_t>(header - 4 + len));
  set_u32(out, at + header - 4, len);
}

// Returns 0 until four length bytes and the whole body are present, so the caller keeps receiving.
Result<std::size_t> packet_size(std::string_view bytes) {
  Reader r(bytes);
  std::uint32_t len = 0;
  if (!r.u32(len)) return std::size_t{0};
  // A length of 0 cannot hold the type byte, and anything above kMaxReply is treated as a broken
  // stream.
  if (len < 1 || len > kMaxReply) return malformed("a packet of " + std::to_string(len) + " bytes");
  if (r.left() < len) return std::size_t{0};
  // Adds the length field back, so the caller can cut the whole packet off its buffer.
  return std::size_t{len} + 4;
}

Result<Version> parse_version(std::string_view body) {
  Reader r(body);
  std::uint8_t type = 0;
  Version v;
  if (!r.u8(type) || type != kVersion) return malformed("no version at the start");
  if (!r.u32(v.version)) return malformed("a short version");
  // Extension name/data pairs fill the rest of the body; limits is set only when the data is
  // exactly "1".
  while (r.left() > 0) {
    std::string_view name, data;
    if (!r.string(name) || !r.string(data)) return malformed("a cut extension");
    if (name == "limits@openssh.com" && data == "1") v.limits = true;
  }
  return v;
}

Result<Reply> parse_reply(std::string_view body) {
  Reader r(body);
  Reply out;
  // Every reply type handled here starts with its type and request id.
  if (!r.u8(out.type) || !r.u32(out.id)) return malformed("a packet too short for a request id");
  switch (out.type) {
    case kStatus: {
      if (!r.u32(out.status)) return malformed("a status without its code");
      // The text and its language are optional here: some servers leave them out.
      std::string_view msg;
      // A cut message string is not an error: the message stays empty. The language tag is never
      // read.
      if (r.left() > 0 && r.string(msg)) out.message.assign(msg);
      return out;
    }
    case kHandle: {
      std::string_view h;
      if (!r.string(h)) return malformed("a cut handle");
      // An empty handle, or one longer than kMaxHandle (256), is refused.
      if (h.empty() || h.size() > kMaxHandle) return malformed("a handle of " + std::to_string(h.size()) + " bytes");
      out.handle.assign(h);
      return out;
    }
    case kAttrs:
      if (!read_attrs(r, out.attrs)) return malformed("cut attributes");
      return out;
    case kData: {
      std::string_view d;
      if (!r.string(d)) return malformed("cut data");
      out.data.assign(d);
      return out;
    }
    case kName:
      if (!read_names(r, out.names)) return malformed("cut names");
      return out;
    case kExtendedReply:
      // The bytes after the id are kept raw, for parse_limits to read.
      out.data.assign(r.rest());
      return out;
    default:
      return malformed("a message of type " + std::to_string(out.type));
  }
}

Result<Limits> parse_limits(std::string_view data) {
  Reader r(data);
  std::uint64_t packet = 0;
  Limits l;
  // The first u64 (the packet limit) is read and dropped; read comes before write, and any bytes
  // after them are ignored.
  if (!r.u64(packet) || !r.u64(l.read) || !r.u64(l.write)) return malformed("cut limits");
  return l;
}

std::size_t write_length(std::optional<std::uint64_t> server_limit) {
  // Absent or 0 gives 32768; 1000 is raised to 4096; 1,000,000 is lowered to 261120.
  if (!server_limit || *server_limit == 0) return kDefaultWriteLength;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*server_limit, kMinRequestLength, kMaxWriteLength));
}

std::size_t read_length(std::optional<std::uint64_t> server_limit) {
  if (!server_limit || *server_limit == 0) return kDefaultReadLength;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*server_limit, kMinRequestLength, kMaxReadLength));
}

const char* status_name(unsigned long fx) {
  // kFxOk and the codes not listed here, such as 16 to 18 and 21, fall through to "status".
  switch (fx) {
    case kFxEof: return "end of file";
    case kFxNoSuchFile: return "no such file";
    case kFxPermissionDenied: return "permission denied";
    case kFxFailure: return "failure";
    case kFxBadMessage: return "bad message";
    case kFxNoConnection: return "no connection";
    case kFxConnectionLost: return "connection lost";
    case kFxOpUnsupported: return "operation unsupported";
    case kFxInvalidHandle: return "invalid handle";
    case kFxNoSuchPath: return "no such path";
    case kFxFileAlreadyExists: return "file already exists";
    case kFxWriteProtect: return "write protected";
    case kFxNoMedia: return "no media";
    case kFxNoSpaceOnFilesystem: return "no space on file system";
    case kFxQuotaExceeded: return "quota exceeded";
    case kFxNotADirectory: return "not a directory";
    case kFxInvalidFilename: return "invalid file name";
    default: return "status";
  }
}

std::string status_text(const char* what, std::uint32_t fx) {
  // status_text("FXP write failed", 3) gives "FXP write failed: permission denied (SFTP status
  // 3)".
  return std::string(what) + ": " + status_name(fx) + " (SFTP status " + std::to_string(fx) + ")";
}

}  // namespace kestrelbay::upload::sftp
