/*
 * Reads, writes and holds token.json, a JSON array of entries that pair a list of scopes with a
 * token whose expiry is nine integers. Loading tries a strict parse, then the first readable list,
 * then a refresh token scraped from the raw text, and marks the result for rewrite when it had to
 * fix anything; load_and_repair does that rewrite under the same process-wide mutex every write
 * takes. AtomicTokenStorage holds the loaded list behind its own mutex, and each set rewrites the
 * whole file from it until the store is retired.
 */
#include "calendar_availability/token_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <tuple>

#include <date/date.h>

#include "common/atomic_file.hpp"
#include "common/log.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"

namespace kestrelbay::calendar_availability {
namespace fs = std::filesystem;

// ---- expiry ------------------------------------------------------------------

ExpiresAt ExpiresAt::utc_now() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  ExpiresAt e;
  // Division truncates toward zero, so a time before 1970 gives negative nanos, which the step
  // below folds back: ns = -1 gives 0 s and -1 ns, then -1 s and 999999999 ns.
  e.unix_seconds = ns / 1'000'000'000;
  e.nanos = static_cast<std::int32_t>(ns % 1'000'000'000);
  if (e.nanos < 0) {
    e.nanos += 1'000'000'000;
    e.unix_seconds -= 1;
  }
  return e;
}

ExpiresAt ExpiresAt::plus_seconds(std::int64_t s) const {
  // Only the seconds move; nanos and the offset stay as they were.
  ExpiresAt e = *this;
  e.unix_seconds += s;
  return e;
}

ExpiresAt already_expired() { return ExpiresAt::utc_now().plus_seconds(-3600); }

namespace {
constexpr int kMinYear = -9999;
constexpr int kMaxYear = 9999;

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Rounds toward minus infinity: floor_div(-1, 86400) is -1 where plain division gives 0, so
// instants before the epoch land on the right day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
}  // namespace

// The day and time fields are local time (UTC plus offset). Example: unix 90061, offset 0 gives
// day 1 (1970-01-02) and 3661 s, so [1970, 2, 1, 1, 1, nanos, 0, 0, 0]. Offset parts keep one sign
// because division truncates: -19800 gives -5, -30, 0.
Json expires_at_to_json(const ExpiresAt& e) {
  using namespace date;
  const std::int64_t local = e.unix_seconds + e.offset_seconds;
  const std::int64_t days = floor_div(local, 86400);
  const std::int64_t secs = local - days * 86400;
  const sys_days day{date::days{days}};
  const year_month_day ymd{day};
  const int y = static_cast<int>(ymd.year());
  const auto doy = (day - sys_days{ymd.year() / January / 1}).count() + 1;
  const int off = e.offset_seconds;
  return Json::array({y, doy, secs / 3600, (secs / 60) % 60, secs % 60, e.nanos, off / 3600,
                      (off / 60) % 60, off % 60});
}

Result<ExpiresAt> expires_at_from_json(const Json& j) {
  if (!j.is_array() || j.size() != 9)
    return Err("expires_at must be an array of nine integers");
  std::int64_t v[9];
  for (size_t i = 0; i < 9; ++i) {
    if (!j[i].is_number_integer()) return Err("expires_at must be an array of nine integers");
    // An unsigned value too big for int64 never reaches get<std::int64_t> below; anything over
    // 10^12 is refused.
    if (j[i].is_number_unsigned() && j[i].get<std::uint64_t>() > 1'000'000'000'000ULL)
      return Err("expires_at field out of range");
    v[i] = j[i].get<std::int64_t>();
  }
  const auto [year, doy, hour, minute, second, nanos, oh, om, os] =
      std::tuple{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]};
  if (year < kMinYear || year > kMaxYear) return Err("expires_at year out of range");
  // Day 366 is only accepted in a leap year, and a second of 60 is refused below.
  if (doy < 1 || doy > (is_leap(static_cast<int>(year)) ? 366 : 365))
    return Err("expires_at day of the year out of range");
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
    return Err("expires_at time of day out of range");
  if (nanos < 0 || nanos > 999'999'999) return Err("expires_at nanosecond out of range");
  if (oh < -25 || oh > 25 || om < -59 || om > 59 || os < -59 || os > 59)
    return Err("expires_at offset out of range");
  // A mixed offset such as +1 h -30 min is refused, because it has no single-signed form for the
  // writer to produce.
  const bool any_pos = oh > 0 || om > 0 || os > 0, any_neg = oh < 0 || om < 0 || os < 0;
  if (any_pos && any_neg) return Err("expires_at offset parts differ in sign");
  using namespace date;
  const sys_days jan1{date::year{static_cast<int>(year)} / January / 1};
  // Days since the epoch of 1 January plus the day of the year minus one.
  const std::int64_t days = jan1.time_since_epoch().count() + (doy - 1);
  const std::int64_t offset = oh * 3600 + om * 60 + os;
  ExpiresAt e;
  // Subtracting the offset turns local time back into UTC, the inverse of expires_at_to_json:
  // [1970, 2, 1, 1, 1, 0, -5, -30, 0] gives 90061 + 19800 = 109861.
  e.unix_seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset;
  e.nanos = static_cast<std::int32_t>(nanos);
  e.offset_seconds = static_cast<std::int32_t>(offset);
  return e;
}

