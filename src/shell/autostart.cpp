/*
 * Lets the page turn start at login on and off by writing or removing a desktop entry in the
 * autostart folder beside the config directory. All three plug-in commands run in the pool and
 * work out the same entry path from the product name. enable writes the running program's path
 * followed by the arguments captured when the plug-in was built.
 */
#include "shell/autostart.hpp"

#include <filesystem>

#include "common/atomic_file.hpp"
#include "common/os_error.hpp"
#include "shell/plugin.hpp"

namespace kestrelbay::shell {

namespace fs = std::filesystem;

// For example, a"b is written as "a\\"b", a\b as "a\\\\b", and 50% as "50%%".
std::string desktop_exec_quote(const std::string& arg) {
  // Quoting escapes " ` $ \ with a backslash; the key-file string rule then doubles
  // every backslash once more.
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$') out += "\\\\";
    if (c == '\\') {
      out += "\\\\\\\\";
      continue;
    }
    // A percent sign is doubled because the Exec key treats % as the start of a field code.
    if (c == '%') {
      out += "%%";
      continue;
    }
    out += c;
  }
  out += '"';
  return out;
}

std::string autostart_entry(const std::string& name, const fs::path& exe, const std::vector<std::string>& args) {
  std::string exec = desktop_exec_quote(exe.string());
  for (const auto& a : args) exec += ' ' + desktop_exec_quote(a);
  return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + name + "\nComment=" + name +
         " start at login\nExec=" + exec + "\nStartupNotify=false\nTerminal=false\n";
}

namespace {

Result<fs::path> entry_path(ShellContext& ctx) {
  auto dir = ctx.app->config_dir();  // .../com.orvel.kestrelbay; autostart sits beside it
  if (!dir) return Err(dir.error());
  // A config directory of the form .config/X gives .config/autostart/ followed by the product name
  // and ".desktop".
  return dir->parent_path() / "autostart" / (ctx.config->product_name + ".desktop");
}

}  // namespace

Plugin autostart_plugin(std::vector<std::string> args) {
  Plugin p{"autostart", {}};
  p.commands["is_enabled"] = in_pool([](ShellContext& ctx, const PluginCall&) -> core::Reply {
    auto path = entry_path(ctx);
    if (!path) return Err(path.error());
    std::error_code ec;
    // An error from exists reads as not enabled.
    return fs::exists(*path, ec);
  });
  p.commands["enable"] = in_pool([args](ShellContext& ctx, const PluginCall&) -> core::Reply {
    auto path = entry_path(ctx);
    if (!path) return Err(path.error());
    std::error_code ec;
    // The entry names the binary /proc/self/exe resolves to, not the path the program was started
    // by.
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return Err("failed to find the program: " + os_error_text(ec));
    fs::create_directories(path->parent_path(), ec);
    if (ec) return Err("failed to create the autostart folder: " + os_error_text(ec));
    KB_TRY(write_file_atomic(*path, autostart_entry(ctx.config->product_name, exe, args)));
    return Json(nullptr);
  });
  p.commands["disable"] = in_pool([](ShellContext& ctx, const PluginCall&) -> core::Reply {
    auto path = entry_path(ctx);
    if (!path) return Err(path.error());
    std::error_code ec;
    // fs::remove reports a missing file as false without setting ec, so disabling twice succeeds.
    fs::remove(*path, ec);
    if (ec) return Err("failed to remove the autostart entry: " + os_error_text(ec));
    return Json(nullptr);
  });
  return p;
}

}  // namespace kestrelbay::shell
