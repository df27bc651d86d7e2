#pragma once
// The compiled-in application configuration.
#include <string>

#include "core/window_host.hpp"

namespace kestrelbay {

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  core::WindowConfig window;
};

AppConfig build_app_config();

}  // namespace kestrelbay
