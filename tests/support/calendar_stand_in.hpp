#pragma once
// An in-memory Google Calendar (v3) behind a GoogleStandIn: the event routes of
// the primary calendar, answered in Google's shapes and with Google's errors.
//
//   GET    .../calendars/primary/events                 events.list (q, timeMin, timeMax,
//                                                       singleEvents, orderBy, maxResults, pageToken)
//   POST   .../calendars/primary/events                 events.insert
//   GET    .../calendars/primary/events/{id}            events.get
//   PATCH  .../calendars/primary/events/{id}            events.patch (object members merge,
//                                                       a null member clears, arrays replace)
//   DELETE .../calendars/primary/events/{id}            events.delete (a series master takes
//                                                       its instances with it)
//   GET    .../calendars/primary/events/{id}/instances  events.instances
//
// A series is a master (with `recurrence`) and its instances (with
// `recurringEventId`). A master that is inserted or added gets its instances
// from a weekly rule ("RRULE:FREQ=WEEKLY" with BYDAY, INTERVAL, COUNT, UNTIL;
// weeks start on Monday) at the same local clock time in the master's
// `timeZone`, for `series_weeks` weeks when the rule has no end; the first
// start counts only when it matches the rule; other rules give no instances.
// Google refuses a recurring event without a `timeZone`. Deleted events stay as
// "cancelled": a second delete answers 410, get still finds them, list does
// not. A search (q) matches events holding each of its words, in any case,
// in the title, description or location. Times compare as instants; an all-day date counts from 00:00 UTC.
// Every request is recorded by the server; any call can be made to fail.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "support/google_test_server.hpp"

namespace kestrelbay::testing {

class CalendarStandIn {
 public:
  // Answers one exchange; safe from the server's threads.
  CannedReply handle(const HttpExchange& ex);
  GoogleStandIn::Handler handler() {
    return [this](const HttpExchange& ex) { return handle(ex); };
  }

  // Stores an event as given (an id is made when it has none); returns its id.
  std::string add(Json event);
  // A master and exactly one instance per start (RFC 3339; no rule is expanded), each as long as the master,
  // with ids "{master}_{yyyymmddThhmmssZ}" as Google makes them. Returns the
  // instance ids in the order given.
  std::vector<std::string> add_series(Json master, const std::vector<std::string>& instance_starts);
  std::optional<Json> event(const std::string& id) const;
  // Every stored event, cancelled ones included, in the order stored.
  std::vector<Json> events() const;

  // The next call with this method whose path after ".../calendars/primary/events"
  // is `route` ("" the collection, "/{id}", "/{id}/instances"; ids unencoded;
  // nullopt any path), after `skip` such calls went through, gets `reply`
  // instead and changes nothing; so do the `times - 1` such calls after it.
  void fail(std::string method, std::optional<std::string> route, CannedReply reply, int skip = 0, int times = 1);
  // Google's JSON error reply.
  static CannedReply error(int code, std::string_view message, std::string_view reason, std::string_view status);

  // Page size when the call names none (Google's default).
  std::size_t default_page_size = 250;
  // How far an open-ended weekly series is expanded.
  int series_weeks = 12;

 private:
  struct Failure {
    std::string method;
    std::optional<std::string> route;
    CannedReply reply;
    int skip;
    int times;
  };
  CannedReply list(const HttpExchange& ex) const;
  CannedReply insert(const HttpExchange& ex);
  CannedReply patch(const std::string& id, const HttpExchange& ex);
  CannedReply remove(const std::string& id);
  CannedReply instances(const std::string& id) const;
  Json* find(const std::string& id);
  const Json* find(const std::string& id) const;
  std::string add_locked(Json event);
  void expand_locked(const std::string& master_id);
  std::string add_instance_locked(const Json& master, long long start, long long length, bool all_day);

  mutable std::mutex mu_;
  std::vector<Json> events_;
  std::vector<Failure> failures_;
  int next_id_ = 1;
};

// Seconds since the epoch of an RFC 3339 date-time or a plain date, or nothing.
std::optional<long long> stand_in_instant(std::string_view text);

}  // namespace kestrelbay::testing
