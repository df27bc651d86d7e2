#pragma once
// The compiled-in application configuration.
#include <memory>
#include <string>

#include "core/window_host.hpp"
#include "shell/shell_config.hpp"

namespace kestrelbay {

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  core::WindowConfig window;
  // Everything the desktop shell reads: policy, capability, updater.
  std::shared_ptr<const shell::ShellConfig> shell;
};

// Throws when the embedded configuration cannot be read.
AppConfig build_app_config();

}  // namespace kestrelbay