// ---- scopes -------------------------------------------------------------------

std::vector<std::string> scope_key(const std::vector<std::string>& scopes) {
  // Sorted and deduplicated, so order and repeats do not matter: {"b", "a", "b"} gives {"a", "b"}.
  std::vector<std::string> key = scopes;
  std::sort(key.begin(), key.end());
  key.erase(std::unique(key.begin(), key.end()), key.end());
  return key;
}

// ---- writer -------------------------------------------------------------------

namespace {
Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
}  // namespace

Result<std::string> encode_token_entries(const std::vector<StoredToken>& entries) {
  Json doc = Json::array();
  for (const auto& e : entries) {
    Json token = Json::object();
    token["access_token"] = optional_text(e.token.access_token);
    token["refresh_token"] = optional_text(e.token.refresh_token);
    // An unset field is written as JSON null, which the reader takes back as unset.
    token["expires_at"] = e.token.expires_at ? expires_at_to_json(*e.token.expires_at) : Json(nullptr);
    token["id_token"] = optional_text(e.token.id_token);
    Json entry = Json::object();
    entry["scopes"] = e.scopes;
    entry["token"] = std::move(token);
    doc.push_back(std::move(entry));
  }
  // dump can throw; its message becomes the error rather than leaving the function as an
  // exception.
  try {
    return doc.dump();
  } catch (const std::exception& ex) {
    return Err(ex.what());
  }
}

// ---- reader -------------------------------------------------------------------

namespace {

Result<std::optional<std::string>> optional_text_field(const Json& obj, const char* key) {
  auto it = obj.find(key);
  // A missing key and null both mean unset; any other non-string is an error for the whole file.
  if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return Err(std::string("`") + key + "` must be a string");
  return std::optional<std::string>(it->get<std::string>());
}

Result<TokenRecord> token_from_json(const Json& j) {
  if (!j.is_object()) return Err("`token` must be an object");
  KB_TRY(refuse_duplicate_fields(j, {"access_token", "refresh_token", "expires_at", "id_token"}));
  TokenRecord t;
  auto access = optional_text_field(j, "access_token");
  if (!access) return Err(access.error());
  auto refresh = optional_text_field(j, "refresh_token");
  if (!refresh) return Err(refresh.error());
  auto id = optional_text_field(j, "id_token");
  if (!id) return Err(id.error());
  t.access_token = *access;
  t.refresh_token = *refresh;
  t.id_token = *id;
  // A missing or null expiry stays unset here; parse_token_text later fills one when a refresh
  // token is present.
  if (auto it = j.find("expires_at"); it != j.end() && !it->is_null()) {
    auto e = expires_at_from_json(*it);
    if (!e) return Err(e.error());
    t.expires_at = *e;
  }
  return t;
}

Result<std::vector<std::string>> scopes_from_json(const Json& j) {
  if (!j.is_array()) return Err("`scopes` must be an array of strings");
  std::vector<std::string> out;
  for (const auto& s : j) {
    if (!s.is_string()) return Err("`scopes` must be an array of strings");
    out.push_back(s.get<std::string>());
  }
  return out;
}

// Two shapes are accepted: an object with both fields, or a two-element [scopes, token] array.
// Extra keys in the object are not looked at.
Result<StoredToken> entry_from_json(const Json& j) {
  const Json* scopes = nullptr;
  const Json* token = nullptr;
  if (j.is_object()) {
    KB_TRY(refuse_duplicate_fields(j, {"scopes", "token"}));
    auto s = j.find("scopes");
    auto t = j.find("token");
    if (s == j.end()) return Err("missing field `scopes`");
    if (t == j.end()) return Err("missing field `token`");
    scopes = &*s;
    token = &*t;
  } else if (j.is_array() && j.size() == 2) {
    scopes = &j[0];
    token = &j[1];
  } else {
    return Err("an entry must be an object or a [scopes, token] pair");
  }
  StoredToken e;
  auto sc = scopes_from_json(*scopes);
  if (!sc) return Err(sc.error());
  auto tk = token_from_json(*token);
  if (!tk) return Err(tk.error());
  e.scopes = std::move(*sc);
  e.token = std::move(*tk);
  return e;
}

// One bad entry fails the whole list; the caller then falls back to the next repair step.
Result<std::vector<StoredToken>> entries_from_text(std::string_view text, bool strict) {
  auto doc = parse_json_value_keeping_duplicates(text, strict);
  if (!doc) return Err(doc.error());
  if (!doc->is_array()) return Err("token.json must hold an array");
  std::vector<StoredToken> out;
  for (const auto& j : *doc) {
    auto e = entry_from_json(j);
    if (!e) return Err(e.error());
    out.push_back(std::move(*e));
  }
  return out;
}

// Length of the Unicode white space character at text[i], or 0.
size_t unicode_space_len(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 ||
                                     at(2) == 0xAF))
    return 3;  // U+2000..200A, U+2028, U+2029, U+202F
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Scans the raw text for the first "refresh_token" key, skips white space, a colon and white
// space, then takes the bytes up to the next quote as they are, without decoding escapes. Example:
// "refresh_token" : "abc" gives abc; an empty value or no closing quote gives nullopt.
std::optional<std::string> salvage_refresh_token(std::string_view text) {
  const std::string_view needle = "\"refresh_token\"";
  size_t i = text.find(needle);
  if (i == std::string_view::npos) return std::nullopt;
  i += needle.size();
  auto skip = [&] {
    while (i < text.size()) {
      size_t n = unicode_space_len(text, i);
      if (n == 0) break;
      i += n;
    }
  };
  skip();
  if (i >= text.size() || text[i] != ':') return std::nullopt;
  ++i;
  skip();
  if (i >= text.size() || text[i] != '"') return std::nullopt;
  ++i;
  size_t end = text.find('"', i);
  if (end == std::string_view::npos || end == i) return std::nullopt;
  return std::string(text.substr(i, end - i));
}

}  // namespace

