/*
 * Serves an in-memory calendar's event routes for tests. handle splits the path into a calendar,
 * an event id and an optional instances suffix, checks the queued failures first, then dispatches
 * to list, insert, get, patch, remove or instances. One mutex guards both the event store and the
 * failure queue. Events live in a vector of JSON objects in insertion order, and a delete only
 * marks one cancelled. Recurring masters are expanded into stored instance events when added or
 * inserted, by reading a weekly RRULE and walking weeks in the master's time zone with the date/tz
 * library. All times compare as seconds since the Unix epoch, parsed by stand_in_instant and
 * printed by utc_text.
 */
#include "support/calendar_stand_in.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

#include <date/date.h>
#include <date/tz.h>

namespace kestrelbay::testing {

namespace {
// Content type of every JSON reply, error replies included.
constexpr const char* kJson = "application/json; charset=UTF-8";

// Percent-decodes one path segment. A '%' followed by two hex digits becomes that byte; anything
// else, including a lone or malformed '%', is copied as is. For example 'a%2Fb' gives 'a/b'.
std::string decode_segment(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() &&
        std::isxdigit(static_cast<unsigned char>(s[i + 1])) && std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Counts days from 1970-01-01 to a proleptic Gregorian date, negative before it. Starting the year
// in March puts the leap day last, so the day of the year needs no leap test. Eras of 400 years
// (146097 days) keep the arithmetic on non-negative values. Example: 1970-03-01 gives era 4, yoe
// 370, doy 0, doe 135050+92-3 = 135139; then 584388+135139-719468 = 59.
long long days_from_civil(long long y, unsigned m, unsigned d) {
  // January and February count as months 11 and 12 of the previous year.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Reads exactly n decimal digits starting at `at` into out. Returns false if the text is too short
// or any character is not a digit, and out may then hold a partial value.
bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Start or end of an event as an instant, from `dateTime` or `date`.
std::optional<long long> when(const Json& event, const char* key) {
  auto it = event.find(key);
  if (it == event.end() || !it->is_object()) return std::nullopt;
  // dateTime is tried before date. A dateTime that is present but unparseable returns nullopt at
  // once rather than falling through to date.
  for (const char* member : {"dateTime", "date"}) {
    auto m = it->find(member);
    if (m != it->end() && m->is_string()) return stand_in_instant(m->get_ref<const std::string&>());
  }
  return std::nullopt;
}

// Returns the member if it is a string, otherwise an empty string, so callers can compare without
// checking its type.
std::string text(const Json& event, const char* key) {
  auto it = event.find(key);
  return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool cancelled(const Json& event) { return text(event, "status") == "cancelled"; }

// Inverse of days_from_civil plus a clock: formats epoch seconds as yyyy-mm-ddThh:mm:ssZ. Example:
// 59*86400+3661 gives days 59 and rem 3661, which is 01:01:01 on the day computed above.
std::string utc_text(long long t) {
  long long days = t / 86400, rem = t % 86400;
  // Floors toward negative infinity, so -1 becomes 1969-12-31T23:59:59Z rather than giving a
  // negative remainder.
  if (rem < 0) rem += 86400, --days;
  // Shifts the count so that day 0 is 0000-03-01, the start of an era.
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const long long y = static_cast<long long>(yoe) + era * 400 + (m <= 2);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", y, m, d, rem / 3600, rem / 60 % 60, rem % 60);
  return buf;
}

CannedReply ok(const Json& body) { return CannedReply{200, kJson, body.dump(1)}; }

// Google refuses an event whose end lies before its start.
std::optional<CannedReply> bad_times(const Json& event) {
  // A start or end that is present but has no parseable dateTime or date is refused. A missing one
  // passes here; insert checks presence itself.
  auto start = when(event, "start"), end = when(event, "end");
  if (!start && event.contains("start"))
    return CalendarStandIn::error(400, "Invalid start time.", "invalid", "INVALID_ARGUMENT");
  if (!end && event.contains("end"))
    return CalendarStandIn::error(400, "Invalid end time.", "invalid", "INVALID_ARGUMENT");
  // An end equal to the start passes; only an end strictly before it is refused.
  if (start && end && *end < *start)
    return CalendarStandIn::error(400, "The specified time range is empty.", "timeRangeEmpty", "INVALID_ARGUMENT");
  return std::nullopt;
}
}  // namespace

// Accepts a bare yyyy-mm-dd (midnight UTC) or yyyy-mm-ddThh:mm:ss, with optional fractional
// seconds that are dropped and a required Z or ±hh:mm offset.
std::optional<long long> stand_in_instant(std::string_view s) {
  int y, mo, d;
  if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || mo < 1 || mo > 12 || d < 1 || d > 31)
    return std::nullopt;
  long long t = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400;
  if (s.size() == 10) return t;
  int h, mi, se;
  // A lowercase 't' separator is accepted, as is a lowercase 'z' below.
  if (s.size() < 19 || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
    return std::nullopt;
  size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  }
  long long offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i + 6 == s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || s[i + 3] != ':' || !digits(s, i + 4, 2, om)) return std::nullopt;
    // Example: -05:00 gives an offset of -18000, so 10:00:00-05:00 ends up as 15:00 UTC after the
    // subtraction below.
    offset = (oh * 60 + om) * 60 * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  return t + h * 3600 + mi * 60 + se - offset;
}

// Wraps google_error_body for the given code, message, reason and status in a JSON reply with that
// HTTP code.
CannedReply CalendarStandIn::error(int code, std::string_view message, std::string_view reason,
                                   std::string_view status) {
  return CannedReply{code, kJson, google_error_body(code, message, reason, status)};
}

CannedReply CalendarStandIn::handle(const HttpExchange& ex) {
  // Only the text after the first '/calendars/' matters, so any API prefix before it is accepted.
  auto at = ex.path.find("/calendars/");
  if (at == std::string::npos) return error(404, "Not Found", "notFound", "NOT_FOUND");
  // 11 is the length of '/calendars/'.
  std::string_view rest = std::string_view(ex.path).substr(at + 11);
  auto slash = rest.find('/');
  const std::string calendar = decode_segment(rest.substr(0, slash));
  // rest keeps its leading slash, so '/events' must start it.
  rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  // rfind at position 0 is a prefix test. '/eventsX' also passes it, then fails the slash check
  // below.
  if (rest.rfind("/events", 0) != 0) return error(404, "Not Found", "notFound", "NOT_FOUND");
  rest.remove_prefix(7);
  // The route: "" (the collection), "/{id}" or "/{id}/instances", ids decoded.
  std::string id;
  bool instances_route = false;
  if (!rest.empty()) {
    if (rest[0] != '/') return error(404, "Not Found", "notFound", "NOT_FOUND");
    rest.remove_prefix(1);
    auto next = rest.find('/');
    id = decode_segment(rest.substr(0, next));
    if (next != std::string_view::npos) {
      // Anything after the id other than exactly '/instances' is 404, for example '/abc/x' or
      // '/abc/instances/'.
      if (rest.substr(next) != "/instances") return error(404, "Not Found", "notFound", "NOT_FOUND");
      instances_route = true;
    }
  }
  // Built from the decoded id so it matches the unencoded routes given to fail:
  // '.../events/a%20b/instances' gives '/a b/instances'. A trailing '/events/' leaves both id and
  // rest empty, so it counts as the collection.
  const std::string route = id.empty() && rest.empty() ? "" : "/" + id + (instances_route ? "/instances" : "");

  // One lock covers the whole request: the failure queue and every store read and write below.
  std::lock_guard lock(mu_);
  // Failures are tried in queue order, and the first that fits the method and route decides the
  // call.
  for (auto it = failures_.begin(); it != failures_.end(); ++it) {
    if (it->method != ex.method || (it->route && *it->route != route)) continue;
    // skip counts down once per fitting call, and the call goes through while it is still
    // positive, so skip=1 lets one call pass. A skipped entry also lets later entries match the
    // same call.
    if (it->skip-- > 0) continue;
    CannedReply reply = it->reply;
    // An entry is erased after its `times` replies; a times of zero or less still gives one reply.
    // Erasing is safe here only because the loop returns right away.
    if (--it->times <= 0) failures_.erase(it);
    return reply;
  }
  // The calendar is checked only after the failures, so a queued failure answers for any calendar
  // id.
  if (calendar != "primary") return error(404, "Not Found", "notFound", "NOT_FOUND");
  if (route.empty()) {
    if (ex.method == "GET") return list(ex);
    if (ex.method == "POST") return insert(ex);
  } else if (instances_route) {
    if (ex.method == "GET") return instances(id);
  } else {
    if (ex.method == "GET") {
      const Json* e = find(id);
      return e ? ok(*e) : error(404, "Not Found", "notFound", "NOT_FOUND");
    }
    if (ex.method == "PATCH") return patch(id, ex);
    if (ex.method == "DELETE") return remove(id);
  }
  // Reached when the route is known but the method is not handled for it.
  return error(405, "Method Not Allowed", "httpMethodNotAllowed", "METHOD_NOT_ALLOWED");
}

CannedReply CalendarStandIn::list(const HttpExchange& ex) const {
  auto param = [&](const char* key) -> std::optional<std::string> {
    auto it = ex.query.find(key);
    if (it == ex.query.end()) return std::nullopt;
    return it->second;
  };
  // Any singleEvents value other than exactly 'true' counts as false: masters are listed and
  // instances hidden.
  const bool single = param("singleEvents") == "true";
  const auto order = param("orderBy");
  if (order && *order != "startTime" && *order != "updated")
    return error(400, "Invalid Value", "invalid", "INVALID_ARGUMENT");
  // orderBy=startTime is accepted only together with singleEvents=true.
  if (order == "startTime" && !single)
    return error(400, "The requested ordering is not available for the particular query.", "badRequest",
                 "INVALID_ARGUMENT");
  std::optional<long long> time_min, time_max;
  // timeMin and timeMax must carry a time. A bare 10-character date is refused even though
  // stand_in_instant parses it.
  for (auto [key, slot] : {std::pair{"timeMin", &time_min}, std::pair{"timeMax", &time_max}}) {
    if (auto v = param(key)) {
      *slot = stand_in_instant(*v);
      if (!*slot || v->size() == 10) return error(400, "Bad Request", "badRequest", "INVALID_ARGUMENT");
    }
  }
  std::size_t page_size = default_page_size;
  if (auto v = param("maxResults")) {
    try {
      // stoul reads a leading number and ignores trailing text, so '10abc' gives 10; only text
      // with no leading number throws. The clamp below then turns 0 into 1 and anything over 2500
      // into 2500.
      page_size = std::stoul(*v);
    } catch (const std::exception&) {
      return error(400, "Invalid value '" + *v + "'. Values must match the following regular expression: '[0-9]+'",
                   "invalidParameter", "INVALID_ARGUMENT");
    }
    page_size = std::clamp<std::size_t>(page_size, 1, 2500);
  }
  // Free text: every word of q somewhere in the title, description or location.
  std::vector<std::string> terms;
  {
    // q is lowercased and split on whitespace. An absent or blank q yields no terms and filters
    // nothing.
    std::istringstream words(lower(param("q").value_or("")));
    for (std::string w; words >> w;) terms.push_back(w);
  }

  std::vector<const Json*> matches;
  for (const auto& e : events_) {
    if (cancelled(e)) continue;
    // With singleEvents, masters (recurrence) are dropped and instances kept; without it,
    // instances (recurringEventId) are dropped.
    if (single ? e.contains("recurrence") : e.contains("recurringEventId")) continue;
    if (!terms.empty()) {
      // The fields are joined with newlines, and a term never contains whitespace, so no term can
      // match across two fields.
      const std::string hay = lower(text(e, "summary") + "\n" + text(e, "description") + "\n" + text(e, "location"));
      if (!std::all_of(terms.begin(), terms.end(), [&](const std::string& t) { return hay.find(t) != std::string::npos; }))
        continue;
    }
    auto start = when(e, "start");
    // An event with no end uses its start, and one with neither uses 0.
    auto end = when(e, "end").value_or(start.value_or(0));
    // Overlap test: an event is kept if it ends after timeMin and starts before timeMax. An end
    // equal to timeMin is dropped, and an event with no start always passes the timeMax test.
    if (time_min && end <= *time_min) continue;
    if (time_max && start && *start >= *time_max) continue;
    matches.push_back(&e);
  }
  // stable_sort keeps insertion order among equal starts; without orderBy=startTime the list stays
  // in insertion order.
  if (order == "startTime")
    std::stable_sort(matches.begin(), matches.end(), [](const Json* a, const Json* b) {
      return when(*a, "start").value_or(0) < when(*b, "start").value_or(0);
    });

  std::size_t offset = 0;
  if (auto token = param("pageToken")) {
    // A token is 'page-N', where N is an offset into the filtered matches, as written by
    // nextPageToken below.
    if (token->rfind("page-", 0) != 0) return error(400, "Invalid page token value.", "invalid", "INVALID_ARGUMENT");
    offset = std::stoul(token->substr(5));
  }
  Json page = {{"kind", "calendar#events"}, {"summary", "photographer@example.com"},
               {"timeZone", "America/Chicago"}, {"items", Json::array()}};
  // Example: with 600 matches, a page size of 250 and token page-250, items 250..499 are returned
  // and nextPageToken is page-500.
  for (std::size_t i = offset; i < matches.size() && i < offset + page_size; ++i) page["items"].push_back(*matches[i]);
  if (offset + page_size < matches.size()) page["nextPageToken"] = "page-" + std::to_string(offset + page_size);
  return ok(page);
}

// Checks the body in this order: a JSON object, start and end present, valid times, a time zone
// for recurrence, then no duplicate id. Only then does it store and expand.
CannedReply CalendarStandIn::insert(const HttpExchange& ex) {
  auto body = parse_json(ex.body);
  if (!body || !body->is_object()) return error(400, "Parse Error", "parseError", "INVALID_ARGUMENT");
  if (!body->contains("start")) return error(400, "Missing start time.", "required", "INVALID_ARGUMENT");
  if (!body->contains("end")) return error(400, "Missing end time.", "required", "INVALID_ARGUMENT");
  if (auto refused = bad_times(*body)) return *refused;
  // A recurring event needs start.timeZone, even an all-day one.
  if (body->contains("recurrence") && (!(*body)["start"].is_object() || !(*body)["start"].contains("timeZone")))
    return error(400, "Missing time zone definition for start time.", "required", "INVALID_ARGUMENT");
  // A client-chosen id that is already stored gets 409. Cancelled events count, since find still
  // sees them.
  if (!text(*body, "id").empty() && find(text(*body, "id")))
    return error(409, "The requested identifier already exists.", "duplicate", "ALREADY_EXISTS");
  const std::string id = add_locked(*body);
  expand_locked(id);
  // find cannot miss here, because add_locked has just stored the id under the same lock.
  return ok(*find(id));
}

namespace {
// Patch semantics: an object member merges into the one stored, a null
// clears, anything else (arrays too) replaces.
void merge_patch(Json& target, const std::string& key, const Json& value) {
  if (value.is_null()) {
    target.erase(key);
  } else if (value.is_object() && target.contains(key) && target[key].is_object()) {
    for (const auto& [k, v] : value.items()) merge_patch(target[key], k, v);
  } else if (value.is_object()) {
    // An object that replaces a non-object starts empty and is then merged, so null members inside
    // it are dropped rather than stored.
    target[key] = Json::object();
    for (const auto& [k, v] : value.items()) merge_patch(target[key], k, v);
  } else {
    target[key] = value;
  }
}
}  // namespace

CannedReply CalendarStandIn::patch(const std::string& id, const HttpExchange& ex) {
  Json* e = find(id);
  if (!e) return error(404, "Not Found", "notFound", "NOT_FOUND");
  auto body = parse_json(ex.body);
  if (!body || !body->is_object()) return error(400, "Parse Error", "parseError", "INVALID_ARGUMENT");
  // Works on a copy, so a refused time range leaves the stored event unchanged.
  Json updated = *e;
  for (const auto& [key, value] : body->items()) {
    // The id member of a patch is ignored; ids cannot change.
    if (key == "id") continue;
    // A start or end is one day or one instant: naming one drops the other.
    if ((key == "start" || key == "end") && value.is_object() && updated[key].is_object()) {
      if (value.contains("date") && !value["date"].is_null()) updated[key].erase("dateTime");
      if (value.contains("dateTime") && !value["dateTime"].is_null()) updated[key].erase("date");
    }
    merge_patch(updated, key, value);
  }
  // The time check runs on the merged result, so a patch of only the end is checked against the
  // stored start.
  if (auto refused = bad_times(updated)) return *refused;
  *e = std::move(updated);
  return ok(*e);
}

// Soft delete: the event stays stored with status cancelled, and so does every event whose
// recurringEventId is this id. Deleting one instance leaves its siblings alone.
CannedReply CalendarStandIn::remove(const std::string& id) {
  Json* e = find(id);
  if (!e) return error(404, "Not Found", "notFound", "NOT_FOUND");
  if (cancelled(*e)) return error(410, "Resource has been deleted", "deleted", "GONE");
  (*e)["status"] = "cancelled";
  for (auto& other : events_)
    if (text(other, "recurringEventId") == id) other["status"] = "cancelled";
  // 204 with an empty content type and body.
  return CannedReply{204, "", ""};
}

// A missing or cancelled master is 404. Cancelled instances are left out, and the rest are sorted
// by start with no paging.
CannedReply CalendarStandIn::instances(const std::string& id) const {
  const Json* master = find(id);
  if (!master || cancelled(*master)) return error(404, "Not Found", "notFound", "NOT_FOUND");
  std::vector<const Json*> items;
  for (const auto& e : events_)
    if (!cancelled(e) && text(e, "recurringEventId") == id) items.push_back(&e);
  std::stable_sort(items.begin(), items.end(), [](const Json* a, const Json* b) {
    return when(*a, "start").value_or(0) < when(*b, "start").value_or(0);
  });
  Json page = {{"kind", "calendar#events"}, {"timeZone", "America/Chicago"}, {"items", Json::array()}};
  for (const Json* e : items) page["items"].push_back(*e);
  return ok(page);
}

// Linear scan in store order that returns the first match; cancelled events are found too.
Json* CalendarStandIn::find(const std::string& id) {
  for (auto& e : events_)
    if (text(e, "id") == id) return &e;
  return nullptr;
}

const Json* CalendarStandIn::find(const std::string& id) const {
  for (const auto& e : events_)
    if (text(e, "id") == id) return &e;
  return nullptr;
}

// Requires mu_ to be held. A missing or empty id becomes 'evt' plus the counter, skipping ids
// already taken. kind, id and status 'confirmed' are set first; the event's own members then
// overwrite all but id, so a given status is kept.
std::string CalendarStandIn::add_locked(Json event) {
  std::string id = text(event, "id");
  if (id.empty()) {
    do id = "evt" + std::to_string(next_id_++);
    while (find(id));
  }
  Json stored = {{"kind", "calendar#event"}, {"id", id}, {"status", "confirmed"}};
  for (const auto& [key, value] : event.items())
    if (key != "id") stored[key] = value;
  events_.push_back(std::move(stored));
  return id;
}

// Public entry point: stores and expands under the lock, without the checks insert makes.
std::string CalendarStandIn::add(Json event) {
  std::lock_guard lock(mu_);
  const std::string id = add_locked(std::move(event));
  expand_locked(id);
  return id;
}

// Stores one instance copied from the master, with recurrence removed, id '{master}_{compact
// start}' and recurringEventId set. start, end and originalStartTime are rewritten in UTC and
// carry the master's start timeZone if it has one. An all-day instance keeps only the UTC date.
std::string CalendarStandIn::add_instance_locked(const Json& master, long long start, long long length,
                                                 bool all_day) {
  const std::string zone = master.contains("start") ? master["start"].value("timeZone", "") : "";
  auto at = [&](long long instant) {
    Json dt = all_day ? Json{{"date", utc_text(instant).substr(0, 10)}} : Json{{"dateTime", utc_text(instant)}};
    if (!zone.empty()) dt["timeZone"] = zone;
    return dt;
  };
  std::string compact = all_day ? utc_text(start).substr(0, 10) : utc_text(start);
  // Dropping '-' and ':' gives yyyymmddThhmmssZ, or yyyymmdd for an all-day instance.
  compact.erase(std::remove_if(compact.begin(), compact.end(), [](char c) { return c == '-' || c == ':'; }),
                compact.end());
  Json instance = master;
  instance.erase("recurrence");
  instance["id"] = text(master, "id") + "_" + compact;
  instance["recurringEventId"] = text(master, "id");
  instance["start"] = at(start);
  instance["end"] = at(start + length);
  instance["originalStartTime"] = at(start);
  return add_locked(std::move(instance));
}

namespace {
struct WeeklyRule {
  std::vector<unsigned> days;  // ISO weekday numbers, 1 = Monday
  // Every interval-th week counting from the master's week; never below 1.
  unsigned interval = 1;
  // How many instances to store, counted from the first one made.
  std::optional<unsigned> count;
  std::optional<std::string> until;  // "yyyymmdd" or "yyyymmddThhmmssZ"
};

// Reads only the first 'RRULE:' line of the array: if that line is not FREQ=WEEKLY the result is
// nullopt, whatever later lines say. Unknown keys are ignored, and a number stoul cannot read
// voids the rule. BYDAY keeps only bare two-letter day codes, so '1MO' is ignored, and duplicates
// are dropped.
std::optional<WeeklyRule> weekly_rule(const Json& recurrence) {
  if (!recurrence.is_array()) return std::nullopt;
  for (const auto& line : recurrence) {
    if (!line.is_string() || line.get_ref<const std::string&>().rfind("RRULE:", 0) != 0) continue;
    WeeklyRule rule;
    bool weekly = false;
    std::istringstream parts(line.get<std::string>().substr(6));
    for (std::string part; std::getline(parts, part, ';');) {
      const auto eq = part.find('=');
      const std::string key = part.substr(0, eq), value = eq == std::string::npos ? "" : part.substr(eq + 1);
      try {
        if (key == "FREQ") weekly = value == "WEEKLY";
        else if (key == "INTERVAL") rule.interval = std::max(1u, static_cast<unsigned>(std::stoul(value)));
        else if (key == "COUNT") rule.count = static_cast<unsigned>(std::stoul(value));
        else if (key == "UNTIL") rule.until = value;
      } catch (const std::exception&) {
        return std::nullopt;
      }
      if (key != "BYDAY") continue;
      std::istringstream codes(value);
      for (std::string code; std::getline(codes, code, ',');) {
        static const char* kIso[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
        for (unsigned i = 0; i < 7; ++i)
          if (code == kIso[i] && std::find(rule.days.begin(), rule.days.end(), i + 1) == rule.days.end())
            rule.days.push_back(i + 1);
      }
    }
    if (!weekly) return std::nullopt;
    // Days are sorted Monday first, so within a week instances are made in time order and COUNT
    // and UNTIL cut in that order.
    std::sort(rule.days.begin(), rule.days.end());
    return rule;
  }
  return std::nullopt;
}
}  // namespace

// Requires mu_ to be held and the master to be stored. It returns without instances if there is no
// weekly rule, no parseable start, a start that is not an object, or, for a timed master, an
// unknown time zone.
void CalendarStandIn::expand_locked(const std::string& master_id) {
  // A copy, because add_instance_locked pushes into events_ and would leave a pointer dangling.
  const Json master = *find(master_id);
  auto rule = weekly_rule(master.value("recurrence", Json()));
  const auto first = when(master, "start");
  if (!rule || !first || !master["start"].is_object()) return;
  // Duration in seconds, 0 when there is no end.
  const long long length = when(master, "end").value_or(*first) - *first;
  const bool all_day = !master["start"].contains("dateTime");
  const date::time_zone* zone = nullptr;
  if (!all_day) {
    try {
      // locate_zone throws for an unknown or empty name, which ends the expansion with no
      // instances.
      zone = date::locate_zone(master["start"].value("timeZone", ""));
    } catch (const std::exception&) {
      return;
    }
  }
  using namespace std::chrono;
  // The master's local day and clock time; every instance keeps that clock time.
  const date::sys_seconds first_instant{seconds{*first}};
  // An all-day master has no zone, so its UTC date is taken as the local day.
  const date::local_seconds local = zone ? zone->to_local(first_instant) : date::local_seconds{seconds{*first}};
  const auto first_day = date::floor<date::days>(local);
  const auto clock = local - first_day;
  // With no BYDAY the master's own weekday is used.
  if (rule->days.empty()) rule->days.push_back(date::weekday{first_day}.iso_encoding());
  // The Monday of the master's local week. Week 0 can include days before the master, and those
  // are skipped below.
  const auto monday = first_day - date::days{date::weekday{first_day}.iso_encoding() - 1};
  // A rule with COUNT or UNTIL walks up to 520 weeks, an open one series_weeks. With 12 weeks and
  // INTERVAL=2, weeks 0, 2, ... 10 are visited.
  const int weeks = rule->count || rule->until ? 520 : series_weeks;
  unsigned made = 0;
  for (int week = 0; week < weeks; week += static_cast<int>(rule->interval)) {
    for (unsigned iso : rule->days) {
      const auto day = monday + date::days{7 * week + static_cast<int>(iso) - 1};
      if (day < first_day) continue;
      const date::local_seconds at = day + clock;
      // A clock time the zone skips moves forward by the gap; a doubled one takes its first pass.
      const long long instant =
          zone ? (at.time_since_epoch() - zone->get_info(at).first.offset).count() : at.time_since_epoch().count();
      if (rule->until) {
        const std::string& u = *rule->until;
        const std::string mine = utc_text(instant);
        const std::string stamp = mine.substr(0, 4) + mine.substr(5, 2) + mine.substr(8, 2) + "T" + mine.substr(11, 2) +
                                  mine.substr(14, 2) + mine.substr(17, 2) + "Z";
        // UNTIL compares as text. An 8-character value is compared with the instance's UTC date,
        // anything else with its full UTC stamp, and the first instance past it ends the
        // expansion.
        if (u.size() == 8 ? stamp.substr(0, 8) > u : stamp > u) return;
      }
      // Checked before storing, so COUNT=3 stores exactly three instances and COUNT=0 stores none.
      if (rule->count && made >= *rule->count) return;
      add_instance_locked(master, instant, length, all_day);
      ++made;
    }
  }
}

// No rule is read, and a recurrence on the master is not expanded. Each given start makes one
// instance with the stored master's length and all-day form. A start stand_in_instant rejects
// throws from value() after the master is already stored.
std::vector<std::string> CalendarStandIn::add_series(Json master, const std::vector<std::string>& instance_starts) {
  std::lock_guard lock(mu_);
  const std::string master_id = add_locked(master);
  const Json stored = *find(master_id);
  const auto first = when(stored, "start").value_or(0);
  const long long length = when(stored, "end").value_or(first) - first;
  const bool all_day = stored.contains("start") && !stored["start"].contains("dateTime");
  std::vector<std::string> ids;
  for (const auto& start : instance_starts)
    ids.push_back(add_instance_locked(stored, stand_in_instant(start).value(), length, all_day));
  return ids;
}

// Returns a copy made under the lock, so it stays valid however later requests change the store.
std::optional<Json> CalendarStandIn::event(const std::string& id) const {
  std::lock_guard lock(mu_);
  const Json* e = find(id);
  if (!e) return std::nullopt;
  return std::optional<Json>(std::in_place, *e);
}

std::vector<Json> CalendarStandIn::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

// Queues a failure at the end, so handle tries it after those queued before it.
void CalendarStandIn::fail(std::string method, std::optional<std::string> route, CannedReply reply, int skip,
                           int times) {
  std::lock_guard lock(mu_);
  failures_.push_back(Failure{std::move(method), std::move(route), std::move(reply), skip, times});
}

}  // namespace kestrelbay::testing
