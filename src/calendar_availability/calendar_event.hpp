#pragma once
// A timed Google Calendar event as the page sees it, the mapping from Google's
// event resource, the service tags, and the calendar's local zone.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace kestrelbay::calendar_availability {

inline constexpr const char* kCalendarZone = "America/Chicago";

struct CalendarEvent {
  std::string id;
  std::string summary;
  std::string date;
  std::string time;
  std::string end_time;
  std::string location;
  std::vector<std::string> tags;
  std::string description;
  std::optional<std::vector<std::string>> recurrence;
  std::optional<std::string> recurring_event_id;
  std::int64_t start_timestamp = 0;
};

void to_json(Json& j, const CalendarEvent& e);

// Full Unicode upper-casing (root locale, so no language-specific rules).
std::string upper_unicode(std::string_view text);
std::vector<std::string> service_tags(std::string_view description, std::string_view title);

// Seconds since the epoch of an RFC 3339 date-time (fraction dropped), or nothing.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);
// Local date ("2025-03-07") and clock ("9:05am") of an instant in the calendar zone.
std::pair<std::string, std::string> local_date_and_time(std::int64_t unix_seconds);

// The UTC instant of a local date and clock time in the calendar zone, at the
// offset in force on that date. A time the clocks skip (spring forward) is
// refused; one they pass twice (fall back) takes the earlier instant.
Result<std::int64_t> local_to_utc(int year, unsigned month, unsigned day, int hour, int minute);
// "2025-03-14T14:30:00Z"
std::string utc_rfc3339(std::int64_t unix_seconds);

// Nothing for an event without a start date-time. `listing` adds the log line
// for availability slots.
std::optional<CalendarEvent> to_calendar_event(const Json& event, bool listing);

// The first and last instant of a span of local days, as RFC 3339 UTC texts.
// A date must be YYYY-MM-DD and exist.
Result<std::pair<std::string, std::string>> list_window(std::string_view start, std::string_view end);

}  // namespace kestrelbay::calendar_availability
