/*
 * Turns lines of FTP folder listings into entries: LIST lines in Unix ls style or in DOS style,
 * and MLSD lines of fact=value pairs. Each line is split into blank-separated fields that keep
 * their offsets, so a name is taken from the raw rest of the line with inner spaces intact. Dates
 * become UTC milliseconds since 1970, with 0 whenever a date cannot be read, and year-less Unix
 * dates are placed using the caller's current time. Entries named ".", ".." or nothing are
 * dropped, as are MLSD cdir and pdir lines.
 */
#include "upload/listing_parser.hpp"

#include <array>
#include <charconv>
#include <ctime>

#include <date/date.h>

namespace kestrelbay::upload {

namespace {

// These helpers test and change ASCII only, independent of the C locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Empty text is not digits, so to_u64 of "" or "+" gives nothing.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

// A decimal number that fits; nothing otherwise.
std::optional<std::uint64_t> to_u64(std::string_view s) {
  // A leading '+' is accepted, so "+42" gives 42; "-1", " 7" or a value above 2^64-1 gives
  // nothing.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (!all_digits(s)) return std::nullopt;
  std::uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

struct Field {
  std::size_t begin, end;
};

// Fields split at runs of blanks, with their places in the line, at most `limit`.
std::vector<Field> fields_of(std::string_view line, std::size_t limit) {
  std::vector<Field> out;
  std::size_t i = 0;
  // Stops after `limit` fields and leaves the rest of the line unsplit. Example: "a  b\tc" gives
  // {0,1}, {3,4}, {5,6}.
  while (i < line.size() && out.size() < limit) {
    while (i < line.size() && is_space(line[i])) ++i;
    if (i >= line.size()) break;
    std::size_t b = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    out.push_back({b, i});
  }
  return out;
}

std::string_view text_of(std::string_view line, const Field& f) { return line.substr(f.begin, f.end - f.begin); }

// The rest of the line after `after`: leading blanks dropped, line ends removed.
std::string_view rest_after(std::string_view line, std::size_t after) {
  // Only spaces and tabs are skipped at the start, and trailing blanks stay part of the name.
  std::size_t i = after;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  std::string_view name = line.substr(i);
  while (!name.empty() && (name.back() == '\r' || name.back() == '\n')) name.remove_suffix(1);
  return name;
}

// Gregorian rule: 2000 is a leap year, 1900 is not.
bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr std::array<unsigned, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}

// Milliseconds of a valid UTC date and time; nothing before 1970 or for an invalid date.
std::optional<std::uint64_t> to_ms(std::int64_t y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
  // The day is checked against its month, so 29 Feb passes only in leap years, and s may be 60 for
  // a leap second.
  if (y < 1970 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo) || h > 23 || mi > 59 ||
      s > 60)
    return std::nullopt;
  // Whole days since 1970-01-01 from the date library, then the time of day added. Example:
  // 1970-01-02 00:00:01 gives (86400 + 1) * 1000 = 86401000.
  const date::sys_days day{date::year{static_cast<int>(y)} / mo / d};
  auto secs = day.time_since_epoch().count() * 86400 + h * 3600 + mi * 60 + s;
  return static_cast<std::uint64_t>(secs) * 1000;
}

std::int64_t year_of(std::uint64_t now_secs) {
  std::time_t t = static_cast<std::time_t>(now_secs);
  std::tm tm{};
  // gmtime_r, so the year is the UTC one.
  gmtime_r(&t, &tm);
  return tm.tm_year + 1900;
}

// A three-letter month name in any case gives 1 to 12; anything else, "Sept" included, gives 0.
unsigned month_number(std::string_view m) {
  static constexpr std::array<const char*, 12> names{"jan", "feb", "mar", "apr", "may", "jun",
                                                     "jul", "aug", "sep", "oct", "nov", "dec"};
  if (m.size() != 3) return 0;
  for (unsigned i = 0; i < names.size(); ++i)
    if (lower(m[0]) == names[i][0] && lower(m[1]) == names[i][1] && lower(m[2]) == names[i][2]) return i + 1;
  return 0;
}

// "14:30" or "9:05" (seconds allowed): hours and minutes.
bool clock_time(std::string_view t, unsigned& h, unsigned& m) {
  // The hour needs one or two digits and the minutes exactly two, so "9:5" fails. With "14:30:15"
  // the seconds must be digits but are otherwise dropped: rest becomes "30", giving 14 and 30.
  auto c = t.find(':');
  if (c == std::string_view::npos || c == 0 || c > 2) return false;
  auto hh = to_u64(t.substr(0, c));
  std::string_view rest = t.substr(c + 1);
  if (rest.size() == 5 && rest[2] == ':') {
    if (!to_u64(rest.substr(3))) return false;
    rest = rest.substr(0, 2);
  }
  auto mm = rest.size() == 2 ? to_u64(rest) : std::nullopt;
  if (!hh || !mm || *hh > 23 || *mm > 59) return false;
  h = static_cast<unsigned>(*hh);
  m = static_cast<unsigned>(*mm);
  return true;
}

bool is_unix_mode(std::string_view f) {
  // A type character and nine permission characters, with an optional eleventh of '+', '@' or '.'.
  // Examples: "drwxr-xr-x" or "-rw-r--r--@".
  if (f.size() < 10 || f.size() > 11) return false;
  if (std::string_view("-bcdDlnpsw").find(f[0]) == std::string_view::npos) return false;
  for (std::size_t i = 1; i < 10; ++i)
    if (std::string_view("rwxsStTlL-").find(f[i]) == std::string_view::npos) return false;
  return f.size() == 10 || std::string_view("+@.").find(f[10]) != std::string_view::npos;
}

// "2021-03-15" (ls --time-style=long-iso).
bool iso_date(std::string_view f, std::int64_t& y, unsigned& m, unsigned& d) {
  // Checks shape only; the month and day ranges are left to to_ms.
  if (f.size() != 10 || f[4] != '-' || f[7] != '-') return false;
  auto yy = to_u64(f.substr(0, 4)), mm = to_u64(f.substr(5, 2)), dd = to_u64(f.substr(8, 2));
  if (!yy || !mm || !dd) return false;
  y = static_cast<std::int64_t>(*yy);
  m = static_cast<unsigned>(*mm);
  d = static_cast<unsigned>(*dd);
  return true;
}

bool is_dos_date(std::string_view f) {
  // Exactly three dash-separated digit groups of at most 4, 2 and 4 digits, so both "03-15-21" and
  // "2021-03-15" pass.
  auto a = f.find('-');
  if (a == std::string_view::npos) return false;
  auto b = f.find('-', a + 1);
  if (b == std::string_view::npos || f.find('-', b + 1) != std::string_view::npos) return false;
  auto p1 = f.substr(0, a), p2 = f.substr(a + 1, b - a - 1), p3 = f.substr(b + 1);
  return all_digits(p1) && all_digits(p2) && all_digits(p3) && p1.size() <= 4 && p2.size() <= 2 && p3.size() <= 4;
}

std::optional<RemoteEntry> finish(std::string_view name, RemoteEntry e) {
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  e.name = std::string(name);
  return e;
}

// Expects mode, links, owner, an optional group, size, month, day, time-or-year, then the name.
// Example: "-rw-r--r-- 1 ftp ftp 1024 Mar 15 14:30 a b.jpg", with k=5 giving size "1024" and month
// "Mar".
std::optional<RemoteEntry> parse_unix(std::string_view line, const std::vector<Field>& f, std::uint64_t now) {
  std::string_view mode = text_of(line, f[0]);
  // k: the month field, after the size; 5 with a group column, 4 without.
  for (std::size_t k : {std::size_t{5}, std::size_t{4}}) {
    if (f.size() < k + 3) continue;
    auto size = to_u64(text_of(line, f[k - 1]));
    // all_digits rejects a leading '+' that to_u64 alone would allow.
    if (!size || !all_digits(text_of(line, f[k - 1]))) continue;
    RemoteEntry e;
    e.is_dir = mode[0] == 'd';
    e.is_link = mode[0] == 'l';
    e.size = *size;
    std::size_t name_after = 0;
    std::int64_t y = 0;
    unsigned mo = 0, d = 0, h = 0, mi = 0;
    std::string_view date = text_of(line, f[k]);
    // k + 4 fields ensure a name field exists after the time or year.
    if (month_number(date) != 0 && f.size() >= k + 4) {
      std::string_view day = text_of(line, f[k + 1]), toy = text_of(line, f[k + 2]);
      auto dn = to_u64(day);
      bool year = toy.size() == 4 && all_digits(toy);
      if (!dn || *dn < 1 || *dn > 31 || (!year && !clock_time(toy, h, mi))) continue;
      e.modified_ms = parse_unix_ftp_date(date, day, toy, now);
      name_after = f[k + 2].end;
    } else if (iso_date(date, y, mo, d) && clock_time(text_of(line, f[k + 1]), h, mi)) {
      e.modified_ms = to_ms(y, mo, d, h, mi, 0).value_or(0);
      name_after = f[k + 1].end;
    } else {
      continue;
    }
    std::string_view name = rest_after(line, name_after);
    if (e.is_link) {
      // A link's listed name drops its " -> target" part.
      auto arrow = name.find(" -> ");
      if (arrow != std::string_view::npos) name = name.substr(0, arrow);
    }
    return finish(name, std::move(e));
  }
  return std::nullopt;
}

// Lines like "03-15-21  02:30PM  <DIR>  folder" or "03-15-21  02:30PM  1,024  a.jpg".
std::optional<RemoteEntry> parse_dos(std::string_view line, const std::vector<Field>& f) {
  if (f.size() < 4) return std::nullopt;
  std::string_view date = text_of(line, f[0]), time = text_of(line, f[1]), third = text_of(line, f[2]);
  unsigned h = 0, m = 0;
  std::string t;
  for (char c : time) t += upper(c);
  // The AM/PM suffix is stripped here only to check the time's shape; parse_dos_ftp_date reads it
  // again.
  if (t.size() > 2 && (t.ends_with("AM") || t.ends_with("PM"))) t.resize(t.size() - 2);
  if (!clock_time(t, h, m)) return std::nullopt;
  RemoteEntry e;
  if (third == "<DIR>") {
    e.is_dir = true;
  } else {
    std::string digits;
    // Commas used as thousand separators are removed, so "1,024" gives 1024.
    for (char c : third)
      if (c != ',') digits += c;
    auto size = to_u64(digits);
    if (!size) return std::nullopt;
    e.size = *size;
  }
  e.modified_ms = parse_dos_ftp_date(date, time);
  return finish(rest_after(line, f[2].end), std::move(e));
}

}  // namespace

