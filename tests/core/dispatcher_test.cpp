/*
 * Tests the command dispatcher through TestApp, which registers a table of commands and calls them
 * by name with JSON arguments. Each command lists its argument keys and runs synchronously or
 * asynchronously. Arguments are converted to the C++ parameter types with strict kind and range
 * checks, and managed state is injected instead of read from the arguments. Errors and exceptions
 * from a body reach only the calling reply, and async commands run concurrently without delaying
 * sync ones.
 */
#include "core/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

#include "support/test_app.hpp"

namespace kestrelbay {
namespace {

using core::command;
using core::Run;
using testing::TestApp;

// Managed state for count_probe; the atomic counter lets the test read how many calls reached it.
struct Probe {
  std::atomic<int> calls{0};
};

std::string echo_text(std::string s) { return s; }
bool echo_bool(bool b) { return b; }
std::uint16_t echo_u16(std::uint16_t v) { return v; }
std::int32_t echo_i32(std::int32_t v) { return v; }
std::uint64_t echo_u64(std::uint64_t v) { return v; }
double echo_f64(double v) { return v; }
// Tells an absent or null argument, echoed as the string absent, apart from a given value.
Json echo_opt_i64(std::optional<std::int64_t> v) { return v ? Json(*v) : Json("absent"); }
Json echo_opt_bool(std::optional<bool> v) { return v ? Json(*v) : Json("absent"); }
std::vector<std::string> echo_texts(std::vector<std::string> v) { return v; }
std::vector<std::int32_t> echo_i32s(std::vector<std::int32_t> v) { return v; }
std::string two(std::string first, std::uint16_t second) { return first + std::to_string(second); }
// The Managed<Probe> parameter is filled from state registered with manage, so its key in the
// table is never read from the arguments.
int count_probe(core::Managed<Probe> probe) { return ++probe->calls; }
// password is unused; the command exists to check that a refused argument value never appears in
// the error.
std::string login(std::string user, std::string password) { return user; }
Result<std::string> fails(std::string why) { return Err(why); }
std::string throws(std::string what) { throw std::runtime_error(what); }

// Argument names are listed in parameter order; throws is registered both async and sync so
// exceptions are checked in both run modes.
void test_rows(core::CommandTable& t) {
  t.add(command("echo_text", Run::Sync, {"value"}, &echo_text));
  t.add(command("echo_bool", Run::Sync, {"value"}, &echo_bool));
  t.add(command("echo_u16", Run::Sync, {"value"}, &echo_u16));
  t.add(command("echo_i32", Run::Sync, {"value"}, &echo_i32));
  t.add(command("echo_u64", Run::Sync, {"value"}, &echo_u64));
  t.add(command("echo_f64", Run::Sync, {"value"}, &echo_f64));
  t.add(command("echo_opt_i64", Run::Sync, {"value"}, &echo_opt_i64));
  t.add(command("echo_opt_bool", Run::Sync, {"value"}, &echo_opt_bool));
  t.add(command("echo_texts", Run::Sync, {"value"}, &echo_texts));
  t.add(command("echo_i32s", Run::Async, {"value"}, &echo_i32s));
  t.add(command("two", Run::Async, {"first", "second"}, &two));
  t.add(command("count_probe", Run::Sync, {"state"}, &count_probe));
  t.add(command("login", Run::Sync, {"user", "password"}, &login));
  t.add(command("fails", Run::Async, {"why"}, &fails));
  t.add(command("throws", Run::Async, {"what"}, &throws));
  t.add(command("throws_sync", Run::Sync, {"what"}, &throws));
}

class DispatcherTest : public ::testing::Test {
 protected:
  // A fresh TestApp built from test_rows for each test.
  TestApp app{test_rows};
};

struct KindCase {
  const char* command;
  const char* value;  // JSON text; nullptr = key absent
  const char* expect;  // JSON reply, or the reason after "...: " when it starts with '!'
};

// Integers are refused for strings and booleans, while floats (including 2.0 and 1e3) and strings
// are refused for integer types, and each width has its own range. An integer is accepted for f64
// and echoed as 3.0. For optional parameters null or a missing key means absent, while for
// required ones both give the missing-key error.
TEST_F(DispatcherTest, ArgumentKindsAcceptAndRefuse) {
  const KindCase cases[] = {
      {"echo_text", R"("hi")", R"("hi")"},
      {"echo_text", "5", "!invalid type: an integer, expected a string"},
      {"echo_bool", "true", "true"},
      {"echo_bool", "0", "!invalid type: an integer, expected a boolean"},
      {"echo_u16", "65535", "65535"},
      {"echo_u16", "0", "0"},
      {"echo_u16", "65536", "!invalid value: integer out of range, expected u16"},
      {"echo_u16", "-1", "!invalid value: negative integer, expected u16"},
      {"echo_u16", "2.5", "!invalid type: a floating point number, expected u16"},
      {"echo_i32", "-2147483648", "-2147483648"},
      {"echo_i32", "2147483648", "!invalid value: integer out of range, expected i32"},
      {"echo_i32", "2.0", "!invalid type: a floating point number, expected i32"},
      {"echo_i32", "1e3", "!invalid type: a floating point number, expected i32"},
      {"echo_i32", R"("5")", "!invalid type: a string, expected i32"},
      {"echo_u64", "18446744073709551615", "18446744073709551615"},
      {"echo_u64", "-5", "!invalid value: negative integer, expected u64"},
      {"echo_f64", "2.5", "2.5"},
      {"echo_f64", "3", "3.0"},
      {"echo_f64", R"("1.5")", "!invalid type: a string, expected f64"},
      {"echo_opt_i64", "42", "42"},
      {"echo_opt_i64", "null", R"("absent")"},
      {"echo_opt_i64", nullptr, R"("absent")"},
      {"echo_opt_i64", R"("42")", "!invalid type: a string, expected i64"},
      {"echo_opt_bool", "false", "false"},
      {"echo_opt_bool", nullptr, R"("absent")"},
      {"echo_texts", R"(["a","b"])", R"(["a","b"])"},
      {"echo_texts", R"(["a",1])", "!invalid type: an integer, expected a string"},
      {"echo_texts", R"("a")", "!invalid type: a string, expected a sequence"},
      {"echo_i32s", "[1,-2,3]", "[1,-2,3]"},
      {"echo_i32s", "[1,2.5]", "!invalid type: a floating point number, expected i32"},
      {"echo_text", nullptr, "!command echo_text missing required key value"},
      {"echo_text", "null", "!command echo_text missing required key value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + (c.value ? c.value : "<absent>"));
    Json args = Json::object();
    if (c.value) args["value"] = Json::parse(c.value);
    // An unknown key is added to every call to show it is ignored.
    args["ignored"] = "extra keys do not matter";
    auto reply = app.call(c.command, args);
    if (c.expect[0] == '!') {
      ASSERT_FALSE(reply.ok()) << reply->dump();
      // Failures read invalid args with the key and command in backticks, then the reason after a
      // colon.
      EXPECT_EQ(reply.error(),
                std::string("invalid args `value` for command `") + c.command + "`: " + (c.expect + 1));
    } else {
      ASSERT_TRUE(reply.ok()) << reply.error();
      EXPECT_EQ(reply->dump(), Json::parse(c.expect).dump());
    }
  }
}

TEST_F(DispatcherTest, FirstFailingArgumentDecidesAndValuesAreNeverEchoed) {
  // Both arguments are wrong, but only first, the earlier parameter, is reported.
  auto both_bad = app.call("two", {{"first", 1}, {"second", "x"}});
  ASSERT_FALSE(both_bad.ok());
  EXPECT_EQ(both_bad.error(), "invalid args `first` for command `two`: invalid type: an integer, expected a string");

  // 70000 is above the u16 maximum of 65535.
  auto second_bad = app.call("two", {{"first", "a"}, {"second", 70000}});
  ASSERT_FALSE(second_bad.ok());
  EXPECT_NE(second_bad.error().find("`second`"), std::string::npos);

  // A password sent as the wrong kind must not appear in the error text.
  auto secret = app.call("login", {{"user", "ann"}, {"password", 987654321}});
  ASSERT_FALSE(secret.ok());
  // The reason names only the kind expected, never the value given, as the earlier cases also
  // show.
  EXPECT_EQ(secret.error().find("987654321"), std::string::npos);
  EXPECT_EQ(app.call("login", {{"user", "ann"}, {"password", "pw"}})->get<std::string>(), "ann");
}

TEST_F(DispatcherTest, NamesMatchExactly) {
  // Changed case, surrounding spaces, prefixes, extensions and the empty name all fail.
  for (const char* name : {"Echo_text", "echo_text ", " echo_text", "echo_tex", "echo_text2", ""}) {
    auto reply = app.call(name, {{"value", "x"}});
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), core::command_not_found_text(name));
  }
}

TEST_F(DispatcherTest, InjectedStateIgnoresPageKeys) {
  auto probe = std::make_shared<Probe>();
  // Registering the shared Probe makes it the value injected into count_probe.
  app.app().manage(probe);
  // A state key from the page is ignored and a call without it works, both reaching the same
  // registered Probe.
  EXPECT_EQ(app.call("count_probe", {{"state", "page value"}})->get<int>(), 1);
  EXPECT_EQ(app.call("count_probe")->get<int>(), 2);
  EXPECT_EQ(probe->calls.load(), 2);
}

TEST_F(DispatcherTest, BytePayloadIsRefusedBeforeTheBody) {
  // A raw byte payload instead of a JSON object fails as an invalid value argument before
  // echo_text runs.
  auto reply = app.call_bytes("echo_text", "raw bytes");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().rfind("invalid args `value` for command `echo_text`: ", 0), 0u) << reply.error();
}

