#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <date/date.h>

#include "calendar_availability/authenticator.hpp"
#include "signed_in_fixture.hpp"

namespace kestrelbay::calendar_availability {
namespace {
using testing::CalendarStandIn;
using testing::CannedReply;
using testing::HttpExchange;
using testing::kEventsPath;
using testing::SignedIn;

// Builds a timed event whose start and end are RFC 3339 dateTime strings, the form the search
// reads for timestamps.
Json shoot(const std::string& summary, const std::string& start, const std::string& end) {
  return {{"summary", summary}, {"start", {{"dateTime", start}}}, {"end", {{"dateTime", end}}}};
}

// Example: day_start(2) is 1735743600 + 172800 seconds, formatted as 2025-01-03T15:00:00Z.
std::string day_start(int day_of_2025) {
  // 15:00Z on consecutive days from 2025-01-01.
  const long long t = 1735743600LL + 86400LL * day_of_2025;
  return date::format("%Y-%m-%dT%H:%M:%SZ", date::sys_seconds{std::chrono::seconds{t}});
}

TEST(SearchCalendarEvents, KeepsTheFiftyLatestOfManyMatchesLatestFirst) {
  SignedIn env;
  // 120 matches stored out of order, among events that do not match.
  std::vector<int> days(120);
  // Matches fall on even days 0 to 238, and each is followed by a non-match on the next odd day. A
  // fixed seed keeps the shuffled storage order reproducible.
  for (int i = 0; i < 120; ++i) days[i] = i * 2;
  std::shuffle(days.begin(), days.end(), std::mt19937(11));
  for (int d : days) {
    env.primary.add(shoot("Smith & Co shoot", day_start(d), day_start(d)));
    env.primary.add(shoot("Jones shoot", day_start(d + 1), day_start(d + 1)));
  }
  // The query's spaces and case must reach both the log line and the q parameter unchanged.
  const std::string query = " smith & co ";  // sent untrimmed, case and all
  core::Reply reply = Err("not called");
  const std::string out = testing::stdout_of([&] { reply = env.call("search_calendar_events", {{"query", query}}); });
  ASSERT_TRUE(reply.ok()) << reply.error();
  ASSERT_TRUE(reply->is_array());
  ASSERT_EQ(reply->size(), 50u);
  for (size_t i = 0; i < 50; ++i) {
    // The latest match starts on day 238; then every second day backwards.
    EXPECT_EQ((*reply)[i]["startTimestamp"], 1735743600LL + 86400LL * (238 - 2 * static_cast<long long>(i))) << i;
    EXPECT_EQ((*reply)[i]["summary"], "Smith & Co shoot");
  }
  EXPECT_TRUE(testing::has_line(out, "🔍 [Native] Searching calendar for:  smith & co ")) << out;
  EXPECT_TRUE(testing::has_line(out, "✅ [Native] Search returned 50 results")) << out;
  EXPECT_EQ(out.find("Including Availability Event"), std::string::npos);

  auto reqs = env.calendar.requests();
  ASSERT_EQ(reqs.size(), 3u) << "120 matches are three pages of 50";
  for (size_t i = 0; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i].method, "GET");
    EXPECT_EQ(reqs[i].path, kEventsPath);
    std::map<std::string, std::string> want = {
        {"q", query}, {"maxResults", "50"}, {"singleEvents", "true"}, {"orderBy", "startTime"}, {"alt", "json"}};
    if (i > 0) want["pageToken"] = "page-" + std::to_string(50 * i);
    EXPECT_EQ(reqs[i].query, want) << i;
  }
}