Result<LoadedTokens> parse_token_text(std::string_view text) {
  LoadedTokens out;
  // The JSON reader takes a NUL byte for the end of the text, so a list followed
  // by NUL bytes would pass as strict: such a file is never strictly readable.
  auto strict = text.find('\0') == std::string_view::npos
                    ? entries_from_text(text, true)
                    : Result<std::vector<StoredToken>>(Err("NUL byte in token.json"));
  if (strict) {
    out.entries = std::move(*strict);
  } else if (auto first = entries_from_text(text, false)) {
    native_log("🩹", "token.json had trailing junk — keeping the readable part.");
    out.entries = std::move(*first);
    out.rewrite = true;
  } else if (auto refresh = salvage_refresh_token(text)) {
    native_log("🩹", "token.json is unreadable — rebuilding it from the refresh token.");
    StoredToken e;
    e.scopes = {kCalendarEventsScope};
    e.token.refresh_token = std::move(*refresh);
    // Already expired, so the first use of the rebuilt entry refreshes instead of trusting a
    // missing access token.
    e.token.expires_at = already_expired();
    out.entries.push_back(std::move(e));
    out.rewrite = true;
  } else {
    return Err("token.json is unreadable and holds no refresh token");
  }
  // Applies to every path above: an entry with a refresh token but no expiry gets one an hour in
  // the past; an entry with neither stays as it is.
  for (auto& e : out.entries) {
    if (e.token.refresh_token && !e.token.expires_at) {
      e.token.expires_at = already_expired();
      out.rewrite = true;
    }
  }
  return out;
}

