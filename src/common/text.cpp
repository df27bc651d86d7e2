/*
 * Checks, repairs and escapes byte strings as UTF-8, and decodes form-encoded text.
 * utf8_sequence_length validates one sequence at a time. is_valid_utf8 and utf8_lossy walk a
 * string with it, and utf8_lossy writes U+FFFD for each run of bad bytes. escape_peer_text and
 * form_decode both pass their input through utf8_lossy first, so their output is valid UTF-8.
 */
#include "common/text.hpp"

#include <chrono>

namespace kestrelbay {
size_t utf8_sequence_length(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t len;
  // The second byte's allowed range narrows for E0, ED, F0 and F4, which refuses overlong forms,
  // surrogates and values past U+10FFFF; C0, C1 and F5 and above fall through to 0.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c == 0xE0) { len = 3; lo = 0xA0; }
  else if (c >= 0xE1 && c <= 0xEC) len = 3;
  else if (c == 0xED) { len = 3; hi = 0x9F; }
  else if (c >= 0xEE && c <= 0xEF) len = 3;
  else if (c == 0xF0) { len = 4; lo = 0x90; }
  else if (c >= 0xF1 && c <= 0xF3) len = 4;
  else if (c == 0xF4) { len = 4; hi = 0x8F; }
  else return 0;
  // A sequence cut off by the end of the string counts as invalid instead of being read past the
  // end.
  if (i + len > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k)
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  return len;
}

namespace {
size_t valid_seq_len(std::string_view s, size_t i) { return utf8_sequence_length(s, i); }
}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = valid_seq_len(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = valid_seq_len(s, i);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      // Skip a maximal invalid prefix one byte at a time, as the usual lossy decoders do.
      ++i;
      // Example: E0 80 41 gives one U+FFFD for E0 and the stray 80, then copies 41, because E0
      // needs a second byte from A0 to BF.
      while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 &&
             valid_seq_len(s, i) == 0)
        ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string escape_peer_text(std::string_view bytes) {
  std::string clean = utf8_lossy(bytes);
  std::string out;
  out.reserve(clean.size());
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto hex = [&](const char* prefix, unsigned c) {
    out += prefix;
    out += kHex[(c >> 4) & 15];
    out += kHex[c & 15];
  };
  for (std::size_t i = 0; i < clean.size(); ++i) {
    auto c = static_cast<unsigned char>(clean[i]);
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7f) hex("\\x", c);
    // C1 controls (U+0080..U+009F): terminals act on some of them too.
    else if (c == 0xC2 && i + 1 < clean.size() && static_cast<unsigned char>(clean[i + 1]) < 0xA0) {
      hex("\\u00", static_cast<unsigned char>(clean[++i]));
    } else {
      out += clean[i];
    }
  }
  return out;
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string form_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  // Percent bytes are gathered first and checked together, so %C3%A9 decodes to one two-byte
  // character while a lone %FF becomes U+FFFD.
  return utf8_lossy(bytes);
}

std::uint64_t unix_now_secs() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace kestrelbay
