// The upload path's SFTP messages: what a broken or hostile server can send
// must be refused with a clear error, never read past its packet.
#include <gtest/gtest.h>

#include <string>

#include "upload/sftp_wire.hpp"

namespace kestrelbay::upload::sftp {
namespace {

// Encodes a value as four big-endian bytes, most significant first, which is how SFTP lays out a
// uint32; u32(9) gives 00 00 00 09.
std::string u32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
// A uint64 is its high 32 bits followed by its low 32 bits, so u64(0x100000001) gives 00 00 00 01
// 00 00 00 01.
std::string u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v >> 32)) + u32(static_cast<std::uint32_t>(v)); }
// An SFTP string is a uint32 byte count followed by the bytes, with no terminator; str("h1") gives
// 00 00 00 02 'h' '1', and str("") gives four zero bytes.
std::string str(const std::string& s) { return u32(static_cast<std::uint32_t>(s.size())) + s; }
// The single message-type byte that opens each body; the bodies handed to the parsers carry no
// outer length prefix.
std::string type(std::uint8_t t) { return std::string(1, static_cast<char>(t)); }

TEST(SftpWire, VersionTellsWhetherTheServerNamesItsLimits) {
  struct Case {
    const char* what;
    std::string body;
    bool limits;
  };
  const Case cases[] = {
      {"no extensions", type(kVersion) + u32(3), false},
      {"limits among others", type(kVersion) + u32(3) + str("posix-rename@openssh.com") + str("1") +
                                  str("limits@openssh.com") + str("1"),
       true},
      {"limits of another version", type(kVersion) + u32(3) + str("limits@openssh.com") + str("2"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto v = parse_version(c.body);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->version, 3u);
    EXPECT_EQ(v->limits, c.limits);
  }
  // The extension value claims 40 bytes but only one follows, so the parse fails instead of
  // reading past the body.
  EXPECT_FALSE(parse_version(type(kVersion) + u32(3) + str("limits@openssh.com") + u32(40) + "1"));
  // A body whose type byte is not kVersion is refused, even though its number is a plausible
  // version.
  EXPECT_FALSE(parse_version(type(kStatus) + u32(3)));
}

TEST(SftpWire, WriteAndReadLengthsFollowTheServerWithinBounds) {
  // An absent or zero server limit falls back to 32768. Values above kMaxWriteLength are capped,
  // values below kMinRequestLength are raised to it, and anything in between is used as given.
  EXPECT_EQ(write_length(std::nullopt), 32768u);  // no limits@openssh.com
  EXPECT_EQ(write_length(0), 32768u);             // limits that name no write length
  EXPECT_EQ(write_length(100000), 100000u);
  EXPECT_EQ(write_length(261120), 261120u);  // OpenSSH's own
  EXPECT_EQ(write_length(std::uint64_t{1} << 40), kMaxWriteLength);
  // A length of a few bytes would put millions of requests out.
  EXPECT_EQ(write_length(1), kMinRequestLength);
  EXPECT_EQ(write_length(kMinRequestLength - 1), kMinRequestLength);
  EXPECT_EQ(write_length(kMinRequestLength), kMinRequestLength);

  // The limits body is four uint64 fields. With 262144 first and 1000 last, both write and read
  // come out as 261120, so they are taken from the middle two fields. A body of only two fields is
  // refused.
  auto w = parse_limits(u64(262144) + u64(261120) + u64(261120) + u64(1000));
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(w->write, 261120u);
  EXPECT_EQ(w->read, 261120u);
  EXPECT_FALSE(parse_limits(u64(262144) + u64(261120)));

  // read_length keeps the same rules as write_length, with kMaxReadLength as its cap.
  EXPECT_EQ(read_length(std::nullopt), 32768u);
  EXPECT_EQ(read_length(0), 32768u);
  EXPECT_EQ(read_length(65536), 65536u);
  EXPECT_EQ(read_length(std::uint64_t{1} << 40), kMaxReadLength);
  EXPECT_EQ(read_length(1), kMinRequestLength);
  // The largest read's answer is a reply the session takes.
  EXPECT_LE(1 + 4 + 4 + kMaxReadLength, std::size_t{kMaxReply});
}

TEST(SftpWire, PacketLengthsOutsideAnyReplyAreRefused) {
  // packet_size returns 0 while the buffer is incomplete, whether the four-byte length or the body
  // is still short. Otherwise it returns the whole packet size, prefix included: a length of 9
  // plus nine bytes gives 13, and the trailing "next" is not counted.
  EXPECT_EQ(*packet_size(""), 0u);
  EXPECT_EQ(*packet_size(u32(9).substr(0, 3)), 0u);
  EXPECT_EQ(*packet_size(u32(9) + "12345678"), 0u);  // not all there yet
  EXPECT_EQ(*packet_size(u32(9) + "123456789" + "next"), 13u);
  // A length of exactly kMaxReply is accepted and yields kMaxReply + 4.
  EXPECT_EQ(*packet_size(u32(kMaxReply) + std::string(kMaxReply, 'x')), kMaxReply + 4u);
  // Zero and lengths above kMaxReply are refused from the four-byte prefix alone, with no body
  // present.
  for (std::uint32_t bad : {0u, kMaxReply + 1, 0xFFFFFFFFu}) {
    auto size = packet_size(u32(bad));
    ASSERT_FALSE(size) << bad;
    // rfind at position 0 matches only at the start, so this checks that the error begins with the
    // fixed prefix.
    EXPECT_EQ(size.error().rfind("the server's SFTP reply is malformed: ", 0), 0u) << size.error();
  }
}

TEST(SftpWire, RepliesAreReadWithinTheirPacket) {
  // The status reply has id 7, code 4, the message "Failure" and then an empty language tag.
  auto status = parse_reply(type(kStatus) + u32(7) + u32(4) + str("Failure") + str(""));
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->id, 7u);
  EXPECT_EQ(status->status, 4u);
  EXPECT_EQ(status->message, "Failure");
  // Some servers send the code alone.
  auto bare = parse_reply(type(kStatus) + u32(8) + u32(0));
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->status, 0u);

  auto handle = parse_reply(type(kHandle) + u32(9) + str("h1"));
  ASSERT_TRUE(handle) << handle.error();
  EXPECT_EQ(handle->handle, "h1");

  // Size, owner, mode, times and one extension: size, mode and mtime are kept.
  auto attrs = parse_reply(type(kAttrs) + u32(10) + u32(0x8000000F) + u64(1234) + u32(1) + u32(2) +
                           u32(0100644) + u32(5) + u32(6) + u32(1) + str("a") + str("b"));
  // Flags 0x8000000F select size, uid/gid, permissions, times and extended. The body therefore
  // holds size 1234, uid 1, gid 2, the mode, atime 5, mtime 6 and one "a"/"b" extension pair that
  // is skipped. Expecting mtime 6 shows that atime 5 is not mistaken for it.
  ASSERT_TRUE(attrs) << attrs.error();
  EXPECT_EQ(attrs->attrs.size, 1234u);
  EXPECT_EQ(attrs->attrs.permissions, 0100644u);
  EXPECT_EQ(attrs->attrs.mtime, 6u);

  // The payload contains a zero byte, so it must be ended by its string length, not by a
  // terminator.
  auto data = parse_reply(type(kData) + u32(11) + str(std::string("ab\0c", 4)));
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(data->data, std::string("ab\0c", 4));

  // A folder's entries: the long name is passed over, attributes may be empty.
  auto names = parse_reply(type(kName) + u32(12) + u32(3) +                                          //
                           str("a.jpg") + str("-rw-r--r-- a.jpg") + u32(0x5) + u64(77) + u32(0100644) +  //
                           str("sub") + str("") + u32(0x4) + u32(040755) +                            //
                           str("") + str("") + u32(0));
  // Each entry is a filename, a long name and then attributes. Flags 0x5 carry size 77 and then
  // the mode. Flags 0x4 carry only the mode, leaving size empty. Flags 0 carry nothing, and an
  // empty filename is still accepted.
  ASSERT_TRUE(names) << names.error();
  ASSERT_EQ(names->names.size(), 3u);
  EXPECT_EQ(names->names[0].filename, "a.jpg");
  EXPECT_EQ(names->names[0].attrs.size, 77u);
  EXPECT_EQ(names->names[1].filename, "sub");
  EXPECT_EQ(names->names[1].attrs.permissions, 040755u);
  EXPECT_FALSE(names->names[1].attrs.size.has_value());
  EXPECT_EQ(names->names[2].filename, "");
  EXPECT_FALSE(names->names[2].attrs.mtime.has_value());
  // A name count of zero yields an empty list, not an error.
  auto none = parse_reply(type(kName) + u32(13) + u32(0));
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->names.empty());

  struct Case {
    const char* what;
    std::string body;
  };
  // Most of these bodies have a length or count that points past the end. The rest are an empty
  // handle, a handle over kMaxHandle, and a kVersion message arriving where only replies to
  // requests belong. Every one must fail with the malformed-reply prefix.
  const Case bad[] = {
      {"no id", type(kStatus) + "ab"},
      {"status without its code", type(kStatus) + u32(1) + "xy"},
      {"empty handle", type(kHandle) + u32(1) + str("")},
      {"handle past the packet", type(kHandle) + u32(1) + u32(5) + "abc"},
      {"handle longer than any server's", type(kHandle) + u32(1) + str(std::string(kMaxHandle + 1, 'h'))},
      {"size cut short", type(kAttrs) + u32(1) + u32(1) + u32(0)},
      {"extension count past the packet", type(kAttrs) + u32(1) + u32(0x80000000) + u32(0x7FFFFFFF)},
      {"extension value past the packet", type(kAttrs) + u32(1) + u32(0x80000000) + u32(1) + str("a") + u32(99)},
      {"data past the packet", type(kData) + u32(1) + u32(10) + "abc"},
      {"data without its length", type(kData) + u32(1) + "ab"},
      {"name count past the packet", type(kName) + u32(1) + u32(0xFFFFFFFF) + str("a") + str("") + u32(0)},
      {"more names counted than sent", type(kName) + u32(1) + u32(2) + str("a") + str("") + u32(0) + str("b") +
                                           str("")},
      {"file name past the packet", type(kName) + u32(1) + u32(1) + u32(50) + "abc" + u32(0) + u32(0)},
      {"entry attributes cut short", type(kName) + u32(1) + u32(1) + str("a") + str("") + u32(0x1) + u32(0)},
      {"a message no request has", type(kVersion) + u32(1) + u32(3)},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.what);
    auto r = parse_reply(c.body);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("the server's SFTP reply is malformed: ", 0), 0u) << r.error();
  }
}