TEST_F(DispatcherTest, BodyErrorsAndExceptionsAnswerOnlyTheirOwnCall) {
  // An Err from the body is passed through unchanged as the reply's error.
  EXPECT_EQ(app.call("fails", {{"why", "Copy failed: nope"}}).error(), "Copy failed: nope");
  for (const char* cmd : {"throws", "throws_sync"}) {
    auto reply = app.call(cmd, {{"what", "boom"}});
    ASSERT_FALSE(reply.ok());
    // An exception in either run mode becomes an error containing panicked with message and its
    // text, and the next call still succeeds.
    EXPECT_NE(reply.error().find("panicked with message boom"), std::string::npos) << reply.error();
    EXPECT_EQ(app.call("echo_text", {{"value", "still fine"}})->get<std::string>(), "still fine");
  }
}

// Globals because commands are plain function pointers that cannot capture; the test sets both
// before any call.
std::latch* g_gate = nullptr;
std::latch* g_started = nullptr;
// Signals it has started, then blocks until the gate opens, holding whatever thread runs it.
std::string wait_gate(std::string tag) {
  g_started->count_down();
  g_gate->wait();
  return tag;
}

TEST(DispatcherConcurrency, AsyncCallsRunTogetherAndNeverHoldUpSyncOnes) {
  // Four async calls that each wait for all four to have started: they can only
  // finish when none is queued behind another, even with 2 I/O threads.
  std::latch gate(1), started(4);
  g_gate = &gate;
  g_started = &started;
  TestApp app([](core::CommandTable& t) {
    t.add(command("wait_gate", Run::Async, {"tag"}, &wait_gate));
    t.add(command("echo_text", Run::Sync, {"value"}, &echo_text));
  });
  std::vector<TestApp::Pending> pending;
  // start returns at once with a pending reply that is filled in later.
  for (int i = 0; i < 4; ++i) pending.push_back(app.start("wait_gate", {{"tag", std::to_string(i)}}));
  // Returns only once all four bodies are running at the same time.
  started.wait();
  // The async calls are all parked; a sync call still answers at once.
  EXPECT_EQ(app.call("echo_text", {{"value", "sync"}})->get<std::string>(), "sync");
  // None of the parked calls has answered yet.
  for (auto& p : pending) EXPECT_FALSE(p.reply->has_value());
  gate.count_down();
  for (int i = 0; i < 4; ++i) {
    // Each reply arrives within 30 seconds and carries its own tag, so replies are matched to
    // their calls.
    ASSERT_TRUE(app.wait(pending[i], std::chrono::seconds(30)));
    EXPECT_EQ((*pending[i].reply)->value().get<std::string>(), std::to_string(i));
  }
}

}  // namespace
}  // namespace kestrelbay
