/*
 * Commands over the app's token.json in its config folder: whether it exists, its text (repaired
 * on disk when the loader had to fix it), saving a freshly signed-in token, logout, and the OAuth
 * client pair from the install settings. Every write and the repairing read go through the token
 * store's process-wide write lock. Saving and logout also invalidate GoogleAuthCache for the app.
 */
#include "calendar_availability/token_commands.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "calendar_availability/auth_cache.hpp"
#include "calendar_availability/authenticator.hpp"
#include "calendar_availability/token_store.hpp"
#include "common/install_settings.hpp"
#include "common/log.hpp"
#include "common/os_error.hpp"

namespace kestrelbay::calendar_availability {
namespace fs = std::filesystem;

// lstat does not follow links, so a dangling link named token.json still counts as present; a
// config folder that cannot be found means false rather than an error.
bool check_token_exists(core::App app) {
  auto dir = get_app_config_dir(app);
  if (!dir) return false;
  struct stat st;
  return ::lstat((*dir / "token.json").c_str(), &st) == 0;
}

Result<std::string> read_token_file(core::App app) {
  auto dir = get_app_config_dir(app);
  if (!dir) return Err(dir.error());
  const fs::path path = *dir / "token.json";
  // The read and its repair write share the write lock, so no save slips in between.
  auto lock = lock_token_writes();
  auto loaded = load_token_entries(path);
  if (!loaded) return Err(loaded.error());
  // A missing file loads as an empty list, so "no file" and "a file holding []" both end here.
  if (loaded->entries.empty()) return Err("Could not read token file: no token saved");
  auto bytes = encode_token_entries(loaded->entries);
  if (!bytes) return Err(bytes.error());
  // The lock above is already held, so only the _locked writer fits here: write_token_file would
  // lock the same non-recursive std::mutex a second time.
  if (loaded->rewrite) KB_TRY(write_token_file_locked(path, *bytes));
  return *bytes;
}

// Clamped into 60..3600 s: 7200 becomes 3600, 10 becomes 60, and no value at all gives 3500.
std::int64_t saved_token_lifetime(std::optional<std::int64_t> expires_in) {
  if (!expires_in) return 3500;
  return std::clamp<std::int64_t>(*expires_in, 60, 3600);
}

Result<void> save_google_token(core::App app, std::string refresh, std::string access,
                               std::optional<std::int64_t> expires_in) {
  auto dir = get_app_config_dir(app);
  if (!dir) return Err(dir.error());
  StoredToken entry;
  // The file is replaced by this one entry, so any other scope sets stored before are gone.
  entry.scopes = {kCalendarEventsScope};
  entry.token.access_token = std::move(access);
  entry.token.refresh_token = std::move(refresh);
  entry.token.expires_at = ExpiresAt::utc_now().plus_seconds(saved_token_lifetime(expires_in));
  auto bytes = encode_token_entries({entry});
  if (!bytes) return Err("Failed to encode token.json: " + bytes.error());
  KB_TRY(write_token_file(*dir / "token.json", *bytes));
  // Dropped only after the write succeeded; a failed write leaves the cache as it was.
  GoogleAuthCache::invalidate(app);
  return Ok();
}

Result<void> logout_google(core::App app) {
  native_log("🔓", "Logout requested");
  auto dir = get_app_config_dir(app);
  if (!dir) return Err(dir.error());
  // Invalidated before the existence check, so even a "No token found." answer leaves the cache
  // cleared.
  GoogleAuthCache::invalidate(app);
  const fs::path path = *dir / "token.json";
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Err("No token found.");
  // The unlink waits for any save in progress under the write lock.
  auto lock = lock_token_writes();
  if (::unlink(path.c_str()) != 0) return Err(last_os_error());
  return Ok();
}

Result<std::vector<std::string>> get_google_credentials() {
  auto settings = load_install_settings();
  if (!settings) return Err("Failed to parse credentials: " + settings.error());
  Json client = settings->object("google_oauth_client");
  // A missing "web" object or a missing or non-string key gives "" rather than an error, so the
  // result always has two elements: client id, then secret.
  auto text = [&](const char* key) {
    auto web = client.find("web");
    if (web == client.end() || !web->is_object()) return std::string();
    auto it = web->find(key);
    return it != web->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  return std::vector<std::string>{text("client_id"), text("client_secret")};
}

}  // namespace kestrelbay::calendar_availability
