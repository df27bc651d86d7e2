// Keeps the machine awake while a transfer batch runs, for a web view without
// a screen wake lock of its own. Runs in the blocking pool: D-Bus may be slow.
#include "platform/sleep_inhibitor.hpp"
#include "shell/plugin.hpp"

namespace kestrelbay::shell {

Plugin power_plugin() {
  Plugin p{"power", {}};
  p.commands["inhibit"] = in_pool([](ShellContext&, const PluginCall& call) -> core::Reply {
    auto reason = text_arg(call, "reason");
    if (!reason) return Err(reason.error());
    auto id = platform::inhibit_sleep(*reason);
    if (!id) return Err(id.error());
    return Json(*id);
  });
  p.commands["release"] = in_pool([](ShellContext&, const PluginCall& call) -> core::Reply {
    auto id = call.args.find("id");
    if (id == call.args.end() || !id->is_number_unsigned() || id->get<std::uint64_t>() > UINT32_MAX)
      return Err(core::invalid_args_text("id", call.full_name(), "expected the number inhibit gave"));
    KB_TRY(platform::release_sleep(static_cast<std::uint32_t>(id->get<std::uint64_t>())));
    return Json(nullptr);
  });
  return p;
}

}  // namespace kestrelbay::shell
