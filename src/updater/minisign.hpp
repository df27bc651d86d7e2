#pragma once
// Ed25519 signatures in the minisign text forms: the public key as its two-line
// text encoded in base64 (152 characters), and the .minisig file with its
// trusted comment and global signature.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace kestrelbay::updater {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 of the file
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// `text` is the configured key: base64 of "untrusted comment: ...\n<key line>\n".
Result<PublicKey> parse_public_key(std::string_view text);
// `text` is the .minisig file, or the same text encoded in base64.
Result<Signature> parse_signature(std::string_view text);

// Reads the signed bytes in pieces: fills the buffer, returns how many (0 at the end)
// or an error.
using ByteSource = std::function<Result<std::size_t>(unsigned char* buffer, std::size_t size)>;

// Checks the key id, the signature over the bytes and the global signature over
// signature + trusted comment. Legacy (not prehashed) signatures need the whole
// message in memory, so they are accepted only up to `legacy_limit` bytes.
Result<void> verify(const PublicKey& key, const Signature& sig, const ByteSource& bytes,
                    std::size_t legacy_limit = std::size_t{256} << 20);

std::string key_id_hex(const std::array<unsigned char, 8>& id);

}  // namespace kestrelbay::updater