TEST(SearchCalendarEvents, OrderAllDayMatchesInstancesAndNoMatch) {
  SignedIn env;
  env.primary.add(shoot("Open house", "2025-03-05T15:00:00Z", "2025-03-05T16:00:00Z"));
  env.primary.add(shoot("Open house", "2025-03-09T14:00:00Z", "2025-03-09T15:00:00Z"));
  env.primary.add(shoot("Open house", "2025-03-01T15:00:00Z", "2025-03-01T16:00:00Z"));
  // A date-only event matches "open" but must not appear in the reply.
  env.primary.add({{"summary", "Open house all day"}, {"start", {{"date", "2025-03-20"}}}, {"end", {{"date", "2025-03-21"}}}});
  Json master = shoot("Weekly open slot", "2025-04-04T14:00:00Z", "2025-04-04T16:00:00Z");
  master["recurrence"] = {"RRULE:FREQ=WEEKLY;BYDAY=FR"};
  // The one detected instance starts on April 4, later than every single event, so it is expected
  // first.
  env.primary.add_series(master, {"2025-04-04T14:00:00Z"});
  auto reply = env.call("search_calendar_events", {{"query", "open"}});
  ASSERT_TRUE(reply.ok()) << reply.error();
  std::vector<std::string> got;
  for (const auto& e : *reply) got.push_back(e["date"].get<std::string>() + " " + e["time"].get<std::string>());
  // 15:00Z on March 5 and 14:00Z on March 9 both show as 9:00am, so times are rendered in a zone
  // whose offset moves an hour between those dates. Order follows start time, not insertion.
  EXPECT_EQ(got, (std::vector<std::string>{"2025-04-04 9:00am", "2025-03-09 9:00am", "2025-03-05 9:00am",
                                           "2025-03-01 9:00am"}));
  const Json& instance = (*reply)[0];
  EXPECT_EQ(instance["recurrence"], Json::array({"DetectedInstance"}));
  // events()[4] is the series master, the fifth event added.
  EXPECT_EQ(instance["recurringEventId"], env.primary.events()[4]["id"]);
  EXPECT_EQ(instance.size(), 11u) << "a full CalendarEvent record";

  core::Reply none = Err("not called");
  const std::string out = testing::stdout_of([&] { none = env.call("search_calendar_events", {{"query", "zzz"}}); });
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_EQ(*none, Json::array());
  EXPECT_TRUE(testing::has_line(out, "✅ [Native] Search returned 0 results")) << out;
}

TEST(SearchCalendarEvents, FailuresAndThePageBound) {
  {
    testing::GoogleEnv signed_out;
    // Without a sign-in the command fails with the revoked text before any request is sent.
    EXPECT_EQ(signed_out.app->call("search_calendar_events", {{"query", "x"}}).error(), revoked_text());
    EXPECT_TRUE(signed_out.calendar.requests().empty());
  }
  {
    // A failure on a later page drops what the earlier pages gave.
    SignedIn env;
    for (int d = 0; d < 60; ++d) env.primary.add(shoot("Match", day_start(d), day_start(d)));
    // The first page of fifty succeeds and the next request fails. The expected count is one
    // request for the first page plus env.outlasting() attempts at the second.
    env.primary.fail("GET", "", CalendarStandIn::error(500, "Backend Error", "backendError", "INTERNAL"), 1,
                     env.outlasting());
    core::Reply reply = Err("not called");
    const std::string out = testing::stdout_of([&] { reply = env.call("search_calendar_events", {{"query", "Match"}}); });
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "Google API Search Error: Bad Request: " +
                                 Json::parse(testing::google_error_body(500, "Backend Error", "backendError", "INTERNAL")).dump() +
                                 "\n");
    EXPECT_NE(out.find("❌ [Native] Search Failed: \"Bad Request: {"), std::string::npos) << out;
    EXPECT_EQ(env.calendar.requests().size(), 1u + env.outlasting()) << "the failing page is tried again";
  }
  {
    // A service that never stops handing out page tokens is asked a bounded number of times.
    SignedIn env;
    int n = 0;
    // Every page holds one event on day n, with n counting requests, and always offers the token
    // "again".
    env.events = [&](const HttpExchange&) {
      Json page = {{"kind", "calendar#events"},
                   {"items", Json::array({shoot("Loop", day_start(n), day_start(n))})},
                   {"nextPageToken", "again"}};
      ++n;
      return CannedReply{200, "application/json", page.dump()};
    };
    auto reply = env.call("search_calendar_events", {{"query", "Loop"}});
    ASSERT_TRUE(reply.ok()) << reply.error();
    // Paging stops after twenty requests and still succeeds, returning the twenty collected events
    // with day 19 first.
    EXPECT_EQ(env.calendar.requests().size(), 20u);
    EXPECT_EQ(reply->size(), 20u);
    EXPECT_EQ((*reply)[0]["startTimestamp"], 1735743600LL + 86400LL * 19);
  }
}

}  // namespace
}  // namespace kestrelbay::calendar_availability
