/*
 * Drives the create_availability_event command through a signed-in environment and checks what
 * reaches the calendar. Each case builds arguments with slot_args, calls the command, then reads
 * the recorded requests and their JSON bodies. Local times in America/Chicago become UTC instants,
 * including on both sides of each clock change. Rejected inputs must fail before any request is
 * recorded: sign-in is checked ahead of the date, the date ahead of the start, and the start ahead
 * of the end. The last test creates a weekly series, lists it with fetch_calendar_json and deletes
 * it as a whole with delete_event.
 */
#include <gtest/gtest.h>

#include "calendar_availability/authenticator.hpp"
#include "signed_in_fixture.hpp"

namespace kestrelbay::calendar_availability {
namespace {
using testing::kEventsPath;
using testing::SignedIn;

// Builds the argument object the command expects. recurrenceDays is present even when empty,
// because ArgumentKinds shows the command refuses arguments that lack that key.
Json slot_args(const std::string& summary, const std::string& start, const std::string& end, const std::string& date,
               bool recurring = false, std::vector<int> days = {}) {
  return {{"summary", summary}, {"startTime", start},  {"endTime", end},
          {"date", date},       {"isRecurring", recurring}, {"recurrenceDays", days}};
}

// Expected start or end object: a UTC instant with a Z suffix, paired with the America/Chicago
// zone name. For example, 09:30 on 2025-03-14 (CDT, UTC-5) is at("2025-03-14T14:30:00Z"), while
// 09:30 on 2025-01-14 (CST, UTC-6) gives 15:30Z.
Json at(const std::string& utc) { return {{"dateTime", utc}, {"timeZone", "America/Chicago"}}; }

// Weekday codes map 0 to SU through 6 to SA, so {5, 1} yields BYDAY=FR,MO in the given order.
// Duplicates stay, codes outside 0-6 drop out, and a recurring flag with no usable code sends no
// recurrence key at all. On the spring change day 01:30 CST is 07:30Z and 03:30 CDT is 08:30Z. On
// the fall change day 01:30 takes CDT (06:30Z) and 02:30 takes CST (08:30Z).
TEST(CreateAvailabilityEvent, ExactInsertBodies) {
  struct Case {
    const char* name;
    Json args;
    Json body;
  };
  const Json rrule_fr_mo = Json::array({"RRULE:FREQ=WEEKLY;BYDAY=FR,MO"});
  const std::vector<Case> cases = {
      {"summer", slot_args("Open", "09:30", "11:00", "2025-03-14"),
       {{"summary", "Open"}, {"start", at("2025-03-14T14:30:00Z")}, {"end", at("2025-03-14T16:00:00Z")}}},
      {"winter, days ignored when not recurring", slot_args("Open", "09:30", "11:00", "2025-01-14", false, {1, 3}),
       {{"summary", "Open"}, {"start", at("2025-01-14T15:30:00Z")}, {"end", at("2025-01-14T17:00:00Z")}}},
      {"empty title, one-digit fields", slot_args("", "9:05", "9:5", "2025-1-7"),
       {{"summary", ""}, {"start", at("2025-01-07T15:05:00Z")}, {"end", at("2025-01-07T15:05:00Z")}}},
      {"array order kept", slot_args("Open", "08:00", "12:00", "2025-06-06", true, {5, 1}),
       {{"summary", "Open"}, {"start", at("2025-06-06T13:00:00Z")}, {"end", at("2025-06-06T17:00:00Z")},
        {"recurrence", rrule_fr_mo}}},
      {"duplicates kept", slot_args("Open", "08:00", "12:00", "2025-06-02", true, {1, 1, 3}),
       {{"summary", "Open"}, {"start", at("2025-06-02T13:00:00Z")}, {"end", at("2025-06-02T17:00:00Z")},
        {"recurrence", {"RRULE:FREQ=WEEKLY;BYDAY=MO,MO,WE"}}}},
      {"codes outside 0-6 skipped", slot_args("Open", "08:00", "12:00", "2025-06-01", true, {9, 0, -1, 7, 6}),
       {{"summary", "Open"}, {"start", at("2025-06-01T13:00:00Z")}, {"end", at("2025-06-01T17:00:00Z")},
        {"recurrence", {"RRULE:FREQ=WEEKLY;BYDAY=SU,SA"}}}},
      {"a Friday series on Mondays still starts that Friday", slot_args("Open", "10:00", "11:00", "2025-03-14", true, {1}),
       {{"summary", "Open"}, {"start", at("2025-03-14T15:00:00Z")}, {"end", at("2025-03-14T16:00:00Z")},
        {"recurrence", {"RRULE:FREQ=WEEKLY;BYDAY=MO"}}}},
      {"recurring without days", slot_args("Open", "10:00", "11:00", "2025-03-14", true, {}),
       {{"summary", "Open"}, {"start", at("2025-03-14T15:00:00Z")}, {"end", at("2025-03-14T16:00:00Z")}}},
      {"recurring with only unknown days", slot_args("Open", "10:00", "11:00", "2025-03-14", true, {-1, 7}),
       {{"summary", "Open"}, {"start", at("2025-03-14T15:00:00Z")}, {"end", at("2025-03-14T16:00:00Z")}}},
      {"Unicode title as sent", slot_args("Créneau ouvert — 🏠", "23:30", "23:59", "2025-12-31"),
       {{"summary", "Créneau ouvert — 🏠"}, {"start", at("2026-01-01T05:30:00Z")}, {"end", at("2026-01-01T05:59:00Z")}}},
      // Around the spring change (2025-03-09, 02:00 CST becomes 03:00 CDT).
      {"day before spring change", slot_args("Open", "09:00", "10:00", "2025-03-08"),
       {{"summary", "Open"}, {"start", at("2025-03-08T15:00:00Z")}, {"end", at("2025-03-08T16:00:00Z")}}},
      {"spring change day spans both offsets", slot_args("Open", "01:30", "03:30", "2025-03-09"),
       {{"summary", "Open"}, {"start", at("2025-03-09T07:30:00Z")}, {"end", at("2025-03-09T08:30:00Z")}}},
      {"day after spring change", slot_args("Open", "09:00", "10:00", "2025-03-10"),
       {{"summary", "Open"}, {"start", at("2025-03-10T14:00:00Z")}, {"end", at("2025-03-10T15:00:00Z")}}},
      // Around the fall change (2025-11-02, 02:00 CDT becomes 01:00 CST): the doubled hour takes its first pass.
      {"day before fall change", slot_args("Open", "09:00", "10:00", "2025-11-01"),
       {{"summary", "Open"}, {"start", at("2025-11-01T14:00:00Z")}, {"end", at("2025-11-01T15:00:00Z")}}},
      {"fall change day, doubled hour", slot_args("Open", "01:30", "02:30", "2025-11-02"),
       {{"summary", "Open"}, {"start", at("2025-11-02T06:30:00Z")}, {"end", at("2025-11-02T08:30:00Z")}}},
      {"fall change day, 01:00 sharp", slot_args("Open", "00:59", "01:00", "2025-11-02"),
       {{"summary", "Open"}, {"start", at("2025-11-02T05:59:00Z")}, {"end", at("2025-11-02T06:00:00Z")}}},
      {"day after fall change", slot_args("Open", "09:00", "10:00", "2025-11-03"),
       {{"summary", "Open"}, {"start", at("2025-11-03T15:00:00Z")}, {"end", at("2025-11-03T16:00:00Z")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh environment per case keeps the request log empty, so index 0 below is always this
    // case's request.
    SignedIn env;
    auto reply = env.call("create_availability_event", c.args);
    ASSERT_TRUE(reply.ok()) << reply.error();
    // A successful create replies with JSON null, not with the created event.
    EXPECT_EQ(*reply, Json(nullptr));
    // Exactly one request, a POST to the primary calendar's events path, so no lookup precedes the
    // insert.
    ASSERT_EQ(env.calls(), (std::vector<std::string>{std::string("POST ") + kEventsPath}));
    const auto req = env.calendar.requests()[0];
    // The query holds only alt=json, so no optional insert parameters are added.
    EXPECT_EQ(req.query, (std::map<std::string, std::string>{{"alt", "json"}})) << "no optional parameters";
    EXPECT_EQ(req.headers.at("content-type"), "application/json");
    // Compares serialized text, so any extra key, changed value or reordered array fails the case.
    EXPECT_EQ(env.body(0).dump(), c.body.dump());
  }
}

// The log line must match a whole line of captured standard output through has_line, so any change
// to its wording, symbol or spacing fails. The times appear as given, not converted to UTC.
TEST(CreateAvailabilityEvent, LogLine) {
  SignedIn env;
  // Starts as an error so the assertion below fails if the lambda never ran.
  core::Reply reply = Err("not called");
  const std::string out = testing::stdout_of([&] {
    reply = env.call("create_availability_event", slot_args("Open", "09:30", "11:00", "2025-07-10", true, {4}));
  });
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_TRUE(testing::has_line(out, "➕ [Native] creating event: Open on 2025-07-10 (09:30-11:00) Recurring: true"))
      << out;
}

// Every case must fail with the given text and leave the request log empty. The texts show the
// check order: "date checked first" carries a bad start and an empty end, yet reports the date's
// range error. "start checked before end" reports the start's bad character rather than the empty
// end. On 2025-03-09 the gap runs from 02:00 up to 03:00, and a start or end inside it is refused
// with a message naming that time.
TEST(CreateAvailabilityEvent, RefusedBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    Json args;
    std::string error;
  };
  const std::string gap_0230 =
      "The local time 02:30 on 2025-03-09 does not exist in America/Chicago: the clocks skip that hour when daylight "
      "saving time begins";
  const std::vector<Case> cases = {
      {"seconds in a time", slot_args("Open", "09:30:00", "10:00", "2025-03-14"), "trailing input"},
      {"dot for a colon", slot_args("Open", "9.30", "10:00", "2025-03-14"), "input contains invalid characters"},
      {"letters", slot_args("Open", "ab:cd", "10:00", "2025-03-14"), "input contains invalid characters"},
      {"empty end", slot_args("Open", "09:30", "", "2025-03-14"), "premature end of input"},
      {"hour without minute", slot_args("Open", "09:", "10:00", "2025-03-14"), "premature end of input"},
      {"hour 24", slot_args("Open", "24:00", "10:00", "2025-03-14"), "input is out of range"},
      {"minute 60", slot_args("Open", "09:00", "10:60", "2025-03-14"), "input is out of range"},
      {"three-digit hour", slot_args("Open", "009:00", "10:00", "2025-03-14"), "input contains invalid characters"},
      {"slashes", slot_args("Open", "09:00", "10:00", "2025/03/14"), "input contains invalid characters"},
      {"year and month only", slot_args("Open", "09:00", "10:00", "2025-03"), "premature end of input"},
      {"time after the date", slot_args("Open", "09:00", "10:00", "2025-03-14T09:00"), "trailing input"},
      {"month 13", slot_args("Open", "09:00", "10:00", "2025-13-01"), "input is out of range"},
      {"February 30", slot_args("Open", "09:00", "10:00", "2025-02-30"), "input is out of range"},
      {"empty date", slot_args("Open", "09:00", "10:00", ""), "premature end of input"},
      {"date checked first", slot_args("Open", "9.30", "", "2025-02-30"), "input is out of range"},
      {"start checked before end", slot_args("Open", "9.30", "", "2025-03-14"), "input contains invalid characters"},
      {"start in the spring gap", slot_args("Open", "02:30", "04:00", "2025-03-09"), gap_0230},
      {"end in the spring gap", slot_args("Open", "01:00", "02:30", "2025-03-09"), gap_0230},
      {"02:00 itself is skipped", slot_args("Open", "02:00", "04:00", "2025-03-09"),
       "The local time 02:00 on 2025-03-09 does not exist in America/Chicago: the clocks skip that hour when "
       "daylight saving time begins"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignedIn env;
    auto reply = env.call("create_availability_event", c.args);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), c.error);
    EXPECT_TRUE(env.calendar.requests().empty());
  }

  // The sign-in is checked first, even when the date is malformed.
  testing::GoogleEnv signed_out;
  // A plain GoogleEnv has no token written, unlike SignedIn, so revoked_text() is returned before
  // the slashed date is examined.
  EXPECT_EQ(signed_out.app->call("create_availability_event", slot_args("Open", "09:00", "10:00", "2025/03/14")).error(),
            revoked_text());
  EXPECT_TRUE(signed_out.calendar.requests().empty());
}

TEST(CreateAvailabilityEvent, TheCalendarsRefusalIsPassedOn) {
  // An end before the start is sent as it is; the calendar decides.
  SignedIn env;
  // 17:00 to 09:00 is sent without any local ordering check.
  auto reply = env.call("create_availability_event", slot_args("Open", "17:00", "09:00", "2025-03-14"));
  ASSERT_FALSE(reply.ok());
  // The message is the prefix, the HTTP status text, the calendar's JSON error body re-serialized,
  // and a trailing newline.
  EXPECT_EQ(reply.error(),
            "Failed to create event: Bad Request: " +
                Json::parse(testing::google_error_body(400, "The specified time range is empty.", "timeRangeEmpty",
                                                       "INVALID_ARGUMENT"))
                    .dump() +
                "\n");
  // 09:00 CDT on 2025-03-14 is 14:00Z, so the end was converted even though it precedes the start.
  EXPECT_EQ(env.body(0)["end"]["dateTime"], "2025-03-14T14:00:00Z");
  // The refused insert leaves no stored event.
  EXPECT_TRUE(env.primary.events().empty());

  // The transport's own message, with the prefix.
  SignedIn unreachable;
  Json settings = Json::parse(testing::read_file(unreachable.settings_path));
  // Port 1 on the loopback address makes the request fail in transport. The settings edit made
  // after the environment was built still takes effect on the next call.
  settings["google_calendar_api_base"] = "http://127.0.0.1:1/calendar/v3";
  testing::write_file(unreachable.settings_path, settings.dump());
  auto dead = unreachable.call("create_availability_event", slot_args("Open", "09:00", "10:00", "2025-03-14"));
  ASSERT_FALSE(dead.ok());
  // rfind at position 0 only tests that the message begins with the prefix, since the transport's
  // own text may vary.
  EXPECT_EQ(dead.error().rfind("Failed to create event: error sending request: ", 0), 0u) << dead.error();
}

// Argument types are checked before anything is sent. A text "true" is not a boolean, 4294967296
// exceeds the 32-bit integer range, and recurrenceDays must be present even though an empty array
// is accepted.
TEST(CreateAvailabilityEvent, ArgumentKinds) {
  SignedIn env;
  Json args = slot_args("Open", "09:00", "10:00", "2025-03-14", true, {1});
  Json text_flag = args;
  text_flag["isRecurring"] = "true";
  EXPECT_EQ(env.call("create_availability_event", text_flag).error(),
            core::invalid_args_text("isRecurring", "create_availability_event",
                                    "invalid type: a string, expected a boolean"));
  Json big_day = args;
  big_day["recurrenceDays"] = Json::array({1, 4294967296LL});
  EXPECT_EQ(env.call("create_availability_event", big_day).error(),
            core::invalid_args_text("recurrenceDays", "create_availability_event",
                                    "invalid value: integer out of range, expected i32"));
  Json no_days = args;
  no_days.erase("recurrenceDays");
  EXPECT_EQ(env.call("create_availability_event", no_days).error(),
            core::invalid_args_text("recurrenceDays", "create_availability_event",
                                    "command create_availability_event missing required key recurrenceDays"));
  EXPECT_TRUE(env.calendar.requests().empty());
}

}  // namespace
}  // namespace kestrelbay::calendar_availability

namespace kestrelbay::calendar_availability {
namespace {

// The Fridays within 2025-02-24..2025-03-16 are 02-28, 03-07 and 03-14, so three occurrences are
// listed. Each shows 9:00am to 11:00am local time and points back to the single stored master
// event.
TEST(CreateAvailabilityEvent, AWeeklySeriesListsAtItsLocalTimeAcrossTheClockChangeAndGoesAsAWhole) {
  testing::SignedIn env;
  // Fridays from 2025-02-28; the clocks change on Sunday 2025-03-09.
  ASSERT_TRUE(env.call("create_availability_event", slot_args("Open", "09:00", "11:00", "2025-02-28", true, {5})).ok());
  auto listed = env.call("fetch_calendar_json", {{"start", "2025-02-24"}, {"end", "2025-03-16"}});
  ASSERT_TRUE(listed.ok()) << listed.error();
  auto list = Json::parse(listed->get<std::string>());
  ASSERT_EQ(list.size(), 3u);
  // The first stored event is the series master, and every listed occurrence must carry its id as
  // recurringEventId.
  const std::string master = env.primary.events()[0]["id"];
  std::vector<long long> starts;
  for (const auto& e : list) {
    EXPECT_EQ(e["time"], "9:00am") << e.dump();
    EXPECT_EQ(e["endTime"], "11:00am") << e.dump();
    EXPECT_EQ(e["recurrence"], Json::array({"DetectedInstance"}));
    EXPECT_EQ(e["recurringEventId"], master);
    starts.push_back(e["startTimestamp"]);
  }
  // Feb 28 and Mar 7 both fall in CST, so they are exactly a week apart. Mar 7 to Mar 14 crosses
  // the spring change, so the same local 9:00 arrives 3600 seconds sooner.
  EXPECT_EQ(starts[1] - starts[0], 7 * 86400);
  EXPECT_EQ(starts[2] - starts[1], 7 * 86400 - 3600) << "one hour less across the spring change";

  // Deleting one occurrence as a series removes them all.
  ASSERT_TRUE(env.call("delete_event", {{"eventId", list[1]["id"]}, {"deleteSeries", true}}).ok());
  // The wider range, through June 30, shows that no later occurrence of the series survives.
  auto after = env.call("fetch_calendar_json", {{"start", "2025-02-24"}, {"end", "2025-06-30"}});
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_EQ(*after, "[]");
}

}  // namespace
}  // namespace kestrelbay::calendar_availability
