#pragma once
// The OAuth side of the Google account: the client settings of credentials.json,
// an authenticator that serves tokens from the token store and refreshes an
// expired one at the token endpoint (refresh-token grant only), and the hub that
// hands each calendar command an authorised client.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "calendar_availability/auth_cache.hpp"
#include "calendar_availability/calendar_client.hpp"
#include "calendar_availability/token_store.hpp"
#include "common/install_settings.hpp"
#include "common/result.hpp"
#include "core/app.hpp"

namespace kestrelbay::calendar_availability {

inline constexpr const char* kDefaultAuthUri = "https://accounts.google.com/o/oauth2/auth";
inline constexpr const char* kDefaultTokenUri = "https://oauth2.googleapis.com/token";
inline constexpr const char* kDefaultCertUrl = "https://www.googleapis.com/oauth2/v1/certs";
inline constexpr const char* kDefaultCalendarApiBase = "https://www.googleapis.com/calendar/v3";
inline constexpr std::chrono::seconds kTokenCheckLimit{20};

// The text that tells the page a fresh browser sign-in is needed.
std::string revoked_text();

struct ClientSettings {
  std::string client_id;
  std::string client_secret;
  std::string auth_uri;
  std::string token_uri;
};

// A client-secrets document, under "web" or "installed".
Result<ClientSettings> parse_client_secrets(std::string_view text);

// The installation's Google OAuth client as the "web" object of credentials.json,
// keys in their fixed order, defaults for the addresses.
Json oauth_client_web(const InstallSettings& settings);

// The program never signs in by itself: every attempt to start an interactive
// sign-in ends with the revoked text.
class BrowserFlowDelegate {
 public:
  Result<std::string> present_user_url(std::string_view url, bool need_code) const;
};

class Authenticator {
 public:
  Authenticator(ClientSettings client, std::unique_ptr<AtomicTokenStorage> storage);

  // An access token for the scopes: the stored one while it is valid, else a
  // refreshed one (stored through the token store), else the delegate's text.
  Result<std::string> token(const std::vector<std::string>& scopes);
  void retire() { storage_->retire(); }
  AtomicTokenStorage& storage() { return *storage_; }

 private:
  ClientSettings client_;
  std::unique_ptr<AtomicTokenStorage> storage_;
  BrowserFlowDelegate delegate_;
  std::mutex refresh_lock_;  // one refresh at a time, so a new token is not fetched twice
};

Result<std::filesystem::path> get_app_config_dir(const core::App& app);
Result<std::filesystem::path> ensure_credentials_exist(const std::filesystem::path& config_dir);
Result<std::shared_ptr<Authenticator>> get_authenticator(const core::App& app);
// The authorised calendar client, or one error text for the page.
Result<CalendarClient> build_hub(const core::App& app, std::chrono::milliseconds limit = kTokenCheckLimit);

}  // namespace kestrelbay::calendar_availability
