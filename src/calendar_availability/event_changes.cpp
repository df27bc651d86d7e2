/*
 * Implements the calendar commands that write. Each command builds a hub from the app with
 * build_hub, makes one or two calls to insert, get, patch or delete an event, and returns any
 * failure as an error text with its own prefix. Creating a slot parses a date and two clock times
 * with a small left-to-right scanner, converts them to UTC with local_to_utc, and adds a weekly
 * RRULE when the slot recurs. Deleting a series first fetches the event to find its
 * recurringEventId. Swapping moves the work event into the target's times, then resets the target
 * to an empty "Open" slot at the work event's old times.
 */
#include "calendar_availability/event_changes.hpp"

#include <date/date.h>

#include "calendar_availability/authenticator.hpp"
#include "calendar_availability/calendar_event.hpp"
#include "common/log.hpp"

namespace kestrelbay::calendar_availability {

namespace {
// The parsers' failure texts: a value outside its range or calendar, a wrong character, input that
// ends before a field, and input left over after the last field.
constexpr const char* kOutOfRange = "input is out of range";
constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kPremature = "premature end of input";
constexpr const char* kTrailing = "trailing input";

// Reads the pattern left to right, as a strftime-style parser does.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  // Reads at most max_digits digits and stops at the first non-digit. Too few digits fails with
  // kPremature when the input ran out and kInvalid otherwise. On "7:30", number(1,2) gives 7 and
  // stops at ':'. On "20", number(4,4) reads both digits and then fails with kPremature.
  Result<int> number(size_t min_digits, size_t max_digits) {
    if (at_ >= s_.size()) return Err(kPremature);
    size_t n = 0;
    int v = 0;
    while (n < max_digits && at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') {
      v = v * 10 + (s_[at_++] - '0');
      ++n;
    }
    if (n < min_digits) return Err(at_ >= s_.size() ? kPremature : kInvalid);
    return v;
  }
  Result<void> literal(char c) {
    if (at_ >= s_.size()) return Err(kPremature);
    if (s_[at_] != c) return Err(kInvalid);
    ++at_;
    return Ok();
  }
  Result<void> finish() const {
    if (at_ != s_.size()) return Err(kTrailing);
    return Ok();
  }

