#include "shell/graphics.hpp"

#include <system_error>

namespace kestrelbay::shell {

bool hardware_gl_likely(const std::filesystem::path& dev, std::string_view always_software) {
  if (!always_software.empty() && always_software != "0") return false;
  std::error_code ec;
  if (std::filesystem::exists(dev / "nvidiactl", ec)) return true;
  for (std::filesystem::directory_iterator it(dev / "dri", ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("renderD")) return true;
  return false;
}

}  // namespace kestrelbay::shell
