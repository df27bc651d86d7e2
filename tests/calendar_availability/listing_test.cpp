/*
 * Tests how calendar events fetched from the Google Calendar API become local Chicago records, and
 * how the fetch_calendar_json command lists a range of days. Events built by timed are fed to
 * to_calendar_event to check dates, clock times, tags and the JSON shape of a record. service_tags
 * and list_window are checked against tables of inputs. ListingEnv signs in with a stored token
 * and serves canned pages through env.events. The command's outgoing requests are then read back
 * from env.calendar.
 */
#include <gtest/gtest.h>

#include "calendar_availability/authenticator.hpp"
#include "calendar_availability/calendar_event.hpp"
#include "google_fixture.hpp"

namespace kestrelbay::calendar_availability {
namespace {
using testing::CannedReply;
using testing::GoogleEnv;
using testing::HttpExchange;
using testing::read_file;
using testing::write_file;

// Builds a minimal timed event; an empty end leaves out the "end" object entirely, so the event
// has a start only.
Json timed(const std::string& start, const std::string& end = "") {
  Json ev = {{"id", "ev"}, {"summary", "Shoot"}, {"start", {{"dateTime", start}}}};
  if (!end.empty()) ev["end"] = {{"dateTime", end}};
  return ev;
}

TEST(ToCalendarEvent, LocalDateAndClockInChicago) {
  struct Case {
    const char* start;
    const char* end;
    const char* date;
    const char* time;
    const char* end_time;
  };
  // Each case is converted from UTC or an offset into Chicago time, e.g. 2025-03-08T05:45Z is
  // 23:45 at -06:00 and falls on the 7th. The end keeps only its clock: 23:00 to 01:00 still shows
  // date 2025-03-07. On 2025-11-02, 06:30Z (-05:00) and 07:30Z (-06:00) both read 1:30am.
  const Case cases[] = {
      {"2025-01-15T15:00:00Z", "", "2025-01-15", "9:00am", ""},                  // standard time
      {"2025-07-15T14:00:00Z", "", "2025-07-15", "9:00am", ""},                  // daylight time
      {"2025-03-07T23:30:00-06:00", "", "2025-03-07", "11:30pm", ""},            // late slot keeps its day
      {"2025-03-07T23:00:00-06:00", "2025-03-08T01:00:00-06:00", "2025-03-07", "11:00pm", "1:00am"},
      {"2025-03-07T18:00:00Z", "2025-03-07T18:30:00Z", "2025-03-07", "12:00pm", "12:30pm"},
      {"2025-03-07T06:30:00Z", "", "2025-03-07", "12:30am", ""},
      {"2025-03-08T05:45:00Z", "", "2025-03-07", "11:45pm", ""},
      {"2025-03-07T15:05:59.999Z", "", "2025-03-07", "9:05am", ""},              // fraction dropped
      {"2025-03-09T08:30:00Z", "", "2025-03-09", "3:30am", ""},                  // after the spring change
      {"2025-11-02T06:30:00Z", "2025-11-02T07:30:00Z", "2025-11-02", "1:30am", "1:30am"},  // the doubled hour
  };
  for (const auto& c : cases) {
    auto e = to_calendar_event(timed(c.start, c.end), false);
    ASSERT_TRUE(e.has_value()) << c.start;
    EXPECT_EQ(e->date, c.date) << c.start;
    EXPECT_EQ(e->time, c.time) << c.start;
    EXPECT_EQ(e->end_time, c.end_time) << c.start;
  }
  // 2025-03-07T15:00:00Z is 1741359600; adding 5 min 59 s gives 1741359959, so the .999 is cut
  // off, not rounded up.
  EXPECT_EQ(to_calendar_event(timed("2025-03-07T15:05:59.999Z"), false)->start_timestamp, 1741359959);
}

TEST(ToCalendarEvent, DropsEventsWithoutStartDateTime) {
  // All-day events (start.date only), events with no start, and a start that is not a parseable
  // dateTime string are all dropped. A non-object such as [] is dropped the same way.
  for (const char* ev : {R"({"id":"a","start":{"date":"2025-03-07"},"end":{"date":"2025-03-08"}})", R"({"id":"b"})",
                         R"({"start":{"dateTime":"2025-03-07 nine"}})", R"({"start":{"dateTime":42}})", "[]"}) {
    EXPECT_FALSE(to_calendar_event(Json::parse(ev), true).has_value()) << ev;
  }
  // A malformed end only loses the end time.
  auto e = to_calendar_event(Json::parse(R"({"start":{"dateTime":"2025-03-07T15:00:00Z"},"end":{"date":"x"}})"), false);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->end_time, "");
}

TEST(ToCalendarEvent, RecordJsonKeysAndRecurrence) {
  Json series = Json::parse(R"({"id":"s1","summary":"OPEN","description":"Services: Drone","location":"12 Elm",
    "status":"confirmed","start":{"dateTime":"2025-03-07T09:00:00-06:00","timeZone":"America/Chicago"},
    "end":{"dateTime":"2025-03-07T10:00:00-06:00"},"recurrence":["RRULE:FREQ=WEEKLY;BYDAY=FR"]})");
  // The dump fixes the key order and camelCase names of a record. A series' own recurrence rules
  // are copied as they are, and its recurringEventId stays null.
  EXPECT_EQ(Json(*to_calendar_event(series, true)).dump(),
            R"({"id":"s1","summary":"OPEN","date":"2025-03-07","time":"9:00am","endTime":"10:00am","location":"12 Elm","tags":["Aerials"],"description":"Services: Drone","recurrence":["RRULE:FREQ=WEEKLY;BYDAY=FR"],"recurringEventId":null,"startTimestamp":1741359600})");

