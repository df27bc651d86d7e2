#pragma once
// The calendar commands that write: availability slots, deletion, slot status,
// shoot notes and rescheduling. Each answers null or one error text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "core/app.hpp"

namespace kestrelbay::calendar_availability {

Result<void> create_availability_event(core::App app, std::string summary, std::string start_time,
                                       std::string end_time, std::string date, bool is_recurring,
                                       std::vector<std::int32_t> recurrence_days);
Result<void> delete_event(core::App app, std::string event_id, std::optional<bool> delete_series);
Result<void> toggle_availability(core::App app, std::string event_id, std::string new_status);
Result<void> update_event_description(core::App app, std::string event_id, std::string new_description);
Result<void> swap_events(core::App app, std::string work_event_id, std::string target_event_id);

}  // namespace kestrelbay::calendar_availability
