/*
 * Keeps the plug-in registry and the adapters that turn a synchronous body into a handler. invoke
 * checks capability, then plug-in, then command, each failure replying through resolve before any
 * handler runs; a found handler receives resolve itself. on_main replies within the same call,
 * while in_pool runs the body on the runtime's pool and dispatches the reply back through the
 * window. Both adapters turn a std::exception from the body into an error reply naming the
 * command.
 */
#include "shell/plugin.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace kestrelbay::shell {

void PluginSet::add(Plugin plugin) {
  // Copied first because plugin is moved into the map, yet the name is still needed for the
  // message and for order_.
  std::string name = plugin.name;
  if (!plugins_.emplace(name, std::move(plugin)).second) {
    std::fprintf(stderr, "plug-in %s is registered twice\n", name.c_str());
    std::abort();
  }
  // order_ keeps registration order, while the map itself sorts by name.
  order_.push_back(std::move(name));
}

std::optional<std::pair<std::string, std::string>> split_plugin_command(std::string_view name) {
  constexpr std::string_view prefix = "plugin:";
  // substr clamps, so a name shorter than the prefix just compares unequal.
  if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
  auto rest = name.substr(prefix.size());
  auto bar = rest.find('|');
  // Rejects a missing bar, an empty plug-in or an empty command, so "plugin:|x" and "plugin:fs|"
  // give nullopt; only the first bar splits, so "plugin:a|b|c" gives ("a", "b|c").
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return std::nullopt;
  return std::pair{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

std::uint32_t next_resource_id() {
  static std::atomic<std::uint32_t> next{1};
  // Post-increment returns the old value atomically, so ids start at 1 and differ across threads
  // until the 32-bit counter wraps.
  return next++;
}

std::string not_supported_text(std::string_view full_name) {
  return std::string(full_name) + " is not supported by this program";
}

void PluginSet::invoke(ShellContext& ctx, const PluginCall& call, core::Resolver resolve) const {
  std::string full = call.full_name();
  // With no capability set, every call is refused as a permission error.
  if (!ctx.capability) return resolve(Err(permission_error(full, call.window)));
  if (auto ok = ctx.capability->allow_command(call.window, full); !ok) return resolve(Err(ok.error()));
  auto p = plugins_.find(call.plugin);
  if (p == plugins_.end()) return resolve(Err(not_supported_text(full)));
  auto c = p->second.commands.find(call.command);
  if (c == p->second.commands.end()) return resolve(Err(not_supported_text(full)));
  // Handlers are built by the adapters below, which turn a throw into the reply.
  c->second(ctx, call, std::move(resolve));
}

namespace {
core::Reply run_guarded(const SyncBody& body, ShellContext& ctx, const PluginCall& call) {
  try {
    return body(ctx, call);
  } catch (const std::exception& e) {
    return Err(call.full_name() + " failed: " + e.what());
  }
}
}  // namespace

PluginHandler on_main(SyncBody body) {
  return [body = std::move(body)](ShellContext& ctx, const PluginCall& call, core::Resolver resolve) {
    resolve(run_guarded(body, ctx, call));
  };
}

PluginHandler in_pool(SyncBody body) {
  return [body = std::move(body)](ShellContext& ctx, const PluginCall& call, core::Resolver resolve) {
    auto app = *ctx.app;
    // ctx is captured by reference, so it must outlive the queued task; app, call and the body are
    // copied in.
    app.runtime().pool().submit([body, &ctx, call, app, resolve = std::move(resolve)]() mutable {
      auto reply = std::make_shared<core::Reply>(run_guarded(body, ctx, call));
      // Only the resolve step goes back to the main thread; the body itself ran on the pool
      // thread.
      app.window().dispatch([resolve = std::move(resolve), reply] { resolve(std::move(*reply)); });
    });
  };
}

PluginHandler not_supported() {
  return on_main([](ShellContext&, const PluginCall& call) -> core::Reply {
    return Err(not_supported_text(call.full_name()));
  });
}

}  // namespace kestrelbay::shell
