// Opening addresses and paths in the system's handlers, within the opener's scopes.
#include <gio/gio.h>

#include <filesystem>

#include "platform/opener.hpp"
#include "shell/plugin.hpp"

namespace kestrelbay::shell {

Plugin opener_plugin() {
  Plugin p{"opener", {}};
  p.commands["open_url"] = on_main({"url"}, [](ShellContext& ctx, const PluginCall&, const std::string& url) -> core::Reply {
    // The address must pass the opener's URL scope before any handler is started.
    KB_TRY(ctx.capability->allow_url(url, true));
    KB_TRY(platform::open_with_default_handler(url));
    return Json(nullptr);
  });
  p.commands["open_path"] = on_main({"path"}, [](ShellContext& ctx, const PluginCall&, const std::string& path) -> core::Reply {
    auto checked = ctx.capability->allow_path(path);
    if (!checked) return Err(checked.error());
    std::error_code ec;
    // A failure to check for existence counts as missing.
    if (!std::filesystem::exists(*checked, ec)) return Err("No such file or directory: " + *checked);
    KB_TRY(platform::open_with_default_handler(*checked));
    return Json(nullptr);
  });
  p.commands["reveal_item_in_dir"] = on_main([](ShellContext& ctx, const PluginCall& call) -> core::Reply {
    std::vector<std::string> paths;
    // path and paths may both be given; every string is collected, and non-string entries of paths
    // are skipped.
    if (auto one = call.args.find("path"); one != call.args.end() && one->is_string())
      paths.push_back(one->get<std::string>());
    if (auto many = call.args.find("paths"); many != call.args.end() && many->is_array())
      for (const auto& v : *many)
        if (v.is_string()) paths.push_back(v.get<std::string>());
    if (paths.empty()) return Err(core::invalid_args_text("path", call.full_name(), "no path given"));
    // Each path is checked and opened in turn; the first refusal ends the call, but folders opened
    // before it stay open.
    for (const auto& raw : paths) {
      auto checked = ctx.capability->allow_path(raw);
      if (!checked) return Err(checked.error());
      std::error_code ec;
      if (!std::filesystem::exists(*checked, ec)) return Err("No such file or directory: " + *checked);
      // A file manager cannot be asked to select portably; its folder is opened.
      auto dir = std::filesystem::is_directory(*checked) ? std::filesystem::path(*checked)
                                                          : std::filesystem::path(*checked).parent_path();
      // For /a/b.txt the folder /a is opened; a folder is opened itself.
      KB_TRY(platform::open_with_default_handler(dir.string()));
    }
    return Json(nullptr);
  });
  return p;
}

}  // namespace kestrelbay::shell
