/*
 * Sets up an isolated app environment for the calendar tests: a temporary folder, the
 * XDG_CONFIG_HOME and KESTRELBAY_SETTINGS variables pointed into it, a settings file whose
 * token_uri and Calendar base name the `tokens` and `calendar` servers, and a TestApp with the
 * calendar_availability commands. token_reply answers the OAuth token route according to
 * `token_mode`. calendar_reply demands a Bearer header and then hands the request to `events`. The
 * calendar backoff's sleep hook is swapped for a recorder feeding `waits`, and the destructor puts
 * the previous hook back.
 */
#pragma once
// One installation pointed at stand-in Google servers: a config folder of its
// own, a settings file naming the stand-ins, and a test application.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "calendar_availability/auth_cache.hpp"
#include "calendar_availability/calendar_client.hpp"
#include "calendar_availability/commands.hpp"
#include "calendar_availability/token_store.hpp"
#include "support/calendar_stand_in.hpp"
#include "support/google_test_server.hpp"
#include "support/test_app.hpp"

namespace kestrelbay::testing {

// Chooses how token_reply answers: Normal checks the form and issues tokens, Html502 returns an
// HTML error page with status 502, and Hang returns a reply flagged to hang.
enum class TokenMode { Normal, Html502, Hang };

inline constexpr const char* kGoodRefresh = "good-refresh";
inline constexpr const char* kRevokedRefresh = "revoked-refresh";
inline constexpr const char* kClientId = "1234-test.apps.example";
inline constexpr const char* kClientSecret = "GOCSPX-abcdefghijklmnopqrstuvwxyz0";

class GoogleEnv {
 public:
  // Members initialize in declaration order, so `waits`, `tmp`, `primary` and `events` exist
  // before the two servers capture `this`. setenv is process-wide, so the GoogleEnv constructed
  // last decides which folders the app code finds.
  GoogleEnv()
      : tokens([this](const HttpExchange& ex) { return token_reply(ex); }),
        calendar([this](const HttpExchange& ex) { return calendar_reply(ex); }) {
    config = tmp.path() / "config" / "com.orvel.kestrelbay";
    ::setenv("XDG_CONFIG_HOME", (tmp.path() / "config").c_str(), 1);
    settings_path = tmp.path() / "kestrelbay-settings.json";
    ::setenv("KESTRELBAY_SETTINGS", settings_path.c_str(), 1);
    // Both Google addresses come from the servers' base(), so every token and Calendar request the
    // app makes reaches token_reply or calendar_reply.
    Json settings = {
        {"google_oauth_client",
         {{"web",
           {{"client_id", kClientId},
            {"project_id", "kestrelbay-test"},
            {"client_secret", kClientSecret},
            {"token_uri", tokens.base() + "/token"}}}}},
        {"google_calendar_api_base", calendar.base() + "/calendar/v3"}};
    write_file(settings_path, settings.dump(2));
    app = std::make_unique<TestApp>(calendar_availability::register_commands);
    // The retries' waits are recorded, not slept.
    outer_sleep = calendar_availability::calendar_backoff().sleep;
    // The capture copies the shared_ptr, so the recorder keeps Waits alive on its own; the hook it
    // replaces is kept in outer_sleep.
    calendar_availability::calendar_backoff().sleep = [waits = waits](std::chrono::milliseconds w) {
      std::lock_guard lock(waits->mu);
      waits->list.push_back(w);
    };
  }

  ~GoogleEnv() {
    // The hook is restored before anything else is torn down; GoogleEnvs nested in one test are
    // destroyed in reverse order, so each puts back the hook it replaced.
    calendar_availability::calendar_backoff().sleep = outer_sleep;
    // A hung exchange must not hold a pool thread past the test.
    tokens.release_hung();
    calendar.release_hung();
  }

  // One entry for the calendar scope; expiry `expires_in` seconds from now.
  void write_token(const std::string& access, const std::string& refresh, std::int64_t expires_in,
                   std::vector<std::string> scopes = {calendar_availability::kCalendarEventsScope}) {
    // Overwrites token.json with exactly one entry; a negative expires_in, such as the tests' -10,
    // yields an entry that is already expired.
    calendar_availability::StoredToken e;
    e.scopes = std::move(scopes);
    e.token.access_token = access;
    e.token.refresh_token = refresh;
    e.token.expires_at = calendar_availability::ExpiresAt::utc_now().plus_seconds(expires_in);
    write_file(config / "token.json", *calendar_availability::encode_token_entries({e}));
  }

