/*
 * Makes a new Ed25519 key pair with libsodium for each TestKey and renders it in minisign's text
 * forms. public_key_text gives the form the updater is configured with, and signature_file gives
 * the .minisig for some data. signature_file signs twice: first the data or its hash, then that
 * signature joined to the trusted comment.
 */
#pragma once
// A throw-away minisign key pair and signer, made at test time; no secret key is
// ever stored anywhere.
#include <sodium.h>

#include <cstdlib>

#include <array>
#include <string>
#include <string_view>

namespace kestrelbay::updater::testing {

inline std::string b64(std::string_view bytes) {
  // sodium_base64_ENCODED_LEN counts the terminating NUL that bin2base64 writes, so one char is
  // cut off afterwards.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

struct TestKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 32> pk{};
  std::array<unsigned char, 64> sk{};

  TestKey() {
    // sodium_init must succeed before any other libsodium call. A negative result aborts the test
    // binary.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk.data(), sk.data());
    randombytes_buf(id.data(), id.size());
  }

  // The configured form: base64 of the two-line public key text.
  std::string public_key_text() const {
    // Key blob layout: 2-byte algorithm tag, 8-byte key id, 32-byte public key, 42 bytes in all.
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(id.data()), id.size());
    raw.append(reinterpret_cast<const char*>(pk.data()), pk.size());
    static const char* digits = "0123456789ABCDEF";
    std::string hex;
    // The id is printed as 16 uppercase hex digits, last byte first.
    for (int i = 7; i >= 0; --i) {
      hex += digits[id[i] >> 4];
      hex += digits[id[i] & 15];
    }
    // Base64 is applied twice: inside to the key blob line, outside to the whole two-line text.
    return b64("untrusted comment: minisign public key " + hex + "\n" + b64(raw) + "\n");
  }

  std::string sign_raw(std::string_view message) const {
    std::array<unsigned char, 64> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), sk.data());
    return std::string(reinterpret_cast<const char*>(sig.data()), sig.size());
  }

  // A .minisig text; `prehashed` signs the BLAKE2b-512 of the data ("ED").
  std::string signature_file(std::string_view data, std::string trusted = "timestamp:1 file:update.deb",
                             bool prehashed = true) const {
    std::string signed_bytes(data);
    if (prehashed) {
      // crypto_generichash_BYTES_MAX is 64, so the digest is a BLAKE2b-512 hash of all the data.
      unsigned char digest[crypto_generichash_BYTES_MAX];
      crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         nullptr, 0);
      signed_bytes.assign(reinterpret_cast<const char*>(digest), sizeof digest);
    }
    const std::string sig = sign_raw(signed_bytes);
    // Signature blob layout: 2-byte tag, the 8-byte key id, then the 64-byte signature, 74 bytes
    // in all.
    std::string raw = prehashed ? "ED" : "Ed";
    raw.append(reinterpret_cast<const char*>(id.data()), id.size());
    raw += sig;
    // The global signature covers the signature bytes followed by the trusted comment, so any edit
    // to that comment breaks it.
    const std::string global = sign_raw(sig + trusted);
    return "untrusted comment: signature from minisign secret key\n" + b64(raw) + "\ntrusted comment: " + trusted +
           "\n" + b64(global) + "\n";
  }
};

}  // namespace kestrelbay::updater::testing