std::uint64_t parse_unix_ftp_date(std::string_view month, std::string_view day, std::string_view time_or_year,
                                  std::uint64_t now_secs) {
  unsigned mo = month_number(month);
  auto d = to_u64(day);
  if (mo == 0 || !d || *d > 31) return 0;
  unsigned dd = static_cast<unsigned>(*d);
  // A four-digit year gives midnight of that day.
  if (time_or_year.size() == 4 && all_digits(time_or_year)) {
    auto y = static_cast<std::int64_t>(*to_u64(time_or_year));
    return to_ms(y, mo, dd, 0, 0, 0).value_or(0);
  }
  unsigned h = 0, mi = 0;
  if (!clock_time(time_or_year, h, mi)) return 0;
  // Listings show a time instead of the year for recent entries: this year,
  // unless that lies more than a day ahead (clock skew allowed), then last year.
  const std::uint64_t limit = (now_secs + 86400) * 1000;
  std::int64_t y = year_of(now_secs);
  // Example: now is 2024-01-01 10:00 UTC and the entry reads "Dec 31 23:00". 2024-12-31 lies past
  // the limit of 2024-01-02 10:00, so 2023-12-31 23:00 is taken. A 29 Feb invalid this year falls
  // through to last year the same way.
  for (std::int64_t candidate : {y, y - 1}) {
    auto ms = to_ms(candidate, mo, dd, h, mi, 0);
    if (ms && *ms <= limit) return *ms;
  }
  return 0;
}

