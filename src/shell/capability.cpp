/*
 * Checks page requests against the shell configuration: whether a window may call a command,
 * whether a path lies in the file-system scope and whether an address may be opened. Path patterns
 * get their leading scope variable expanded once, at construction. Path checks use glob_match with
 * '*' stopping at '/', while address checks let it cross.
 */
#include "shell/capability.hpp"

#include <algorithm>
#include <filesystem>

namespace kestrelbay::shell {

bool glob_match(std::string_view p, std::string_view t, bool star_crosses_slash) {
  // Iterative matcher with one backtrack point per star kind; patterns are short.
  size_t pi = 0, ti = 0;
  size_t star_p = std::string_view::npos, star_t = 0;
  bool star_any = false;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '*') {
      bool dbl = pi + 1 < p.size() && p[pi + 1] == '*';
      star_any = dbl || star_crosses_slash;
      pi += dbl ? 2 : 1;
      star_p = pi;
      star_t = ti;
      continue;
    }
    // '?' takes any one character except '/', unless star_crosses_slash is set.
    if (pi < p.size() && (p[pi] == '?' ? t[ti] != '/' || star_crosses_slash : p[pi] == t[ti])) {
      ++pi;
      ++ti;
      continue;
    }
    // Backtrack: the last star takes one more character, but a single star may not take a '/'.
    if (star_p != std::string_view::npos && (star_any || t[star_t] != '/')) {
      pi = star_p;
      ti = ++star_t;
      continue;
    }
    return false;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

namespace {

std::string expand(const std::string& pattern, const ScopeVars& v) {
  struct Var {
    std::string_view name;
    const std::string* value;
  };
  const Var vars[] = {{"$HOME", &v.home}, {"$APPDATA", &v.appdata}, {"$DOCUMENT", &v.document},
                      {"$DOWNLOAD", &v.download}};
  // Only a variable at the very start of a pattern is expanded; elsewhere it stays literal text.
  for (const auto& var : vars) {
    if (pattern.rfind(var.name, 0) == 0) {
      // An unknown folder must not widen the scope to the root.
      if (var.value->empty()) return {};
      return *var.value + pattern.substr(var.name.size());
    }
  }
  return pattern;
}

}  // namespace

std::string permission_error(std::string_view full_name, std::string_view window) {
  return std::string(full_name) + " not allowed on window \"" + std::string(window) +
         "\": the command is not in its capability";
}

Capability::Capability(const ShellConfig& config, ScopeVars vars) : config_(config) {
  for (const auto& p : config.fs_scope) {
    auto e = expand(p, vars);
    // A pattern that expands to empty is dropped, so it allows nothing.
    if (!e.empty()) fs_patterns_.push_back(std::move(e));
  }
}

Result<void> Capability::allow_command(std::string_view window, std::string_view full_name) const {
  bool window_ok = std::find(config_.capability_windows.begin(), config_.capability_windows.end(), window) !=
                   config_.capability_windows.end();
  // Both the window and the command must be listed, and either missing gives the same error.
  if (!window_ok || !config_.allowed.contains(full_name)) return Err(permission_error(full_name, window));
  return Ok();
}

Result<std::string> Capability::allow_path(std::string_view path) const {
  std::string text(path);
  if (text.find('\0') != std::string::npos) return Err("forbidden path: the path holds a NUL character");
  std::filesystem::path p(text);
  if (!p.is_absolute()) return Err("forbidden path: " + text + " (the path must be absolute)");
  // lexically_normal resolves "." and ".." without touching the disk, so "/home/u/../../etc"
  // becomes "/etc"; links are not followed.
  std::string normal = p.lexically_normal().string();
  // A trailing slash is dropped so that "/data/" and "/data" match alike; the root stays "/".
  if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  for (const auto& pattern : fs_patterns_)
    if (glob_match(pattern, normal, false)) return normal;
  return Err("forbidden path: " + text);
}

Result<void> Capability::allow_url(std::string_view url, bool open_url_command) const {
  for (const auto& pattern : config_.opener_scope)
    if (glob_match(pattern, url, true)) return Ok();
  // Only open_url also gets opener_url_scope; other callers are held to opener_scope.
  if (open_url_command)
    for (const auto& pattern : config_.opener_url_scope)
      if (glob_match(pattern, url, true)) return Ok();
  return Err("Not allowed to open url " + std::string(url));
}

}  // namespace kestrelbay::shell
