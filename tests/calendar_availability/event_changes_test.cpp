/*
 * Drives the app's calendar commands through a signed-in app against CalendarStandIn. Each case
 * checks the exact requests sent, their JSON bodies, the stored events afterward, the log lines
 * and the error texts. Seeded and SwapEnv extend SignedIn, placing a weekly series and a single
 * event, or a shoot and a slot, before each case. The later suites pin the retry rules: which
 * answers are retried, how Retry-After and growing waits bound the retries, and that an insert is
 * not resent when it may already have been carried out.
 */
#include <gtest/gtest.h>

#include "calendar_availability/authenticator.hpp"
#include "calendar_availability/calendar_client.hpp"
#include "signed_in_fixture.hpp"

namespace kestrelbay::calendar_availability {
namespace {
using testing::CalendarStandIn;
using testing::CannedReply;
using testing::kEventsPath;
using testing::SignedIn;

// Joins the events path with an id that callers pass already percent-encoded, because the recorded
// requests hold the path as sent.
std::string path_of(const std::string& encoded_id) { return std::string(kEventsPath) + "/" + encoded_id; }

// The text a command reports for a Google error body: "Bad Request: ", then the body re-serialised
// compactly by dump(), then a newline. The prefix is the same for every code, including the 404
// and 410 below.
std::string client_error(int code, const char* message, const char* reason, const char* status) {
  return "Bad Request: " + Json::parse(testing::google_error_body(code, message, reason, status)).dump() + "\n";
}
const std::string kNotFound = client_error(404, "Not Found", "notFound", "NOT_FOUND");
const std::string kGone = client_error(410, "Resource has been deleted", "deleted", "GONE");

// A timed event in the America/Chicago zone. Start and end strings are stored exactly as given,
// offsets included.
Json timed(const std::string& summary, const std::string& start, const std::string& end) {
  return {{"summary", summary},
          {"start", {{"dateTime", start}, {"timeZone", "America/Chicago"}}},
          {"end", {{"dateTime", end}, {"timeZone", "America/Chicago"}}}};
}

// A weekly slot with three instances and a single shoot.
struct Seeded : SignedIn {
  Seeded() {
    // The three instance starts go from 15:00Z to 14:00Z after the zone's clock change, so each
    // stays at 09:00 local time. add_series returns the instance ids.
    instances = primary.add_series(
        {{"id", "slotseries"}, {"summary", "Open"}, {"recurrence", {"RRULE:FREQ=WEEKLY;BYDAY=FR"}},
         {"start", {{"dateTime", "2025-03-07T09:00:00-06:00"}, {"timeZone", "America/Chicago"}}},
         {"end", {{"dateTime", "2025-03-07T11:00:00-06:00"}, {"timeZone", "America/Chicago"}}}},
        {"2025-03-07T15:00:00Z", "2025-03-14T14:00:00Z", "2025-03-21T14:00:00Z"});
    master = "slotseries";
    single = primary.add(timed("Smith shoot", "2025-03-10T15:00:00Z", "2025-03-10T17:00:00Z"));
  }
  // The stored status of an event. Cancelled events stay readable, so this also works after a
  // delete.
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
  // Absent, null and false all delete only the given instance, with a single DELETE. Only true
  // first GETs the instance to learn its master and then deletes the master. The log shows "None"
  // for both absent and null.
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
    // The reply starts as an error, so a command that never ran fails the ok() check.
    core::Reply reply = Err("not called");
    const std::string out = testing::stdout_of([&] { reply = env.call("delete_event", args); });
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, Json(nullptr));
    EXPECT_EQ(env.calls(), c.calls);
    EXPECT_TRUE(testing::has_line(out, "🗑️ [Native] Deleting event: " + inst + " (Series: " + c.log + ")")) << out;
    // Every request, GET or DELETE, carries alt=json and nothing else in its query.
    for (const auto& r : env.calendar.requests()) EXPECT_EQ(r.query, (std::map<std::string, std::string>{{"alt", "json"}}));
    // Deleting the master cancels the master and every instance. Otherwise only the named instance
    // is cancelled, and the master and the other instances stay confirmed.
    if (c.delete_series == true) {
      EXPECT_EQ(env.status("slotseries"), "cancelled");
      for (const auto& id : env.instances) EXPECT_EQ(env.status(id), "cancelled") << id;
    } else {
      EXPECT_EQ(env.status(inst), "cancelled");
      EXPECT_EQ(env.status("slotseries"), "confirmed");
      EXPECT_EQ(env.status(env.instances[0]), "confirmed");
    }
    // The unrelated single event survives every case.
    EXPECT_EQ(env.status(env.single), "confirmed");
  }

