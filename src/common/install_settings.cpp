/*
 * Finds and reads the installation's JSON settings and answers lookups on them.
 * install_settings_path takes the executable's folder from /proc/self/exe, or the current folder
 * when that link cannot be read, and passes it with the environment variable to
 * choose_install_settings_path. load_install_settings reads the chosen path into an
 * InstallSettings. Its accessors fall back when a key is missing or holds the wrong kind of value.
 */
#include "common/install_settings.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/os_error.hpp"

namespace kestrelbay {
namespace fs = std::filesystem;

std::string InstallSettings::text(std::string_view key, std::string_view fallback) const {
  auto it = doc_.find(std::string(key));
  // A key holding another kind gives the fallback too: {"url": 5} read with text("url", "x")
  // returns "x".
  if (it == doc_.end() || !it->is_string()) return std::string(fallback);
  return it->get<std::string>();
}

Json InstallSettings::object(std::string_view key) const {
  auto it = doc_.find(std::string(key));
  if (it == doc_.end() || !it->is_object()) return Json::object();
  return *it;
}

fs::path choose_install_settings_path(const char* env, const fs::path& exe_dir, const fs::path& system_file) {
  if (env && *env) return fs::path(env);
  // Anything but a missing file (a dangling link, no permission) is the file
  // meant here, so its error names it rather than another file being read.
  fs::path beside = exe_dir / kSettingsFileName;
  struct stat st {};
  if (::lstat(beside.c_str(), &st) == 0 || errno != ENOENT) return beside;
  return system_file;
}

fs::path install_settings_path() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  return choose_install_settings_path(std::getenv(kSettingsEnv), ec ? fs::current_path(ec) : exe.parent_path(),
                                      kSystemSettingsFile);
}

Result<InstallSettings> load_install_settings() {
  const auto path = install_settings_path();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // errno is saved first because fs::exists may overwrite it before the message is built.
    int err = errno;
    std::error_code ec;
    // Only a file known not to exist gives the defaults; an unreadable file, or one whose
    // existence cannot be checked, is an error.
    if (!fs::exists(path, ec) && !ec) return InstallSettings{};
    return Err("Could not read installation settings " + path.string() + ": " + os_error_text(err));
  }
  std::stringstream ss;
  ss << in.rdbuf();
  auto doc = parse_json(ss.str());
  // Valid JSON of another kind, such as [1], is refused like unparseable text.
  if (!doc || !doc->is_object())
    return Err("Installation settings " + path.string() + " are not a JSON object");
  return InstallSettings{std::move(*doc)};
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  // 127.0.0.0/8, written as a dotted IPv4 address.
  if (host.rfind("127.", 0) != 0) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  return dots == 3;
}

}  // namespace kestrelbay
