// The upload password in the system's credential store, keyed by server login.
// Runs in the blocking pool: the keyring talks over D-Bus and may be slow to wake.
#include "platform/credential_store.hpp"
#include "shell/plugin.hpp"

namespace kestrelbay::shell {
namespace {

Result<platform::CredentialKey> login_key(const PluginCall& call) {
  auto host = text_arg(call, "host");
  if (!host) return Err(host.error());
  auto username = text_arg(call, "username");
  if (!username) return Err(username.error());
  auto port = call.args.find("port");
  if (port == call.args.end() || !port->is_number_integer() || port->get<std::int64_t>() < 1 ||
      port->get<std::int64_t>() > 65535)
    return Err(core::invalid_args_text("port", call.full_name(), "expected a port number from 1 to 65535"));
  if (host->empty()) return Err(core::invalid_args_text("host", call.full_name(), "expected a host name"));
  return platform::CredentialKey{*host, static_cast<std::uint16_t>(port->get<std::int64_t>()), *username};
}

}  // namespace

Plugin credentials_plugin() {
  Plugin p{"credentials", {}};
  p.commands["get"] = in_pool([](ShellContext&, const PluginCall& call) -> core::Reply {
    auto key = login_key(call);
    if (!key) return Err(key.error());
    auto found = platform::lookup_password(*key);
    if (!found) return Err(found.error());
    return *found ? Json(**found) : Json(nullptr);
  });
  p.commands["set"] = in_pool([](ShellContext&, const PluginCall& call) -> core::Reply {
    auto key = login_key(call);
    if (!key) return Err(key.error());
    auto password = text_arg(call, "password");
    if (!password) return Err(password.error());
    KB_TRY(platform::store_password(*key, *password));
    return Json(nullptr);
  });
  p.commands["delete"] = in_pool([](ShellContext&, const PluginCall& call) -> core::Reply {
    auto key = login_key(call);
    if (!key) return Err(key.error());
    KB_TRY(platform::delete_password(*key));
    return Json(nullptr);
  });
  return p;
}

}  // namespace kestrelbay::shell
