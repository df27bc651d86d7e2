/*
 * Tests the shell's security settings: the app configuration embedded in the build, glob matching,
 * the content security policy and its nonce, and the Capability checks on commands, file paths and
 * opened addresses. Further tests cover how configurable service addresses are checked and then
 * written into the policy and the page. embedded() parses the built-in configuration, and most
 * tests start from a fresh copy of it and change only what they examine. Capability is built from
 * a configuration plus the folder values that scope variables such as $HOME and $DOWNLOAD stand
 * for.
 */
#include "shell/capability.hpp"

#include <gtest/gtest.h>

#include "shell/page_files.hpp"

namespace kestrelbay::shell {
namespace {

ShellConfig embedded() {
  auto c = parse_shell_config(embedded_app_config());
  EXPECT_TRUE(c.ok()) << (c ? "" : c.error());
  return std::move(*c);
}

TEST(Glob, Table) {
  struct Case {
    const char* pattern;
    const char* text;
    bool crosses;
    bool match;
  } cases[] = {
      {"/**", "/", false, true},
      {"/**", "/etc/passwd", false, true},
      {"/home/u/**", "/home/u/a/b/c.jpg", false, true},
      {"/home/u/**", "/home/user/a", false, false},
      {"/home/u/**", "/home/u", false, false},
      {"/home/*/x", "/home/u/x", false, true},
      {"/home/*/x", "/home/u/v/x", false, false},
      {"/a?c", "/abc", false, true},
      {"/a?c", "/a/c", false, false},
      {"https://*", "https://example.com/a/b?c=d", true, true},
      {"http://*", "https://example.com", true, false},
      {"mailto:*", "mailto:someone@example.com", true, true},
      {"zillow3dhome://**", "zillow3dhome://open?id=1", true, true},
      {"", "", false, true},
      {"", "x", false, false},
      {"a*b*c", "aXXbYYc", false, true},
      {"a*b*c", "aXXbYY", false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(glob_match(c.pattern, c.text, c.crosses), c.match) << c.pattern << " vs " << c.text;
}

TEST(ConfigTest, EmbeddedConfigurationHoldsTheCapabilityAndWindow) {
  auto c = embedded();
  // The page's plug-in commands, plus the credential store's get, set and
  // delete and the sleep inhibitor's inhibit and release.
  EXPECT_EQ(c.allowed.size(), 161u + 3u + 2u);
  EXPECT_TRUE(c.allowed.contains("plugin:power|inhibit"));
  EXPECT_TRUE(c.allowed.contains("plugin:credentials|get"));
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.title, "Kestrelbay");
  EXPECT_EQ(c.window.width, 800);
  EXPECT_EQ(c.window.height, 600);
  EXPECT_NE(c.window.user_agent.find("iPhone OS 17_0"), std::string::npos);
  EXPECT_EQ(c.fs_scope.size(), 12u);
  EXPECT_EQ(c.updater_pubkey.size(), 152u);
  EXPECT_EQ(c.version, "4.3.0");
}

TEST(ConfigTest, BrokenConfigurationIsAClearError) {
  // Text that is not JSON and JSON lacking required fields both fail; the latter names the
  // configuration as incomplete.
  EXPECT_FALSE(parse_shell_config("{").ok());
  auto r = parse_shell_config(R"({"productName":"K"})");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("incomplete"), std::string::npos);
}

TEST(ContentPolicy, FourDirectivesInOrderWithTheNonceOnDefaultSrc) {
  auto c = embedded();
  std::string csp = content_security_policy(c, "abc");
  EXPECT_EQ(csp.rfind("default-src 'self' 'nonce-abc'; connect-src 'self' http://127.0.0.1:* ipc: ", 0), 0u) << csp;
  auto connect = csp.find("connect-src"), img = csp.find("img-src"), media = csp.find("media-src");
  EXPECT_LT(connect, img);
  EXPECT_LT(img, media);
  // Each of the four directives ends in a semicolon, so exactly four means no fifth directive was
  // added.
  EXPECT_EQ(std::count(csp.begin(), csp.end(), ';'), 4);
  // With no script-src, scripts fall back to default-src, which only the nonce widens.
  EXPECT_EQ(csp.find("script-src"), std::string::npos);
  EXPECT_NE(csp.find("media-src 'self' asset: http://asset.localhost https://asset.localhost data: blob: "
                     "http://127.0.0.1:*"),
            std::string::npos);
  // Link previews show pictures from any https site; scripts and connections stay closed to them.
  std::string images = csp.substr(img, media - img);
  EXPECT_NE(images.find(" https:;"), std::string::npos) << images;
  std::string connections = csp.substr(connect, img - connect);
  // Any https origin may serve an image but not be a connection target; both ways the source could
  // end are checked.
  EXPECT_EQ(connections.find(" https:;"), std::string::npos);
  EXPECT_EQ(connections.find(" https: "), std::string::npos);
  // No nonce: the plain policy.
  EXPECT_EQ(content_security_policy(c, "").rfind("default-src 'self'; connect-src", 0), 0u);
}

TEST(ContentPolicy, NonceFillsEveryPlaceholderAndIsFreshEachTime) {
  EXPECT_EQ(fill_nonce("<style nonce=\"P\">a</style><style nonce=\"P\">", "P", "n1"),
            "<style nonce=\"n1\">a</style><style nonce=\"n1\">");
  // Two calls in a row must differ, and each is 24 characters long.
  auto a = make_nonce(), b = make_nonce();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 24u);
}

class CapabilityTest : public ::testing::Test {
 protected:
  ShellConfig config = embedded();
  // Folder values for the scope variables; the last is the downloads folder that a later test
  // clears.
  ScopeVars vars{"/home/u", "/home/u/.local/share/com.orvel.kestrelbay", "/home/u/Documents", "/home/u/Downloads"};
};

TEST_F(CapabilityTest, CommandsOnlyWhenListedForWindowMain) {
  Capability cap(config, vars);
  EXPECT_TRUE(cap.allow_command("main", "plugin:fs|exists").ok());
  EXPECT_TRUE(cap.allow_command("main", "plugin:window|set_badge_count").ok());
  auto denied = cap.allow_command("main", "plugin:fs|copy_file");
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error(), "plugin:fs|copy_file not allowed on window \"main\": the command is not in its capability");
  // Any other window label is refused, and so is a command absent from the list, such as process
  // exit, even on main.
  EXPECT_FALSE(cap.allow_command("other", "plugin:fs|exists").ok());
  EXPECT_FALSE(cap.allow_command("main", "plugin:process|exit").ok());
}

