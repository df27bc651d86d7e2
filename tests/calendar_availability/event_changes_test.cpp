#include <gtest/gtest.h>

#include "calendar_availability/authenticator.hpp"
#include "signed_in_fixture.hpp"

namespace kestrelbay::calendar_availability {
namespace {
using testing::CalendarStandIn;
using testing::kEventsPath;
using testing::SignedIn;

std::string path_of(const std::string& encoded_id) { return std::string(kEventsPath) + "/" + encoded_id; }

std::string client_error(int code, const char* message, const char* reason, const char* status) {
  return "Bad Request: " + Json::parse(testing::google_error_body(code, message, reason, status)).dump() + "\n";
}
const std::string kNotFound = client_error(404, "Not Found", "notFound", "NOT_FOUND");
const std::string kGone = client_error(410, "Resource has been deleted", "deleted", "GONE");

Json timed(const std::string& summary, const std::string& start, const std::string& end) {
  return {{"summary", summary},
          {"start", {{"dateTime", start}, {"timeZone", "America/Chicago"}}},
          {"end", {{"dateTime", end}, {"timeZone", "America/Chicago"}}}};
}

// A weekly slot with three instances and a single shoot.
struct Seeded : SignedIn {
  Seeded() {
    instances = primary.add_series(
        {{"id", "slotseries"}, {"summary", "Open"}, {"recurrence", {"RRULE:FREQ=WEEKLY;BYDAY=FR"}},
         {"start", {{"dateTime", "2025-03-07T09:00:00-06:00"}, {"timeZone", "America/Chicago"}}},
         {"end", {{"dateTime", "2025-03-07T11:00:00-06:00"}, {"timeZone", "America/Chicago"}}}},
        {"2025-03-07T15:00:00Z", "2025-03-14T14:00:00Z", "2025-03-21T14:00:00Z"});
    master = "slotseries";
    single = primary.add(timed("Smith shoot", "2025-03-10T15:00:00Z", "2025-03-10T17:00:00Z"));
  }
  std::string status(const std::string& id) { return primary.event(id).value()["status"].get<std::string>(); }
  std::string master, single;
  std::vector<std::string> instances;
};

TEST(DeleteEvent, OneEventOrTheWholeSeriesThroughItsMaster) {
  struct Case {
    const char* name;
    Json delete_series;  // a "discarded" value leaves the key out
    bool series_target;  // the id given is an instance
    std::vector<std::string> calls;
    std::string log;
  };
  const std::string inst = "slotseries_20250314T140000Z";
  const std::vector<Case> cases = {
      {"absent", Json(Json::value_t::discarded), true, {"DELETE " + path_of(inst)}, "None"},
      {"null", nullptr, true, {"DELETE " + path_of(inst)}, "None"},
      {"false", false, true, {"DELETE " + path_of(inst)}, "Some(false)"},
      {"true", true, true, {"GET " + path_of(inst), "DELETE " + path_of("slotseries")}, "Some(true)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Seeded env;
    Json args = {{"eventId", inst}};
    if (!c.delete_series.is_discarded()) args["deleteSeries"] = c.delete_series;
    core::Reply reply = Err("not called");
    const std::string out = testing::stdout_of([&] { reply = env.call("delete_event", args); });
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, Json(nullptr));
    EXPECT_EQ(env.calls(), c.calls);
    EXPECT_TRUE(testing::has_line(out, "🗑️ [Native] Deleting event: " + inst + " (Series: " + c.log + ")")) << out;
    for (const auto& r : env.calendar.requests()) EXPECT_EQ(r.query, (std::map<std::string, std::string>{{"alt", "json"}}));
    if (c.delete_series == true) {
      EXPECT_EQ(env.status("slotseries"), "cancelled");
      for (const auto& id : env.instances) EXPECT_EQ(env.status(id), "cancelled") << id;
    } else {
      EXPECT_EQ(env.status(inst), "cancelled");
      EXPECT_EQ(env.status("slotseries"), "confirmed");
      EXPECT_EQ(env.status(env.instances[0]), "confirmed");
    }
    EXPECT_EQ(env.status(env.single), "confirmed");
  }

  // A series asked for an event outside any series deletes that event itself.
  Seeded env;
  ASSERT_TRUE(env.call("delete_event", {{"eventId", env.single}, {"deleteSeries", true}}).ok());
  EXPECT_EQ(env.calls(), (std::vector<std::string>{"GET " + path_of(env.single), "DELETE " + path_of(env.single)}));
  EXPECT_EQ(env.status(env.single), "cancelled");
  // So does the master itself, and its instances go with it.
  Seeded master;
  ASSERT_TRUE(master.call("delete_event", {{"eventId", "slotseries"}, {"deleteSeries", true}}).ok());
  EXPECT_EQ(master.calls(), (std::vector<std::string>{"GET " + path_of("slotseries"), "DELETE " + path_of("slotseries")}));
  for (const auto& id : master.instances) EXPECT_EQ(master.status(id), "cancelled") << id;
}

TEST(DeleteEvent, Failures) {
  {
    Seeded env;
    EXPECT_EQ(env.call("delete_event", {{"eventId", "nosuch"}, {"deleteSeries", true}}).error(),
              "Could not fetch event to determine series master: " + kNotFound);
    EXPECT_EQ(env.calls(), (std::vector<std::string>{"GET " + path_of("nosuch")})) << "nothing deleted";
  }
  {
    Seeded env;
    EXPECT_EQ(env.call("delete_event", {{"eventId", "nosuch"}}).error(), "Failed to delete event: " + kNotFound);
    ASSERT_TRUE(env.call("delete_event", {{"eventId", env.single}}).ok());
    EXPECT_EQ(env.call("delete_event", {{"eventId", env.single}, {"deleteSeries", false}}).error(),
              "Failed to delete event: " + kGone);
  }
  {
    // The lookup succeeds, the deletion fails.
    Seeded env;
    env.primary.fail("DELETE", std::nullopt,
                     CalendarStandIn::error(403, "Forbidden", "forbidden", "PERMISSION_DENIED"));
    EXPECT_EQ(env.call("delete_event", {{"eventId", env.instances[1]}, {"deleteSeries", true}}).error(),
              "Failed to delete event: " + client_error(403, "Forbidden", "forbidden", "PERMISSION_DENIED"));
    EXPECT_EQ(env.status("slotseries"), "confirmed");
  }
  {
    Seeded env;
    for (const Json& bad : {Json("true"), Json(1)}) {
      auto reply = env.call("delete_event", {{"eventId", env.single}, {"deleteSeries", bad}});
      ASSERT_FALSE(reply.ok());
      EXPECT_EQ(reply.error().rfind("invalid args `deleteSeries` for command `delete_event`: ", 0), 0u)
          << reply.error();
    }
    EXPECT_TRUE(env.calendar.requests().empty());
  }
  {
    testing::GoogleEnv signed_out;
    EXPECT_EQ(signed_out.app->call("delete_event", {{"eventId", "x"}, {"deleteSeries", true}}).error(), revoked_text());
    EXPECT_TRUE(signed_out.calendar.requests().empty());
  }
}

TEST(EventIds, TravelAsOnePercentEncodedPathSegment) {
  const std::string id = "a b/../c?d=1&e#f%g";
  const std::string encoded = "a%20b%2F..%2Fc%3Fd%3D1%26e%23f%25g";
  SignedIn env;
  Json ev = timed("Open", "2025-03-07T15:00:00Z", "2025-03-07T16:00:00Z");
  ev["id"] = id;
  env.primary.add(ev);
  ASSERT_TRUE(env.call("toggle_availability", {{"eventId", id}, {"newStatus", "Unavailable"}}).ok());
  ASSERT_TRUE(env.call("update_event_description", {{"eventId", id}, {"newDescription", "x"}}).ok());
  ASSERT_TRUE(env.call("swap_events", {{"workEventId", id}, {"targetEventId", id}}).ok());
  ASSERT_TRUE(env.call("delete_event", {{"eventId", id}, {"deleteSeries", true}}).ok());
  for (const auto& r : env.calendar.requests()) {
    EXPECT_EQ(r.path, path_of(encoded)) << r.method;
    EXPECT_EQ(r.query, (std::map<std::string, std::string>{{"alt", "json"}})) << r.method;
  }
  EXPECT_EQ(env.calendar.requests().size(), 8u);
  EXPECT_EQ(env.primary.event(id).value()["status"], "cancelled");
}

TEST(ToggleAndDescribe, PatchOnlyTheirOneField) {
  struct Case {
    const char* command;
    const char* key;
    std::string value;
    const char* field;
  };
  const std::vector<Case> cases = {
      {"toggle_availability", "newStatus", "Unavailable", "summary"},
      {"toggle_availability", "newStatus", "", "summary"},
      {"toggle_availability", "newStatus", "  open  ", "summary"},
      {"toggle_availability", "newStatus", "Réservé ✓", "summary"},
      {"update_event_description", "newDescription", "", "description"},
      {"update_event_description", "newDescription",
       "<b>Gate code 4512</b>\nServices: Drone, Floor Plan\n\"quoted\" \\ back-slash", "description"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " [" + c.value + "]");
    SignedIn env;
    Json ev = timed("Open", "2025-03-07T15:00:00Z", "2025-03-07T16:00:00Z");
    ev["description"] = "Services: Aerial";
    ev["location"] = "12 Elm St";
    ev["colorId"] = "5";
    const std::string id = env.primary.add(ev);
    const Json before = env.primary.event(id).value();
    auto reply = env.call(c.command, {{"eventId", id}, {c.key, c.value}});
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, Json(nullptr));
    EXPECT_EQ(env.calls(), (std::vector<std::string>{"PATCH " + path_of(id)}));
    EXPECT_EQ(env.body(0), (Json{{c.field, c.value}}));
    Json want = before;
    want[c.field] = c.value;
    EXPECT_EQ(env.primary.event(id).value(), want) << "no other field changes";
  }
}

TEST(ToggleAndDescribe, LogLinesAndFailures) {
  SignedIn env;
  const std::string id = env.primary.add(timed("Open", "2025-03-07T15:00:00Z", "2025-03-07T16:00:00Z"));
  std::string out = testing::stdout_of(
      [&] { ASSERT_TRUE(env.call("toggle_availability", {{"eventId", id}, {"newStatus", "Unavailable"}}).ok()); });
  EXPECT_TRUE(testing::has_line(out, "🔄 [Native] Toggling event " + id + " to Unavailable")) << out;
  out = testing::stdout_of(
      [&] { ASSERT_TRUE(env.call("update_event_description", {{"eventId", id}, {"newDescription", "n"}}).ok()); });
  EXPECT_TRUE(testing::has_line(out, "📝 [Native] Updating description for event " + id)) << out;

  EXPECT_EQ(env.call("toggle_availability", {{"eventId", "gone"}, {"newStatus", "Open"}}).error(),
            "Failed to update event: " + kNotFound);
  EXPECT_EQ(env.call("update_event_description", {{"eventId", "gone"}, {"newDescription", ""}}).error(),
            "Failed to update event description: " + kNotFound);
  env.primary.fail("PATCH", "/" + id, {502, "text/html", "<html>Bad Gateway</html>"});
  auto html = env.call("toggle_availability", {{"eventId", id}, {"newStatus", "Open"}});
  EXPECT_EQ(html.error().rfind("Failed to update event: Http status indicates failure: Response { status: 502", 0), 0u)
      << html.error();
  EXPECT_EQ(env.primary.event(id).value()["summary"], "Unavailable");

  EXPECT_EQ(env.call("toggle_availability", {{"eventId", id}, {"newStatus", 3}}).error(),
            core::invalid_args_text("newStatus", "toggle_availability", "invalid type: an integer, expected a string"));

  testing::GoogleEnv signed_out;
  for (const char* command : {"toggle_availability", "update_event_description", "swap_events"})
    EXPECT_EQ(signed_out.app
                  ->call(command, {{"eventId", "x"}, {"newStatus", ""}, {"newDescription", ""},
                                   {"workEventId", "x"}, {"targetEventId", "y"}})
                  .error(),
              revoked_text())
        << command;
  EXPECT_TRUE(signed_out.calendar.requests().empty());
}

// A booked shoot and a slot, each with every field the swap must keep or clear.
struct SwapEnv : SignedIn {
  explicit SwapEnv(Json target_title = "Open") {
    Json w = timed("Smith shoot", "2025-03-10T15:00:00Z", "2025-03-10T17:00:00Z");
    w["description"] = "Services: Drone";
    w["location"] = "12 Elm St";
    w["colorId"] = "9";
    work = primary.add(w);
    Json t = timed("", "2025-03-12T19:00:00-05:00", "2025-03-12T21:00:00-05:00");
    if (target_title.is_null()) t.erase("summary");
    else t["summary"] = target_title;
    t["description"] = "slot notes";
    t["location"] = "Anywhere";
    target = primary.add(t);
    work_before = primary.event(work).value();
    target_before = primary.event(target).value();
  }
  core::Reply swap() { return call("swap_events", {{"workEventId", work}, {"targetEventId", target}}); }
  std::string work, target;
  Json work_before, target_before;
};

TEST(SwapEvents, OnlyIntoSlotsMarkedOpenOrUnavailable) {
  struct Case {
    Json title;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"Open", true},
      {"open", true},
      {"oPeN slot", true},
      {"Reopened", true},
      {"UNAVAILABLE", true},
      {"unavailable (dentist)", true},
      {"Unava\xC4\xB1lable", true},  // dotless i upper-cases to I
      {"Booked: 12 Elm", false},
      {"", false},
      {nullptr, false},  // no title at all
      {"Op\xC3\xA9n", false},  // é is not E
      {"O P E N", false},
      {"Unavail", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title.dump());
    SwapEnv env(c.title);
    auto reply = env.swap();
    const std::vector<std::string> reads = {"GET " + path_of(env.work), "GET " + path_of(env.target)};
    if (!c.accepted) {
      EXPECT_EQ(reply.error(), "Target slot is not marked as Open or Unavailable. Cannot overwrite existing work.");
      EXPECT_EQ(env.calls(), reads) << "no request after the two reads";
      EXPECT_EQ(env.primary.event(env.work).value(), env.work_before);
      EXPECT_EQ(env.primary.event(env.target).value(), env.target_before);
      continue;
    }
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, Json(nullptr));
    auto expected_calls = reads;
    expected_calls.push_back("PATCH " + path_of(env.work));
    expected_calls.push_back("PATCH " + path_of(env.target));
    EXPECT_EQ(env.calls(), expected_calls);
    EXPECT_EQ(env.body(2), (Json{{"start", env.target_before["start"]}, {"end", env.target_before["end"]}}));
    EXPECT_EQ(env.body(3), (Json{{"start", env.work_before["start"]},
                                 {"end", env.work_before["end"]},
                                 {"summary", "Open"},
                                 {"description", ""},
                                 {"location", ""}}));
    // The shoot keeps everything but its times; the slot becomes an open slot at the shoot's old times.
    Json work_want = env.work_before;
    work_want["start"] = env.target_before["start"];
    work_want["end"] = env.target_before["end"];
    EXPECT_EQ(env.primary.event(env.work).value(), work_want);
    Json slot = env.primary.event(env.target).value();
    EXPECT_EQ(slot["start"], env.work_before["start"]);
    EXPECT_EQ(slot["end"], env.work_before["end"]);
    EXPECT_EQ(slot["summary"], "Open");
    EXPECT_EQ(slot["description"], "");
    EXPECT_EQ(slot["location"], "");
  }
}

