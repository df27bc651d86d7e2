/*
 * Exercises the token and credential commands against a GoogleEnv whose config folder holds
 * token.json and whose settings file holds the OAuth client. save_google_token is checked for
 * lifetime clamping, for replacing every stored entry, and for owner-only file permissions.
 * read_token_file is checked on missing, trailing-junk and expiry-less files, with each repaired
 * file written back. check_token_exists and logout_google cover presence and cache clearing, and
 * get_google_credentials covers its fallback to empty strings.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "calendar_availability/authenticator.hpp"
#include "google_fixture.hpp"

namespace kestrelbay::calendar_availability {
namespace {
namespace fs = std::filesystem;
using testing::GoogleEnv;
using testing::read_file;
using testing::write_file;

// Lifetimes are clamped to 60..3600 seconds and default to 3500 when expiresIn is null or absent:
// 7200 becomes 3600, while 30 and -5 become 60. The stored expiry is compared with the time taken
// before the call, allowing two seconds for the call itself.
TEST(SaveGoogleToken, LifetimeIsClampedOrDefaulted) {
  struct Case {
    Json expires_in;  // discarded: key absent
    std::int64_t lifetime;
  };
  const std::vector<Case> cases = {{3599, 3599}, {7200, 3600}, {30, 60},          {-5, 60},
                                   {60, 60},     {nullptr, 3500}, {Json(Json::value_t::discarded), 3500}};
  for (const auto& c : cases) {
    GoogleEnv env;
    Json args = {{"refresh", "r-1"}, {"access", ""}};
    // A discarded value marks the case where the key is left out entirely rather than sent as
    // null.
    if (!c.expires_in.is_discarded()) args["expiresIn"] = c.expires_in;
    const auto before = ExpiresAt::utc_now().unix_seconds;
    auto reply = env.app->call("save_google_token", args);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_TRUE(reply->is_null());
    auto stored = load_token_entries(env.config / "token.json");
    ASSERT_TRUE(stored.ok());
    ASSERT_EQ(stored->entries.size(), 1u);
    const auto& e = stored->entries[0];
    // The stored scope list is the calendar events scope alone, whatever the arguments.
    EXPECT_EQ(e.scopes, std::vector<std::string>{kCalendarEventsScope});
    EXPECT_EQ(e.token.access_token, "") << "an empty text is stored unchanged";
    EXPECT_EQ(e.token.refresh_token, "r-1");
    EXPECT_FALSE(e.token.id_token.has_value());
    ASSERT_TRUE(e.token.expires_at.has_value());
    const auto ahead = e.token.expires_at->unix_seconds - before;
    EXPECT_GE(ahead, c.lifetime) << args.dump();
    EXPECT_LE(ahead, c.lifetime + 2) << args.dump();
  }
  GoogleEnv env;
  // A numeric text for expiresIn is refused, the error names the field, and no file is written.
  auto bad = env.app->call("save_google_token", {{"refresh", "r"}, {"access", "a"}, {"expiresIn", "3599"}});
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("expiresIn"), std::string::npos);
  EXPECT_FALSE(fs::exists(env.config / "token.json"));
}

// Two existing entries are replaced by the single new one. The file ends with mode 0600, so only
// its owner can read or write it.
TEST(SaveGoogleToken, ReplacesEveryEntryWithOnePrivateFile) {
  GoogleEnv env;
  StoredToken a{{"x"}, {"a1", "r1", std::nullopt, std::nullopt}};
  StoredToken b{{"y"}, {"a2", "r2", std::nullopt, std::nullopt}};
  write_file(env.config / "token.json", *encode_token_entries({a, b}));
  ASSERT_TRUE(env.app->call("save_google_token", {{"refresh", "r3"}, {"access", "a3"}, {"expiresIn", 100}}).ok());
  auto stored = load_token_entries(env.config / "token.json");
  ASSERT_EQ(stored->entries.size(), 1u);
  EXPECT_EQ(stored->entries[0].token.refresh_token, "r3");
  struct stat st;
  ASSERT_EQ(::stat((env.config / "token.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A missing file and an empty array both count as no token. Trailing junk after a valid array is
// dropped, and the array text is both returned and written back.
TEST(ReadTokenFile, NoTokenAndRepairs) {
  GoogleEnv env;
  EXPECT_EQ(env.app->call("read_token_file").error(), "Could not read token file: no token saved");
  write_file(env.config / "token.json", "[]");
  EXPECT_EQ(env.app->call("read_token_file").error(), "Could not read token file: no token saved");

  const std::string entry =
      R"({"scopes":["s"],"token":{"access_token":"a","refresh_token":"r","expires_at":[2030,1,0,0,0,0,0,0,0],"id_token":"i"}})";
  write_file(env.config / "token.json", "[" + entry + "] junk");
  auto text = env.app->call("read_token_file");
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text->get<std::string>(), "[" + entry + "]");
  EXPECT_EQ(read_file(env.config / "token.json"), "[" + entry + "]") << "the repaired file is left behind";

  // A refresh token without expiry comes back, and is written, an hour in the past.
  write_file(env.config / "token.json", R"([{"token":{"refresh_token":"r"},"scopes":["s"],"extra":1}])");
  text = env.app->call("read_token_file");
  ASSERT_TRUE(text.ok());
  auto list = Json::parse(text->get<std::string>());
  // An entry saved with only a refresh token comes back with a null access token.
  EXPECT_EQ(list[0]["token"]["access_token"], nullptr);
  auto expiry = expires_at_from_json(list[0]["token"]["expires_at"]);
  ASSERT_TRUE(expiry.ok());
  EXPECT_NEAR(static_cast<double>(ExpiresAt::utc_now().unix_seconds - expiry->unix_seconds), 3600, 5);
  // The unknown "extra" key does not survive, since the rewritten file equals the returned text
  // exactly.
  EXPECT_EQ(read_file(env.config / "token.json"), text->get<std::string>());
}

// check_token_exists only tests that the file exists. Unparseable content makes read_token_file
// fail, and the file is left on disk unchanged.
TEST(TokenCommands, ExistsLogoutAndUnreadableFile) {
  GoogleEnv env;
  EXPECT_EQ(*env.app->call("check_token_exists"), false);
  write_file(env.config / "token.json", "not json at all");
  EXPECT_EQ(*env.app->call("check_token_exists"), true) << "the content is not looked at";
  EXPECT_EQ(env.app->call("read_token_file").error(), "token.json is unreadable and holds no refresh token");
  EXPECT_EQ(read_file(env.config / "token.json"), "not json at all");

  env.write_token("acc", testing::kGoodRefresh, 600);
  // build_hub fills the cache, so logout_google can be seen to clear it.
  ASSERT_TRUE(build_hub(env.app->app()).ok());
  ASSERT_NE(env.cached(), nullptr);
  auto first = env.app->call("logout_google");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(first->is_null());
  EXPECT_EQ(env.cached(), nullptr);
  EXPECT_FALSE(fs::exists(env.config / "token.json"));
  EXPECT_TRUE(fs::exists(env.config / "credentials.json")) << "credentials.json stays";
  // A second logout finds no token file and fails.
  EXPECT_EQ(env.app->call("logout_google").error(), "No token found.");
  EXPECT_EQ(*env.app->call("check_token_exists"), false);
}

// With neither XDG_CONFIG_HOME nor HOME set, the existence check answers false instead of failing,
// while reading reports the resolution error.
TEST(TokenCommands, ConfigFolderUnresolvable) {
  GoogleEnv env;
  ::unsetenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  std::string saved = home ? home : "";
  ::unsetenv("HOME");
  EXPECT_EQ(*env.app->call("check_token_exists"), false);
  auto r = env.app->call("read_token_file");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Could not resolve app config directory: ", 0), 0u) << r.error();
  if (!saved.empty()) ::setenv("HOME", saved.c_str(), 1);
}

// Credentials come from the google_oauth_client web section of the settings. A non-text client_id
// yields two empty strings, unparseable settings yield an error, and a missing settings file
// yields two empty strings again.
TEST(GetGoogleCredentials, FromSettingsOrEmptyOrError) {
  GoogleEnv env;
  EXPECT_EQ(*env.app->call("get_google_credentials"), Json::array({testing::kClientId, testing::kClientSecret}));
  write_file(env.settings_path, R"({"google_oauth_client":{"web":{"client_id":7}}})");
  EXPECT_EQ(*env.app->call("get_google_credentials"), Json::array({"", ""}));
  write_file(env.settings_path, "{broken");
  auto r = env.app->call("get_google_credentials");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Failed to parse credentials: ", 0), 0u) << r.error();
  fs::remove(env.settings_path);
  EXPECT_EQ(*env.app->call("get_google_credentials"), Json::array({"", ""})) << "no secret is compiled in";
}

}  // namespace
}  // namespace kestrelbay::calendar_availability