TEST_F(CapabilityTest, PathsNormalisedThenMatched) {
  // A narrow scope shows what the wide default hides.
  config.fs_scope = {"$HOME/**", "$DOWNLOAD/**", "$DOCUMENT/**"};
  Capability cap(config, vars);
  struct Case {
    const char* path;
    bool ok;
  } cases[] = {
      {"/home/u/a.txt", true},
      {"/home/u/Downloads/x/y.jpg", true},
      {"/home/u/../v/a.txt", false},
      {"/home/u/a/../../../etc/passwd", false},
      {"/etc/passwd", false},
      {"relative/a.txt", false},
      {"I:/photos/a.jpg", false},
      {"", false},
  };
  // Dot segments are resolved before matching, so /home/u/a/../../../etc/passwd is checked as
  // /etc/passwd and refused. Relative paths, drive-letter paths and the empty path are refused
  // outright, and on success the normalised path is returned.
  for (const auto& c : cases) EXPECT_EQ(cap.allow_path(c.path).ok(), c.ok) << c.path;
  EXPECT_EQ(*cap.allow_path("/home/u/x/./y/../z"), "/home/u/x/z");
}

TEST_F(CapabilityTest, UnknownFolderVariableDoesNotWidenTheScope) {
  config.fs_scope = {"$DOWNLOAD/**"};
  vars.download.clear();
  Capability cap(config, vars);
  EXPECT_FALSE(cap.allow_path("/anything").ok());
}

TEST_F(CapabilityTest, OpenerAddresses) {
  Capability cap(config, vars);
  struct Case {
    const char* url;
    bool open_url;
    bool ok;
  } cases[] = {
      {"https://example.com/a", true, true}, {"http://example.com", false, true},
      {"mailto:a@b.c", true, true},          {"tel:+15551234", true, true},
      {"zillow3dhome://listing/1", true, true}, {"cubicasa://scan", true, true},
      {"zillow3dhome://listing/1", false, false},  // app links only through open_url
      {"ftp://example.com/file", true, false},  {"javascript:alert(1)", true, false},
      {"file:///etc/passwd", true, false},      {"kestrelbay://localhost/", true, false},
  };
  // The second argument marks an open_url request: plain http passes here only without it, the two
  // app-link schemes only with it, and ftp, javascript, file and the app's own scheme are refused.
  for (const auto& c : cases) EXPECT_EQ(cap.allow_url(c.url, c.open_url).ok(), c.ok) << c.url;
}

}  // namespace
}  // namespace kestrelbay::shell

