/*
 * Loads the OAuth client settings from credentials.json (writing that file from install settings
 * when it is absent), keeps one shared Authenticator per App, and hands out access tokens.
 * build_hub gets the cached authenticator via get_authenticator, then runs Authenticator::token on
 * a pool thread with a time limit before returning a CalendarClient. token uses a stored token
 * that is still usable; otherwise it refreshes it at the token endpoint under refresh_lock_ and
 * stores the answer. A missing refresh token or a 4xx refusal goes to the delegate, which returns
 * a GOOGLE_AUTH_REVOKED error that build_hub passes on unprefixed.
 */
#include "calendar_availability/authenticator.hpp"

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <sstream>

#include "common/atomic_file.hpp"
#include "common/http_client.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/os_error.hpp"

namespace kestrelbay::calendar_availability {
namespace fs = std::filesystem;

namespace {
// Refresh a little before the stored expiry, so a token does not lapse in flight.
constexpr std::int64_t kExpiryMarginSecs = 60;
constexpr const char* kOAuthComponent = "its own OAuth refresh client";
}  // namespace

std::string revoked_text() {
  return std::string("GOOGLE_AUTH_REVOKED: Google refused to refresh the saved credentials, and this app does "
                     "not log in through ") +
         kOAuthComponent + ". A fresh sign-in is required.";
}

// Never opens a sign-in page. Any path that needs a new sign-in ends in the revoked error.
Result<std::string> BrowserFlowDelegate::present_user_url(std::string_view, bool) const {
  return Err(revoked_text());
}

// ---- client settings -------------------------------------------------------------

Result<ClientSettings> parse_client_secrets(std::string_view text) {
  // "web" takes precedence over "installed". All four fields must be strings, and the first
  // missing one is named in the error.
  auto doc = parse_json(text);
  if (!doc) return Err("credentials.json is not valid JSON");
  if (!doc->is_object()) return Err("credentials.json must hold an object");
  const Json* app = nullptr;
  if (auto it = doc->find("web"); it != doc->end()) app = &*it;
  else if (auto it2 = doc->find("installed"); it2 != doc->end()) app = &*it2;
  if (!app || !app->is_object()) return Err("credentials.json holds neither \"web\" nor \"installed\"");
  ClientSettings c;
  auto field = [&](const char* key, std::string& out) -> Result<void> {
    auto it = app->find(key);
    if (it == app->end() || !it->is_string()) return Err(std::string("missing field `") + key + "`");
    out = it->get<std::string>();
    return Ok();
  };
  KB_TRY(field("client_id", c.client_id));
  KB_TRY(field("client_secret", c.client_secret));
  KB_TRY(field("auth_uri", c.auth_uri));
  KB_TRY(field("token_uri", c.token_uri));
  return c;
}

// Missing or non-string fields fall back to the defaults, or to an empty string for the id,
// project and secret. redirect_uris is always set to localhost.
Json oauth_client_web(const InstallSettings& settings) {
  Json client = settings.object("google_oauth_client");
  // When "web" is absent or not an object, an empty object is used, so every field falls back.
  Json web = client.contains("web") && client["web"].is_object() ? client["web"] : Json::object();
  auto text = [&](const char* key, const char* fallback) {
    auto it = web.find(key);
    return it != web.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
  };
  Json out = Json::object();
  out["client_id"] = text("client_id", "");
  out["project_id"] = text("project_id", "");
  out["auth_uri"] = text("auth_uri", kDefaultAuthUri);
  out["token_uri"] = text("token_uri", kDefaultTokenUri);
  out["auth_provider_x509_cert_url"] = text("auth_provider_x509_cert_url", kDefaultCertUrl);
  out["client_secret"] = text("client_secret", "");
  out["redirect_uris"] = Json::array({"http://localhost"});
  return out;
}

// ---- the authenticator -----------------------------------------------------------

Authenticator::Authenticator(ClientSettings client, std::unique_ptr<AtomicTokenStorage> storage)
    : client_(std::move(client)), storage_(std::move(storage)) {}

namespace {
// A token that expires 30 s from now fails the 60 s margin, so it is refreshed rather than used.
bool usable(const TokenRecord& t) {
  if (!t.access_token) return false;
  if (!t.expires_at) return true;  // no expiry: valid until the server says otherwise
  return t.expires_at->unix_seconds > ExpiresAt::utc_now().unix_seconds + kExpiryMarginSecs;
}
}  // namespace

Result<std::string> Authenticator::token(const std::vector<std::string>& scopes) {
  // The fast path takes no lock, so callers with a valid token never wait behind a refresh.
  if (auto t = storage_->get(scopes); t && usable(*t)) return *t->access_token;

  std::lock_guard refresh(refresh_lock_);
  // Another caller may have refreshed while this one waited.
  auto stored = storage_->get(scopes);
  if (stored && usable(*stored)) return *stored->access_token;
  // With no stored record or no refresh token, nothing can be refreshed, and the call ends in the
  // revoked error.
  if (!stored || !stored->refresh_token) return delegate_.present_user_url(client_.auth_uri, true);

  HttpRequest req;
  req.method = "POST";
  req.url = client_.token_uri;
  req.headers = {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"};
  req.body = form_encode({{"client_id", client_.client_id},
                          {"client_secret", client_.client_secret},
                          {"refresh_token", *stored->refresh_token},
                          {"grant_type", "refresh_token"}});
  req.has_body = true;
  req.connect_timeout = std::chrono::seconds(10);
  req.total_timeout = kTokenCheckLimit;
  auto resp = http_send(req);
  if (!resp) return Err("token endpoint unreachable: " + resp.error());

  auto body = parse_json(resp->body);
  if (resp->status < 200 || resp->status >= 300) {
    // Only the endpoint's own refusal (invalid_grant and the like) means the
    // sign-in is gone; a server fault must not force a new sign-in.
    if (resp->status >= 400 && resp->status < 500 && body && body->is_object() && body->contains("error") &&
        (*body)["error"].is_string()) {
      native_log("❌", "Google token endpoint refused the refresh: " +
                           escape_peer_text((*body)["error"].get<std::string>()));
      return delegate_.present_user_url(client_.auth_uri, true);
    }
    // 5xx answers, and 4xx answers without a string "error", keep the stored token and return a
    // plain error.
    return Err("token endpoint answered HTTP " + std::to_string(resp->status));
  }
  // The answer carries secrets: its text never goes into an error.
  if (!body || !body->is_object()) return Err("token endpoint answer is not JSON");
  auto access = body->find("access_token");
  if (access == body->end() || !access->is_string()) return Err("token endpoint answer has no access_token");

  TokenRecord fresh;
  fresh.access_token = access->get<std::string>();
  // The response may omit the refresh and id tokens; the stored ones are then kept.
  fresh.refresh_token = stored->refresh_token;
  if (auto r = body->find("refresh_token"); r != body->end() && r->is_string()) fresh.refresh_token = r->get<std::string>();
  fresh.id_token = stored->id_token;
  if (auto id = body->find("id_token"); id != body->end() && id->is_string()) fresh.id_token = id->get<std::string>();
  // Only an integer expires_in sets an expiry; 3600 gives now plus 3600 s. Without one, usable()
  // treats the token as having no expiry.
  if (auto e = body->find("expires_in"); e != body->end() && e->is_number_integer())
    fresh.expires_at = ExpiresAt::utc_now().plus_seconds(e->get<std::int64_t>());
  // Copied before fresh is moved into storage.
  std::string token = *fresh.access_token;
  // If storing fails, the error is returned instead of the new token.
  KB_TRY(storage_->set(scopes, std::move(fresh)));
  return token;
}

// ---- cache and hub -----------------------------------------------------------------

void GoogleAuthCache::invalidate(const core::App& app) {
  // A missing cache returns early instead of failing.
  auto cache = app.try_state<GoogleAuthCache>();
  if (!cache) return;
  std::shared_ptr<Authenticator> old;
  {
    std::lock_guard lock(cache->lock);
    // The authenticator is taken out under the cache lock so a later get_authenticator builds a
    // new one.
    old.swap(cache->authenticator);
  }
  // Outside the cache lock: retiring waits for a token write in progress.
  if (old) old->retire();
}

Result<fs::path> get_app_config_dir(const core::App& app) {
  auto dir = app.config_dir();
  if (!dir) return Err("Could not resolve app config directory: " + dir.error());
  return *dir;
}

// The static mutex serialises every call in the process, not just calls for one folder.
Result<fs::path> ensure_credentials_exist(const fs::path& config_dir) {
  // Two first calls at once must not race on the same temporary file.
  static std::mutex creating;
  std::lock_guard guard(creating);
  KB_TRY(ensure_private_dir(config_dir));
  struct stat st;
  const fs::path path = config_dir / "credentials.json";
  // lstat succeeds for any existing entry, including a symlink, and such an entry is left
  // untouched.
  if (::lstat(path.c_str(), &st) == 0) return path;
  native_log("⚠️", "credentials.json missing, creating from embedded backup...");
  auto settings = load_install_settings();
  if (!settings) return Err("Failed to write credentials: " + settings.error());
  Json doc = Json::object();
  doc["web"] = oauth_client_web(*settings);
  AtomicWriteOptions opts;
  // Mode 0600 because the file holds the client secret.
  opts.mode = 0600;
  auto written = write_file_atomic(path, doc.dump(2), opts);
  if (!written) return Err("Failed to write credentials: " + written.error());
  return path;
}

namespace {
Result<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Err(last_os_error());
  std::stringstream ss;
  ss << in.rdbuf();
  // bad() after the whole read catches a read error that the opening check could not see.
  if (in.bad()) return Err(last_os_error());
  return ss.str();
}
}  // namespace

// Builds outside the cache lock, since building reads files. If two callers race, the first stored
// authenticator wins and both get that one.
Result<std::shared_ptr<Authenticator>> get_authenticator(const core::App& app) {
  auto cache = app.try_state<GoogleAuthCache>();
  if (!cache) return Err("Google auth cache is not registered");
  {
    std::lock_guard lock(cache->lock);
    if (cache->authenticator) return cache->authenticator;
  }
  auto dir = get_app_config_dir(app);
  if (!dir) return Err(dir.error());
  auto creds_path = ensure_credentials_exist(*dir);
  if (!creds_path) return Err(creds_path.error());
  const fs::path token_path = *dir / "token.json";

  auto text = read_text(*creds_path);
  if (!text) return Err("Creds error: " + text.error());
  auto client = parse_client_secrets(*text);
  if (!client) return Err("Creds error: " + client.error());
  // The token URL is checked here because it comes from a file the user can edit.
  if (auto ok = check_service_url(client->token_uri); !ok) return Err("Auth build error: " + ok.error());

  auto storage = load_token_storage(token_path);
  if (!storage) return Err(storage.error());
  auto built = std::make_shared<Authenticator>(std::move(*client), std::move(*storage));

  std::lock_guard lock(cache->lock);
  // A racing build that finished first is kept, and this one is dropped.
  if (!cache->authenticator) cache->authenticator = built;
  return cache->authenticator;
}

Result<CalendarClient> build_hub(const core::App& app, std::chrono::milliseconds limit) {
  auto settings = load_install_settings();
  if (!settings) return Err(settings.error());
  // Falls back to the default API base when install settings name none.
  std::string api_base = settings->text("google_calendar_api_base", kDefaultCalendarApiBase);
  if (auto ok = check_service_url(api_base); !ok) return Err(ok.error());

  auto auth = get_authenticator(app);
  if (!auth) return Err(auth.error());

  // The token request runs on its own pool thread so the wait is bounded even
  // while a refresh is stuck; the request itself is bounded by its own limits.
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto future = promise->get_future();
  app.runtime().pool().submit([a = *auth, promise] {
    try {
      promise->set_value(a->token({kCalendarEventsScope}));
    } catch (const std::exception& ex) {
      // An exception becomes an error value, so the waiter always gets a result.
      promise->set_value(Err(ex.what()));
    }
  });
  // On timeout the task keeps running, and its eventual result is discarded.
  if (future.wait_for(limit) != std::future_status::ready) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    native_log("⏱️", "Google token request timed out after " + std::to_string(secs) + "s");
    return Err("Timed out getting a Google access token after " + std::to_string(secs) + "s");
  }
  auto token = future.get();
  if (!token) {
    const std::string& m = token.error();
    native_log("❌", "Google token request failed: " + m);
    // Revoked errors pass through unprefixed, so callers can still find the GOOGLE_AUTH_REVOKED
    // marker at the start.
    if (m.find("GOOGLE_AUTH_REVOKED") != std::string::npos) return Err(m);
    return Err("Google auth error: " + m);
  }
  return CalendarClient(std::move(api_base), *auth);
}

}  // namespace kestrelbay::calendar_availability
