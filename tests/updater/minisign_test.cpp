/*
 * Checks minisign verification end to end. Each test makes a fresh TestKey, renders its public key
 * and .minisig texts, and runs them through parse_public_key, parse_signature and verify by way of
 * check. Failures are matched on a fragment of the error text, so those messages are part of what
 * is tested.
 */
#include "updater/minisign.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "updater/signing.hpp"

namespace kestrelbay::updater {
namespace {

using testing::TestKey;

// Wraps a string as a ByteSource that hands out successive slices. The offset is shared, so copies
// of the lambda advance one position, and a read past the end returns 0.
ByteSource source_of(const std::string& data) {
  auto offset = std::make_shared<std::size_t>(0);
  return [data, offset](unsigned char* buf, std::size_t size) -> Result<std::size_t> {
    const std::size_t n = std::min(size, data.size() - *offset);
    std::memcpy(buf, data.data() + *offset, n);
    *offset += n;
    return n;
  };
}

// Returns at the first parse failure, so a test sees that error and not one from verify.
Result<void> check(const TestKey& key, const std::string& sig_text, const std::string& data) {
  auto pk = parse_public_key(key.public_key_text());
  if (!pk) return Err(pk.error());
  auto sig = parse_signature(sig_text);
  if (!sig) return Err(sig.error());
  return verify(*pk, *sig, source_of(data));
}

TEST(Minisign, KeyTextHasTheConfiguredLength) {
  TestKey key;
  // The key blob is 42 bytes and encodes to 56 base64 chars. Adding the 39-char comment prefix, 16
  // hex digits and two newlines makes 113 bytes, which encode to 4 × 38 = 152 chars.
  EXPECT_EQ(key.public_key_text().size(), 152u);
  EXPECT_TRUE(parse_public_key(key.public_key_text()).ok());
}

TEST(Minisign, VerifiesGoodSignaturesOfBothKinds) {
  TestKey key;
  const std::string data(200000, 'p');
  EXPECT_TRUE(check(key, key.signature_file(data), data).ok());
  // With false as the third argument the data itself is signed under the "Ed" tag, not its hash.
  EXPECT_TRUE(check(key, key.signature_file(data, "t", false), data).ok());
  // The manifest may carry the .minisig text base64-encoded.
  EXPECT_TRUE(check(key, testing::b64(key.signature_file(data)), data).ok());
}

TEST(Minisign, RefusesEveryTampering) {
  TestKey key, other;
  const std::string data = "package bytes";
  std::string good = key.signature_file(data, "timestamp:1 file:a.deb");
  std::string tampered_comment = good;
  // Both strings are 10 chars, so only the trusted comment changes, and the global signature no
  // longer covers it.
  tampered_comment.replace(tampered_comment.find("file:a.deb"), 10, "file:b.deb");
  struct Case {
    const char* name;
    std::string sig;
    std::string data;
    const char* error;
  } cases[] = {
      {"other bytes", good, "package bytez", "does not match its contents"},
      {"truncated bytes", good, data.substr(0, 5), "does not match its contents"},
      {"other key", other.signature_file(data), data, "signed with another key"},
      {"trusted comment changed", tampered_comment, data, "trusted comment does not match"},
      {"garbage", "untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n", data, "not an Ed25519"},
      {"not minisign", "hello", data, "not valid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = check(key, c.sig, c.data);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
}

TEST(Minisign, RefusesMalformedKeys) {
  // The empty text and two base64 texts that parse_public_key must refuse.
  for (const char* bad : {"", "bm90IGEga2V5", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKQUFBQQo="}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_public_key(bad).ok());
  }
}

}  // namespace
}  // namespace kestrelbay::updater
