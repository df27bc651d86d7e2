#include "lib/app_config.hpp"

#include <stdexcept>

#include "shell/page_files.hpp"

namespace kestrelbay {

AppConfig build_app_config() {
  auto parsed = shell::parse_shell_config(shell::embedded_app_config());
  if (!parsed) throw std::runtime_error(parsed.error());
  AppConfig c;
  c.product_name = parsed->product_name;
  c.version = parsed->version;
  c.identifier = parsed->identifier;
  c.window = parsed->window;
  c.shell = std::make_shared<const shell::ShellConfig>(std::move(*parsed));
  return c;
}

}  // namespace kestrelbay
