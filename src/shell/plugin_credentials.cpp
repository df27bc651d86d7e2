// The upload password in the system's credential store, keyed by server login.
// Runs in the blocking pool: the keyring talks over D-Bus and may be slow to wake.
#include "platform/credential_store.hpp"
#include "shell/plugin.hpp"

namespace kestrelbay::shell {
namespace {

// The order here is the order the typed body receives them and the order they are checked, so a
// call missing both host and port reports host.
const std::vector<std::string> kLoginKeys = {"host", "username", "port"};

// The port is a u16 like every command's; 0 is no server's.
Result<platform::CredentialKey> login_key(const PluginCall& call, const std::string& host,
                                          const std::string& username, std::uint16_t port) {
  // Port is checked before host, so a call with both wrong reports the port.
  if (port == 0)
    return Err(core::invalid_args_text("port", call.full_name(), "expected a port number from 1 to 65535"));
  // An empty host is refused, but an empty username is let through into the key.
  if (host.empty()) return Err(core::invalid_args_text("host", call.full_name(), "expected a host name"));
  // CredentialKey takes host, port, username, unlike the argument order.
  return platform::CredentialKey{host, port, username};
}

}  // namespace

// All three commands build the key the same way and run in the pool, replying through the main
// thread.
Plugin credentials_plugin() {
  Plugin p{"credentials", {}};
  p.commands["get"] = in_pool(kLoginKeys, [](ShellContext&, const PluginCall& call, const std::string& host,
                                             const std::string& username, std::uint16_t port) -> core::Reply {
    auto key = login_key(call, host, username, port);
    if (!key) return Err(key.error());
    auto found = platform::lookup_password(*key);
    if (!found) return Err(found.error());
    // The lookup yields an optional inside the result: no stored password is a success that
    // replies null, not an error.
    return *found ? Json(**found) : Json(nullptr);
  });
  // A copy of the shared keys with "password" appended, so set takes it as a fourth argument after
  // port.
  auto set_keys = kLoginKeys;
  set_keys.push_back("password");
  p.commands["set"] = in_pool(set_keys, [](ShellContext&, const PluginCall& call, const std::string& host,
                                           const std::string& username, std::uint16_t port,
                                           const std::string& password) -> core::Reply {
    auto key = login_key(call, host, username, port);
    if (!key) return Err(key.error());
    KB_TRY(platform::store_password(*key, password));
    // A successful store replies null, as delete does below.
    return Json(nullptr);
  });
  p.commands["delete"] = in_pool(kLoginKeys, [](ShellContext&, const PluginCall& call, const std::string& host,
                                                const std::string& username, std::uint16_t port) -> core::Reply {
    auto key = login_key(call, host, username, port);
    if (!key) return Err(key.error());
    KB_TRY(platform::delete_password(*key));
    return Json(nullptr);
  });
  return p;
}

}  // namespace kestrelbay::shell