  // A series asked for an event outside any series deletes that event itself.
  Seeded env;
  ASSERT_TRUE(env.call("delete_event", {{"eventId", env.single}, {"deleteSeries", true}}).ok());
  EXPECT_EQ(env.calls(), (std::vector<std::string>{"GET " + path_of(env.single), "DELETE " + path_of(env.single)}));
  EXPECT_EQ(env.status(env.single), "cancelled");
  // So does the master itself, and its instances go with it.
  Seeded master;
  // The lookup of the master returns the master itself, so its own id is deleted.
  ASSERT_TRUE(master.call("delete_event", {{"eventId", "slotseries"}, {"deleteSeries", true}}).ok());
  EXPECT_EQ(master.calls(), (std::vector<std::string>{"GET " + path_of("slotseries"), "DELETE " + path_of("slotseries")}));
  for (const auto& id : master.instances) EXPECT_EQ(master.status(id), "cancelled") << id;
}

TEST(DeleteEvent, Failures) {
  {
    Seeded env;
    // With deleteSeries true the lookup runs first, and its 404 is reported as an error instead of
    // being forgiven as it is for a plain delete.
    EXPECT_EQ(env.call("delete_event", {{"eventId", "nosuch"}, {"deleteSeries", true}}).error(),
              "Could not fetch event to determine series master: " + kNotFound);
    EXPECT_EQ(env.calls(), (std::vector<std::string>{"GET " + path_of("nosuch")})) << "nothing deleted";
  }
  {
    Seeded env;
    // Gone already (410) or never there (404): what was asked is done, so a
    // second click, or a retry whose first try went through, ends well.
    EXPECT_TRUE(env.call("delete_event", {{"eventId", "nosuch"}}).ok());
    ASSERT_TRUE(env.call("delete_event", {{"eventId", env.single}}).ok());
    // deleteSeries false behaves like an absent one: this second delete of the same event gets
    // 410, which counts as done.
    EXPECT_TRUE(env.call("delete_event", {{"eventId", env.single}, {"deleteSeries", false}}).ok());
    EXPECT_EQ(env.status(env.single), "cancelled");
    // The series' own delete after a first one: the lookup finds the cancelled
    // instance, the master answers 410.
    ASSERT_TRUE(env.call("delete_event", {{"eventId", env.instances[0]}, {"deleteSeries", true}}).ok());
    // The repeat sends the GET and the master's DELETE again; the master's 410 still ends in
    // success.
    EXPECT_TRUE(env.call("delete_event", {{"eventId", env.instances[0]}, {"deleteSeries", true}}).ok());
  }
  {
    // The lookup succeeds, the deletion fails.
    Seeded env;
    // A nullopt path matches a DELETE to any id. Here the lookup GET succeeds and the master's
    // DELETE is refused.
    env.primary.fail("DELETE", std::nullopt,
                     CalendarStandIn::error(403, "Forbidden", "forbidden", "PERMISSION_DENIED"));
    EXPECT_EQ(env.call("delete_event", {{"eventId", env.instances[1]}, {"deleteSeries", true}}).error(),
              "Failed to delete event: " + client_error(403, "Forbidden", "forbidden", "PERMISSION_DENIED"));
    // The series stays because the lookup changed nothing and the delete was refused.
    EXPECT_EQ(env.status("slotseries"), "confirmed");
  }
  {
    Seeded env;
    // The string "true" and the number 1 are both rejected while the arguments are read, so no
    // request is ever made.
    for (const Json& bad : {Json("true"), Json(1)}) {
      auto reply = env.call("delete_event", {{"eventId", env.single}, {"deleteSeries", bad}});
      ASSERT_FALSE(reply.ok());
      EXPECT_EQ(reply.error().rfind("invalid args `deleteSeries` for command `delete_event`: ", 0), 0u)
          << reply.error();
    }
    EXPECT_TRUE(env.calendar.requests().empty());
  }
  {
    // GoogleEnv alone is not signed in, so each command fails with revoked_text() before any
    // request.
    testing::GoogleEnv signed_out;
    EXPECT_EQ(signed_out.app->call("delete_event", {{"eventId", "x"}, {"deleteSeries", true}}).error(), revoked_text());
    EXPECT_TRUE(signed_out.calendar.requests().empty());
  }
}

