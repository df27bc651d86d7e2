// Small plug-ins: app, os, event, path, window, resources, process and the
// ones the desktop has no use for.
#include <glib.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <filesystem>

#include "common/text.hpp"
#include "shell/plugin.hpp"

namespace kestrelbay::shell {
namespace {

namespace fs = std::filesystem;

// emplace keeps the first handler when a command name repeats.
Plugin make(std::string name, std::initializer_list<std::pair<const char*, PluginHandler>> rows) {
  Plugin p{std::move(name), {}};
  for (const auto& [cmd, fn] : rows) p.commands.emplace(cmd, fn);
  return p;
}

// The value is fixed when the plug-in is built and returned on every call.
PluginHandler answer(Json value) {
  return on_main([value](ShellContext&, const PluginCall&) -> core::Reply { return value; });
}


std::string locale_tag() {
  // The first non-empty variable wins, in this order.
  const char* vars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (const char* v : vars) {
    const char* value = std::getenv(v);
    if (!value || !*value) continue;
    std::string s(value);
    // The C and POSIX locales, with or without an encoding such as C.UTF-8, map to en-US.
    if (s == "C" || s == "POSIX" || s.rfind("C.", 0) == 0) return "en-US";
    // Drops the encoding and modifier and turns underscores into hyphens: "de_DE.UTF-8" gives
    // "de-DE", and "sr_RS@latin" gives "sr-RS".
    s = s.substr(0, s.find_first_of(".@"));
    for (auto& c : s)
      if (c == '_') c = '-';
    return s;
  }
  return "en-US";
}

// Folders the page may ask for by name.
Result<fs::path> directory_path(ShellContext& ctx, const std::string& name) {
  auto special = [](GUserDirectory d, const char* fallback) -> Result<fs::path> {
    // When glib knows no such folder, a subfolder of home is used instead, such as ~/Downloads.
    if (const char* p = g_get_user_special_dir(d)) return fs::path(p);
    return fs::path(g_get_home_dir()) / fallback;
  };
  if (name == "home") return fs::path(g_get_home_dir());
  if (name == "document") return special(G_USER_DIRECTORY_DOCUMENTS, "Documents");
  if (name == "download") return special(G_USER_DIRECTORY_DOWNLOAD, "Downloads");
  if (name == "desktop") return special(G_USER_DIRECTORY_DESKTOP, "Desktop");
  if (name == "picture") return special(G_USER_DIRECTORY_PICTURES, "Pictures");
  if (name == "video") return special(G_USER_DIRECTORY_VIDEOS, "Videos");
  if (name == "audio") return special(G_USER_DIRECTORY_MUSIC, "Music");
  if (name == "temp") return fs::temp_directory_path();
  if (name == "cache") return fs::path(g_get_user_cache_dir());
  if (name == "config") return fs::path(g_get_user_config_dir());
  if (name == "data") return fs::path(g_get_user_data_dir());
  // These folders come from the app and can fail; appCache, by contrast, is built here from the
  // user cache folder and the identifier.
  if (name == "appConfig") return ctx.app->config_dir();
  if (name == "appData") return ctx.app->data_dir();
  if (name == "appCache") return fs::path(g_get_user_cache_dir()) / ctx.app->identifier();
  if (name == "resource") return ctx.app->resource_dir();
  return Err("unknown directory " + name);
}

}  // namespace

Plugin app_plugin() {
  // Built once, so that version and shell_version share one handler.
  auto version = on_main([](ShellContext& c, const PluginCall&) -> core::Reply { return c.config->version; });
  return make("app", {
      {"version", version},
      {"name", on_main([](ShellContext& c, const PluginCall&) -> core::Reply { return c.config->product_name; })},
      {"identifier", on_main([](ShellContext& c, const PluginCall&) -> core::Reply { return c.config->identifier; })},
      {"bundle_type", on_main([](ShellContext& c, const PluginCall&) -> core::Reply { return c.config->bundle_type; })},
      // The shell is part of this program and shares its version.
      {"shell_version", version},
      {"register_listener", not_supported()},
      {"remove_listener", not_supported()},
  });
}

Plugin auth_session_plugin() { return make("auth-session", {{"start", not_supported()}}); }

Plugin os_plugin() {
  // uname runs once, when the plug-in is built; the version and arch answers are its release and
  // machine fields, fixed for the whole run.
  utsname u{};
  ::uname(&u);
  return make("os", {
      {"os_type", answer("linux")},
      {"platform", answer("linux")},
      {"family", answer("unix")},
      {"version", answer(std::string(u.release))},
      {"arch", answer(std::string(u.machine))},
      {"exe_extension", answer("")},
      {"locale", on_main([](ShellContext&, const PluginCall&) -> core::Reply { return locale_tag(); })},
  });
}

Plugin shell_plugin() { return make("shell", {{"open", not_supported()}}); }

Plugin process_plugin() {
  return make("process", {
      {"restart", on_main([](ShellContext& c, const PluginCall&) -> core::Reply {
         KB_TRY(c.restart());
         return Json(nullptr);
       })},
      {"exit", on_main([](ShellContext& c, const PluginCall& call) -> core::Reply {
         // A missing or non-integer code, such as "2" or 1.5, exits with 0.
         int code = call.args.is_object() && call.args.value("code", Json(0)).is_number_integer()
                        ? call.args.value("code", 0)
                        : 0;
         c.exit(code);
         return Json(nullptr);
       })},
  });
}

Plugin event_plugin() {
  auto emit = on_main({"event", "payload"}, [](ShellContext& c, const PluginCall&, const std::string& event,
                                               const std::optional<Json>& payload) -> core::Reply {
    KB_TRY(c.app->emit(event, payload.value_or(Json(nullptr))));
    return Json(nullptr);
  });
  return make("event", {
      {"listen", on_main({"event"}, [](ShellContext& c, const PluginCall&, const std::string& event) -> core::Reply {
         // Counts listeners per event name; the returned id is one running counter shared by all
         // events and is not stored.
         c.listeners[event] += 1;
         return Json(c.next_listener_id++);
       })},
      {"unlisten", on_main({"event"}, [](ShellContext& c, const PluginCall&, const std::string& event) -> core::Reply {
         auto it = c.listeners.find(event);
         // unlisten works by event name, not by id: each call drops one count, the entry goes at
         // zero, and an unknown name is ignored.
         if (it != c.listeners.end() && --it->second <= 0) c.listeners.erase(it);
         return Json(nullptr);
       })},
      {"emit", emit},
      // One window: a targeted event reaches the same page.
      {"emit_to", emit},
  });
}

Plugin path_plugin() {
  return make("path", {
      {"resolve_directory", on_main({"directory"}, [](ShellContext& c, const PluginCall& call,
                                                      const std::string& dir) -> core::Reply {
         auto p = directory_path(c, dir);
         if (!p) return Err(p.error());
         fs::path out = *p;
         // An optional relative path is appended; an absolute one replaces the folder, as
         // appending std paths does.
         if (auto rel = call.args.find("path"); rel != call.args.end() && rel->is_string())
           out /= rel->get<std::string>();
         return path_to_utf8(out.lexically_normal());
       })},
      {"join", on_main([](ShellContext&, const PluginCall& call) -> core::Reply {
         auto parts = json_arg(call, "paths");
         if (!parts) return Err(parts.error());
         if (!parts->is_array()) return Err("paths must be a list of texts");
         fs::path out;
         for (const auto& part : *parts) {
           if (!part.is_string()) return Err("paths must be a list of texts");
           // For example, ["a","b/../c"] gives "a/c"; an absolute part restarts the path.
           out /= part.get<std::string>();
         }
         return path_to_utf8(out.lexically_normal());
       })},
      {"normalize", on_main({"path"}, [](ShellContext&, const PluginCall&, const std::string& p) -> core::Reply {
         return path_to_utf8(fs::path(p).lexically_normal());
       })},
      {"resolve", on_main([](ShellContext&, const PluginCall& call) -> core::Reply {
         auto parts = json_arg(call, "paths");
         // Unlike join, non-text parts are skipped silently, and the result starts from the
         // process's current folder.
         if (!parts || !parts->is_array()) return Err("paths must be a list of texts");
         fs::path out = fs::current_path();
         for (const auto& part : *parts)
           if (part.is_string()) out /= part.get<std::string>();
         return path_to_utf8(out.lexically_normal());
       })},
      {"basename", on_main({"path"}, [](ShellContext&, const PluginCall&, const std::string& p) -> core::Reply {
         return path_to_utf8(fs::path(p).filename());
       })},
      {"dirname", on_main({"path"}, [](ShellContext&, const PluginCall&, const std::string& p) -> core::Reply {
         // "/a/b" gives "/a".
         return path_to_utf8(fs::path(p).parent_path());
       })},
      {"extname", on_main({"path"}, [](ShellContext&, const PluginCall&, const std::string& p) -> core::Reply {
         auto ext = fs::path(p).extension().string();
         // The leading dot is dropped: "a.tar.gz" gives "gz", while ".bashrc" and "a" give "".
         return ext.empty() ? ext : ext.substr(1);
       })},
      {"is_absolute", on_main({"path"}, [](ShellContext&, const PluginCall&, const std::string& p) -> core::Reply {
         // Purely lexical: "/a" is absolute, while "a" and "./a" are not; nothing is checked on
         // disk.
         return fs::path(p).is_absolute();
       })},
  });
}

Plugin window_plugin() {
  Plugin p = make("window", {
      // GTK has no taskbar badge; the call succeeds and changes nothing.
      {"set_badge_count", answer(nullptr)},
      {"title", on_main([](ShellContext& c, const PluginCall&) -> core::Reply { return c.config->window.title; })},
  });
  return p;
}

}  // namespace kestrelbay::shell