Result<LoadedTokens> load_token_entries(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file is the empty list, with no rewrite; any other open error is reported.
    if (errno == ENOENT) return LoadedTokens{};
    return Err("Could not read token file: " + last_os_error());
  }
  std::string text;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is retried, and errno is saved before close so close cannot
      // change the reported error.
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Err("Could not read token file: " + os_error_text(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // Invalid UTF-8 is not repaired: the whole load fails, unlike the JSON faults handled in
  // parse_token_text.
  if (!is_valid_utf8(text)) return Err("Could not read token file: stream did not contain valid UTF-8");
  return parse_token_text(text);
}

// ---- file writes ----------------------------------------------------------------

namespace {
std::mutex& token_write_mutex() {
  // A function-local static, so the process has exactly one write mutex, created on first use.
  static std::mutex m;
  return m;
}

}  // namespace

std::unique_lock<std::mutex> lock_token_writes() { return std::unique_lock<std::mutex>(token_write_mutex()); }

Result<void> write_token_file(const fs::path& path, std::string_view bytes) {
  auto lock = lock_token_writes();
  return write_token_file_locked(path, bytes);
}

Result<void> write_token_file_locked(const fs::path& path, std::string_view bytes) {
  const fs::path dir = path.parent_path();
  // A bare "token.json" has an empty parent path and is refused here rather than written into the
  // working folder.
  if (dir.empty()) return Err("token.json has no parent directory");
  KB_TRY(ensure_private_dir(dir));
  // Starts at Open and is set by write_file_atomic to the step that failed, which picks the
  // message below.
  AtomicWriteStep failed_at = AtomicWriteStep::Open;
  auto written = write_file_atomic(path, bytes,
                                   {.temp_name = "token.json.tmp",
                                    .mode = 0600,
                                    .no_follow = true,
                                    .keep_temp_if_rename_fails = true,
                                    .failed_step = &failed_at});
  if (written) return Ok();
  switch (failed_at) {
    case AtomicWriteStep::Open: return Err("Failed to open temp token file: " + written.error());
    case AtomicWriteStep::Write: return Err("Failed to write token.json: " + written.error());
    case AtomicWriteStep::Flush: return Err("Failed to flush token.json: " + written.error());
    case AtomicWriteStep::Replace: break;
  }
  return Err("Failed to replace token.json: " + written.error());
}

Result<LoadedTokens> load_and_repair(const fs::path& path) {
  auto lock = lock_token_writes();
  auto loaded = load_token_entries(path);
  // The repair write happens only when the loader fixed something, and under the same lock as the
  // read, so no save lands between them.
  if (!loaded) return loaded;
  if (loaded->rewrite) {
    auto bytes = encode_token_entries(loaded->entries);
    if (!bytes) return Err(bytes.error());
    KB_TRY(write_token_file_locked(path, *bytes));
  }
  return loaded;
}

// ---- the store -----------------------------------------------------------------

Result<std::unique_ptr<AtomicTokenStorage>> load_token_storage(const fs::path& path) {
  auto loaded = load_and_repair(path);
  if (!loaded) return Err(loaded.error());
  return std::make_unique<AtomicTokenStorage>(path, std::move(loaded->entries));
}

// An entry with exactly the requested scope set wins; otherwise the first entry whose scopes
// include all of them. Asking for {a} with only {a, b} stored returns that token.
std::optional<TokenRecord> AtomicTokenStorage::get(const std::vector<std::string>& scopes) const {
  const auto key = scope_key(scopes);
  std::lock_guard lock(lock_);
  for (const auto& e : entries_)
    if (scope_key(e.scopes) == key) return e.token;
  for (const auto& e : entries_) {
    const auto own = scope_key(e.scopes);
    if (std::includes(own.begin(), own.end(), key.begin(), key.end())) return e.token;
  }
  return std::nullopt;
}

Result<void> AtomicTokenStorage::set(const std::vector<std::string>& scopes, TokenRecord token) {
  auto key = scope_key(scopes);
  // lock_ stays held through the file write below, so the lock order is lock_, then the write
  // mutex.
  std::lock_guard lock(lock_);
  bool replaced = false;
  for (auto& e : entries_) {
    if (scope_key(e.scopes) == key) {
      e.token = std::move(token);
      replaced = true;
      break;
    }
  }
  // A new entry stores the normalised key, so its scopes are sorted and without repeats.
  if (!replaced) entries_.push_back(StoredToken{std::move(key), std::move(token)});
  // A store whose authenticator left the cache must not undo a logout or a newer save.
  if (retired_) return Ok();
  auto bytes = encode_token_entries(entries_);
  if (!bytes) return Err(bytes.error());
  return write_token_file(path_, *bytes);
}

// Takes lock_, so a set already writing finishes before the flag is set, and no set after it
// writes.
void AtomicTokenStorage::retire() {
  std::lock_guard lock(lock_);
  retired_ = true;
}

bool AtomicTokenStorage::retired() const {
  std::lock_guard lock(lock_);
  return retired_;
}

// A copy taken under the lock, so the caller can read it while sets go on.
std::vector<StoredToken> AtomicTokenStorage::snapshot() const {
  std::lock_guard lock(lock_);
  return entries_;
}

}  // namespace kestrelbay::calendar_availability