std::uint64_t parse_dos_ftp_date(std::string_view date, std::string_view time) {
  if (!is_dos_date(date)) return 0;
  auto a = date.find('-'), b = date.find('-', a + 1);
  auto p1 = date.substr(0, a), p2 = date.substr(a + 1, b - a - 1), p3 = date.substr(b + 1);
  std::int64_t y = 0;
  unsigned mo = 0, d = 0;
  // is_dos_date has already shown each part is digits, so every to_u64 here holds a value.
  // Year-first dates must have a day of at most two digits.
  if (p1.size() == 4) {  // year first
    y = static_cast<std::int64_t>(*to_u64(p1));
    mo = static_cast<unsigned>(*to_u64(p2));
    if (p3.size() > 2) return 0;
    d = static_cast<unsigned>(*to_u64(p3));
  } else {
    if (p1.size() > 2 || (p3.size() != 2 && p3.size() != 4)) return 0;
    mo = static_cast<unsigned>(*to_u64(p1));
    d = static_cast<unsigned>(*to_u64(p2));
    y = static_cast<std::int64_t>(*to_u64(p3));
    // A two-digit year from 00 to 69 goes into the 2000s, from 70 to 99 into the 1900s: "03-15-21"
    // gives 2021, "03-15-95" gives 1995.
    if (p3.size() == 2) y += y < 70 ? 2000 : 1900;
  }
  std::string t;
  for (char c : time) t += upper(c);
  bool pm = t.size() > 2 && t.ends_with("PM");
  bool am = t.size() > 2 && t.ends_with("AM");
  if (pm || am) t.resize(t.size() - 2);
  unsigned h = 0, mi = 0;
  if (!clock_time(t, h, mi)) return 0;
  // 12-hour clock: "12:05AM" gives 0:05, "12:05PM" stays 12:05, "01:00PM" gives 13:00. With a
  // suffix, hour 0 or above 12 gives 0.
  if (pm || am) {
    if (h < 1 || h > 12) return 0;
    if (pm && h < 12) h += 12;
    if (am && h == 12) h = 0;
  }
  return to_ms(y, mo, d, h, mi, 0).value_or(0);
}