  Json instance = timed("2025-03-14T15:00:00Z");
  instance["recurringEventId"] = "s1";
  // An instance of a series carries only recurringEventId, so its recurrence is set to the single
  // marker DetectedInstance.
  auto e = to_calendar_event(instance, false);
  EXPECT_EQ(Json(e->recurrence), Json::array({"DetectedInstance"}));
  EXPECT_EQ(e->recurring_event_id, "s1");

  auto bare = to_calendar_event(Json::parse(R"({"start":{"dateTime":"2025-03-07T15:00:00Z"}})"), false);
  // Missing text fields come out as empty strings and tags as an empty list. recurrence and
  // recurringEventId are null.
  EXPECT_EQ(Json(*bare).dump(),
            R"({"id":"","summary":"","date":"2025-03-07","time":"9:00am","endTime":"","location":"","tags":[],"description":"","recurrence":null,"recurringEventId":null,"startTimestamp":1741359600})");
}

TEST(ServiceTags, Table) {
  struct Case {
    const char* description;
    const char* title;
    std::vector<std::string> tags;
  };
  // Tags come only from the text after "Services:", plus what the title adds. Matching ignores
  // case once the text is upper-cased with full Unicode rules, so the fl ligature becomes FL and
  // the long s becomes S. Tags keep a fixed order whatever order the services are written in.
  const std::vector<Case> cases = {
      {"Services: Aerial Drone Photos, Zuvo Reel 100% Measurement", "", {"Aerials", "Video"}},
      {"Services: Digital Twilight", "", {}},
      {"Services: Twilight Shoot, Digital Twilight", "", {"Twilight"}},
      {"Services: Videography", "", {"Video"}},
      {"No marker here, drone video twilight", "Condo sdr tour", {"ZUVazo"}},
      {"services: aerial", "", {}},  // the marker is case-sensitive
      {"Notes first. Services: floorplan, Floor Plan, matterport 3D, zillow, measurement, aerial, video, twilight",
       "SDR",
       {"Aerials", "Video", "Floor Plan", "Matterport", "Zillow", "Measurement", "Twilight", "ZUVazo"}},
      {"Services: \xEF\xAC\x82oor plan", "", {"Floor Plan"}},         // the ligature fl upper-cases to FL
      {"Services: digital twiligh\xC5\xA3", "", {}},                   // t-cedilla is not T
      {"Services: Photos", "\xC5\xBF" "dr listing", {"ZUVazo"}},        // long s upper-cases to S
      {"Services: Photos % Drone", "", {}},
      {"", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(service_tags(c.description, c.title), c.tags) << c.description;
  // Upper-casing may lengthen the text: the one character ß becomes the two letters SS.
  EXPECT_EQ(upper_unicode("stra\xC3\x9F" "e"), "STRASSE");
}

TEST(ListWindow, LocalDaysWithTheirRealOffsetAndParserMessages) {
  // A local day runs from midnight to 23:59:59 Chicago time, given in UTC. In July the offset is
  // -05:00, so 2025-07-10 starts at 05:00Z and ends at 04:59:59Z the next day.
  auto summer = list_window("2025-07-10", "2025-07-10");
  ASSERT_TRUE(summer.ok());
  EXPECT_EQ(summer->first, "2025-07-10T05:00:00Z");
  EXPECT_EQ(summer->second, "2025-07-11T04:59:59Z");
  auto winter = list_window("2025-01-01", "2025-01-31");
  EXPECT_EQ(winter->first, "2025-01-01T06:00:00Z");
  EXPECT_EQ(winter->second, "2025-02-01T05:59:59Z");
  // The day of the spring change starts at -06:00 and ends at -05:00.
  auto change = list_window("2025-03-09", "2025-03-09");
  EXPECT_EQ(change->first, "2025-03-09T06:00:00Z");
  EXPECT_EQ(change->second, "2025-03-10T04:59:59Z");
  // Only the exact form YYYY-MM-DD is accepted. Any other shape gives the parser's "invalid
  // characters" message, while a well-formed but impossible date gives "out of range".
  for (const char* bad : {"2025-7-1", "2025/07/01", "2025-07-01T00", "", "20250-07-01", "2025-0a-01"})
    EXPECT_EQ(list_window(bad, "2025-07-01").error(), "input contains invalid characters") << bad;
  EXPECT_EQ(list_window("2025-02-28", "2025-02-30").error(), "input is out of range");
  EXPECT_EQ(list_window("2025-13-01", "2025-13-01").error(), "input is out of range");
}

Json page_of(std::vector<Json> items, const char* next = nullptr) {
  Json page = {{"kind", "calendar#events"}, {"summary", "me@example.com"}, {"timeZone", "America/Chicago"},
               {"items", items}};
  if (next) page["nextPageToken"] = next;
  return page;
}

struct ListingEnv : GoogleEnv {
  // Every test built on this fixture starts signed in, so the calendar endpoint is reached.
  ListingEnv() { write_token("acc", testing::kGoodRefresh, 600); }
  core::Reply fetch(const char* start, const char* end) {
    return app->call("fetch_calendar_json", {{"start", start}, {"end", end}});
  }
};

TEST(FetchCalendarJson, PagesConcatenatedInOrderWithExactParameters) {
  ListingEnv env;
  // The first request has no pageToken. Each later page is chosen by the token the previous page
  // returned, and the third page has no nextPageToken, which ends the paging.
  env.events = [](const HttpExchange& ex) {
    auto token = ex.query.find("pageToken");
    if (token == ex.query.end())
      return CannedReply{200, "application/json",
                         page_of({timed("2025-07-10T14:00:00Z"), timed("2025-07-10T15:00:00Z")}, "p 2&x=1").dump()};
    if (token->second == "p 2&x=1")
      return CannedReply{200, "application/json", page_of({timed("2025-07-10T16:00:00Z")}, "p3").dump()};
    Json all_day = {{"id", "allday"}, {"start", {{"date", "2025-07-10"}}}};
    return CannedReply{200, "application/json", page_of({all_day}).dump()};
  };
  auto reply = env.fetch("2025-07-10", "2025-07-10");
  ASSERT_TRUE(reply.ok()) << reply.error();
  auto list = Json::parse(reply->get<std::string>());
  // Four items arrive but the all-day one is dropped, leaving three. 16:00Z in July is 11:00am at
  // -05:00.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["time"], "9:00am");
  EXPECT_EQ(list[2]["time"], "11:00am");

  auto reqs = env.calendar.requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (size_t i = 0; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i].method, "GET");
    EXPECT_EQ(reqs[i].path, "/calendar/v3/calendars/primary/events");
    // Every page request repeats the same window and options; only pageToken changes from the
    // second request on.
    std::map<std::string, std::string> want = {{"timeMin", "2025-07-10T05:00:00Z"},
                                               {"timeMax", "2025-07-11T04:59:59Z"},
                                               {"singleEvents", "true"},
                                               {"orderBy", "startTime"},
                                               {"alt", "json"}};
    if (i == 1) want["pageToken"] = "p 2&x=1";
    if (i == 2) want["pageToken"] = "p3";
    EXPECT_EQ(reqs[i].query, want) << i;
  }
}

