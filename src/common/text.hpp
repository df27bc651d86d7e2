#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrelbay {

// Replaces every byte sequence that is not valid UTF-8 by U+FFFD, as paths and
// names handed to the page must be.
std::string utf8_lossy(std::string_view bytes);
inline std::string path_to_utf8(const std::filesystem::path& p) { return utf8_lossy(p.native()); }
bool is_valid_utf8(std::string_view bytes);
// Length of the valid UTF-8 sequence that starts at bytes[i], 0 when it is invalid.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i);

// Text a peer sent (a server's reply, an error body) made fit for one log line
// or an event: control characters become \n, \r, \t or \xHH, and invalid
// UTF-8 becomes U+FFFD, so a peer can neither forge lines nor break the JSON.
std::string escape_peer_text(std::string_view bytes);

// An address or path without its trailing slashes ("a//" -> "a", "/" -> "").
inline std::string trim_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Only A-Z change: file names and extensions are compared this way, whatever the locale.
inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Decodes one form-encoded component: "+" is a space, "%XX" a byte; a "%" not
// followed by two hex digits stays as it is. Bytes that are not UTF-8 become U+FFFD.
std::string form_decode(std::string_view text);

// Whole seconds since the Unix epoch; 0 when the clock is before 1970.
std::uint64_t unix_now_secs();

}  // namespace kestrelbay
