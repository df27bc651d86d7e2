#include "calendar_availability/search.hpp"

#include <algorithm>

#include "calendar_availability/authenticator.hpp"
#include "calendar_availability/calendar_event.hpp"
#include "common/log.hpp"

namespace kestrelbay::calendar_availability {

Result<Json> search_calendar_events(core::App app, std::string query) {
  native_log("🔍", "Searching calendar for: " + query);
  auto hub = build_hub(app);
  if (!hub) return Err(hub.error());

  // Google lists matches by ascending start with no way to reverse it, so the
  // latest ones sit on the last pages: follow the pages (bounded) and keep the
  // tail.
  std::vector<CalendarEvent> found;
  const CalendarClient::Params params = {{"q", query},
                                         {"maxResults", std::to_string(kSearchResultLimit)},
                                         {"singleEvents", "true"},
                                         {"orderBy", "startTime"}};
  auto listed = hub->list_event_pages(params, kSearchPageLimit, [&found](Json& items) {
    for (const auto& item : items)
      if (auto mapped = to_calendar_event(item, false)) found.push_back(std::move(*mapped));
  });
  if (!listed) {
    native_log("❌", "Search Failed: " + calendar_error_debug(listed.error()));
    return Err("Google API Search Error: " + listed.error());
  }

  // Stable, so equal starts keep Google's order before the reversal.
  std::stable_sort(found.begin(), found.end(), [](const CalendarEvent& a, const CalendarEvent& b) {
    return a.start_timestamp < b.start_timestamp;
  });
  if (found.size() > kSearchResultLimit)
    found.erase(found.begin(), found.end() - static_cast<std::ptrdiff_t>(kSearchResultLimit));
  std::reverse(found.begin(), found.end());
  native_log("✅", "Search returned " + std::to_string(found.size()) + " results");
  return Json(found);
}

}  // namespace kestrelbay::calendar_availability
