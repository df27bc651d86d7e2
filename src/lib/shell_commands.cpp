#include "lib/shell_commands.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "core/dispatcher.hpp"
#include "lib/command_table.hpp"
#include "platform/opener.hpp"

namespace kestrelbay {

Result<void> check_app_url(std::string_view url) {
  auto is_alpha = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
  auto is_scheme_char = [&](char c) {
    return is_alpha(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '.' || c == '-';
  };
  size_t end = 0;
  if (!url.empty() && is_alpha(url[0]))
    while (end < url.size() && is_scheme_char(url[end])) ++end;
  if (end == 0 || end >= url.size() || url[end] != ':')
    return Err("Refused to open an address without a scheme: " + std::string(url));
  std::string scheme(url.substr(0, end));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme == "file" || scheme == "javascript" || scheme == "data")
    return Err("Refused to open a " + scheme + ": address");
  if (scheme == "mailto" || scheme == "tel" || url.substr(end).starts_with("://")) return Ok();
  return Err("Refused to open " + scheme + ": addresses other than " + scheme + "://");
}

namespace {

// fallbackUrl is required by the page's contract but has no use on the desktop.
Result<void> open_app_url(core::App app, std::string url, std::string fallback_url) {
  KB_TRY(check_app_url(url));
  return platform::open_with_default_handler(url);
}

void set_app_badge(std::int32_t count) {}

Result<void> pair_watch(std::string payload) {
  return Err("Watch pairing is only available on iOS");
}

bool get_watch_pairing_status() { return false; }

// What runs for the pages, and how the last jobs ended: a page that loads
// again takes up what went on without it. Asked with `uploadedAfter`, also
// the files uploads finished in this run numbered above it, for the tracker.
Json transfer_jobs(core::App app, std::optional<std::uint64_t> uploaded_after) {
  Json out = app.jobs().snapshot();
  if (uploaded_after) out["uploaded"] = app.uploaded().after(*uploaded_after);
  return out;
}

// A batch of the Upload tab's selection: its items in order (what each sends
// where, and its files' sizes), kept so that a page that loads again carries
// it on. `driver` names the page that carries it on.
Result<std::uint64_t> transfer_batch_open(core::App app, std::string kind, std::string origin, Json items,
                                          std::string driver) {
  if (kind != "upload" && kind != "download") return Err("invalid batch kind: " + kind);
  if (!items.is_array()) return Err("invalid batch items: expected a list");
  Json spec = Json::object();
  spec["origin"] = origin;
  spec["items"] = std::move(items);
  return app.jobs().open_batch(std::move(kind), std::move(spec), std::move(driver));
}

// A page that loaded takes an open batch over, to start its next items.
Result<Json> transfer_batch_take(core::App app, std::uint64_t id, std::string driver) {
  return app.jobs().take_batch(id, std::move(driver));
}

void transfer_batch_close(core::App app, std::uint64_t id, std::string driver) { app.jobs().close_batch(id, driver); }

}  // namespace

void register_shell_commands(core::CommandTable& table) {
  using core::command;
  using core::Run;
  table.add(command("open_app_url", Run::Async, {"app", "url", "fallbackUrl"}, &open_app_url));
  table.add(command("pair_watch", Run::Sync, {"payload"}, &pair_watch));
  table.add(command("get_watch_pairing_status", Run::Sync, {}, &get_watch_pairing_status));
  table.add(command("set_app_badge", Run::Sync, {"count"}, &set_app_badge));
  table.add(command("transfer_jobs", Run::Sync, {"app", "uploadedAfter"}, &transfer_jobs));
  table.add(command("transfer_batch_open", Run::Sync, {"app", "kind", "origin", "items", "driver"},
                    &transfer_batch_open));
  table.add(command("transfer_batch_take", Run::Sync, {"app", "id", "driver"}, &transfer_batch_take));
  table.add(command("transfer_batch_close", Run::Sync, {"app", "id", "driver"}, &transfer_batch_close));
}

}  // namespace kestrelbay
