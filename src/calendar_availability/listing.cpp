/*
 * Fetches the events in the window that list_window derives from the start and end texts, reading
 * every page the hub returns. Each event is mapped with to_calendar_event, and the results are
 * returned as one compact JSON array text. An error from the hub, the window or the listing
 * becomes the result's error, and events the mapper rejects are dropped.
 */
#include "calendar_availability/listing.hpp"

#include <limits>

#include "calendar_availability/authenticator.hpp"
#include "calendar_availability/calendar_event.hpp"
#include "common/log.hpp"

namespace kestrelbay::calendar_availability {

Result<std::string> fetch_calendar_json_internal(const core::App& app, std::string_view start, std::string_view end) {
  auto hub = build_hub(app);
  if (!hub) return Err(hub.error());
  native_log("📅", "Calling Google API...");
  auto window = list_window(start, end);
  if (!window) return Err(window.error());

  std::vector<Json> events;
  // singleEvents expands recurring events into their instances, which orderBy then sorts by start
  // time.
  const CalendarClient::Params params = {{"timeMin", window->first},
                                         {"timeMax", window->second},
                                         {"singleEvents", "true"},
                                         {"orderBy", "startTime"}};
  // The page limit is INT_MAX, and each page's items are moved into events as the page arrives.
  auto listed = hub->list_event_pages(
      params, std::numeric_limits<int>::max(),
      [&events](Json& items) {
        for (auto& item : items) events.push_back(std::move(item));
      },
      [] { native_log("🔄", "Fetching next page of events..."); });
  if (!listed) {
    native_log("❌", "Google API Failed: " + calendar_error_for_log(listed.error()));
    return Err("Google API Error: " + listed.error());
  }
  native_log("✅", "API success. Total events fetched: " + std::to_string(events.size()));

  Json out = Json::array();
  for (const auto& ev : events)
    if (auto mapped = to_calendar_event(ev, true)) out.push_back(*mapped);
  std::string text = out.dump();
  native_log("📤", "Returning JSON length: " + std::to_string(text.size()));
  return text;
}

}  // namespace kestrelbay::calendar_availability
