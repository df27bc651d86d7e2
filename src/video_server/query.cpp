/*
 * Parses the outside input that shapes a /stream answer: the query string, one Range header and
 * HTTP dates, and formats the Date header. Small helpers do the tokenizing (trim, split, digit
 * runs, month and day names), and to_unix turns checked calendar fields into seconds since the
 * epoch. parse_byte_range resolves a header against the file size into a ByteRange.
 * parse_http_date picks among three date layouts by where the first comma falls.
 */
#include "video_server/query.hpp"

#include <array>
#include <cctype>
#include <ctime>
#include <limits>
#include <vector>

#include <date/date.h>

#include "common/text.hpp"

namespace kestrelbay::video_server {
namespace {

// Strips spaces and tabs only; other whitespace stays.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// ASCII case-insensitive match; the unsigned char cast keeps tolower defined for bytes above 127.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Empty is kept apart from Bad so a range side with no number (suffix or open end) can be told
// from a malformed one.
enum class Num { Ok, Empty, Bad, Overflow };

// Digits only; no sign, no blanks inside.
Num parse_u64(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return Num::Empty;
  std::uint64_t v = 0;
  bool overflow = false;
  for (char c : s) {
    if (c < '0' || c > '9') return Num::Bad;
    auto d = static_cast<std::uint64_t>(c - '0');
    // After an overflow the scan goes on, so a later non-digit still yields Bad; on Overflow `out`
    // holds no usable value and callers replace it.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
    else v = v * 10 + d;
  }
  out = v;
  return overflow ? Num::Overflow : Num::Ok;
}

constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};

// Exact, case-sensitive match; 0 for an unknown name, which to_unix then rejects as month < 1.
int month_index(std::string_view s) {
  for (std::size_t i = 0; i < kMonths.size(); ++i)
    if (s == kMonths[i]) return static_cast<int>(i) + 1;
  return 0;
}

bool is_day(std::string_view s, bool long_form) {
  for (std::size_t i = 0; i < kDays.size(); ++i)
    if (s == (long_form ? kLongDays[i] : kDays[i])) return true;
  return false;
}

// No overflow guard; every caller passes at most four characters.
bool digits(std::string_view s, int& out) {
  if (s.empty()) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// "HH:MM:SS"
bool clock(std::string_view s, int& h, int& m, int& sec) {
  // Seconds may be 60 to admit a leap second.
  return s.size() == 8 && s[2] == ':' && s[5] == ':' && digits(s.substr(0, 2), h) &&
         digits(s.substr(3, 2), m) && digits(s.substr(6, 2), sec) && h < 24 && m < 60 && sec < 61;
}

// The day is checked against the month's longest length (29 for February); the result is days
// since the epoch times 86400 plus the clock, e.g. 1994-11-06 08:49:37 gives 9075 * 86400 + 31777
// = 784111777.
std::optional<std::int64_t> to_unix(int year, int month, int day, int h, int m, int s) {
  static constexpr std::array<int, 12> kMonthDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kMonthDays[month - 1]) return std::nullopt;
  const date::sys_days midnight{date::year{year} / static_cast<unsigned>(month) / static_cast<unsigned>(day)};
  return std::int64_t{midnight.time_since_epoch().count()} * 86400 + h * 3600 + m * 60 + s;
}

// Empty pieces are kept: "a,,b" gives "a", "", "b", and an empty input gives one empty piece.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    auto pos = s.find(sep, start);
    out.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return out;
}

}  // namespace

Result<VideoQuery> parse_video_query(std::string_view query) {
  std::optional<std::string> path;
  for (auto pair : split(query, '&')) {
    // Skips the empty pieces left by "&&" or a trailing "&".
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    // Keys are form-decoded before comparing, so an encoded spelling of "path" also counts.
    auto key = form_decode(pair.substr(0, eq));
    if (key != "path") continue;
    if (path) return Err("duplicate field `path`");
    // A bare "path" with no "=" yields an empty path rather than an error.
    path = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
  }
  if (!path) return Err("missing field `path`");
  return VideoQuery{std::move(*path)};
}

