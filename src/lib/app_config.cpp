/*
 * Parses the embedded configuration and overlays the service addresses named in the installation
 * settings. It then packs the result into an AppConfig whose shell configuration is shared as
 * const. Unreadable settings and addresses that cannot be applied are logged, and the defaults
 * stay in place. Only a failed parse throws.
 */
#include "lib/app_config.hpp"

#include <stdexcept>

#include "common/install_settings.hpp"
#include "common/log.hpp"
#include "shell/page_files.hpp"

namespace kestrelbay {

AppConfig build_app_config() {
  auto parsed = shell::parse_shell_config(shell::embedded_app_config());
  if (!parsed) throw std::runtime_error(parsed.error());
  // The policy and the page name the services the installation points at.
  shell::ServiceAddresses services;
  if (auto settings = load_install_settings()) {
    // Each key falls back to the address already held, so a missing key keeps the default.
    services.maker_server = settings->text("maker_server_base", services.maker_server);
    services.maker_relay = settings->text("maker_relay_base", services.maker_relay);
    services.gallery_base = settings->text("gallery_base", services.gallery_base);
    services.company_gallery_search = settings->text("company_gallery_search", services.company_gallery_search);
    services.upload_host = settings->text("upload_host", services.upload_host);
    Json client = settings->object("google_oauth_client");
    // The token address is taken only from a "web" object holding a string "token_uri". Any other
    // shape keeps the default.
    if (auto web = client.find("web"); web != client.end() && web->is_object())
      if (auto uri = web->find("token_uri"); uri != web->end() && uri->is_string())
        services.google_token_uri = uri->get<std::string>();
  } else {
    native_log("⚠️", settings.error());
  }
  if (auto applied = shell::apply_service_addresses(*parsed, services); !applied)
    native_log("⚠️", "Installation settings: " + applied.error() + " (the default address is used)");
  AppConfig c;
  c.product_name = parsed->product_name;
  c.version = parsed->version;
  c.identifier = parsed->identifier;
  c.window = parsed->window;
  // Must come after the field copies above, because *parsed is moved from here.
  c.shell = std::make_shared<const shell::ShellConfig>(std::move(*parsed));
  return c;
}

}  // namespace kestrelbay
