/*
 * Pulls gallery facts out of raw page text and turns RFC 2822 date-and-time values into calendar
 * dates. The id, title and image readers each find a fixed marker with extract_between and read up
 * to a closing character. The two text values are then unescaped with html_unescape. The date
 * reader walks the value with a Cursor and checks each field's width and range. It then checks the
 * day against the month's length and against the weekday name, when one is given. Any mismatch
 * gives none rather than an error.
 */
#include "gallery/page_parse.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdio>
#include <span>

namespace kestrelbay::gallery {
namespace {

constexpr std::string_view kImageMarker = "og:image\" content=\"";
constexpr std::string_view kTitleMarker = "og:title\" content=\"";
constexpr std::string_view kGalleryIdMarker = "\"galleryId\"";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  // Searching resumes after each replacement, so text inserted from `to` is never searched again
  // in the same pass.
  for (std::size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(text, pos, hit - pos);
    out.append(to);
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// Unicode white space at both ends; the text is UTF-8 (invalid bytes are not
// white space and stop the trim).
std::string_view trim_unicode_space(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    // U8_NEXT gives a negative code point for an ill-formed sequence, which ends the leading trim
    // at that byte.
    U8_NEXT(s, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    // The trailing scan is bounded by `begin`, so it never steps back into bytes the leading trim
    // already removed.
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// A small cursor for the date reader.
struct Cursor {
  std::string_view s;
  std::size_t i = 0;

  bool done() const { return i >= s.size(); }
  char peek() const { return done() ? '\0' : s[i]; }
  void skip_space() {
    while (!done() && (s[i] == ' ' || s[i] == '\t')) ++i;
  }
  bool take(char c) {
    if (peek() != c) return false;
    ++i;
    return true;
  }
  // A run of ASCII letters.
  std::string_view word() {
    const std::size_t start = i;
    while (!done() && ((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z'))) ++i;
    return s.substr(start, i - start);
  }
  // A run of at most `max` digits; its length goes to `count`.
  bool number(int max, int& value, int& count) {
    value = 0;
    count = 0;
    // With max 2 on "123", this reads "12". The check below then sees '3' and fails, so a
    // three-digit day is rejected rather than split.
    while (!done() && is_digit(s[i]) && count < max) {
      value = value * 10 + (s[i] - '0');
      ++i;
      ++count;
    }
    // More digits than allowed is no number of this field.
    if (!done() && is_digit(s[i])) return false;
    // No digits at all is also a failure.
    return count > 0;
  }
};

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    char x = a[k], y = b[k];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

int index_in(std::string_view name, std::span<const std::string_view> names) {
  for (std::size_t k = 0; k < names.size(); ++k)
    if (equals_ignoring_case(name, names[k])) return static_cast<int>(k);
  return -1;
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

// 0 = Monday, for the proleptic Gregorian calendar.
int weekday(int y, int m, int d) {
  // January and February count as the end of the previous year, so a leap day is the last day of
  // the shifted year and the day-of-year formula needs no leap test.
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  // Day of the year counted from March 1. For March 1, m=3 gives (153*0+2)/5 + 1 - 1 = 0.
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long days = static_cast<long>(era) * 146097 + doe - 719468;  // since 1970-01-01, a Thursday
  // Adding 3 makes Monday 0, because day 0 (1970-01-01) was a Thursday. Adding 7 keeps negative
  // remainders in range. For 2024-01-01, days=19723 and 19723 % 7 = 4, so (4+7+3) % 7 = 0, a
  // Monday.
  return static_cast<int>(((days % 7) + 7 + 3) % 7);
}

bool is_zone_name(std::string_view z) {
  static constexpr std::string_view names[] = {"UT", "GMT", "EST", "EDT", "CST", "CDT", "MST", "MDT", "PST", "PDT"};
  for (auto n : names)
    if (equals_ignoring_case(z, n)) return true;
  // The military single letters, all but J.
  return z.size() == 1 && !equals_ignoring_case(z, "J");
}

}  // namespace

std::optional<std::string_view> extract_between(std::string_view text, std::string_view marker, char end) {
  // Only the first marker is used: if nothing ends it, the answer is none, even when a later
  // marker would have an end.
  const auto start = text.find(marker);
  if (start == std::string_view::npos) return std::nullopt;
  const auto from = start + marker.size();
  const auto stop = text.find(end, from);
  if (stop == std::string_view::npos) return std::nullopt;
  return text.substr(from, stop - from);
}

std::string html_unescape(std::string_view text) {
  std::string out(text);
  // &amp; goes first, so "&amp;lt;" becomes "&lt;" and then "<" in the later pass. Doubly escaped
  // text is therefore unescaped twice.
  out = replace_all(std::move(out), "&amp;", "&");
  out = replace_all(std::move(out), "&#39;", "'");
  out = replace_all(std::move(out), "&#039;", "'");
  out = replace_all(std::move(out), "&apos;", "'");
  out = replace_all(std::move(out), "&quot;", "\"");
  out = replace_all(std::move(out), "&lt;", "<");
  out = replace_all(std::move(out), "&gt;", ">");
  return out;
}

std::optional<std::uint64_t> parse_gallery_id(std::string_view page) {
  auto value = extract_between(page, kGalleryIdMarker, ']');
  if (!value) return std::nullopt;
  std::size_t i = 0;
  while (i < value->size() && !is_digit((*value)[i])) ++i;
  if (i == value->size()) return std::nullopt;
  std::uint64_t id = 0;
  for (; i < value->size() && is_digit((*value)[i]); ++i) {
    const auto digit = static_cast<std::uint64_t>((*value)[i] - '0');
    // Rejects a number that would pass UINT64_MAX, instead of wrapping.
    if (id > (UINT64_MAX - digit) / 10) return std::nullopt;
    id = id * 10 + digit;
  }
  return id;
}

std::optional<std::string> parse_address(std::string_view page) {
  auto value = extract_between(page, kTitleMarker, '"');
  if (!value) return std::nullopt;
  std::string_view title = *value;
  // The title is cut at the first " | ". A title such as " | Site" leaves nothing and gives none
  // after the trim.
  if (auto cut = title.find(" | "); cut != std::string_view::npos) title = title.substr(0, cut);
  title = trim_unicode_space(title);
  if (title.empty()) return std::nullopt;
  return html_unescape(title);
}

std::optional<std::string> parse_preview_image(std::string_view page) {
  auto value = extract_between(page, kImageMarker, '"');
  // This is a prefix test on the still-escaped value, so "https" addresses pass as well.
  if (!value || value->rfind("http", 0) != 0) return std::nullopt;
  return html_unescape(*value);
}

std::optional<std::string> rfc2822_date(std::string_view value) {
  static constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  Cursor c{value};
  int n = 0, digits = 0;
  c.skip_space();
  int day_name = -1;
  // The day name is optional, but when present it must match one of the names and be followed by a
  // comma.
  if (!is_digit(c.peek())) {
    day_name = index_in(c.word(), kDays);
    if (day_name < 0) return std::nullopt;
    c.skip_space();
    if (!c.take(',')) return std::nullopt;
    c.skip_space();
  }
  if (!c.number(2, n, digits)) return std::nullopt;
  const int day = n;
  c.skip_space();
  // An unknown month gives index -1, so month 0 means rejection.
  const int month = index_in(c.word(), kMonths) + 1;
  if (month == 0) return std::nullopt;
  c.skip_space();
  if (!c.number(4, n, digits) || digits < 2) return std::nullopt;
  // Two-digit years are 1950 to 2049, three-digit ones count from 1900.
  const int year = digits == 4 ? n : digits == 3 ? 1900 + n : (n < 50 ? 2000 + n : 1900 + n);
  c.skip_space();
  int hour = 0, minute = 0, second = 0;
  // Hour and minute need exactly two digits. Seconds are optional, and 60 is allowed for a leap
  // second.
  if (!c.number(2, hour, digits) || digits != 2) return std::nullopt;
  c.skip_space();
  if (!c.take(':')) return std::nullopt;
  c.skip_space();
  if (!c.number(2, minute, digits) || digits != 2) return std::nullopt;
  c.skip_space();
  if (c.take(':')) {
    c.skip_space();
    if (!c.number(2, second, digits) || digits != 2) return std::nullopt;
  }
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  c.skip_space();
  // A numeric offset is only checked (sign, four digits, minutes part at most 59). The date is
  // returned as written and never shifted.
  if (c.peek() == '+' || c.peek() == '-') {
    c.take(c.peek());
    if (!c.number(4, n, digits) || digits != 4 || n % 100 > 59) return std::nullopt;
  } else if (!is_zone_name(c.word())) {
    return std::nullopt;
  }
  c.skip_space();
  // Any text left after the zone rejects the whole value.
  if (!c.done()) return std::nullopt;
  // The month length is checked only here, once the year is known. "29 Feb 2023" is rejected and
  // "29 Feb 2024" is accepted.
  if (day < 1 || day > days_in_month(year, month)) return std::nullopt;
  // A given day name must agree with the computed weekday. "Mon, 1 Jan 2024" passes and "Tue, 1
  // Jan 2024" does not.
  if (day_name >= 0 && weekday(year, month, day) != day_name) return std::nullopt;
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", year, month, day);
  return std::string(out);
}

}  // namespace kestrelbay::gallery
