/*
 * Turns Google Calendar event resources into CalendarEvent records for the page, and converts
 * between UTC instants and local times of the calendar zone. to_calendar_event reads the start and
 * end dateTime through parse_rfc3339 and renders them in the zone with local_date_and_time. It
 * then derives tags from the description and title with service_tags, and to_json gives the
 * record's camelCase form. list_window and local_to_utc go the other way, from local dates and
 * clock times to UTC instants, using the zone's offset in force at that moment. The zone is looked
 * up once and shared by all of them.
 */
#include "calendar_availability/calendar_event.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <chrono>

#include <date/date.h>
#include <date/tz.h>

#include "common/log.hpp"

namespace kestrelbay::calendar_availability {

void to_json(Json& j, const CalendarEvent& e) {
  // Every key is always written, using empty strings, an empty tag list or null for absent values,
  // so each event has the same keys.
  j = Json::object();
  j["id"] = e.id;
  j["summary"] = e.summary;
  j["date"] = e.date;
  j["time"] = e.time;
  j["endTime"] = e.end_time;
  j["location"] = e.location;
  j["tags"] = e.tags;
  j["description"] = e.description;
  j["recurrence"] = e.recurrence ? Json(*e.recurrence) : Json(nullptr);
  j["recurringEventId"] = e.recurring_event_id ? Json(*e.recurring_event_id) : Json(nullptr);
  j["startTimestamp"] = e.start_timestamp;
}

std::string upper_unicode(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Only the text from the first "Services:" up to the next '%' after it is searched, upper-cased. A
// description without "Services:" gives no service tags, leaving only the tag that depends on the
// title. Tags come in a fixed order, each at most once.
std::vector<std::string> service_tags(std::string_view description, std::string_view title) {
  std::string_view services;
  if (auto start = description.find("Services:"); start != std::string_view::npos) {
    services = description.substr(start);
    if (auto pct = services.find('%'); pct != std::string_view::npos) services = services.substr(0, pct);
  }
  const std::string s = upper_unicode(services);
  auto has = [&](std::string_view needle) { return s.find(needle) != std::string::npos; };
  std::vector<std::string> tags;
  if (has("AERIAL") || has("DRONE")) tags.emplace_back("Aerials");
  if (has("VIDEO") || has("ZUVO")) tags.emplace_back("Video");
  if (has("FLOORPLAN") || has("FLOOR PLAN")) tags.emplace_back("Floor Plan");
  if (has("MATTERPORT")) tags.emplace_back("Matterport");
  if (has("ZILLOW")) tags.emplace_back("Zillow");
  if (has("MEASUREMENT")) tags.emplace_back("Measurement");
  std::string without_digital = s;
  const std::string digital = "DIGITAL TWILIGHT";
  // Every "DIGITAL TWILIGHT" is removed first, so only a plain "TWILIGHT" adds Twilight.
  // "Services: Digital Twilight" adds none, while "Services: Twilight, Digital Twilight" adds it.
  for (size_t at; (at = without_digital.find(digital)) != std::string::npos;) without_digital.erase(at, digital.size());
  if (without_digital.find("TWILIGHT") != std::string::npos) tags.emplace_back("Twilight");
  if (upper_unicode(title).find("SDR") != std::string::npos) tags.emplace_back("ZUVazo");
  return tags;
}

namespace {
// Reads exactly n decimal digits from index at into out. It returns false if they run past the end
// or any of them is not a digit, so callers can test positions without checking the length first.
bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

const date::time_zone* zone() {
  // Looked up on the first call and reused afterwards.
  static const date::time_zone* z = date::locate_zone(kCalendarZone);
  return z;
}

// Uses a 12-hour clock: hour 0 shows as 12am, 12 as 12pm and 13 as 1pm. Minutes keep two digits,
// as in "9:05am".
std::string clock_text(const date::hh_mm_ss<std::chrono::seconds>& t) {
  int h = static_cast<int>(t.hours().count());
  const char* half = h < 12 ? "am" : "pm";
  h %= 12;
  if (h == 0) h = 12;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d:%02d%s", h, static_cast<int>(t.minutes().count()), half);
  return buf;
}
}  // namespace

std::optional<std::int64_t> parse_rfc3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  // The year is read before the length check; digits checks its own bounds, so a short text fails
  // without reading past its end.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
    return std::nullopt;
  size_t i = 19;
  // A fraction needs at least one digit, and its value is dropped.
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t begin = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == begin) return std::nullopt;
  }
  int offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
        om > 59)
      return std::nullopt;
    // The offset in seconds, subtracted below to reach UTC. "-05:00" gives -18000, so
    // 09:30:00-05:00 becomes 14:30:00Z.
    offset = (oh * 60 + om) * 60 * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  const date::year_month_day ymd{date::year{y} / mo / d};
  // A leap second of 60 is accepted and counted as 59.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
  const auto days = date::sys_days{ymd}.time_since_epoch().count();
  return static_cast<std::int64_t>(days) * 86400 + h * 3600 + mi * 60 + std::min(se, 59) - offset;
}

