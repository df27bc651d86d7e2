#include "lib/app_config.hpp"

#include "core/app.hpp"

namespace kestrelbay {

AppConfig build_app_config() {
  AppConfig c;
  c.product_name = "Kestrelbay";
  c.version = "4.3.0";
  c.identifier = core::kAppIdentifier;
  c.window.label = "main";
  c.window.title = "Kestrelbay";
  c.window.width = 800;
  c.window.height = 600;
  c.window.url = "index.html";
  return c;
}

}  // namespace kestrelbay