namespace kestrelbay::shell {
namespace {

TEST(ServiceAddresses, DefaultsGiveTheRealHostsInThePolicyAndThePage) {
  auto c = embedded();
  // Empty service addresses leave the built-in hosts in both connect-src and img-src, and no
  // template brace remains in the policy.
  ASSERT_TRUE(apply_service_addresses(c, ServiceAddresses{}).ok());
  const std::string csp = content_security_policy(c, "");
  EXPECT_NE(csp.find("connect-src 'self' http://127.0.0.1:* ipc: http://ipc.localhost https://ipc.localhost "
                     "wss://relay.kestrelbay.app https://relay.kestrelbay.app wss://server.kestrelbay.app "
                     "https://server.kestrelbay.app https://oauth2.googleapis.com;"),
            std::string::npos)
      << csp;
  EXPECT_NE(csp.find("blob: http://127.0.0.1:* https://server.kestrelbay.app https:; media-src"), std::string::npos) << csp;
  EXPECT_EQ(csp.find('{'), std::string::npos);
  EXPECT_EQ(fill_page_values("<meta content=\"__KESTRELBAY_MAKER_SERVER__\">", c),
            "<meta content=\"https://server.kestrelbay.app\">");
}

TEST(ServiceAddresses, LoopbackStandInsGetPlainSchemesRemotePlainHttpIsRefused) {
  auto c = embedded();
  ServiceAddresses s;
  s.maker_server = "http://127.0.0.1:4100/";
  s.google_token_uri = "http://127.0.0.1:4200/token";
  ASSERT_TRUE(apply_service_addresses(c, s).ok());
  const std::string csp = content_security_policy(c, "");
  // A loopback maker server gives both a ws and an http origin without its trailing slash; the
  // token address adds only its origin to the policy but reaches the page with its path.
  EXPECT_NE(csp.find("ws://127.0.0.1:4100 http://127.0.0.1:4100 http://127.0.0.1:4200;"), std::string::npos) << csp;
  EXPECT_EQ(fill_page_values("__KESTRELBAY_MAKER_SERVER__ __KESTRELBAY_GOOGLE_TOKEN_URI__", c),
            "http://127.0.0.1:4100 http://127.0.0.1:4200/token");

  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://chat.example.com", true},     {"https://chat.example.com:8443/x", true},
      {"http://localhost:9", true},           {"http://[::1]:9", true},
      {"http://chat.example.com", false},     {"http://127.0.0.1.evil.com", false},
      {"ftp://127.0.0.1", false},             {"https://a.com; script-src *", false},
      {"https://user@a.com", false},          {"", false},
  };
  for (const auto& k : cases) EXPECT_EQ(service_origin(k.url).ok(), k.ok) << k.url;

  auto bad = embedded();
  ServiceAddresses evil;
  evil.maker_server = "http://chat.example.com";
  auto r = apply_service_addresses(bad, evil);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("loopback"), std::string::npos);
  // A refused address leaves the configuration at its defaults.
  EXPECT_NE(content_security_policy(bad, "").find("wss://server.kestrelbay.app https://server.kestrelbay.app"),
            std::string::npos);
}

TEST(ServiceAddresses, GalleryLinksReachThePageAndAPlainRemoteOneKeepsTheDefault) {
  auto c = embedded();
  ServiceAddresses s;
  s.gallery_base = "http://127.0.0.1:4300/dashboard/guest/";
  s.company_gallery_search = "https://office.example/galleries?q={company}&all=1";
  ASSERT_TRUE(apply_service_addresses(c, s).ok());
  // The gallery base loses its trailing slash, and the search address keeps {company} while its &
  // is written as &amp;.
  EXPECT_EQ(fill_page_values("__KESTRELBAY_GALLERY_BASE__ __KESTRELBAY_COMPANY_GALLERY_SEARCH__", c),
            "http://127.0.0.1:4300/dashboard/guest https://office.example/galleries?q={company}&amp;all=1");

  auto bad = embedded();
  s.gallery_base = "http://galleries.example/guest";
  EXPECT_FALSE(apply_service_addresses(bad, s).ok());
  // The refused plain remote gallery leaves the default base in place.
  EXPECT_EQ(fill_page_values("__KESTRELBAY_GALLERY_BASE__", bad), "https://tallowmere.com/dashboard/guest");
}

TEST(ServiceAddresses, TheUploadHostReachesThePageOnlyAsAPlainHostName) {
  struct Case {
    const char* host;
    const char* shown;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"ftp.own-company.example", "ftp.own-company.example"},
      {"ftp://ftp.example", "ftp.tallowmere.com"},
      {"a b", "ftp.tallowmere.com"},
      {"\"><x>", "ftp.tallowmere.com"},
      {"", "ftp.tallowmere.com"},
  };
  for (const auto& k : cases) {
    auto c = embedded();
    ServiceAddresses s;
    s.upload_host = k.host;
    (void)apply_service_addresses(c, s);
    EXPECT_EQ(fill_page_values("__KESTRELBAY_UPLOAD_HOST__", c), k.shown) << k.host;
  }
}

TEST(ServiceAddresses, PageValuesAreEscapedForAnAttribute) {
  auto c = embedded();
  ServiceAddresses s;
  s.maker_server = "https://a.example/x?\"><script>&'";
  ASSERT_TRUE(apply_service_addresses(c, s).ok());
  // Quotes, angle brackets, & and ' become entities, so the value cannot leave an attribute.
  EXPECT_EQ(fill_page_values("__KESTRELBAY_MAKER_SERVER__", c), "https://a.example/x?&quot;&gt;&lt;script&gt;&amp;&#39;");
}

}  // namespace
}  // namespace kestrelbay::shell
