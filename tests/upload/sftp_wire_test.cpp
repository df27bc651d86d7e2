// The upload path's SFTP messages: what a broken or hostile server can send
// must be refused with a clear error, never read past its packet.
#include <gtest/gtest.h>

#include <string>

#include "upload/sftp_wire.hpp"

namespace kestrelbay::upload::sftp {
namespace {

std::string u32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v >> 32)) + u32(static_cast<std::uint32_t>(v)); }
std::string str(const std::string& s) { return u32(static_cast<std::uint32_t>(s.size())) + s; }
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
  EXPECT_FALSE(parse_version(type(kVersion) + u32(3) + str("limits@openssh.com") + u32(40) + "1"));
  EXPECT_FALSE(parse_version(type(kStatus) + u32(3)));
}

TEST(SftpWire, WriteLengthFollowsTheServerWithinBounds) {
  EXPECT_EQ(write_length(std::nullopt), 32768u);  // no limits@openssh.com
  EXPECT_EQ(write_length(0), 32768u);             // limits that name no write length
  EXPECT_EQ(write_length(100000), 100000u);
  EXPECT_EQ(write_length(261120), 261120u);  // OpenSSH's own
  EXPECT_EQ(write_length(std::uint64_t{1} << 40), kMaxWriteLength);

  auto w = parse_limits(u64(262144) + u64(261120) + u64(261120) + u64(1000));
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(w->write, 261120u);
  EXPECT_FALSE(parse_limits(u64(262144) + u64(261120)));
}

TEST(SftpWire, PacketLengthsOutsideAnyReplyAreRefused) {
  EXPECT_EQ(*packet_size(""), 0u);
  EXPECT_EQ(*packet_size(u32(9).substr(0, 3)), 0u);
  EXPECT_EQ(*packet_size(u32(9) + "12345678"), 0u);  // not all there yet
  EXPECT_EQ(*packet_size(u32(9) + "123456789" + "next"), 13u);
  EXPECT_EQ(*packet_size(u32(kMaxReply) + std::string(kMaxReply, 'x')), kMaxReply + 4u);
  for (std::uint32_t bad : {0u, kMaxReply + 1, 0xFFFFFFFFu}) {
    auto size = packet_size(u32(bad));
    ASSERT_FALSE(size) << bad;
    EXPECT_EQ(size.error().rfind("the server's SFTP reply is malformed: ", 0), 0u) << size.error();
  }
}

TEST(SftpWire, RepliesAreReadWithinTheirPacket) {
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

  // Size, owner, mode, times and one extension: only size and mode are kept.
  auto attrs = parse_reply(type(kAttrs) + u32(10) + u32(0x8000000F) + u64(1234) + u32(1) + u32(2) +
                           u32(0100644) + u32(5) + u32(6) + u32(1) + str("a") + str("b"));
  ASSERT_TRUE(attrs) << attrs.error();
  EXPECT_EQ(attrs->attrs.size, 1234u);
  EXPECT_EQ(attrs->attrs.permissions, 0100644u);

  struct Case {
    const char* what;
    std::string body;
  };
  const Case bad[] = {
      {"no id", type(kStatus) + "ab"},
      {"status without its code", type(kStatus) + u32(1) + "xy"},
      {"empty handle", type(kHandle) + u32(1) + str("")},
      {"handle past the packet", type(kHandle) + u32(1) + u32(5) + "abc"},
      {"handle longer than any server's", type(kHandle) + u32(1) + str(std::string(kMaxHandle + 1, 'h'))},
      {"size cut short", type(kAttrs) + u32(1) + u32(1) + u32(0)},
      {"extension count past the packet", type(kAttrs) + u32(1) + u32(0x80000000) + u32(0x7FFFFFFF)},
      {"extension value past the packet", type(kAttrs) + u32(1) + u32(0x80000000) + u32(1) + str("a") + u32(99)},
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
  put_write_header(out, 5, handle, 0x100000001ull, 0);
  EXPECT_EQ(out.size(), 5 + write_header_size(handle));
  out += "datadata";
  set_write_length(out, 5, handle, 8);
  EXPECT_EQ(out.substr(5), u32(1 + 4 + 4 + 2 + 8 + 4 + 8) + type(kWrite) + u32(5) + str(handle) +
                               u64(0x100000001ull) + u32(8) + "datadata");
}

}  // namespace
}  // namespace kestrelbay::upload::sftp
