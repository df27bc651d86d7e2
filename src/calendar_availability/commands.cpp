/*
 * Registers the calendar commands in the command table. Each entry gives the command's name,
 * whether it runs synchronously or asynchronously, its argument names and its handler. Every
 * handler comes from the included modules except fetch_calendar_json, whose local wrapper logs the
 * requested range before delegating.
 */
#include "calendar_availability/commands.hpp"

#include "calendar_availability/event_changes.hpp"
#include "calendar_availability/listing.hpp"
#include "calendar_availability/oauth_loopback.hpp"
#include "calendar_availability/search.hpp"
#include "calendar_availability/token_commands.hpp"
#include "common/log.hpp"

namespace kestrelbay::calendar_availability {

namespace {
// Logs the requested range, then hands the call to fetch_calendar_json_internal. This wrapper, not
// the internal function, is what the table registers under the name.
Result<std::string> fetch_calendar_json(core::App app, std::string start, std::string end) {
  native_log("🚀", "fetch_calendar_json called for " + start + " to " + end);
  return fetch_calendar_json_internal(app, start, end);
}
}  // namespace

// Each add pairs a command name with its run mode, the argument names listed for it and its
// handler. Changing an argument list changes the names under which that command's arguments are
// given.
void register_commands(core::CommandTable& table) {
  using core::command;
  using core::Run;
  table.add(command("start_oauth_loopback", Run::Async, {"app", "authUrl"}, &start_oauth_loopback));
  table.add(command("cancel_oauth_loopback", Run::Sync, {}, &cancel_oauth_loopback));
  table.add(command("get_google_credentials", Run::Sync, {}, &get_google_credentials));
  table.add(command("fetch_calendar_json", Run::Async, {"app", "start", "end"}, &fetch_calendar_json));
  table.add(command("search_calendar_events", Run::Async, {"app", "query"}, &search_calendar_events));
  table.add(command("create_availability_event", Run::Async,
                    {"app", "summary", "startTime", "endTime", "date", "isRecurring", "recurrenceDays"},
                    &create_availability_event));
  table.add(command("delete_event", Run::Async, {"app", "eventId", "deleteSeries"}, &delete_event));
  table.add(command("toggle_availability", Run::Async, {"app", "eventId", "newStatus"}, &toggle_availability));
  table.add(command("update_event_description", Run::Async, {"app", "eventId", "newDescription"},
                    &update_event_description));
  table.add(command("swap_events", Run::Async, {"app", "workEventId", "targetEventId"}, &swap_events));
  table.add(command("logout_google", Run::Sync, {"app"}, &logout_google));
  table.add(command("check_token_exists", Run::Sync, {"app"}, &check_token_exists));
  table.add(command("save_google_token", Run::Sync, {"app", "refresh", "access", "expiresIn"}, &save_google_token));
  table.add(command("read_token_file", Run::Sync, {"app"}, &read_token_file));
}

}  // namespace kestrelbay::calendar_availability
