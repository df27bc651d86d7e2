#pragma once
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"
#include "core/app.hpp"

namespace kestrelbay::calendar_availability {

// Pages a search follows at most, and the records it keeps: the latest-starting ones.
inline constexpr int kSearchPageLimit = 20;
inline constexpr std::size_t kSearchResultLimit = 50;

// Google's free-text search over the whole primary calendar: an array of
// CalendarEvent, the latest start first.
Result<Json> search_calendar_events(core::App app, std::string query);

}  // namespace kestrelbay::calendar_availability