TEST(SwapEvents, TimesTravelWholeAndWithoutEmptyMembers) {
  struct Case {
    const char* name;
    Json target_start, target_end;  // null: the target lacks it
    Json move;                      // the body that moves the shoot
  };
  const std::vector<Case> cases = {
      {"an all-day slot gives dates only", Json{{"date", "2025-03-14"}}, Json{{"date", "2025-03-15"}},
       Json{{"start", {{"date", "2025-03-14"}}}, {"end", {{"date", "2025-03-15"}}}}},
      {"offset and zone as stored",
       Json{{"dateTime", "2025-03-12T19:00:00-05:00"}, {"timeZone", "America/Denver"}},
       Json{{"dateTime", "2025-03-12T21:00:00-05:00"}},
       Json{{"start", {{"dateTime", "2025-03-12T19:00:00-05:00"}, {"timeZone", "America/Denver"}}},
            {"end", {{"dateTime", "2025-03-12T21:00:00-05:00"}}}}},
      {"members without a value are left out", Json{{"dateTime", "2025-03-12T19:00:00Z"}, {"timeZone", nullptr}},
       Json{{"date", nullptr}, {"dateTime", "2025-03-12T20:00:00Z"}},
       Json{{"start", {{"dateTime", "2025-03-12T19:00:00Z"}}}, {"end", {{"dateTime", "2025-03-12T20:00:00Z"}}}}},
      {"a missing end is not sent", Json{{"dateTime", "2025-03-10T16:00:00Z"}}, nullptr,
       Json{{"start", {{"dateTime", "2025-03-10T16:00:00Z"}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SwapEnv env;
    Json slot = {{"summary", "Open"}};
    if (!c.target_start.is_null()) slot["start"] = c.target_start;
    if (!c.target_end.is_null()) slot["end"] = c.target_end;
    const std::string target = env.primary.add(slot);
    ASSERT_TRUE(env.call("swap_events", {{"workEventId", env.work}, {"targetEventId", target}}).ok());
    EXPECT_EQ(env.body(2), c.move);
    EXPECT_EQ(env.body(2).dump().find("null"), std::string::npos);
  }
}

TEST(SwapEvents, SameEventAsWorkAndTarget) {
  SignedIn env;
  Json ev = timed("Open", "2025-03-07T15:00:00Z", "2025-03-07T16:00:00Z");
  ev["description"] = "d";
  ev["location"] = "l";
  const std::string id = env.primary.add(ev);
  const Json before = env.primary.event(id).value();
  core::Reply reply = Err("not called");
  const std::string out =
      testing::stdout_of([&] { reply = env.call("swap_events", {{"workEventId", id}, {"targetEventId", id}}); });
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_TRUE(testing::has_line(out, "🔀 [Native] Swapping Work(" + id + ") into Target(" + id + ")")) << out;
  Json after = env.primary.event(id).value();
  EXPECT_EQ(after["start"], before["start"]);
  EXPECT_EQ(after["end"], before["end"]);
  EXPECT_EQ(after["summary"], "Open");
  EXPECT_EQ(after["description"], "");
  EXPECT_EQ(after["location"], "");
}

TEST(SwapEvents, EachStepsFailureAndWhatItLeaves) {
  const auto backend = CalendarStandIn::error(503, "Backend Error", "backendError", "UNAVAILABLE");
  const std::string backend_text = client_error(503, "Backend Error", "backendError", "UNAVAILABLE");
  {
    SwapEnv env;
    EXPECT_EQ(env.call("swap_events", {{"workEventId", "nosuch"}, {"targetEventId", env.target}}).error(),
              "Could not find Work Event: " + kNotFound);
    EXPECT_EQ(env.call("swap_events", {{"workEventId", env.work}, {"targetEventId", "nosuch"}}).error(),
              "Could not find Target Event: " + kNotFound);
    EXPECT_EQ(env.calls().size(), 3u) << "the target is not read when the shoot cannot be";
  }
  {
    SwapEnv env;
    env.primary.fail("PATCH", "/" + env.work, backend);
    EXPECT_EQ(env.swap().error(), "Failed to move work event: " + backend_text);
    EXPECT_EQ(env.calls().size(), 3u) << "the slot is not reset";
    EXPECT_EQ(env.primary.event(env.work).value(), env.work_before);
    EXPECT_EQ(env.primary.event(env.target).value(), env.target_before);
  }
  {
    // The second step fails: the shoot stays moved, the slot as it was, both at the same time.
    SwapEnv env;
    env.primary.fail("PATCH", "/" + env.target, backend);
    EXPECT_EQ(env.swap().error(), "Failed to reset old slot: " + backend_text);
    EXPECT_EQ(env.calls().size(), 4u) << "nothing is undone";
    const Json work = env.primary.event(env.work).value();
    EXPECT_EQ(work["start"], env.target_before["start"]);
    EXPECT_EQ(work["end"], env.target_before["end"]);
    EXPECT_EQ(work["summary"], "Smith shoot");
    EXPECT_EQ(env.primary.event(env.target).value(), env.target_before);
  }
}

}  // namespace
}  // namespace kestrelbay::calendar_availability