TEST(EventIds, TravelAsOnePercentEncodedPathSegment) {
  const std::string id = "a b/../c?d=1&e#f%g";
  // Every reserved character, including "/", "?", "#", "%" and space, is percent-encoded. The ".."
  // therefore stays inside one path segment and cannot climb the path.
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
  // Eight requests in all. Toggle and description send one PATCH each, and the swap sends two GETs
  // and two PATCHes. The series delete sends a GET and then, since the event belongs to no series,
  // a DELETE of its own id.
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
  // Values travel unchanged. Empty, padded and non-ASCII titles, and descriptions with markup,
  // newlines, quotes and backslashes, are neither trimmed nor altered beyond JSON escaping.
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
    // The PATCH body holds only the one field, so description, location and colorId are not
    // resent.
    EXPECT_EQ(env.body(0), (Json{{c.field, c.value}}));
    Json want = before;
    want[c.field] = c.value;
    // The stored event equals the earlier copy with just that one field replaced.
    EXPECT_EQ(env.primary.event(id).value(), want) << "no other field changes";
  }
}

TEST(ToggleAndDescribe, LogLinesAndFailures) {
  SignedIn env;
  const std::string id = env.primary.add(timed("Open", "2025-03-07T15:00:00Z", "2025-03-07T16:00:00Z"));
  // An ASSERT inside the lambda leaves only the lambda, but it still marks the test as failed.
  std::string out = testing::stdout_of(
      [&] { ASSERT_TRUE(env.call("toggle_availability", {{"eventId", id}, {"newStatus", "Unavailable"}}).ok()); });
  EXPECT_TRUE(testing::has_line(out, "🔄 [Native] Toggling event " + id + " to Unavailable")) << out;
  out = testing::stdout_of(
      [&] { ASSERT_TRUE(env.call("update_event_description", {{"eventId", id}, {"newDescription", "n"}}).ok()); });
  EXPECT_TRUE(testing::has_line(out, "📝 [Native] Updating description for event " + id)) << out;

  // A 404 on the PATCH is reported with each command's own prefix.
  EXPECT_EQ(env.call("toggle_availability", {{"eventId", "gone"}, {"newStatus", "Open"}}).error(),
            "Failed to update event: " + kNotFound);
  EXPECT_EQ(env.call("update_event_description", {{"eventId", "gone"}, {"newDescription", ""}}).error(),
            "Failed to update event description: " + kNotFound);
  // env.outlasting() failures last longer than every retry. The non-JSON 502 page is reported
  // through the HTTP client's status text instead of the "Bad Request: " form.
  env.primary.fail("PATCH", "/" + id, {502, "text/html", "<html>Bad Gateway</html>"}, 0, env.outlasting());
  auto html = env.call("toggle_availability", {{"eventId", id}, {"newStatus", "Open"}});
  EXPECT_EQ(html.error().rfind("Failed to update event: Http status indicates failure: Response { status: 502", 0), 0u)
      << html.error();
  // The summary is still the one the first toggle set; the failed toggles stored nothing.
  EXPECT_EQ(env.primary.event(id).value()["summary"], "Unavailable");

  // A non-string newStatus is refused during argument parsing, with the typed message.
  EXPECT_EQ(env.call("toggle_availability", {{"eventId", id}, {"newStatus", 3}}).error(),
            core::invalid_args_text("newStatus", "toggle_availability", "invalid type: an integer, expected a string"));

  testing::GoogleEnv signed_out;
  // The arguments carry every key that any of the three commands needs, so each fails only for the
  // missing sign-in, before any request.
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
  // A null target_title erases the summary, giving a slot with no title at all. The slot's times
  // use a -05:00 offset, unlike the shoot's UTC times.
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
  // Acceptance is a case-insensitive search for "open" or "unavailable" anywhere in the title, so
  // even "Reopened" passes. Spaced letters, a cut-off word, an empty or missing title, and an
  // accented letter are refused.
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
      // The refusal comes after both reads and before any write.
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
    // body(2) is the first PATCH after the two GETs. It moves the shoot by sending the slot's
    // start and end objects whole.
    EXPECT_EQ(env.body(2), (Json{{"start", env.target_before["start"]}, {"end", env.target_before["end"]}}));
    // The reset sends the shoot's old times, summary "Open", and empty description and location.
    // colorId is not in the body.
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
    // Each case adds its own slot beside SwapEnv's; only the new slot is the target.
    Json slot = {{"summary", "Open"}};
    if (!c.target_start.is_null()) slot["start"] = c.target_start;
    if (!c.target_end.is_null()) slot["end"] = c.target_end;
    const std::string target = env.primary.add(slot);
    ASSERT_TRUE(env.call("swap_events", {{"workEventId", env.work}, {"targetEventId", target}}).ok());
    EXPECT_EQ(env.body(2), c.move);
    // No null survives in the move body. Members whose value is null are dropped, and a missing
    // end is not sent at all.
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
    // Three calls: the failed read of the shoot, then the good read of the shoot and the failed
    // read of the target.
    EXPECT_EQ(env.calls().size(), 3u) << "the target is not read when the shoot cannot be";
  }
  {
    SwapEnv env;
    // env.outlasting() failures use up every retry of the move. The calls are the two reads plus
    // that many move attempts.
    env.primary.fail("PATCH", "/" + env.work, backend, 0, env.outlasting());
    EXPECT_EQ(env.swap().error(), "Failed to move work event: " + backend_text);
    EXPECT_EQ(env.calls().size(), 2u + env.outlasting()) << "the slot is not reset";
    EXPECT_EQ(env.primary.event(env.work).value(), env.work_before);
    EXPECT_EQ(env.primary.event(env.target).value(), env.target_before);
  }
  {
    // The second step fails: the shoot stays moved, the slot as it was, both at the same time.
    SwapEnv env;
    env.primary.fail("PATCH", "/" + env.target, backend, 0, env.outlasting());
    EXPECT_EQ(env.swap().error(), "Failed to reset old slot: " + backend_text);
    // The move succeeded and then every reset try failed: 2 reads, 1 move and env.outlasting()
    // reset tries.
    EXPECT_EQ(env.calls().size(), 3u + env.outlasting()) << "nothing is undone";
    const Json work = env.primary.event(env.work).value();
    EXPECT_EQ(work["start"], env.target_before["start"]);
    EXPECT_EQ(work["end"], env.target_before["end"]);
    EXPECT_EQ(work["summary"], "Smith shoot");
    EXPECT_EQ(env.primary.event(env.target).value(), env.target_before);
  }
}

