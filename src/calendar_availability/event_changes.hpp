#pragma once
// The calendar commands that write: availability slots, deletion, slot status,
// shoot notes and rescheduling. Each answers null or one error text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "core/app.hpp"

namespace kestrelbay::calendar_availability {

// A date "%Y-%m-%d" or a clock time "%H:%M" (month, day, hour and minute of one
// or two digits), with the date-time parser's messages on failure.
struct LocalDate {
  int year;
  unsigned month, day;
};
struct LocalClock {
  int hour, minute;
};
Result<LocalDate> parse_slot_date(std::string_view text);
Result<LocalClock> parse_slot_clock(std::string_view text);

// The event body of a slot, or why it cannot be made (pattern or clock change).
Result<Json> availability_event(const std::string& summary, std::string_view start_time, std::string_view end_time,
                                 std::string_view date, bool is_recurring, const std::vector<std::int32_t>& days);

Result<void> create_availability_event(core::App app, std::string summary, std::string start_time,
                                       std::string end_time, std::string date, bool is_recurring,
                                       std::vector<std::int32_t> recurrence_days);
Result<void> delete_event(core::App app, std::string event_id, std::optional<bool> delete_series);
Result<void> toggle_availability(core::App app, std::string event_id, std::string new_status);
Result<void> update_event_description(core::App app, std::string event_id, std::string new_description);
Result<void> swap_events(core::App app, std::string work_event_id, std::string target_event_id);

}  // namespace kestrelbay::calendar_availability
