#pragma once
// The compiled-in application configuration as the shell reads it.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "core/window_host.hpp"

namespace kestrelbay::shell {

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string bundle_type;
  core::WindowConfig window;
  std::string nonce_placeholder;
  std::vector<std::pair<std::string, std::vector<std::string>>> csp;
  std::vector<std::string> updater_endpoints;
  std::string updater_pubkey;
  std::vector<std::string> capability_windows;
  std::set<std::string, std::less<>> allowed;  // full names, "plugin:fs|exists"
  std::vector<std::string> fs_scope;
  std::vector<std::string> opener_scope;
  std::vector<std::string> opener_url_scope;
  // Placeholders of the entry document and their values (addresses the page needs).
  std::vector<std::pair<std::string, std::string>> page_values;
};

// Addresses of the outside services, from the installation's settings.
struct ServiceAddresses {
  std::string maker_server = "https://server.kestrelbay.app";
  std::string maker_relay = "https://relay.kestrelbay.app";
  std::string google_token_uri = "https://oauth2.googleapis.com/token";
  // Links the page opens in the browser: the guest galleries and the back
  // office's gallery search ("{company}" takes the company name).
  std::string gallery_base = "https://tallowmere.com/dashboard/guest";
  std::string company_gallery_search = "https://tallowmere.com/dashboard/galleries?search={company}";
  // The company's upload server: the host an upload connection without one goes to.
  std::string upload_host = "ftp.tallowmere.com";
};

// A bare host name or address literal: no scheme, path, port or blank.
bool plain_host_name(std::string_view host);

// "scheme://host[:port]" of an https address, or of an http one on a loopback
// host; an error for anything else.
Result<std::string> service_origin(std::string_view url);

// Puts the services into the policy's "{maker:ws}", "{maker:http}", "{relay:ws}",
// "{relay:http}" and "{google-token}" sources (https → wss, http → ws) and into
// the entry document's placeholders. An address that is not allowed keeps the
// default and is named in the error; the configuration is then still usable.
Result<void> apply_service_addresses(ShellConfig& config, const ServiceAddresses& services);

// Fills every page value, escaped for an HTML attribute.
std::string fill_page_values(std::string document, const ShellConfig& config);

Result<ShellConfig> parse_shell_config(std::string_view json_text);

// The policy text; a non-empty nonce is added to default-src, which styles fall back to.
std::string content_security_policy(const ShellConfig& config, std::string_view nonce);

// Replaces every nonce placeholder of the entry document.
std::string fill_nonce(std::string document, std::string_view placeholder, std::string_view nonce);

// A fresh random nonce (base64 of 16 random bytes).
std::string make_nonce();

}  // namespace kestrelbay::shell
