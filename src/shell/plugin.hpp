#pragma once
// Plug-ins: named groups of shell commands the page calls as "plugin:NAME|CMD".
// Every call passes the capability check before any handler runs.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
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
std::string not_available_yet_text(std::string_view full_name);

// Handler adapters: run on the main thread now, or in the blocking pool with the
// reply handed back to the main thread.
using SyncBody = std::function<core::Reply(ShellContext&, const PluginCall&)>;
PluginHandler on_main(SyncBody body);
PluginHandler in_pool(SyncBody body);
PluginHandler not_supported();
PluginHandler not_available_yet();

// Resource ids the page holds (stores, folder watches), one counter for all.
std::uint32_t next_resource_id();
// Stops the folder watch of the id; false when it is none.
bool close_watch(std::uint32_t rid);

// Argument helpers with the dispatcher's error texts.
Result<std::string> text_arg(const PluginCall& call, const char* key);
Result<Json> json_arg(const PluginCall& call, const char* key);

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
