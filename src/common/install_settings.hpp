#pragma once
// Settings of the installation: service credentials and addresses, read from one
// JSON file: the one named by KESTRELBAY_SETTINGS, else "kestrelbay-settings.json"
// beside the executable (a build tree's), else the installed package's
// /etc/kestrelbay/kestrelbay-settings.json. Missing keys take their defaults, which
// are the real service addresses; credentials have no default and are never compiled in.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace kestrelbay {

inline constexpr const char* kSettingsEnv = "KESTRELBAY_SETTINGS";
inline constexpr const char* kSettingsFileName = "kestrelbay-settings.json";
inline constexpr const char* kSystemSettingsFile = "/etc/kestrelbay/kestrelbay-settings.json";

class InstallSettings {
 public:
  explicit InstallSettings(Json doc = Json::object()) : doc_(std::move(doc)) {}

  // The text at a top-level key, or `fallback` when it is absent or not a text.
  std::string text(std::string_view key, std::string_view fallback) const;
  // The object at a top-level key, or an empty object.
  Json object(std::string_view key) const;
  const Json& document() const { return doc_; }

 private:
  Json doc_;
};

// Where the settings are read from now.
std::filesystem::path install_settings_path();
// The choice itself: `env` (may be null) first, then the file in `exe_dir` when it
// exists, then `system_file`.
std::filesystem::path choose_install_settings_path(const char* env, const std::filesystem::path& exe_dir,
                                                   const std::filesystem::path& system_file);

// Reads the settings file afresh. A missing file gives the defaults; a file that
// cannot be read or is not a JSON object is an error naming the file.
Result<InstallSettings> load_install_settings();

// localhost, 127.0.0.0/8 or ::1.
bool is_loopback_host(std::string_view host);

}  // namespace kestrelbay
