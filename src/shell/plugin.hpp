#pragma once
// Plug-ins: named groups of shell commands the page calls as "plugin:NAME|CMD".
// Every call passes the capability check before any handler runs.
#include <cassert>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "core/app.hpp"
#include "core/dispatcher.hpp"
#include "shell/capability.hpp"
#include "shell/shell_config.hpp"

namespace kestrelbay::shell {

class DialogBackend;

struct PluginCall {
  std::string window = "main";
  std::string plugin;
  std::string command;
  Json args = Json::object();
  std::optional<std::string> body;  // raw bytes of a binary call
  Json headers = Json::object();    // text values sent beside a binary body

  std::string full_name() const { return "plugin:" + plugin + "|" + command; }
};

// What plug-ins reach. Filled by the host before the loop runs.
struct ShellContext {
  std::optional<core::App> app;
  std::shared_ptr<const ShellConfig> config;
  std::shared_ptr<const Capability> capability;
  std::shared_ptr<DialogBackend> dialogs;
  std::function<void(int)> exit;
  std::function<Result<void>()> restart;
  // Events the page listens to, by name; delivery skips the others.
  std::map<std::string, int, std::less<>> listeners;
  std::uint32_t next_listener_id = 1;
};

using PluginHandler = std::function<void(ShellContext&, const PluginCall&, core::Resolver)>;

struct Plugin {
  std::string name;
  std::map<std::string, PluginHandler> commands;
};

class PluginSet {
 public:
  // Registering a name twice is a programming error.
  void add(Plugin plugin);
  const std::vector<std::string>& order() const { return order_; }
  bool has(std::string_view plugin) const { return plugins_.contains(std::string(plugin)); }

  // Checks the capability, then runs the handler; exactly one reply reaches resolve.
  void invoke(ShellContext& ctx, const PluginCall& call, core::Resolver resolve) const;

 private:
  std::map<std::string, Plugin> plugins_;
  std::vector<std::string> order_;
};

// Splits "plugin:fs|exists" into ("fs", "exists").
std::optional<std::pair<std::string, std::string>> split_plugin_command(std::string_view name);

std::string not_supported_text(std::string_view full_name);

// The arguments of a call: its JSON object, or the headers beside a binary body.
inline const Json& call_args(const PluginCall& call) { return call.body ? call.headers : call.args; }

// One argument through the dispatcher's extraction, with its error texts.
template <class T>
Result<T> plugin_arg(const PluginCall& call, std::string_view key) {
  return core::arg_from<T>(&call_args(call), call.full_name(), key);
}
inline Result<std::string> text_arg(const PluginCall& call, std::string_view key) {
  return plugin_arg<std::string>(call, key);
}
inline Result<Json> json_arg(const PluginCall& call, std::string_view key) { return plugin_arg<Json>(call, key); }

using SyncBody = std::function<core::Reply(ShellContext&, const PluginCall&)>;

namespace detail {
template <class F>
struct plugin_body_args : plugin_body_args<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct plugin_body_args<R (C::*)(ShellContext&, const PluginCall&, A...) const> {
  using type = std::tuple<std::remove_cvref_t<A>...>;
};

template <class... A, class F, std::size_t... I>
core::Reply call_typed(const std::vector<std::string>& keys, const F& fn, ShellContext& ctx, const PluginCall& call,
                       std::index_sequence<I...>) {
  // Taken in declared order; the first failure decides, as for commands.
  std::tuple<std::optional<A>...> taken;
  std::optional<std::string> failure;
  auto take = [&](auto& slot, const std::string& key) {
    if (failure) return;
    using T = typename std::remove_reference_t<decltype(slot)>::value_type;
    auto v = plugin_arg<T>(call, key);
    if (!v) failure = v.error();
    else slot.emplace(std::move(v).value());
  };
  (take(std::get<I>(taken), keys[I]), ...);
  (void)take;
  if (failure) return Err(*failure);
  return fn(ctx, call, std::move(*std::get<I>(taken))...);
}

template <class F, class... A>
SyncBody typed_body(std::vector<std::string> keys, F fn, std::tuple<A...>*) {
  return [keys = std::move(keys), fn = std::move(fn)](ShellContext& ctx, const PluginCall& call) -> core::Reply {
    return call_typed<A...>(keys, fn, ctx, call, std::index_sequence_for<A...>{});
  };
}
}  // namespace detail

// A typed plug-in command: fn(ShellContext&, const PluginCall&, A...) with one key
// per A, each taken the way the dispatcher takes a command's arguments.
template <class F>
SyncBody typed(std::vector<std::string> keys, F fn) {
  using Args = typename detail::plugin_body_args<F>::type;
  assert(keys.size() == std::tuple_size_v<Args> && "one key per argument");
  return detail::typed_body(std::move(keys), std::move(fn), static_cast<Args*>(nullptr));
}

// Handler adapters: run on the main thread now, or in the blocking pool with the
// reply handed back to the main thread.
PluginHandler on_main(SyncBody body);
PluginHandler in_pool(SyncBody body);
template <class F>
PluginHandler on_main(std::vector<std::string> keys, F fn) {
  return on_main(typed(std::move(keys), std::move(fn)));
}
template <class F>
PluginHandler in_pool(std::vector<std::string> keys, F fn) {
  return in_pool(typed(std::move(keys), std::move(fn)));
}
PluginHandler not_supported();
// Resource ids the page holds (stores, folder watches), one counter for all.
std::uint32_t next_resource_id();
// Stops the folder watch of the id; false when it is none.
bool close_watch(std::uint32_t rid);


// The plug-ins, in the order start-up registers them.
Plugin app_plugin();
Plugin auth_session_plugin();
Plugin os_plugin();
Plugin shell_plugin();
Plugin dialog_plugin();
Plugin opener_plugin();
Plugin store_plugin();
Plugin fs_plugin();
Plugin notification_plugin();
Plugin updater_plugin();
Plugin process_plugin();
Plugin autostart_plugin(std::vector<std::string> args);
Plugin credentials_plugin();
Plugin power_plugin();
// Built into the shell itself.
Plugin event_plugin();
Plugin path_plugin();
Plugin window_plugin();
Plugin resources_plugin();

}  // namespace kestrelbay::shell
