#include "core/dispatcher.hpp"
#include "lib/command_table.hpp"
#include "platform/opener.hpp"

namespace kestrelbay {
namespace {

// fallbackUrl is required by the page's contract but has no use on the desktop.
Result<void> open_app_url(core::App app, std::string url, std::string fallback_url) {
  return platform::open_with_default_handler(url);
}

void set_app_badge(std::int32_t count) {}

Result<void> pair_watch(std::string payload) {
  return Err("Watch pairing is only available on iOS");
}

bool get_watch_pairing_status() { return false; }

}  // namespace

void register_shell_commands(core::CommandTable& table) {
  using core::command;
  using core::Run;
  table.add(command("open_app_url", Run::Async, {"app", "url", "fallbackUrl"}, &open_app_url));
  table.add(command("pair_watch", Run::Sync, {"payload"}, &pair_watch));
  table.add(command("get_watch_pairing_status", Run::Sync, {}, &get_watch_pairing_status));
  table.add(command("set_app_badge", Run::Sync, {"count"}, &set_app_badge));
}

}  // namespace kestrelbay