std::optional<RemoteEntry> parse_list_line(std::string_view line, std::uint64_t now_secs) {
  // Nine fields cover a Unix line with a group column up to the name's first field. The first
  // field alone decides between the Unix and DOS shapes.
  auto f = fields_of(line, 9);
  if (f.size() < 4) return std::nullopt;
  std::string_view first = text_of(line, f[0]);
  if (is_unix_mode(first)) return parse_unix(line, f, now_secs);
  if (is_dos_date(first)) return parse_dos(line, f);
  return std::nullopt;
}

std::optional<RemoteEntry> parse_mlsd_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  // Example: "type=file;size=1024;modify=20210315143000; a.jpg". The facts run to the first space,
  // and the name is everything after it, inner spaces included.
  auto sp = line.find(' ');
  if (sp == std::string_view::npos) return std::nullopt;
  std::string_view facts = line.substr(0, sp), name = line.substr(sp + 1);
  RemoteEntry e;
  bool typed = false;
  while (!facts.empty()) {
    auto semi = facts.find(';');
    std::string_view fact = facts.substr(0, semi);
    facts = semi == std::string_view::npos ? std::string_view() : facts.substr(semi + 1);
    auto eq = fact.find('=');
    // Pieces without '=' are skipped, including the empty one after a final ';'.
    if (eq == std::string_view::npos) continue;
    std::string key, value;
    for (char c : fact.substr(0, eq)) key += lower(c);
    std::string_view raw_value = fact.substr(eq + 1);
    // The value is lowercased for the type comparisons, while size and modify read the raw text.
    for (char c : raw_value) value += lower(c);
    if (key == "type") {
      typed = true;
      if (value == "cdir" || value == "pdir") return std::nullopt;
      e.is_dir = value == "dir";
      e.is_link = value.starts_with("os.unix=slink") || value.starts_with("os.unix=symlink");
    } else if (key == "size" || key == "sizd") {
      // An unreadable size gives 0.
      e.size = to_u64(raw_value).value_or(0);
    } else if (key == "modify") {
      // YYYYMMDDHHMMSS, optionally with fractions, always UTC.
      std::string_view v = raw_value.substr(0, raw_value.find('.'));
      // All 14 characters are digits, so each to_u64 in num holds a value; to_ms then rejects
      // impossible dates.
      if (v.size() == 14 && all_digits(v)) {
        auto num = [&](std::size_t at, std::size_t n) { return static_cast<unsigned>(*to_u64(v.substr(at, n))); };
        auto ms = to_ms(static_cast<std::int64_t>(*to_u64(v.substr(0, 4))), num(4, 2), num(6, 2), num(8, 2),
                        num(10, 2), num(12, 2));
        e.modified_ms = ms.value_or(0);
      }
    }
  }
  // A line without a type fact is dropped.
  if (!typed) return std::nullopt;
  return finish(name, std::move(e));
}

std::optional<FtpEntryName> parse_ftp_entry(std::string_view line, std::uint64_t now_secs) {
  auto e = parse_list_line(line, now_secs);
  if (!e) return std::nullopt;
  return FtpEntryName{std::move(e->name), e->is_dir};
}

std::vector<std::string_view> split_listing_lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Splits at LF, removes one trailing CR and skips empty lines: "a\r\n\r\nb" gives "a" and "b".
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

bool is_single_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The two-character string_view is needed to include NUL, since a plain "/\0" literal would end
  // at the NUL.
  return name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace kestrelbay::upload
