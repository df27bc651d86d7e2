#include "platform/known_folders.hpp"

#include <cstdlib>
#include <fstream>
#include <map>

namespace kestrelbay::platform {
namespace fs = std::filesystem;

EnvLookup process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

std::optional<fs::path> home_dir(const EnvLookup& env) {
  auto home = env("HOME");
  if (!home || home->empty() || (*home)[0] != '/') return std::nullopt;
  return fs::path(*home);
}

namespace {

// An absolute XDG base variable, else home joined with the fallback.
std::optional<fs::path> base_dir(const EnvLookup& env, const char* var, const char* fallback) {
  auto v = env(var);
  if (v && !v->empty() && (*v)[0] == '/') return fs::path(*v);
  auto home = home_dir(env);
  if (!home) return std::nullopt;
  return *home / fallback;
}

// One value of user-dirs.dirs: "$HOME/rel" or "/abs"; anything else is ignored.
std::optional<fs::path> parse_value(const std::string& raw, const fs::path& home) {
  std::string v = raw;
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::nullopt;
  v = v.substr(1, v.size() - 2);
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) out += v[++i];
    else out += v[i];
  }
  if (out.rfind("$HOME", 0) == 0) {
    std::string rest = out.substr(5);
    if (rest.empty()) return home;
    if (rest[0] != '/') return std::nullopt;
    return home / rest.substr(1);
  }
  if (!out.empty() && out[0] == '/') return fs::path(out);
  return std::nullopt;
}

}  // namespace

std::vector<fs::path> xdg_user_dirs(const EnvLookup& env) {
  auto home = home_dir(env);
  if (!home) return {};
  static const std::pair<const char*, const char*> kKeys[] = {
      {"XDG_DESKTOP_DIR", "Desktop"},     {"XDG_DOCUMENTS_DIR", "Documents"},
      {"XDG_DOWNLOAD_DIR", "Downloads"},  {"XDG_MUSIC_DIR", "Music"},
      {"XDG_PICTURES_DIR", "Pictures"},   {"XDG_PUBLICSHARE_DIR", "Public"},
      {"XDG_TEMPLATES_DIR", "Templates"}, {"XDG_VIDEOS_DIR", "Videos"}};
  std::map<std::string, fs::path> found;
  if (auto config = base_dir(env, "XDG_CONFIG_HOME", ".config")) {
    std::ifstream in(*config / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
      auto eq = line.find('=');
      if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
      if (auto p = parse_value(line.substr(eq + 1), *home)) found[line.substr(0, eq)] = *p;
    }
  }
  std::vector<fs::path> out;
  for (const auto& [key, fallback] : kKeys) {
    auto it = found.find(key);
    fs::path p = it != found.end() ? it->second : *home / fallback;
    // xdg-user-dirs sets an unused folder to home; home is listed on its own.
    if (p.lexically_normal() == home->lexically_normal()) continue;
    out.push_back(p);
  }
  return out;
}

std::vector<fs::path> xdg_base_dirs(const EnvLookup& env) {
  std::vector<fs::path> out;
  for (auto [var, fallback] : {std::pair{"XDG_CONFIG_HOME", ".config"},
                               std::pair{"XDG_DATA_HOME", ".local/share"},
                               std::pair{"XDG_CACHE_HOME", ".cache"},
                               std::pair{"XDG_STATE_HOME", ".local/state"}}) {
    if (auto p = base_dir(env, var, fallback)) out.push_back(*p);
  }
  if (auto home = home_dir(env)) out.push_back(*home / ".local");
  return out;
}

}  // namespace kestrelbay::platform
