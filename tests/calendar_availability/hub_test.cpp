/*
 * Tests build_hub and the calendar client against GoogleEnv: when token.json is used as stored or
 * refreshed, and which token-endpoint outcomes give revoked_text(), a "Google auth error" or a
 * timeout. They also cover how credentials.json is written from settings, the plain-http refusal,
 * sharing one cached authenticator, and save and logout. Errors are compared as whole strings or
 * by prefix through rfind(…, 0) == 0.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include "calendar_availability/authenticator.hpp"
#include "google_fixture.hpp"

namespace kestrelbay::calendar_availability {
namespace {
namespace fs = std::filesystem;
using testing::GoogleEnv;
using testing::kGoodRefresh;
using testing::kRevokedRefresh;
using testing::read_file;
using testing::TokenMode;
using testing::write_file;

TEST(BuildHub, NoUsableSignInGivesTheRevokedText) {
  GoogleEnv env;
  // No token.json at all.
  auto hub = build_hub(env.app->app());
  ASSERT_FALSE(hub.ok());
  EXPECT_EQ(hub.error(), revoked_text());
  // The revoked text must begin with this marker.
  EXPECT_EQ(hub.error().rfind("GOOGLE_AUTH_REVOKED: ", 0), 0u);
  EXPECT_NE(env.cached(), nullptr) << "the cache keeps the authenticator after a failed token request";
  EXPECT_FALSE(fs::exists(env.config / "token.json"));

  // Tokens only for another scope.
  GoogleEnv other;
  other.write_token("acc", kGoodRefresh, 3000, {"https://www.googleapis.com/auth/drive"});
  EXPECT_EQ(build_hub(other.app->app()).error(), revoked_text());
  // Zero token requests: when no entry covers the calendar scope, no refresh is attempted.
  EXPECT_EQ(other.tokens.count("/token"), 0u);
}

TEST(BuildHub, RefreshesOnlyWhenExpiredAndKeepsTheRefreshToken) {
  GoogleEnv env;
  env.write_token("still-good", kGoodRefresh, 600);
  ASSERT_TRUE(build_hub(env.app->app()).ok());
  EXPECT_EQ(env.tokens.count("/token"), 0u) << "an unexpired token is used as stored";

  GoogleEnv expired;
  // Expired ten seconds ago, so build_hub has to refresh.
  expired.write_token("old-access", kGoodRefresh, -10);
  auto hub = build_hub(expired.app->app());
  ASSERT_TRUE(hub.ok()) << hub.error();
  ASSERT_EQ(expired.tokens.count("/token"), 1u);
  auto form = testing::parse_form(expired.tokens.requests()[0].body);
  EXPECT_EQ(form["grant_type"], "refresh_token");
  EXPECT_EQ(form["refresh_token"], kGoodRefresh);

  auto stored = load_token_entries(expired.config / "token.json");
  ASSERT_TRUE(stored.ok());
  ASSERT_EQ(stored->entries.size(), 1u);
  const auto& t = stored->entries[0].token;
  EXPECT_EQ(t.access_token, "fresh-access-1");
  // The refresh reply has no refresh_token, so the stored one must survive the rewrite of
  // token.json.
  EXPECT_EQ(t.refresh_token, kGoodRefresh) << "Google's answer carried no refresh token";
  ASSERT_TRUE(t.expires_at.has_value());
  // The expiry should be about now plus the reply's expires_in of 3599, allowing 5 seconds for
  // test run time.
  EXPECT_NEAR(static_cast<double>(t.expires_at->unix_seconds - ExpiresAt::utc_now().unix_seconds), 3599, 5);

  // The next calls are served from the store: no second refresh.
  ASSERT_TRUE(build_hub(expired.app->app()).ok());
  // Still one request: the refreshed entry on disk is unexpired, so it is used as stored.
  EXPECT_EQ(expired.tokens.count("/token"), 1u);
}

TEST(BuildHub, RevokedOnlyOnTheEndpointsRefusal) {
  GoogleEnv env;
  // kRevokedRefresh draws 400 invalid_grant from token_reply, which is the only case expected to
  // map to revoked_text().
  env.write_token("old", kRevokedRefresh, -10);
  auto hub = build_hub(env.app->app());
  ASSERT_FALSE(hub.ok());
  EXPECT_EQ(hub.error(), revoked_text());
  auto kept = env.cached();
  ASSERT_NE(kept, nullptr);

  // A server fault or a dead server is "Google auth error", never a forced sign-in.
  GoogleEnv flaky;
  flaky.write_token("old", kGoodRefresh, -10);
  flaky.token_mode = TokenMode::Html502;
  hub = build_hub(flaky.app->app());
  ASSERT_FALSE(hub.ok());
  EXPECT_EQ(hub.error(), "Google auth error: token endpoint answered HTTP 502");

  GoogleEnv offline;
  offline.write_token("old", kGoodRefresh, -10);
  Json settings = Json::parse(read_file(offline.settings_path));
  // Nothing is expected to answer at loopback port 1. The file is rewritten after construction, so
  // the settings must be read when build_hub runs.
  settings["google_oauth_client"]["web"]["token_uri"] = "http://127.0.0.1:1/token";
  write_file(offline.settings_path, settings.dump());
  hub = build_hub(offline.app->app());
  ASSERT_FALSE(hub.ok());
  EXPECT_EQ(hub.error().rfind("Google auth error: token endpoint unreachable: ", 0), 0u) << hub.error();
  EXPECT_EQ(hub.error().find("GOOGLE_AUTH_REVOKED"), std::string::npos);
  // Nothing secret in the texts.
  for (const auto& text : {hub.error()}) EXPECT_EQ(text.find(kGoodRefresh), std::string::npos);
}

TEST(BuildHub, TokenEndpointThatNeverAnswersHitsTheLimitThenRecovers) {
  GoogleEnv env;
  env.write_token("old", kGoodRefresh, -10);
  env.token_mode = TokenMode::Hang;
  // A one-second limit; token_reply hangs, so the limit is reached and named in the message.
  auto hub = build_hub(env.app->app(), std::chrono::seconds(1));
  ASSERT_FALSE(hub.ok());
  EXPECT_EQ(hub.error(), "Timed out getting a Google access token after 1s");
  auto first = env.cached();
  ASSERT_NE(first, nullptr);

  env.token_mode = TokenMode::Normal;
  // The hung exchange is released before the next call, which uses the default limit.
  env.tokens.release_hung();
  hub = build_hub(env.app->app());
  ASSERT_TRUE(hub.ok()) << hub.error();
  // A timed-out request does not throw the authenticator away; the same object is reused.
  EXPECT_EQ(env.cached(), first) << "the same authenticator serves the next call";
}

TEST(BuildHub, CredentialsFileWrittenOnceFromSettingsAndBadOneRefused) {
  GoogleEnv env;
  env.write_token("acc", kGoodRefresh, 600);
  ASSERT_TRUE(build_hub(env.app->app()).ok());
  const auto creds = env.config / "credentials.json";
  Json doc = Json::parse(read_file(creds));
  std::vector<std::string> keys;
  // The comparison relies on items() giving the keys in file order.
  for (auto& [k, v] : doc["web"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"client_id", "project_id", "auth_uri", "token_uri",
                                            "auth_provider_x509_cert_url", "client_secret", "redirect_uris"}));
  EXPECT_EQ(doc["web"]["client_id"], testing::kClientId);
  EXPECT_EQ(doc["web"]["auth_uri"], kDefaultAuthUri);
  EXPECT_EQ(doc["web"]["redirect_uris"], Json::array({"http://localhost"}));
  // The first 12 characters show the file is written with two-space indentation.
  EXPECT_EQ(read_file(creds).substr(0, 12), "{\n  \"web\": {");
  struct stat st;
  ASSERT_EQ(::stat(creds.c_str(), &st), 0);
  // Owner read and write only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto ids = env.app->call("get_google_credentials");
  ASSERT_TRUE(ids.ok()) << ids.error();
  EXPECT_EQ(*ids, Json::array({doc["web"]["client_id"], doc["web"]["client_secret"]}));

  GoogleEnv bad;
  bad.write_token("acc", kGoodRefresh, 600);
  // A credentials file with no "web" key.
  write_file(bad.config / "credentials.json", R"({"other":{}})");
  // Two rounds show the failure is reported again each time and never cached.
  for (int i = 0; i < 2; ++i) {
    auto hub = build_hub(bad.app->app());
    ASSERT_FALSE(hub.ok());
    EXPECT_EQ(hub.error().rfind("Creds error: ", 0), 0u) << hub.error();
    EXPECT_EQ(bad.cached(), nullptr);
  }
  EXPECT_EQ(read_file(bad.config / "credentials.json"), R"({"other":{}})") << "an existing file is never rewritten";
  fs::remove(bad.config / "credentials.json");
  // Once the bad file is gone, build_hub writes a new one from settings and succeeds.
  EXPECT_TRUE(build_hub(bad.app->app()).ok());
}

TEST(BuildHub, PlainHttpOnlyToLoopback) {
  GoogleEnv env;
  env.write_token("acc", kGoodRefresh, -10);
  // The "installed" shape gets far enough to reach the scheme check on its token_uri.
  write_file(env.config / "credentials.json",
             R"({"installed":{"client_id":"c","client_secret":"s","auth_uri":"https://a","token_uri":"http://oauth2.example.com/token"}})");
  auto hub = build_hub(env.app->app());
  ASSERT_FALSE(hub.ok());
  EXPECT_EQ(hub.error(), "Auth build error: Refusing plain http to oauth2.example.com: only loopback hosts may use http");

  Json settings = Json::parse(read_file(env.settings_path));
  settings["google_calendar_api_base"] = "http://calendar.example.com/calendar/v3";
  write_file(env.settings_path, settings.dump());
  // credentials.json still names the plain-http token host, yet the expected error names only the
  // calendar host and has no "Auth build error" prefix.
  EXPECT_EQ(build_hub(env.app->app()).error(),
            "Refusing plain http to calendar.example.com: only loopback hosts may use http");
}

TEST(BuildHub, ConcurrentFirstCallsShareOneAuthenticator) {
  GoogleEnv env;
  env.write_token("acc", kGoodRefresh, 600);
  std::promise<void> go;
  // A shared_future lets both threads wait on one promise, so set_value releases them together and
  // their first calls overlap.
  auto gate = go.get_future().share();
  auto call = [&] {
    gate.wait();
    return build_hub(env.app->app());
  };
  auto a = std::async(std::launch::async, call);
  auto b = std::async(std::launch::async, call);
  go.set_value();
  auto ha = a.get();
  auto hb = b.get();
  ASSERT_TRUE(ha.ok()) << ha.error();
  ASSERT_TRUE(hb.ok()) << hb.error();
  // Both racing calls must get the very same authenticator, which is also the one cached.
  EXPECT_EQ(ha->authenticator(), hb->authenticator());
  EXPECT_EQ(ha->authenticator(), env.cached());
}

TEST(BuildHub, SaveBuildsAFreshAuthenticatorAndLogoutStopsLateWrites) {
  GoogleEnv env;
  env.write_token("acc", kGoodRefresh, 600);
  auto hub = build_hub(env.app->app());
  ASSERT_TRUE(hub.ok());
  auto first = env.cached();

  ASSERT_TRUE(env.app->call("save_google_token", {{"refresh", kGoodRefresh}, {"access", "saved-access"}}).ok());
  // Saving a token empties the cache, so the next build_hub makes a new authenticator.
  EXPECT_EQ(env.cached(), nullptr);
  auto next = build_hub(env.app->app());
  ASSERT_TRUE(next.ok());
  EXPECT_NE(next->authenticator(), first);
  // The saved access token is returned as is, with no refresh.
  EXPECT_EQ(next->authenticator()->token({kCalendarEventsScope}).value(), "saved-access");

  // A refresh through the old authenticator after the logout must not put the
  // sign-in back on disk.
  auto old = next->authenticator();
  ASSERT_TRUE(env.app->call("logout_google").ok());
  // The late write through the old authenticator reports success but must not bring token.json
  // back.
  ASSERT_TRUE(old->storage().set({kCalendarEventsScope}, TokenRecord{"late", kGoodRefresh, std::nullopt, std::nullopt}).ok());
  EXPECT_FALSE(fs::exists(env.config / "token.json"));
}

TEST(CalendarClientRequests, IdsAreEncodedAndErrorsKeepGooglesBody) {
  GoogleEnv env;
  env.write_token("acc", kGoodRefresh, 600);
  // A path containing "/gone" gets 410, any other DELETE gets 204, and everything else gets 404.
  env.events = [](const testing::HttpExchange& ex) {
    if (ex.path.find("/gone") != std::string::npos)
      return testing::CannedReply{410, "application/json",
                                  testing::google_error_body(410, "Resource has been deleted", "deleted", "GONE")};
    if (ex.method == "DELETE") return testing::CannedReply{204, "", ""};
    return testing::CannedReply{404, "application/json",
                                testing::google_error_body(404, "Not Found", "notFound", "NOT_FOUND")};
  };
  auto hub = build_hub(env.app->app());
  ASSERT_TRUE(hub.ok());
  auto got = hub->get_event("a/b?x=1&alt=media#z");
  ASSERT_FALSE(got.ok());
  // The expected text is Google's body unchanged, with a "Bad Request: " prefix and a trailing
  // newline, even though the status is 404.
  EXPECT_EQ(got.error(),
            R"(Bad Request: {"error":{"code":404,"message":"Not Found","errors":[{"message":"Not Found","domain":"global","reason":"notFound"}],"status":"NOT_FOUND"}})"
            "\n");
  auto reqs = env.calendar.requests();
  // Exactly one request, so the 404 is not retried.
  ASSERT_EQ(reqs.size(), 1u);
  // The whole id, including '/', '?', '&', '=' and '#', is percent-encoded into one path segment,
  // and alt=json is added as the query.
  EXPECT_EQ(reqs[0].target, "/calendar/v3/calendars/primary/events/a%2Fb%3Fx%3D1%26alt%3Dmedia%23z?alt=json");
  EXPECT_EQ(reqs[0].headers["authorization"], "Bearer acc");
  // A 410 on delete counts as success because the event is already gone.
  EXPECT_TRUE(hub->delete_event("gone").ok()) << "410: deleted already";
  EXPECT_TRUE(hub->delete_event("x y").ok());
  // A space in the id is encoded as %20.
  EXPECT_EQ(env.calendar.requests().back().path, "/calendar/v3/calendars/primary/events/x%20y");
}

}  // namespace
}  // namespace kestrelbay::calendar_availability