// Google asks a client to retry a busy or failing service with growing waits,
// honouring Retry-After: the listing, a notes save and a swap's reset each get
// through such answers, and none of them counts as a sign-in gone stale.
TEST(GoogleBusy, ListingNotesAndSwapGetThroughTheRetries) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    CannedReply reply;
    milliseconds at_least;  // of the first wait
  };
  auto with_retry_after = [](CannedReply r, const char* seconds) {
    r.headers.emplace_back("Retry-After", seconds);
    return r;
  };
  // Each reply here is one Google asks to retry. at_least is the Retry-After in milliseconds where
  // one is sent; otherwise it is the 500 ms the first wait must reach.
  const std::vector<Case> cases = {
      {"429", with_retry_after(CalendarStandIn::error(429, "Rate Limit Exceeded", "rateLimitExceeded", "RESOURCE_EXHAUSTED"), "3"),
       milliseconds(3000)},
      {"403 rateLimitExceeded", CalendarStandIn::error(403, "Rate Limit Exceeded", "rateLimitExceeded", "PERMISSION_DENIED"),
       milliseconds(500)},
      {"403 userRateLimitExceeded",
       CalendarStandIn::error(403, "User Rate Limit Exceeded", "userRateLimitExceeded", "PERMISSION_DENIED"), milliseconds(500)},
      {"503", with_retry_after(CalendarStandIn::error(503, "Backend Error", "backendError", "UNAVAILABLE"), "2"), milliseconds(2000)},
      {"500", CalendarStandIn::error(500, "Backend Error", "backendError", "INTERNAL"), milliseconds(500)},
      {"502 page", {502, "text/html", "<html>Bad Gateway</html>"}, milliseconds(500)},
      {"504", CalendarStandIn::error(504, "Deadline Exceeded", "backendError", "DEADLINE_EXCEEDED"), milliseconds(500)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SwapEnv env;
    // The empty suffix matches the list GET; its first two tries fail and the third succeeds.
    env.primary.fail("GET", "", c.reply, 0, 2);
    auto listed = env.call("fetch_calendar_json", {{"start", "2025-03-09"}, {"end", "2025-03-13"}});
    ASSERT_TRUE(listed.ok()) << listed.error();
    EXPECT_NE(listed->get<std::string>().find("Smith shoot"), std::string::npos);
    // Two failures give two waits. Their sum stays under thirty seconds, even when Retry-After
    // asks for three.
    const auto waits = env.backoff_waits();
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_GE(waits[0], c.at_least) << "Retry-After is honoured";
    EXPECT_LE(waits[0] + waits[1], milliseconds(30000));

    // Three failures on the shoot's PATCH are still absorbed by the retries.
    env.primary.fail("PATCH", "/" + env.work, c.reply, 0, 3);
    ASSERT_TRUE(env.call("update_event_description", {{"eventId", env.work}, {"newDescription", "Brighten"}}).ok());
    EXPECT_EQ(env.primary.event(env.work).value()["description"], "Brighten");

    env.primary.fail("PATCH", "/" + env.target, c.reply, 0, 2);
    const std::size_t before = env.calls().size();
    ASSERT_TRUE(env.swap().ok());
    // Six calls: two GETs, one move, and three reset tries, two failed and one successful.
    EXPECT_EQ(env.calls().size() - before, 2u + 1 + 3) << "two reads, the move, the reset three times";
    EXPECT_EQ(env.primary.event(env.target).value()["summary"], "Open");
    EXPECT_EQ(env.primary.event(env.target).value()["start"], env.work_before["start"]);
    // refreshes counts sign-in renewals. None happen, because these answers are not taken as a
    // stale token.
    EXPECT_EQ(env.refreshes, 0) << "a busy Google is no stale sign-in";
  }
}