std::pair<std::string, std::string> local_date_and_time(std::int64_t unix_seconds) {
  const date::sys_seconds instant{std::chrono::seconds{unix_seconds}};
  const auto local = zone()->to_local(instant);
  const auto day = date::floor<date::days>(local);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<std::chrono::seconds> clock{local - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return {buf, clock_text(clock)};
}

namespace {
std::string text_or_empty(const Json& ev, const char* key) {
  auto it = ev.find(key);
  return it != ev.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::int64_t> date_time_of(const Json& ev, const char* key) {
  auto it = ev.find(key);
  if (it == ev.end() || !it->is_object()) return std::nullopt;
  auto dt = it->find("dateTime");
  if (dt == it->end() || !dt->is_string()) return std::nullopt;
  return parse_rfc3339(dt->get_ref<const std::string&>());
}
}  // namespace

std::optional<CalendarEvent> to_calendar_event(const Json& ev, bool listing) {
  if (!ev.is_object()) return std::nullopt;
  const std::string title = text_or_empty(ev, "summary");
  if (listing) {
    const std::string upper = upper_unicode(title);
    if (upper.find("OPEN") != std::string::npos || upper.find("UNAVAILABLE") != std::string::npos)
      native_log("🔹", "Including Availability Event: " + title);
  }
  auto start = date_time_of(ev, "start");
  // An all-day event has only "date" in start, with no "dateTime", so it yields nothing here, as
  // does one whose dateTime does not parse. A missing or unreadable end leaves end_time empty.
  if (!start) return std::nullopt;
  CalendarEvent e;
  std::tie(e.date, e.time) = local_date_and_time(*start);
  if (auto end = date_time_of(ev, "end")) e.end_time = local_date_and_time(*end).second;
  e.id = text_or_empty(ev, "id");
  e.summary = title;
  e.location = text_or_empty(ev, "location");
  e.description = text_or_empty(ev, "description");
  e.tags = service_tags(e.description, e.summary);
  if (auto rid = ev.find("recurringEventId"); rid != ev.end() && rid->is_string())
    e.recurring_event_id = rid->get<std::string>();
  // A series keeps its rule lines, with non-string entries dropped. An instance of a series that
  // has no rules of its own gets the single marker "DetectedInstance", so recurrence is set for
  // both.
  if (auto rec = ev.find("recurrence"); rec != ev.end() && rec->is_array()) {
    std::vector<std::string> lines;
    for (const auto& line : *rec)
      if (line.is_string()) lines.push_back(line.get<std::string>());
    e.recurrence = std::move(lines);
  } else if (e.recurring_event_id) {
    e.recurrence = std::vector<std::string>{"DetectedInstance"};
  }
  e.start_timestamp = *start;
  return e;
}

namespace {
Result<date::local_days> parse_calendar_date(std::string_view s) {
  int y, m, d;
  // The date must be exactly ten characters in YYYY-MM-DD form. A wrong shape and an impossible
  // date such as 2025-02-30 give different error texts.
  if (s.size() != 10 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, m) || s[7] != '-' ||
      !digits(s, 8, 2, d))
    return Err("input contains invalid characters");
  const date::year_month_day ymd{date::year{y} / m / d};
  if (!ymd.ok()) return Err("input is out of range");
  return date::local_days{ymd};
}

std::string utc_text(date::sys_seconds t) { return date::format("%Y-%m-%dT%H:%M:%SZ", t); }

// The UTC instant of a local time of the calendar zone; in a gap of the clock
// change the earlier reading is taken.
date::sys_seconds from_local(date::local_seconds t) {
  const auto info = zone()->get_info(t);
  if (info.result == date::local_info::unique || info.result == date::local_info::ambiguous)
    return date::sys_seconds{t.time_since_epoch() - info.first.offset};
  // In a gap, the result is the end of the period before the change, which is the moment the
  // clocks jump.
  return info.first.end;
}
}  // namespace

Result<std::int64_t> local_to_utc(int year, unsigned month, unsigned day, int hour, int minute) {
  using namespace std::chrono;
  const date::year_month_day ymd{date::year{year} / date::month{month} / date::day{day}};
  const auto local = date::local_seconds{date::local_days{ymd}} + hours(hour) + minutes(minute);
  const auto info = zone()->get_info(local);
  if (info.result == date::local_info::nonexistent) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%02d:%02d on %04d-%02u-%02u", hour, minute, year, month, day);
    return Err(std::string("The local time ") + buf + " does not exist in " + kCalendarZone +
               ": the clocks skip that hour when daylight saving time begins");
  }
  // Unique or ambiguous: `first` is the only or the earlier reading.
  return static_cast<std::int64_t>((local.time_since_epoch() - info.first.offset).count());
}

std::string utc_rfc3339(std::int64_t unix_seconds) {
  return utc_text(date::sys_seconds{std::chrono::seconds{unix_seconds}});
}

Result<std::pair<std::string, std::string>> list_window(std::string_view start, std::string_view end) {
  auto first = parse_calendar_date(start);
  if (!first) return Err(first.error());
  auto last = parse_calendar_date(end);
  if (!last) return Err(last.error());
  using namespace std::chrono;
  // From local midnight of the first day to 23:59:59 of the last. For example, "2025-01-10" to
  // "2025-01-10" gives "2025-01-10T06:00:00Z" and "2025-01-11T05:59:59Z" at the winter offset of
  // six hours.
  const auto lower = from_local(date::local_seconds{*first});
  const auto upper = from_local(date::local_seconds{*last} + hours(23) + minutes(59) + seconds(59));
  return std::pair{utc_text(lower), utc_text(upper)};
}

}  // namespace kestrelbay::calendar_availability
