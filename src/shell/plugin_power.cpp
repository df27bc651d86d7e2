// Keeps the machine awake while a transfer batch runs, for a web view without
// a screen wake lock of its own. Runs in the blocking pool: D-Bus may be slow.
#include "platform/sleep_inhibitor.hpp"
#include "shell/plugin.hpp"

namespace kestrelbay::shell {

Plugin power_plugin() {
  Plugin p{"power", {}};
  p.commands["inhibit"] = in_pool({"reason"}, [](ShellContext&, const PluginCall&, const std::string& reason) -> core::Reply {
    auto id = platform::inhibit_sleep(reason);
    if (!id) return Err(id.error());
    return Json(*id);
  });
  p.commands["release"] = in_pool({"id"}, [](ShellContext&, const PluginCall&, std::uint32_t id) -> core::Reply {
    KB_TRY(platform::release_sleep(id));
    return Json(nullptr);
  });
  return p;
}

}  // namespace kestrelbay::shell