// The retries are bounded: a few tries, waits that grow and stay well under a
// minute in all; a Retry-After beyond that ends them at once. A refusal that is
// no rate limit, and an insert that may have been carried out, are not repeated.
TEST(GoogleBusy, RetriesAreBoundedAndOnlyWhereGoogleAsks) {
  using std::chrono::milliseconds;
  {
    SignedIn env;
    const std::string id = env.primary.add(timed("Open", "2025-03-07T15:00:00Z", "2025-03-07T16:00:00Z"));
    // One hundred failures outlast any retry budget. The call makes env.outlasting() tries, waits
    // once between each pair, and reports the last reply.
    env.primary.fail("PATCH", "/" + id, CalendarStandIn::error(503, "Backend Error", "backendError", "UNAVAILABLE"), 0, 100);
    EXPECT_EQ(env.call("toggle_availability", {{"eventId", id}, {"newStatus", "Booked"}}).error(),
              "Failed to update event: " + client_error(503, "Backend Error", "backendError", "UNAVAILABLE"));
    const auto waits = env.backoff_waits();
    ASSERT_EQ(waits.size(), static_cast<std::size_t>(env.outlasting() - 1));
    milliseconds total{0};
    for (std::size_t i = 0; i < waits.size(); ++i) {
      total += waits[i];
      EXPECT_GT(waits[i], milliseconds(0));
    }
    EXPECT_LT(waits.front(), waits.back()) << "the waits grow";
    EXPECT_LT(total, milliseconds(30000));
  }
  {
    SignedIn env;
    const std::string id = env.primary.add(timed("Open", "2025-03-07T15:00:00Z", "2025-03-07T16:00:00Z"));
    CannedReply later = CalendarStandIn::error(429, "Rate Limit Exceeded", "rateLimitExceeded", "RESOURCE_EXHAUSTED");
    // Retry-After 120 is longer than the bound allows, so the first failure is final: one call and
    // no waits.
    later.headers.emplace_back("Retry-After", "120");
    env.primary.fail("PATCH", "/" + id, later, 0, 100);
    EXPECT_EQ(env.call("toggle_availability", {{"eventId", id}, {"newStatus", "Booked"}}).error().rfind("Failed to update event: ", 0), 0u);
    EXPECT_TRUE(env.backoff_waits().empty()) << "not waited for two minutes";
    EXPECT_EQ(env.calls().size(), 1u);
  }
  {
    SignedIn env;
    const std::string id = env.primary.add(timed("Open", "2025-03-07T15:00:00Z", "2025-03-07T16:00:00Z"));
    // A 403 whose reason is not a rate limit is reported at once, after one call.
    env.primary.fail("PATCH", "/" + id, CalendarStandIn::error(403, "Forbidden", "forbidden", "PERMISSION_DENIED"));
    EXPECT_EQ(env.call("toggle_availability", {{"eventId", id}, {"newStatus", "Booked"}}).error(),
              "Failed to update event: " + client_error(403, "Forbidden", "forbidden", "PERMISSION_DENIED"));
    EXPECT_EQ(env.calls().size(), 1u);
  }
  {
    SignedIn env;
    // A 503 on an insert is not retried, since the event may already exist. The 429 after it is
    // retried, so the total reaches 3: the 503, the 429 and the successful insert.
    env.primary.fail("POST", "", CalendarStandIn::error(503, "Backend Error", "backendError", "UNAVAILABLE"));
    const Json slot = {{"summary", "Open"}, {"startTime", "09:00"}, {"endTime", "10:00"}, {"date", "2025-03-07"},
                       {"isRecurring", false}, {"recurrenceDays", Json::array()}};
    EXPECT_EQ(env.call("create_availability_event", slot).error().rfind("Failed to create event: ", 0), 0u);
    EXPECT_EQ(env.calls().size(), 1u) << "an insert may have been made; it is not sent twice";
    env.primary.fail("POST", "", CalendarStandIn::error(429, "Rate Limit Exceeded", "rateLimitExceeded", "RESOURCE_EXHAUSTED"));
    ASSERT_TRUE(env.call("create_availability_event", slot).ok()) << "a rate limit proves it was not";
    EXPECT_EQ(env.calls().size(), 3u);
  }
}

