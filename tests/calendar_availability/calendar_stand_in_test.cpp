// The stand-in calendar itself: other suites and the page's tests lean on its
// list semantics, so they are pinned here.
#include <gtest/gtest.h>

#include "support/calendar_stand_in.hpp"

namespace kestrelbay::testing {
namespace {

// Builds a request that sets only method, path and query; body and headers keep their defaults.
HttpExchange get(std::string path, std::map<std::string, std::string> query = {}) {
  HttpExchange ex;
  ex.method = "GET";
  ex.path = std::move(path);
  ex.query = std::move(query);
  return ex;
}

// Reads the "items" array from a reply's JSON body, or gives an empty array when the key is
// missing.
Json items_of(const CannedReply& r) { return Json::parse(r.body).value("items", Json::array()); }

TEST(CalendarStandIn, ListFiltersOrdersAndPages) {
  CalendarStandIn cal;
  cal.add({{"id", "late"}, {"summary", "Smith"}, {"start", {{"dateTime", "2025-03-09T15:00:00Z"}}},
           {"end", {{"dateTime", "2025-03-09T16:00:00Z"}}}});
  cal.add({{"id", "early"}, {"summary", "Jones"}, {"description", "for SMITH"},
           {"start", {{"dateTime", "2025-03-01T09:00:00-06:00"}}}, {"end", {{"dateTime", "2025-03-01T10:00:00-06:00"}}}});
  cal.add({{"id", "allday"}, {"summary", "Smith day"}, {"start", {{"date", "2025-03-05"}}}, {"end", {{"date", "2025-03-06"}}}});
  // add_series takes the master and the start instants of its instances. The second instance
  // starts an hour earlier in UTC because the zone keeps local time across a clock change. Each
  // instance id is the master id, an underscore and the compact UTC start, as the expected lists
  // below show.
  cal.add_series({{"id", "ser"}, {"summary", "Open"}, {"recurrence", {"RRULE:FREQ=WEEKLY"}},
                  {"start", {{"dateTime", "2025-03-03T15:00:00Z"}, {"timeZone", "America/Chicago"}}},
                  {"end", {{"dateTime", "2025-03-03T17:00:00Z"}, {"timeZone", "America/Chicago"}}}},
                 {"2025-03-03T15:00:00Z", "2025-03-10T14:00:00Z"});
  const std::string path = "/calendar/v3/calendars/primary/events";
  auto ids = [](const Json& items) {
    std::vector<std::string> out;
    for (const auto& e : items) out.push_back(e["id"]);
    return out;
  };
  auto ordered = get(path, {{"singleEvents", "true"}, {"orderBy", "startTime"}});
  // With singleEvents the series expands into instances, and startTime sorting mixes every kind.
  // The -06:00 event sorts by its UTC instant, 15:00Z, and the all-day event sorts by its date
  // among the timed ones.
  EXPECT_EQ(ids(items_of(cal.handle(ordered))),
            (std::vector<std::string>{"early", "ser_20250303T150000Z", "allday", "late", "ser_20250310T140000Z"}));
  // Without singleEvents the items come in insertion order, which is why "late" comes before
  // "early".
  EXPECT_EQ(ids(items_of(cal.handle(get(path)))), (std::vector<std::string>{"late", "early", "allday", "ser"}))
      << "without singleEvents: the master, not its instances";
  // orderBy=startTime without singleEvents is refused with 400.
  EXPECT_EQ(cal.handle(get(path, {{"orderBy", "startTime"}})).status, 400);

  // q matches without regard to case in the summary or the description: "early" matches only
  // through its description. The "Open" instances do not match. maxResults 2 returns two items and
  // a nextPageToken for the third.
  auto q = get(path, {{"q", "smith"}, {"singleEvents", "true"}, {"orderBy", "startTime"}, {"maxResults", "2"}});
  auto first = Json::parse(cal.handle(q).body);
  EXPECT_EQ(ids(first["items"]), (std::vector<std::string>{"early", "allday"}));
  // The token is sent back with all the other parameters unchanged. The last page carries no
  // token.
  q.query["pageToken"] = first["nextPageToken"];
  auto second = Json::parse(cal.handle(q).body);
  EXPECT_EQ(ids(second["items"]), (std::vector<std::string>{"late"}));
  EXPECT_FALSE(second.contains("nextPageToken"));

  // Overlap with the window: ends after timeMin, starts before timeMax.
  auto window = get(path, {{"singleEvents", "true"}, {"timeMin", "2025-03-09T16:00:00Z"},
                           {"timeMax", "2025-03-10T14:00:01Z"}});
  // The "late" event ends exactly at timeMin, so it does not end after it and is left out. The
  // second instance starts one second before timeMax and is included. The first instance ends long
  // before the window.
  EXPECT_EQ(ids(items_of(cal.handle(window))), (std::vector<std::string>{"ser_20250310T140000Z"}));

  // The instances path lists a master's expansions. Each one keeps the master's zone and two-hour
  // length and names the master in recurringEventId.
  auto inst = Json::parse(cal.handle(get(path + "/ser/instances")).body);
  ASSERT_EQ(inst["items"].size(), 2u);
  EXPECT_EQ(inst["items"][1]["start"],
            (Json{{"dateTime", "2025-03-10T14:00:00Z"}, {"timeZone", "America/Chicago"}}));
  EXPECT_EQ(inst["items"][1]["end"]["dateTime"], "2025-03-10T16:00:00Z");
  EXPECT_EQ(inst["items"][1]["recurringEventId"], "ser");
}

TEST(CalendarStandIn, WritesAndInjectedFailures) {
  CalendarStandIn cal;
  // The path without the "/calendar" prefix is routed as well.
  const std::string path = "/v3/calendars/primary/events";
  HttpExchange insert;
  insert.method = "POST";
  insert.path = path;
  insert.body = R"({"summary":"Open","start":{"dateTime":"2025-03-09T15:00:00Z"},"end":{"dateTime":"2025-03-09T14:00:00Z"}})";
  // An end earlier than the start is refused before anything is stored.
  EXPECT_EQ(cal.handle(insert).status, 400) << "end before start";
  insert.body = R"({"summary":"Open","start":{"dateTime":"2025-03-09T15:00:00Z"},"end":{"dateTime":"2025-03-09T16:00:00Z"}})";
  auto created = Json::parse(cal.handle(insert).body);
  const std::string id = created["id"];
  // An insert gets a generated id and the status "confirmed".
  EXPECT_EQ(created["status"], "confirmed");

  HttpExchange patch;
  patch.method = "PATCH";
  patch.path = path + "/" + id;
  patch.body = R"({"summary":"Unavailable","location":null})";
  // With 1 as the fourth argument and no count, one matching PATCH passes and the next one fails,
  // once. The later fail call with 0 and 2 fails the next two calls instead.
  cal.fail("PATCH", "/" + id, CalendarStandIn::error(500, "Backend Error", "backendError", "INTERNAL"), 1);
  EXPECT_EQ(cal.handle(patch).status, 200) << "the first patch goes through";
  EXPECT_EQ(cal.handle(patch).status, 500) << "the second is failed";
  EXPECT_EQ(cal.handle(patch).status, 200) << "once";
  // The failed patch stored nothing, so the summary is the one the successful patches set.
  EXPECT_EQ(cal.event(id).value()["summary"], "Unavailable");
  cal.fail("PATCH", "/" + id, CalendarStandIn::error(503, "Backend Error", "backendError", "UNAVAILABLE"), 0, 2);
  EXPECT_EQ(cal.handle(patch).status, 503);
  EXPECT_EQ(cal.handle(patch).status, 503) << "as many times as asked";
  EXPECT_EQ(cal.handle(patch).status, 200);

  // Patch semantics: start's members merge; a day drops the instant.
  patch.body = R"({"start":{"dateTime":"2025-03-09T15:30:00Z","timeZone":"America/Chicago"}})";
  ASSERT_EQ(cal.handle(patch).status, 200);
  patch.body = R"({"start":{"dateTime":"2025-03-09T15:15:00Z"}})";
  ASSERT_EQ(cal.handle(patch).status, 200);
  // The dateTime-only patch changed the instant but kept the timeZone sent by the previous patch.
  EXPECT_EQ(cal.event(id).value()["start"], (Json{{"dateTime", "2025-03-09T15:15:00Z"}, {"timeZone", "America/Chicago"}}));
  patch.body = R"({"start":{"date":"2025-03-09"},"end":{"date":"2025-03-10"}})";
  ASSERT_EQ(cal.handle(patch).status, 200);
  const Json day = cal.event(id).value()["start"];
  // Exactly two members remain: the new date and the timeZone carried over from the earlier
  // patches.
  EXPECT_EQ(day.size(), 2u) << day;
  EXPECT_EQ(day.value("date", ""), "2025-03-09");
  EXPECT_EQ(day.value("timeZone", ""), "America/Chicago");

  HttpExchange del;
  del.method = "DELETE";
  del.path = path + "/" + id;
  // The first DELETE answers 204 and marks the event cancelled. Deleting it again answers 410.
  EXPECT_EQ(cal.handle(del).status, 204);
  EXPECT_EQ(cal.handle(del).status, 410);
  EXPECT_EQ(cal.handle(get(path + "/" + id)).status, 200) << "a deleted event can still be read";
  // Listing leaves cancelled events out, so the calendar's only event is gone from the list.
  EXPECT_TRUE(items_of(cal.handle(get(path))).empty());
  EXPECT_EQ(cal.handle(get(path + "/nosuch")).status, 404);
  // A calendar other than primary is unknown and answers 404.
  EXPECT_EQ(cal.handle(get("/v3/calendars/other/events")).status, 404);
}

}  // namespace
}  // namespace kestrelbay::testing