TEST(FetchCalendarJson, EmptyCalendarAndNoSignIn) {
  ListingEnv env;
  // With env.events left unset the listing comes out as the text [].
  auto reply = env.fetch("2025-03-01", "2025-03-31");
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, "[]");

  // Without a stored token the command fails with revoked_text() before any request is sent.
  GoogleEnv signed_out;
  EXPECT_EQ(signed_out.app->call("fetch_calendar_json", {{"start", "2025-03-01"}, {"end", "2025-03-01"}}).error(),
            revoked_text());
  EXPECT_EQ(signed_out.calendar.requests().size(), 0u);
}

TEST(FetchCalendarJson, FailuresBecomeOneErrorText) {
  const std::string truncated = R"({"kind":"calendar#events","items":[{"id":"a","start":)";
  struct Case {
    const char* name;
    CannedReply third_page;
    std::string prefix;
    std::string contains;
    std::string body_marker;  // in the answer, never in the log
  };
  // Each case fails on the third page after two good ones, so the whole fetch fails rather than
  // returning a partial list.
  const std::vector<Case> cases = {
      {"unauthorised", {401, "application/json", testing::google_error_body(401, "Invalid Credentials", "authError", "UNAUTHENTICATED")},
       R"(Google API Error: Bad Request: {"error":{"code":401,"message":"Invalid Credentials")", "", "Invalid Credentials"},
      {"html_502", {502, "text/html; charset=UTF-8", "<html><title>502 Server Error</title></html>"},
       "Google API Error: Http status indicates failure: Response { status: 502", "502 Server Error", "502 Server Error"},
      {"truncated_json", {200, "application/json", truncated}, "Google API Error: [json.exception.parse_error",
       ": " + truncated, "calendar#events"},
  };
  for (const auto& c : cases) {
    ListingEnv env;
    env.events = [&](const HttpExchange& ex) {
      auto token = ex.query.find("pageToken");
      if (token == ex.query.end())
        return CannedReply{200, "application/json", page_of({timed("2025-07-10T14:00:00Z")}, "p2").dump()};
      if (token->second == "p2")
        return CannedReply{200, "application/json", page_of({timed("2025-07-10T15:00:00Z")}, "p3").dump()};
      return c.third_page;
    };
    ::testing::internal::CaptureStdout();
    auto reply = env.fetch("2025-07-10", "2025-07-10");
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(reply.ok()) << c.name;
    EXPECT_NE(reply.error().find(c.body_marker), std::string::npos) << c.name;
    EXPECT_NE(log.find("Google API Failed: "), std::string::npos) << c.name << ": " << log;
    EXPECT_EQ(log.find(c.body_marker), std::string::npos) << c.name << ": the body was logged: " << log;
    // The error must start with the given prefix, include the response body, end with a newline,
    // and never contain the access token "acc".
    EXPECT_EQ(reply.error().rfind(c.prefix, 0), 0u) << c.name << ": " << reply.error();
    EXPECT_NE(reply.error().find(c.contains), std::string::npos) << c.name << ": " << reply.error();
    EXPECT_EQ(reply.error().back(), '\n') << c.name;
    EXPECT_EQ(reply.error().find("acc"), std::string::npos) << "no token in an error text";
  }
}

TEST(FetchCalendarJson, UnreachableServerAndBadDates) {
  ListingEnv env;
  // Bad dates are rejected before any request; 2025-06-31 does not exist.
  EXPECT_EQ(env.fetch("2025-7-1", "2025-07-02").error(), "input contains invalid characters");
  EXPECT_EQ(env.fetch("2025-07-01", "2025-06-31").error(), "input is out of range");
  EXPECT_EQ(env.calendar.requests().size(), 0u);

  Json settings = Json::parse(read_file(env.settings_path));
  // Port 1 on the loopback has no listener here, so the connection fails and is reported as a send
  // error.
  settings["google_calendar_api_base"] = "http://127.0.0.1:1/calendar/v3";
  write_file(env.settings_path, settings.dump());
  auto reply = env.fetch("2025-07-01", "2025-07-02");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().rfind("Google API Error: error sending request: ", 0), 0u) << reply.error();
}

}  // namespace
}  // namespace kestrelbay::calendar_availability
