// Desktop notifications through the freedesktop notification service.
#include <libnotify/notify.h>

#include <mutex>

#include "shell/plugin.hpp"

namespace kestrelbay::shell {

Plugin notification_plugin() {
  Plugin p{"notification", {}};
  // Notifications are the program's own; the page holds the permission from the start.
  auto granted = on_main([](ShellContext&, const PluginCall&) -> core::Reply { return "granted"; });
  // is_permission_granted answers a boolean, while the three permission queries share one handler
  // that answers "granted".
  p.commands["is_permission_granted"] = on_main([](ShellContext&, const PluginCall&) -> core::Reply { return true; });
  p.commands["request_permission"] = granted;
  p.commands["permission_state"] = granted;
  p.commands["check_permissions"] = granted;
  auto notify = in_pool([](ShellContext& ctx, const PluginCall& call) -> core::Reply {
    // Fields are read from args.options when present, otherwise from the arguments themselves, so
    // both {title} and {options: {title}} work.
    Json options = call.args.value("options", call.args);
    if (!options.is_object() || !options.contains("title") || !options["title"].is_string())
      return Err(core::invalid_args_text("options", call.full_name(), "a notification needs a title"));
    std::string title = options["title"].get<std::string>();
    std::string body = options.value("body", std::string());
    static std::once_flag once;
    // notify_init runs once per process, with the product name of whichever call gets here first,
    // or "Kestrelbay" when there is no config.
    std::call_once(once, [&] { notify_init(ctx.config ? ctx.config->product_name.c_str() : "Kestrelbay"); });
    // An empty body is passed as null, so the notification shows only its title.
    NotifyNotification* n = notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(), nullptr);
    GError* error = nullptr;
    bool ok = notify_notification_show(n, &error);
    // The notification object is released right after showing, whether or not showing succeeded;
    // the error message is copied before the GError is freed.
    g_object_unref(n);
    if (!ok) {
      std::string text = error ? error->message : "unknown error";
      if (error) g_error_free(error);
      return Err("failed to show the notification: " + text);
    }
    return Json(nullptr);
  });
  p.commands["notify"] = notify;
  p.commands["show"] = notify;
  for (const char* name : {"batch", "cancel", "create_channel", "delete_channel", "get_active", "get_pending",
                           "list_channels", "register_action_types", "register_listener", "remove_active"})
    p.commands[name] = not_supported();
  return p;
}

}  // namespace kestrelbay::shell