ByteRange parse_byte_range(std::string_view header, std::uint64_t size) {
  header = trim(header);
  auto eq = header.find('=');
  // No "=" or a unit other than bytes gives the default Ignore, so the whole file is answered.
  if (eq == std::string_view::npos || !iequals(trim(header.substr(0, eq)), "bytes")) return {};

  ByteRange bad{ByteRange::Kind::Unsatisfiable};
  std::vector<std::string_view> specs;
  for (auto spec : split(header.substr(eq + 1), ',')) {
    spec = trim(spec);
    if (!spec.empty()) specs.push_back(spec);
  }
  if (specs.empty()) return bad;
  // Several non-empty specs are not served at all.
  if (specs.size() > 1) return {ByteRange::Kind::Multipart};

  auto spec = specs.front();
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return bad;
  std::uint64_t first = 0, last = 0;
  auto first_state = parse_u64(spec.substr(0, dash), first);
  auto last_state = parse_u64(spec.substr(dash + 1), last);
  if (first_state == Num::Bad || last_state == Num::Bad) return bad;

  // With size 1000, "bytes=-200" gives 800..999 and "bytes=-5000" clamps to 0..999.
  if (first_state == Num::Empty) {  // suffix: the last N bytes
    if (last_state == Num::Empty) return bad;
    if (last_state == Num::Overflow) last = std::numeric_limits<std::uint64_t>::max();
    // "-0" asks for nothing, and an empty file has no last bytes.
    if (last == 0 || size == 0) return bad;
    std::uint64_t n = last < size ? last : size;
    return {ByteRange::Kind::Satisfiable, size - n, size - 1};
  }
  // Rejecting first >= size also covers size 0, so size - 1 below cannot wrap.
  if (first_state == Num::Overflow || first >= size) return bad;
  // An open end runs to the last byte: "bytes=500-" with size 1000 gives 500..999.
  if (last_state == Num::Empty || last_state == Num::Overflow) last = size - 1;
  if (last < first) return bad;
  // A past-the-end last is clamped: "0-5000" with size 1000 gives 0..999.
  if (last >= size) last = size - 1;
  return {ByteRange::Kind::Satisfiable, first, last};
}

std::string format_http_date(std::int64_t unix_secs) {
  std::time_t t = static_cast<std::time_t>(unix_secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// A comma at index 3 means IMF-fixdate, a comma elsewhere means RFC 850 with a long day name, and
// no comma means the fixed 24-character asctime layout. Day names are checked for spelling only,
// not against the date.
std::optional<std::int64_t> parse_http_date(std::string_view text) {
  text = trim(text);
  int day = 0, year = 0, h = 0, m = 0, s = 0;
  auto comma = text.find(',');
  if (comma != std::string_view::npos) {
    auto rest = text.substr(comma + 1);
    if (rest.empty() || rest.front() != ' ') return std::nullopt;
    rest.remove_prefix(1);
    auto parts = split(rest, ' ');
    if (comma == 3) {  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
      if (!is_day(text.substr(0, 3), false) || parts.size() != 5 || parts[4] != "GMT") return std::nullopt;
      if (parts[0].size() != 2 || !digits(parts[0], day) || parts[2].size() != 4 || !digits(parts[2], year) ||
          !clock(parts[3], h, m, s))
        return std::nullopt;
      return to_unix(year, month_index(parts[1]), day, h, m, s);
    }
    // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
    if (!is_day(text.substr(0, comma), true) || parts.size() != 3 || parts[2] != "GMT") return std::nullopt;
    auto dmy = split(parts[0], '-');
    if (dmy.size() != 3 || dmy[0].size() != 2 || !digits(dmy[0], day) || dmy[2].size() != 2 ||
        !digits(dmy[2], year) || !clock(parts[1], h, m, s))
      return std::nullopt;
    // Two-digit years below 70 fall in 20xx, others in 19xx: "94" gives 1994.
    year += year < 70 ? 2000 : 1900;
    return to_unix(year, month_index(dmy[1]), day, h, m, s);
  }
  // asctime: "Sun Nov  6 08:49:37 1994"
  if (text.size() != 24 || text[3] != ' ' || text[7] != ' ' || text[10] != ' ' || text[19] != ' ' ||
      !is_day(text.substr(0, 3), false))
    return std::nullopt;
  // asctime pads a one-digit day with a space ("Nov  6"), so the two characters are trimmed before
  // reading digits.
  auto day_text = trim(text.substr(8, 2));
  if (!digits(day_text, day) || !clock(text.substr(11, 8), h, m, s) || !digits(text.substr(20, 4), year))
    return std::nullopt;
  return to_unix(year, month_index(text.substr(4, 3)), day, h, m, s);
}

}  // namespace kestrelbay::video_server
