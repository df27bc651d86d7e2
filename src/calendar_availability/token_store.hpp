#pragma once
// token.json: the stored Google sign-in. One reader that repairs a damaged file
// while it still holds a refresh token, one writer (temporary file, flush,
// rename) behind one process-wide lock, and the token store of an authenticator.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace kestrelbay::calendar_availability {

inline constexpr const char* kCalendarEventsScope = "https://www.googleapis.com/auth/calendar.events";

// An instant with the UTC offset it was written with, to the nanosecond.
struct ExpiresAt {
  std::int64_t unix_seconds = 0;
  std::int32_t nanos = 0;           // 0 to 999999999
  std::int32_t offset_seconds = 0;  // local = UTC + offset

  static ExpiresAt utc_now();
  ExpiresAt plus_seconds(std::int64_t s) const;
  bool operator==(const ExpiresAt&) const = default;
};

struct TokenRecord {
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<ExpiresAt> expires_at;
  std::optional<std::string> id_token;
  bool operator==(const TokenRecord&) const = default;
};

struct StoredToken {
  std::vector<std::string> scopes;
  TokenRecord token;
  bool operator==(const StoredToken&) const = default;
};

struct LoadedTokens {
  std::vector<StoredToken> entries;
  bool rewrite = false;  // the file must be written anew (repaired or expiry filled)
};

// The current UTC time minus one hour: an expiry that forces a refresh.
ExpiresAt already_expired();

std::vector<std::string> scope_key(const std::vector<std::string>& scopes);

// The nine-integer form of an expiry, and back.
Json expires_at_to_json(const ExpiresAt& e);
Result<ExpiresAt> expires_at_from_json(const Json& j);

// The compact token.json bytes of a list ("[]" when empty).
Result<std::string> encode_token_entries(const std::vector<StoredToken>& entries);

// Steps after the read: strict list, first readable list, rebuild from the
// refresh token, expiry fill. Pure apart from its log lines.
Result<LoadedTokens> parse_token_text(std::string_view text);
// Reads token.json; a missing file is the empty list.
Result<LoadedTokens> load_token_entries(const std::filesystem::path& path);

// Every write of token.json holds this lock; a read that may repair holds it too,
// so no other writer can slip between that read and its repair.
std::unique_lock<std::mutex> lock_token_writes();
// Writes under the lock. The file is 0600 and a folder it creates is 0700.
Result<void> write_token_file(const std::filesystem::path& path, std::string_view bytes);
// The same, for a caller that already holds lock_token_writes().
Result<void> write_token_file_locked(const std::filesystem::path& path, std::string_view bytes);
// load_token_entries and, when needed, the repair write, under the write lock.
Result<LoadedTokens> load_and_repair(const std::filesystem::path& path);

// The token store of one authenticator: loaded once, then the authority; set
// rewrites the whole file from the list. A retired store (its authenticator left
// the cache) keeps answering but never writes the file again.
class AtomicTokenStorage {
 public:
  AtomicTokenStorage(std::filesystem::path path, std::vector<StoredToken> entries)
      : path_(std::move(path)), entries_(std::move(entries)) {}

  std::optional<TokenRecord> get(const std::vector<std::string>& scopes) const;
  Result<void> set(const std::vector<std::string>& scopes, TokenRecord token);
  void retire();
  bool retired() const;
  std::vector<StoredToken> snapshot() const;

 private:
  std::filesystem::path path_;
  mutable std::mutex lock_;
  std::vector<StoredToken> entries_;
  bool retired_ = false;
};

// AtomicTokenStorage::load: the store over token.json, repaired on disk first when needed.
Result<std::unique_ptr<AtomicTokenStorage>> load_token_storage(const std::filesystem::path& path);

}  // namespace kestrelbay::calendar_availability