TEST(RetryAfter, SecondsOrAnHttpDate) {
  using std::chrono::milliseconds;
  // Seconds may be padded with spaces. An HTTP date in the past gives a zero wait.
  EXPECT_EQ(retry_after_wait("3"), milliseconds(3000));
  EXPECT_EQ(retry_after_wait(" 0 "), milliseconds(0));
  EXPECT_EQ(retry_after_wait("Wed, 21 Oct 2015 07:28:00 GMT"), milliseconds(0)) << "a date gone by";
  EXPECT_GT(retry_after_wait("Fri, 01 Jan 2100 00:00:00 GMT").value(), milliseconds(3'600'000));
  // A number too large for ordinary seconds still parses as a wait over a minute instead of being
  // rejected.
  EXPECT_GT(retry_after_wait("99999999999999999999").value(), milliseconds(60'000));
  // An empty value, a word, a negative number and a fraction all give nullopt.
  for (const char* bad : {"", "soon", "-1", "1.5"}) EXPECT_EQ(retry_after_wait(bad), std::nullopt) << bad;
  // For 403, the reason is read from the JSON error list, so the bare word outside JSON does not
  // count. 404 and 501 are not retry answers.
  EXPECT_TRUE(google_asks_retry(403, R"({"error":{"errors":[{"reason":"userRateLimitExceeded"}]}})"));
  EXPECT_FALSE(google_asks_retry(403, R"({"error":{"errors":[{"reason":"forbidden"}]}})"));
  EXPECT_FALSE(google_asks_retry(403, "rateLimitExceeded"));
  EXPECT_FALSE(google_asks_retry(404, ""));
  EXPECT_FALSE(google_asks_retry(501, ""));
}

}  // namespace
}  // namespace kestrelbay::calendar_availability
