// The AES-CTR that SSH sessions get while a BulkCtrScope is alive: the same
// bytes as OpenSSL's own, in whatever steps it is called, and nothing else on
// the thread changes.
#include "upload/ssh_cipher.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrelbay::upload {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char kKey[32] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3,
                                2, 3, 8, 4, 6, 2, 6, 4, 3, 3, 8, 3, 2, 7, 9, 5};
// A counter a few blocks short of wrapping its low 32 bits, so the carry is crossed.
const unsigned char kIv[16] = {0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7,
                               0xf8, 0xf9, 0xfa, 0xfb, 0xff, 0xff, 0xff, 0xfd};

// Set up the way libssh2 does it: the legacy cipher object, fetched implicitly.
CipherCtx make(const EVP_CIPHER* cipher, int enc, bool bulk) {
  CipherCtx c(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  std::optional<BulkCtrScope> scope;
  if (bulk) scope.emplace();
  EXPECT_EQ(EVP_CipherInit(c.get(), cipher, kKey, kIv, enc), 1);
  return c;
}

std::string provider_of(EVP_CIPHER_CTX* c) {
  return OSSL_PROVIDER_get0_name(EVP_CIPHER_get0_provider(EVP_CIPHER_CTX_get0_cipher(c)));
}

std::vector<unsigned char> run(EVP_CIPHER_CTX* c, std::vector<unsigned char> data, const std::vector<std::size_t>& steps) {
  std::size_t at = 0;
  for (std::size_t i = 0; at < data.size(); ++i) {
    std::size_t n = std::min(steps[i % steps.size()], data.size() - at);
    EXPECT_NE(EVP_Cipher(c, data.data() + at, data.data() + at, static_cast<unsigned>(n)), -1);
    at += n;
  }
  return data;
}

std::vector<unsigned char> plain(std::size_t n) {
  std::vector<unsigned char> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 131 + 7);
  return v;
}

TEST(BulkCtr, GivesOpenSslsOwnBytesInAnySteps) {
  struct Case {
    const char* what;
    std::vector<std::size_t> steps;
  };
  const Case cases[] = {
      {"one block per call, as libssh2 calls", {16}},
      {"uneven steps across the keystream's refills", {1, 15, 16, 17, 8191, 8192, 8193, 30000}},
      {"one long call", {1 << 20}},
  };
  const auto data = plain(3 * 65536 + 77);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto stock = make(EVP_aes_128_ctr(), 1, false);
    auto bulk = make(EVP_aes_128_ctr(), 1, true);
    EXPECT_EQ(provider_of(stock.get()), "default");
    EXPECT_EQ(provider_of(bulk.get()), "kbbulkctr");
    const auto expected = run(stock.get(), data, {65536});
    const auto got = run(bulk.get(), data, c.steps);
    EXPECT_TRUE(got == expected);
    // And back, as the other side of the connection decrypts.
    auto back = make(EVP_aes_128_ctr(), 0, true);
    EXPECT_TRUE(run(back.get(), got, c.steps) == data);
  }
}

TEST(BulkCtr, TakesKeyAndCounterInSeparateCalls) {
  auto stock = make(EVP_aes_128_ctr(), 1, false);
  CipherCtx bulk(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  {
    BulkCtrScope scope;
    ASSERT_EQ(EVP_CipherInit_ex(bulk.get(), EVP_aes_128_ctr(), nullptr, nullptr, nullptr, 1), 1);
    ASSERT_EQ(EVP_CipherInit_ex(bulk.get(), nullptr, nullptr, kKey, nullptr, 1), 1);
    ASSERT_EQ(EVP_CipherInit_ex(bulk.get(), nullptr, nullptr, nullptr, kIv, 1), 1);
  }
  const auto data = plain(40000);
  EXPECT_TRUE(run(bulk.get(), data, {16}) == run(stock.get(), data, {16}));
  // Where a new key alone would go on from is not where the stock one would: refused.
  EXPECT_NE(EVP_CipherInit_ex(bulk.get(), nullptr, nullptr, kKey, nullptr, 1), 1);
}

// The DRBG, digests, key making and the other AES key sizes meet the stock
// provider inside the scope; after it, AES-128-CTR is the stock one again.
TEST(BulkCtr, LeavesEverythingElseAsItWas) {
  {
    BulkCtrScope scope;
    unsigned char r[32];
    EXPECT_EQ(RAND_bytes(r, sizeof r), 1);
    auto c256 = make(EVP_aes_256_ctr(), 1, false);
    EXPECT_EQ(provider_of(c256.get()), "default");
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> kc(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr),
                                                                 &EVP_PKEY_CTX_free);
    ASSERT_TRUE(kc);
    ASSERT_EQ(EVP_PKEY_keygen_init(kc.get()), 1);
    EVP_PKEY* key = nullptr;
    EXPECT_EQ(EVP_PKEY_keygen(kc.get(), &key), 1);
    EVP_PKEY_free(key);
    unsigned char md[32];
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest("abc", 3, md, &len, EVP_sha256(), nullptr), 1);
    EXPECT_EQ(md[0], 0xba);  // SHA-256("abc") begins ba7816bf
  }
  auto after = make(EVP_aes_128_ctr(), 1, false);
  EXPECT_EQ(provider_of(after.get()), "default");
}

}  // namespace
}  // namespace kestrelbay::upload