  std::shared_ptr<calendar_availability::Authenticator> cached() {
    // The pointer is read under the cache's own lock; a null result means no authenticator is
    // cached.
    auto cache = app->app().try_state<calendar_availability::GoogleAuthCache>();
    std::lock_guard lock(cache->lock);
    return cache->authenticator;
  }

  struct Waits {
    std::mutex mu;
    std::vector<std::chrono::milliseconds> list;
  };
  // The waits of the calendar client's retries, in order.
  std::vector<std::chrono::milliseconds> backoff_waits() const {
    std::lock_guard lock(waits->mu);
    return waits->list;
  }
  // How often a failure must come to outlast the retries.
  static int outlasting() { return calendar_availability::calendar_backoff().attempts; }

  // Shared with the sleep hook installed in the constructor, which appends to it.
  std::shared_ptr<Waits> waits = std::make_shared<Waits>();
  std::function<void(std::chrono::milliseconds)> outer_sleep;
  TempDir tmp;
  std::filesystem::path config;
  std::filesystem::path settings_path;
  // Atomic because the test thread changes it while token_reply may be running on a server thread.
  std::atomic<TokenMode> token_mode{TokenMode::Normal};
  // Counts successful refreshes; the nth success hands out "fresh-access-n".
  std::atomic<int> refreshes{0};
  // The primary calendar behind the stand-in, empty at first.
  CalendarStandIn primary;
  // The Calendar routes of a test; the default is `primary`.
  std::function<CannedReply(const HttpExchange&)> events = primary.handler();
  GoogleStandIn tokens;
  GoogleStandIn calendar;
  std::unique_ptr<TestApp> app;

 private:
  CannedReply token_reply(const HttpExchange& ex) {
    // The mode is checked before the form is parsed, so Hang and Html502 apply to every request,
    // whatever it carries.
    if (token_mode == TokenMode::Hang) {
      CannedReply hang;
      hang.hang = true;
      return hang;
    }
    if (token_mode == TokenMode::Html502)
      return CannedReply{502, "text/html; charset=UTF-8", "<html><body><h1>502 Bad Gateway</h1></body></html>"};
    auto form = parse_form(ex.body);
    if (form["grant_type"] != "refresh_token" || form["client_id"] != kClientId ||
        form["client_secret"] != kClientSecret)
      return CannedReply{401, "application/json", oauth_error_body("invalid_client", "The OAuth client was not found.")};
    // Only kGoodRefresh succeeds; any other refresh token gets 400 invalid_grant, which the tests
    // expect to surface as revoked_text().
    if (form["refresh_token"] != kGoodRefresh)
      return CannedReply{400, "application/json", oauth_error_body("invalid_grant", "Token has been expired or revoked.")};
    int n = ++refreshes;
    // The body has no refresh_token, so the caller must keep the stored one; the first success
    // gives fresh-access-1 lasting 3599 seconds.
    Json body = {{"access_token", "fresh-access-" + std::to_string(n)},
                 {"expires_in", 3599},
                 {"scope", calendar_availability::kCalendarEventsScope},
                 {"token_type", "Bearer"}};
    return CannedReply{200, "application/json; charset=utf-8", body.dump(2)};
  }

  CannedReply calendar_reply(const HttpExchange& ex) {
    auto auth = ex.headers.find("authorization");
    // rfind at position 0 is a prefix test, and the header is looked up under its lowercase name.
    if (auth == ex.headers.end() || auth->second.rfind("Bearer ", 0) != 0)
      return CannedReply{401, "application/json; charset=UTF-8",
                         google_error_body(401, "Request is missing required authentication credential.",
                                           "required", "UNAUTHENTICATED")};
    // `events` is read on each request, so a test can replace it after construction and before
    // build_hub.
    return events(ex);
  }
};

}  // namespace kestrelbay::testing
