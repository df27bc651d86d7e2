#pragma once
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/app.hpp"

namespace kestrelbay::calendar_availability {

// The timed events of a span of local days as a compact JSON array of CalendarEvent.
Result<std::string> fetch_calendar_json_internal(const core::App& app, std::string_view start, std::string_view end);

}  // namespace kestrelbay::calendar_availability