 private:
  std::string_view s_;
  size_t at_ = 0;
};

// An error passes through untouched, and a value outside [lo, hi] becomes kOutOfRange, so month
// "13" fails as out of range rather than invalid.
Result<int> ranged(Result<int> v, int lo, int hi) {
  if (v && (*v < lo || *v > hi)) return Err(kOutOfRange);
  return v;
}

// Maps 0 to SU through 6 to SA; any other number gives nullptr, which availability_event skips.
const char* weekday_code(std::int32_t day) {
  static constexpr const char* kCodes[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
  return day >= 0 && day <= 6 ? kCodes[day] : nullptr;
}

Json zoned(std::int64_t instant) { return Json{{"dateTime", utc_rfc3339(instant)}, {"timeZone", kCalendarZone}}; }

// A missing key or a non-string value reads as "", which fails the Open/Unavailable check in
// swap_events.
std::string text_field(const Json& event, const char* key) {
  auto it = event.find(key);
  return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An event's start or end as it was read, members without a value left out.
std::optional<Json> date_time_object(const Json& event, const char* key) {
  auto it = event.find(key);
  if (it == event.end() || !it->is_object()) return std::nullopt;
  Json out = Json::object();
  // Null members are dropped, so the patch built from this object carries no null values.
  for (const auto& [name, value] : it->items())
    if (!value.is_null()) out[name] = value;
  return out;
}

std::string optional_bool_text(std::optional<bool> v) {
  if (!v) return "None";
  return *v ? "Some(true)" : "Some(false)";
}

// A date "%Y-%m-%d" or a clock time "%H:%M" (month, day, hour and minute of one
// or two digits), with the date-time parser's messages on failure.
struct LocalDate {
  int year;
  unsigned month, day;
};
struct LocalClock {
  int hour, minute;
};

// Needs exactly four year digits, a dash, a month 1–12, a dash, a day 1–31, and then the end of
// input. The final calendar check rejects days the month lacks. For example, "2024-02-30" passes
// the range checks but fails with kOutOfRange, while "2024-2-9" is accepted as 9 February.
Result<LocalDate> parse_slot_date(std::string_view text) {
  Scanner in(text);
  auto year = in.number(4, 4);
  if (!year) return Err(year.error());
  KB_TRY(in.literal('-'));
  auto month = ranged(in.number(1, 2), 1, 12);
  if (!month) return Err(month.error());
  KB_TRY(in.literal('-'));
  auto day = ranged(in.number(1, 2), 1, 31);
  if (!day) return Err(day.error());
  KB_TRY(in.finish());
  const LocalDate d{*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)};
  if (!date::year_month_day{date::year{d.year} / date::month{d.month} / date::day{d.day}}.ok())
    return Err(kOutOfRange);
  return d;
}

// An hour 0–23 and a minute 0–59 around one colon; "24:00" is out of range and "9:5" reads as
// 09:05.
Result<LocalClock> parse_slot_clock(std::string_view text) {
  Scanner in(text);
  auto hour = ranged(in.number(1, 2), 0, 23);
  if (!hour) return Err(hour.error());
  KB_TRY(in.literal(':'));
  auto minute = ranged(in.number(1, 2), 0, 59);
  if (!minute) return Err(minute.error());
  KB_TRY(in.finish());
  return LocalClock{*hour, *minute};
}

// The event body of a slot, or why it cannot be made (pattern or clock change).

Result<Json> availability_event(const std::string& summary, std::string_view start_time, std::string_view end_time,
                                 std::string_view date, bool is_recurring, const std::vector<std::int32_t>& days) {
  // Fields are checked as date, then start, then end, and the first failure is returned as is.
  auto day = parse_slot_date(date);
  if (!day) return Err(day.error());
  auto from = parse_slot_clock(start_time);
  if (!from) return Err(from.error());
  auto to = parse_slot_clock(end_time);
  if (!to) return Err(to.error());
  // Start and end share the slot's date, and any local_to_utc failure is passed on unchanged.
  auto start = local_to_utc(day->year, day->month, day->day, from->hour, from->minute);
  if (!start) return Err(start.error());
  auto end = local_to_utc(day->year, day->month, day->day, to->hour, to->minute);
  if (!end) return Err(end.error());

  Json event = {{"summary", summary}, {"start", zoned(*start)}, {"end", zoned(*end)}};
  // Days outside 0–6 are skipped. For example, days {1,3,9} give BYDAY=MO,WE. With no valid day
  // the event gets no recurrence and is created as a single event.
  if (is_recurring) {
    std::string codes;
    for (auto d : days) {
      const char* code = weekday_code(d);
      if (!code) continue;
      if (!codes.empty()) codes += ',';
      codes += code;
    }
    if (!codes.empty()) event["recurrence"] = Json::array({"RRULE:FREQ=WEEKLY;BYDAY=" + codes});
  }
  return event;
}
}  // namespace

// The hub is built before the body is parsed, so a bad date or clock is reported only after
// build_hub has succeeded.
Result<void> create_availability_event(core::App app, std::string summary, std::string start_time,
                                       std::string end_time, std::string date, bool is_recurring,
                                       std::vector<std::int32_t> recurrence_days) {
  native_log("➕", "creating event: " + summary + " on " + date + " (" + start_time + "-" + end_time +
                      ") Recurring: " + (is_recurring ? "true" : "false"));
  auto hub = build_hub(app);
  if (!hub) return Err(hub.error());
  auto event = availability_event(summary, start_time, end_time, date, is_recurring, recurrence_days);
  if (!event) return Err(event.error());
  auto created = hub->insert_event(*event);
  if (!created) return Err("Failed to create event: " + created.error());
  return Ok();
}

// When delete_series is true, the fetched event's recurringEventId, if it is a string, becomes the
// target, and the whole series is deleted. An event without one is deleted by its own id. None
// counts as false.
Result<void> delete_event(core::App app, std::string event_id, std::optional<bool> delete_series) {
  native_log("🗑️", "Deleting event: " + event_id + " (Series: " + optional_bool_text(delete_series) + ")");
  auto hub = build_hub(app);
  if (!hub) return Err(hub.error());
  std::string target = event_id;
  if (delete_series.value_or(false)) {
    auto event = hub->get_event(event_id);
    if (!event) return Err("Could not fetch event to determine series master: " + event.error());
    if (auto master = event->find("recurringEventId"); master != event->end() && master->is_string())
      target = master->get<std::string>();
  }
  auto deleted = hub->delete_event(target);
  if (!deleted) return Err("Failed to delete event: " + deleted.error());
  return Ok();
}

// The status is the event's summary, the same field swap_events reads when it decides whether a
// slot may be overwritten.
Result<void> toggle_availability(core::App app, std::string event_id, std::string new_status) {
  native_log("🔄", "Toggling event " + event_id + " to " + new_status);
  auto hub = build_hub(app);
  if (!hub) return Err(hub.error());
  auto patched = hub->patch_event(event_id, Json{{"summary", new_status}});
  if (!patched) return Err("Failed to update event: " + patched.error());
  return Ok();
}

Result<void> update_event_description(core::App app, std::string event_id, std::string new_description) {
  native_log("📝", "Updating description for event " + event_id);
  auto hub = build_hub(app);
  if (!hub) return Err(hub.error());
  auto patched = hub->patch_event(event_id, Json{{"description", new_description}});
  if (!patched) return Err("Failed to update event description: " + patched.error());
  return Ok();
}

Result<void> swap_events(core::App app, std::string work_event_id, std::string target_event_id) {
  native_log("🔀", "Swapping Work(" + work_event_id + ") into Target(" + target_event_id + ")");
  auto hub = build_hub(app);
  if (!hub) return Err(hub.error());
  auto work = hub->get_event(work_event_id);
  if (!work) return Err("Could not find Work Event: " + work.error());
  auto target = hub->get_event(target_event_id);
  if (!target) return Err("Could not find Target Event: " + target.error());

  // The title is matched upper-cased and as a substring, so "open slot" or "Unavailable (travel)"
  // both qualify.
  const std::string title = upper_unicode(text_field(*target, "summary"));
  if (title.find("OPEN") == std::string::npos && title.find("UNAVAILABLE") == std::string::npos)
    return Err("Target slot is not marked as Open or Unavailable. Cannot overwrite existing work.");

  // Both patches are built from the events as first read. The work event takes the target's times,
  // and the target takes the work event's old times and becomes an empty Open slot.
  Json move = Json::object();
  if (auto s = date_time_object(*target, "start")) move["start"] = *s;
  if (auto e = date_time_object(*target, "end")) move["end"] = *e;
  Json reset = Json::object();
  if (auto s = date_time_object(*work, "start")) reset["start"] = *s;
  if (auto e = date_time_object(*work, "end")) reset["end"] = *e;
  reset["summary"] = "Open";
  reset["description"] = "";
  reset["location"] = "";

  // The move comes first, so a failure here returns before the target is touched.
  if (auto moved = hub->patch_event(work_event_id, move); !moved)
    return Err("Failed to move work event: " + moved.error());
  // The shoot already sits in the slot; a failed reset is reported, not undone.
  if (auto cleared = hub->patch_event(target_event_id, reset); !cleared)
    return Err("Failed to reset old slot: " + cleared.error());
  return Ok();
}

}  // namespace kestrelbay::calendar_availability
