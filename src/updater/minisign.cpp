/*
 * Parses minisign public keys and signatures into fixed-size byte arrays and checks a signature
 * against bytes pulled from a ByteSource. Both parsers unpack the text with base64_decode and
 * lines_of, then slice each decoded binary line at fixed offsets: two algorithm bytes, an
 * eight-byte key id, then the key or signature. verify compares the key ids first, then checks the
 * signature over the streamed bytes and the global signature over signature plus trusted comment.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace kestrelbay::updater {
namespace {

// libsodium is started on the first call and the outcome is kept in a function-local static, so a
// failed start is reported on every later call too.
bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// Decodes standard base64, skipping spaces, tabs and line breaks, and fails unless the whole input
// was consumed; the buffer holds the most bytes the text could yield and is then trimmed to the
// decoded length.
Result<std::string> base64_decode(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        " \r\n\t", &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return Err("not valid base64");
  out.resize(len);
  return out;
}

// Splits into lines, dropping a trailing carriage return of each.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A text ending in a newline yields an empty last line; such trailing empty lines are dropped
  // after the loop so the exact line counts the parsers require still hold.
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string line(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string key_id_hex(const std::array<unsigned char, 8>& id) {
  // minisign prints the id as a little-endian number.
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // Bytes go out from index 7 down to 0 as two uppercase hex digits each, so an id whose last byte
  // is 0x1A starts with "1A".
  for (int i = 7; i >= 0; --i) {
    out += digits[id[i] >> 4];
    out += digits[id[i] & 15];
  }
  return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  auto decoded = base64_decode(text);
  if (!decoded) return Err("The update public key is not valid base64");
  auto lines = lines_of(*decoded);
  if (lines.size() != 2 || !starts_with(lines[0], "untrusted comment:"))
    return Err("The update public key is not a minisign public key");
  auto raw = base64_decode(lines[1]);
  // 42 decoded bytes: "Ed", the 8-byte key id at offset 2, then the 32-byte Ed25519 key at offset
  // 10.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return Err("The update public key is not an Ed25519 minisign key");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  std::string owned(text);
  // Text that does not open with the untrusted comment is taken as the whole file in base64 and
  // decoded first.
  if (!starts_with(owned, "untrusted comment:")) {
    auto decoded = base64_decode(text);
    if (!decoded) return Err("The update signature is not valid");
    owned = std::move(*decoded);
  }
  auto lines = lines_of(owned);
  if (lines.size() != 4 || !starts_with(lines[0], "untrusted comment:") ||
      !starts_with(lines[2], "trusted comment: "))
    return Err("The update signature is not a minisign signature");
  auto raw = base64_decode(lines[1]);
  // 74 decoded bytes: "Ed" or "ED", the key id at offset 2, then the 64-byte signature at offset
  // 10; the second byte alone decides prehashed.
  if (!raw || raw->size() != 74 || (*raw)[0] != 'E' || ((*raw)[1] != 'd' && (*raw)[1] != 'D'))
    return Err("The update signature is not an Ed25519 minisign signature");
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return Err("The update signature has no valid global signature");
  Signature sig;
  sig.prehashed = (*raw)[1] == 'D';
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  sig.trusted_comment = lines[2].substr(std::strlen("trusted comment: "));
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

Result<void> verify(const PublicKey& key, const Signature& sig, const ByteSource& bytes, std::size_t legacy_limit) {
  if (!sodium_ready()) return Err("The signature library could not start");
  if (sig.key_id != key.key_id)
    return Err("The update was signed with another key (" + key_id_hex(sig.key_id) + ", expected " +
               key_id_hex(key.key_id) + ")");

  // Bytes are read in 64 KiB pieces; a prehashed signature feeds them into a BLAKE2b state with a
  // 64-byte digest, a legacy one collects them and fails once the total would pass legacy_limit.
  std::vector<unsigned char> buffer(1 << 16);
  std::vector<unsigned char> whole;
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  for (;;) {
    auto got = bytes(buffer.data(), buffer.size());
    if (!got) return Err(got.error());
    if (*got == 0) break;
    if (sig.prehashed) {
      crypto_generichash_update(&state, buffer.data(), *got);
    } else {
      if (whole.size() + *got > legacy_limit) return Err("The update is too large for its signature kind");
      whole.insert(whole.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
    }
  }
  bool good;
  if (sig.prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, digest, sizeof digest);
    good = crypto_sign_verify_detached(sig.signature.data(), digest, sizeof digest, key.key.data()) == 0;
  } else {
    good = crypto_sign_verify_detached(sig.signature.data(), whole.data(), whole.size(), key.key.data()) == 0;
  }
  if (!good) return Err("The update's signature does not match its contents");

  // The global signature covers the 64 signature bytes followed by the trusted comment, so an
  // altered comment fails here even when the file signature matched.
  std::string global_message(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global_message += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()),
                                  global_message.size(), key.key.data()) != 0)
    return Err("The update's trusted comment does not match its signature");
  return Ok();
}

}  // namespace kestrelbay::updater