TEST(SftpWire, WriteHeaderAnnouncesTheBytesThatFollow) {
  std::string out = "prior";
  const std::string handle = "hd";
  // put_write_header appends after the five existing bytes, with 0 as the data length. Once the
  // data is appended, set_write_length patches the lengths in place, given the same start and
  // handle. The packet length becomes 1+4+4+2+8+4+8 = 31: type, id, handle length, "hd", offset,
  // data length and the eight data bytes.
  put_write_header(out, 5, handle, 0x100000001ull, 0);
  // The header's size depends only on the handle, so callers can reserve it before the data is
  // known.
  EXPECT_EQ(out.size(), 5 + write_header_size(handle));
  out += "datadata";
  set_write_length(out, 5, handle, 8);
  EXPECT_EQ(out.substr(5), u32(1 + 4 + 4 + 2 + 8 + 4 + 8) + type(kWrite) + u32(5) + str(handle) +
                               u64(0x100000001ull) + u32(8) + "datadata");
}

TEST(SftpWire, FileRequestsCarryTheirFields) {
  struct Case {
    const char* what;
    std::string got;
    std::string want;
  };
  // built runs a put_ function on an empty string and returns what it appended. packet prefixes a
  // body with its uint32 length, so each put_ call must emit one complete length-prefixed packet.
  auto built = [](auto put) {
    std::string out;
    put(out);
    return out;
  };
  auto packet = [](const std::string& body) { return u32(static_cast<std::uint32_t>(body.size())) + body; };
  // mkdir and open end with an attribute block whose flags 0x4 carry only the permissions. The
  // read offset 0x100000002 checks that its upper 32 bits survive encoding.
  const Case cases[] = {
      {"opendir", built([](std::string& o) { put_opendir(o, 1, "/a b"); }), packet(type(kOpendir) + u32(1) + str("/a b"))},
      {"readdir", built([](std::string& o) { put_readdir(o, 2, "hd"); }), packet(type(kReaddir) + u32(2) + str("hd"))},
      {"read", built([](std::string& o) { put_read(o, 3, "hd", 0x100000002ull, 261120); }),
       packet(type(kRead) + u32(3) + str("hd") + u64(0x100000002ull) + u32(261120))},
      {"remove", built([](std::string& o) { put_remove(o, 4, "/x"); }), packet(type(kRemove) + u32(4) + str("/x"))},
      {"rmdir", built([](std::string& o) { put_rmdir(o, 5, "/d"); }), packet(type(kRmdir) + u32(5) + str("/d"))},
      {"realpath", built([](std::string& o) { put_realpath(o, 6, "."); }), packet(type(kRealpath) + u32(6) + str("."))},
      // Version 3: no flags after the two paths.
      {"rename", built([](std::string& o) { put_rename(o, 7, "/a", "/b"); }),
       packet(type(kRename) + u32(7) + str("/a") + str("/b"))},
      {"mkdir", built([](std::string& o) { put_mkdir(o, 8, "/n", 0755); }),
       packet(type(kMkdir) + u32(8) + str("/n") + u32(0x4) + u32(0755))},
      {"stat", built([](std::string& o) { put_stat(o, 9, "/s"); }), packet(type(kStat) + u32(9) + str("/s"))},
      {"open for reading", built([](std::string& o) { put_open(o, 10, "/r", kFxfRead, 0644); }),
       packet(type(kOpen) + u32(10) + str("/r") + u32(kFxfRead) + u32(0x4) + u32(0644))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
}

}  // namespace
}  // namespace kestrelbay::upload::sftp