namespace kestrelbay::testing {
namespace {

TEST(CalendarStandIn, WeeklyRulesExpandInTheirZone) {
  struct Case {
    const char* name;
    const char* rule;
    std::vector<std::string> starts;  // instance starts, UTC
  };
  // The first case repeats and misorders BYDAY days. The expected starts show one instance per
  // day, in week order. The Wednesday start matches no day and is not emitted, and COUNT counts
  // only emitted instances. The UTC hour drops from 15:00Z to 14:00Z once the zone changes clock,
  // because 09:00 local time is kept. In the second case INTERVAL=2 skips every other week, and a
  // bare UNTIL date includes an instance on that date.
  const std::vector<Case> cases = {
      {"COUNT, days in week order, first start not matching skipped",
       "RRULE:FREQ=WEEKLY;BYDAY=FR,MO,MO;COUNT=4",  // starts Wednesday 2025-03-05
       {"2025-03-07T15:00:00Z", "2025-03-10T14:00:00Z", "2025-03-14T14:00:00Z", "2025-03-17T14:00:00Z"}},
      {"UNTIL a date, INTERVAL 2", "RRULE:FREQ=WEEKLY;BYDAY=WE;INTERVAL=2;UNTIL=20250402",
       {"2025-03-05T15:00:00Z", "2025-03-19T14:00:00Z", "2025-04-02T14:00:00Z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CalendarStandIn cal;
    cal.add({{"id", "m"}, {"summary", "Open"}, {"recurrence", {c.rule}},
             {"start", {{"dateTime", "2025-03-05T09:00:00-06:00"}, {"timeZone", "America/Chicago"}}},
             {"end", {{"dateTime", "2025-03-05T10:00:00-06:00"}, {"timeZone", "America/Chicago"}}}});
    // The instances path is asked with no query, so the page holds every expansion of the rule.
    auto page = Json::parse(cal.handle(get("/v3/calendars/primary/events/m/instances")).body);
    std::vector<std::string> got;
    for (const auto& e : page["items"]) got.push_back(e["start"]["dateTime"]);
    EXPECT_EQ(got, c.starts);
    // Every instance points back to the master through recurringEventId.
    for (const auto& e : page["items"]) EXPECT_EQ(e["recurringEventId"], "m");
  }

  // Wednesdays at 09:00 local through both clock changes, up to a UTC instant.
  {
    CalendarStandIn cal;
    // UNTIL given as a UTC instant equal to the last start is inclusive. That gives 36 weekly
    // instances, each at 09:00 local time: 15:00Z in the first and last weeks and 14:00Z in all
    // those between.
    cal.add({{"id", "m"}, {"recurrence", {"RRULE:FREQ=WEEKLY;UNTIL=20251105T150000Z"}},
             {"start", {{"dateTime", "2025-03-05T09:00:00-06:00"}, {"timeZone", "America/Chicago"}}},
             {"end", {{"dateTime", "2025-03-05T10:00:00-06:00"}, {"timeZone", "America/Chicago"}}}});
    auto items = Json::parse(cal.handle(get("/v3/calendars/primary/events/m/instances")).body)["items"];
    ASSERT_EQ(items.size(), 36u);
    EXPECT_EQ(items[0]["start"]["dateTime"], "2025-03-05T15:00:00Z");
    EXPECT_EQ(items[1]["start"]["dateTime"], "2025-03-12T14:00:00Z");
    EXPECT_EQ(items[34]["start"]["dateTime"], "2025-10-29T14:00:00Z");
    EXPECT_EQ(items[35]["start"]["dateTime"], "2025-11-05T15:00:00Z");
    // The last instance keeps the master's one-hour length in its UTC end.
    EXPECT_EQ(items[35]["end"]["dateTime"], "2025-11-05T16:00:00Z");
  }

  // An open-ended rule runs for the stand-in's horizon; a recurring insert needs a zone.
  CalendarStandIn cal;
  // series_weeks bounds a rule with no COUNT or UNTIL. Three weeks of Mondays and Thursdays give
  // the six instances checked below.
  cal.series_weeks = 3;
  cal.add({{"id", "open"}, {"recurrence", {"RRULE:FREQ=WEEKLY;BYDAY=MO,TH"}},
           {"start", {{"dateTime", "2025-03-03T15:00:00Z"}, {"timeZone", "UTC"}}},
           {"end", {{"dateTime", "2025-03-03T16:00:00Z"}, {"timeZone", "UTC"}}}});
  EXPECT_EQ(Json::parse(cal.handle(get("/v3/calendars/primary/events/open/instances")).body)["items"].size(), 6u);
  HttpExchange insert;
  insert.method = "POST";
  insert.path = "/v3/calendars/primary/events";
  // Unlike the events added above, this body sends no timeZone in start or end.
  insert.body = R"({"recurrence":["RRULE:FREQ=WEEKLY"],"start":{"dateTime":"2025-03-03T15:00:00Z"},"end":{"dateTime":"2025-03-03T16:00:00Z"}})";
  EXPECT_EQ(cal.handle(insert).status, 400);
}

}  // namespace
}  // namespace kestrelbay::testing
