/*
 * Tests CommandChannel, which takes one page message with the address of the page that sent it,
 * checks that address, parses the message and routes it to the core dispatcher's command table or
 * to a plug-in in the PluginSet. Every outcome comes back through a callback as an object holding
 * either ok or err. The fixture builds a headless TestApp with four table commands, a Capability
 * that allows four plug-in commands for window main, and a probe plug-in. post() feeds one message
 * and drains the host's queue until the reply arrives, so async commands and main-thread plug-in
 * handlers can finish. The globals g_runs and g_release are shared by the commands and the tests,
 * and SetUp resets them.
 */
#include "shell/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "support/test_app.hpp"

namespace kestrelbay::shell {
namespace {

// Counts command bodies that ran; a test compares it to zero to prove that refusals came before
// any dispatch.
std::atomic<int> g_runs{0};
// Holds slow() in its loop until a test sets it, so a reply can be made to arrive after the page
// was replaced.
std::atomic<bool> g_release{false};

// Sync table command: args a=2, b=3 answer 5, and each run bumps g_runs.
std::int64_t add(std::int64_t a, std::int64_t b) {
  ++g_runs;
  return a + b;
}

// A record argument that refuses a field given twice, as the table's records do.
Result<Json> take_record(Json record) {
  ++g_runs;
  // When refuse_duplicate_fields fails, its error becomes the reply, so a record with a doubled a
  // never reaches the lookup below.
  KB_TRY(refuse_duplicate_fields(record, {"a"}));
  // A record without a answers null rather than an error.
  return record.value("a", Json(nullptr));
}

// Registered as Async: it polls g_release every 1 ms and only then returns late.
std::string slow() {
  while (!g_release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return "late";
}

// Shared by the table's greet and the probe plug-in's typed greet, so both paths give the same
// result: name a, count 2 gives a2.
std::string greet(std::string name, std::uint16_t count) { return name + std::to_string(count); }

// The channel as the window backend uses it, over the real dispatcher and
// plug-in set of a headless application.
class ChannelTest : public ::testing::Test {
 protected:
  // Runs before each test with fresh globals, capability, context and plug-in set.
  void SetUp() override {
    g_runs = 0;
    g_release = false;
    // Only window main is covered, and set_window below names that window, so the allowed list
    // applies to every post.
    config.capability_windows = {"main"};
    // Two allowed entries name a plug-in or command that does not exist, so tests can tell a
    // not-supported answer from a permission refusal.
    config.allowed = {"plugin:probe|echo", "plugin:probe|greet", "plugin:nosuch|thing", "plugin:probe|missing"};
    ctx.app = app.app();
    ctx.capability = std::make_shared<Capability>(config, ScopeVars{});
    Plugin probe{"probe", {}};
    // echo reflects every field of the PluginCall it got; a byte body becomes an array of numbers,
    // and no body gives null.
    probe.commands["echo"] = on_main([](ShellContext&, const PluginCall& call) -> core::Reply {
      ++g_runs;
      Json body = nullptr;
      if (call.body) {
        body = Json::array();
        for (unsigned char c : *call.body) body.push_back(c);
      }
      return Json{{"args", call.args}, {"body", body}, {"headers", call.headers}, {"window", call.window}};
    });
    // greet declares named, typed parameters, so name and count are read from the arguments before
    // the lambda runs; argument errors come from that step.
    probe.commands["greet"] = on_main({"name", "count"}, [](ShellContext&, const PluginCall&, const std::string& name,
                                                            std::uint16_t count) -> core::Reply {
      return greet(name, count);
    });
    plugins.add(std::move(probe));
    channel.set_window("main");
  }

  // Sends one message and runs the window's queue until its reply comes.
  std::optional<Json> post(std::string_view message, std::string_view page = "kestrelbay://localhost/index.html") {
    // Shared so the reply callback stays valid even when the reply comes after this wait has given
    // up.
    auto got = std::make_shared<std::optional<std::string>>();
    channel.receive(message, page, [got](const std::string& text) { *got = text; });
    // Until the reply, however slowly a loaded machine runs the command.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Work dispatched to the window's thread only runs inside drain(), so without it neither async
    // replies nor plug-in handlers would ever answer.
    while (!*got && std::chrono::steady_clock::now() < until) {
      app.host().drain();
      if (!*got) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // No reply within 30 s gives nullopt, which ok() and err() turn into a failed expectation.
    if (!*got) return std::nullopt;
    // The reply text is parsed back, so tests compare JSON values rather than strings.
    return Json::parse(**got);
  }
  // Posts from the default page and returns the ok value; a reply without ok fails the expectation
  // and gives a null Json.
  Json ok(std::string_view message) {
    auto r = post(message);
    EXPECT_TRUE(r && r->contains("ok")) << message << " -> " << (r ? r->dump() : "no reply");
    return r && r->contains("ok") ? (*r)["ok"] : Json();
  }
  // Same as ok() for err, returning an empty string when the reply carries no err.
  std::string err(std::string_view message, std::string_view page = "kestrelbay://localhost/index.html") {
    auto r = post(message, page);
    EXPECT_TRUE(r && r->contains("err")) << message << " -> " << (r ? r->dump() : "no reply");
    return r && r->contains("err") ? (*r)["err"].get<std::string>() : "";
  }

  // add, take_record and greet are Sync and slow is Async, so both kinds of table command are
  // exercised.
  testing::TestApp app{[](core::CommandTable& t) {
    t.add(core::command("add", core::Run::Sync, {"a", "b"}, &add));
    t.add(core::command("take_record", core::Run::Sync, {"record"}, &take_record));
    t.add(core::command("slow", core::Run::Async, {}, &slow));
    t.add(core::command("greet", core::Run::Sync, {"name", "count"}, &greet));
  }};
  ShellConfig config;
  ShellContext ctx;
  PluginSet plugins;
  // The channel reads this through the getter on each call, so a test can set it to null to make
  // every table command not found.
  const core::Dispatcher* table = &app.dispatcher();
  // The second lambda is how the channel hands work to the window's thread: through the host's
  // dispatch queue that post() drains.
  CommandChannel channel{plugins, ctx, [this] { return table; },
                         [this](std::function<void()> fn) { app.host().dispatch(std::move(fn)); }};
};

TEST_F(ChannelTest, RoutesCommandsAndPluginCallsAndAnswersEachOnce) {
  EXPECT_EQ(ok(R"({"cmd":"add","args":{"a":2,"b":3}})"), 5);
  // echo gets the args unchanged, no body, empty headers and the window name given to set_window.
  EXPECT_EQ(ok(R"({"cmd":"plugin:probe|echo","args":{"x":1}})"),
            (Json{{"args", {{"x", 1}}}, {"body", nullptr}, {"headers", Json::object()}, {"window", "main"}}));
  // Arguments that are not an object reach a plug-in as none.
  EXPECT_EQ(ok(R"({"cmd":"plugin:probe|echo","args":[1]})")["args"], Json::object());
  // With b missing, the error names both the key and the command.
  EXPECT_EQ(err(R"({"cmd":"add","args":{"a":2}})"),
            "invalid args `b` for command `add`: command add missing required key b");
  EXPECT_EQ(err(R"({"cmd":"nope"})"), "command nope not found");
  // A plug-in name with no command part, or with an empty plug-in name, is answered as an unknown
  // table command.
  EXPECT_EQ(err(R"({"cmd":"plugin:probe"})"), "command plugin:probe not found");
  EXPECT_EQ(err(R"({"cmd":"plugin:|echo"})"), "command plugin:|echo not found");
  // Text that is not JSON, an array, a string, a missing or non-string cmd, and trailing text
  // after the object all get the same shape error.
  for (const char* bad : {"not json", "[]", "\"add\"", R"({"args":{}})", R"({"cmd":5})", R"({"cmd":"add"} trailing)"})
    EXPECT_EQ(err(bad), "a page call must be a JSON object with a command name") << bad;
}

TEST_F(ChannelTest, UnknownPluginOrCommandIsRefusedByName) {
  // Both names pass the capability but are absent from the plug-in set, so the refusal comes from
  // the lookup.
  EXPECT_EQ(err(R"({"cmd":"plugin:nosuch|thing"})"), "plugin:nosuch|thing is not supported by this program");
  EXPECT_EQ(err(R"({"cmd":"plugin:probe|missing"})"), "plugin:probe|missing is not supported by this program");
  // Outside the capability list the check answers before any lookup.
  EXPECT_EQ(err(R"({"cmd":"plugin:other|thing"})"), permission_error("plugin:other|thing", "main"));
}

TEST_F(ChannelTest, DoubledKeysReachTheRecordThatRefusesThem) {
  // The doubled a survives parsing into the record argument, where take_record refuses it.
  EXPECT_EQ(err(R"({"cmd":"take_record","args":{"record":{"a":1,"a":2}}})"), "duplicate field `a`");
  EXPECT_EQ(ok(R"({"cmd":"take_record","args":{"record":{"a":1}}})"), 1);
  // A doubled command name keeps the first; the call is not turned into another one.
  EXPECT_EQ(ok(R"({"cmd":"add","cmd":"nope","args":{"a":1,"b":1}})"), 2);
}

// With body64 present, the given args are dropped: the plug-in sees empty args, the decoded bytes
// as its body, and the headers object.
TEST_F(ChannelTest, BinaryBodyTravelsAsBase64BesideItsHeaders) {
  // 00 01 fe ff: bytes no JSON text could carry.
  EXPECT_EQ(ok(R"({"cmd":"plugin:probe|echo","headers":{"path":"/x"},"args":{"ignored":true},"body64":"AAH+/w=="})"),
            (Json{{"args", Json::object()},
                  {"body", {0, 1, 254, 255}},
                  {"headers", {{"path", "/x"}}},
                  {"window", "main"}}));
  // Headers that are not an object arrive as an empty object.
  EXPECT_EQ(ok(R"({"cmd":"plugin:probe|echo","headers":"junk","body64":""})")["headers"], Json::object());
  // An empty body64 still makes a binary call: body is an empty array, not null.
  EXPECT_EQ(ok(R"({"cmd":"plugin:probe|echo","body64":""})")["body"], Json::array());
  // Bad base64 characters, a number and null all give the same binary-body error.
  for (const char* bad : {R"({"cmd":"plugin:probe|echo","body64":"AA*H"})", R"({"cmd":"plugin:probe|echo","body64":12})",
                          R"({"cmd":"plugin:probe|echo","body64":null})"})
    EXPECT_EQ(err(bad), "a binary page call needs its body as base64 text") << bad;
  // No command of the table takes a byte body.
  EXPECT_EQ(err(R"({"cmd":"add","body64":"AAE="})"),
            "invalid args `a` for command `add`: command add expected a JSON object of arguments, got a byte payload");
}

// Each address differs from the program's own origin in scheme, host, a longer host name or
// emptiness.
TEST_F(ChannelTest, ForeignPagesAreRefusedBeforeAnythingRuns) {
  for (const char* page : {"https://evil.example/", "kestrelbay://localhost.evil/index.html",
                           "kestrelbay://localhostx", "about:blank", ""}) {
    EXPECT_EQ(err(R"({"cmd":"add","args":{"a":1,"b":1}})", page), "commands are accepted only from the program's own page")
        << page;
    EXPECT_EQ(err(R"({"cmd":"plugin:probe|echo"})", page), "commands are accepted only from the program's own page");
    // Even unparseable text gets the origin error, so the origin check runs before parsing.
    EXPECT_EQ(err("not json", page), "commands are accepted only from the program's own page");
  }
  // Nothing ran for any refused page.
  EXPECT_EQ(g_runs, 0);
  EXPECT_EQ(ok(R"({"cmd":"add","args":{"a":1,"b":1}})"), 2);
  // The bare origin with no path is accepted too.
  EXPECT_EQ(post(R"({"cmd":"add","args":{"a":1,"b":1}})", "kestrelbay://localhost"), (Json{{"ok", 2}}));
}

TEST_F(ChannelTest, MessagesThatAreNotTextAreRefused) {
  auto got = std::make_shared<std::optional<std::string>>();
  // For a message that is not text, the reply comes back without draining the queue.
  channel.receive_unreadable("kestrelbay://localhost/", [got](const std::string& t) { *got = t; });
  EXPECT_EQ(*got, R"({"err":"a page call must be a JSON object with a command name"})");
  // A foreign page gets the origin error, not the shape error, so the origin is checked first here
  // as well.
  channel.receive_unreadable("https://evil.example/", [got](const std::string& t) { *got = t; });
  EXPECT_EQ(*got, R"({"err":"commands are accepted only from the program's own page"})");
}

TEST_F(ChannelTest, AReplyOwedToAPageThatWentAwayIsDropped) {
  int sent = 0;
  // slow is Async, so receive returns before any reply.
  channel.receive(R"({"cmd":"slow"})", "kestrelbay://localhost/", [&sent](const std::string&) { ++sent; });
  // Replacing the page before the command finishes leaves its reply owed to a page that is gone.
  channel.page_replaced();
  g_release = true;
  // The command finishes in the pool and its reply reaches the window's thread.
  for (int i = 0; i < 500; ++i) {
    app.host().drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(sent, 0);
  // The new page is answered as usual.
  EXPECT_EQ(ok(R"({"cmd":"slow"})"), "late");
}

TEST_F(ChannelTest, WithoutATableCommandsAreNotFound) {
  // The getter now returns null: table commands are not found, while plug-ins still answer.
  table = nullptr;
  EXPECT_EQ(err(R"({"cmd":"add","args":{"a":1,"b":1}})"), "command add not found");
  EXPECT_EQ(ok(R"({"cmd":"plugin:probe|echo"})")["window"], "main");
}

// Typed plug-in commands take their arguments as the table does, with the same texts.
TEST_F(ChannelTest, PluginArgumentsFailWithTheTablesTexts) {
  // Missing keys, wrong types, counts outside uint16_t (-1 and 70000), a fraction and a null name.
  const Json cases[] = {
      Json::object(),
      {{"name", "a"}},
      {{"name", 5}, {"count", 1}},
      {{"name", "a"}, {"count", "1"}},
      {{"name", "a"}, {"count", -1}},
      {{"name", "a"}, {"count", 70000}},
      {{"name", "a"}, {"count", 1.5}},
      {{"name", nullptr}, {"count", 1}},
  };
  for (const auto& args : cases) {
    // The same arguments go to the table's greet and to the plug-in's greet.
    std::string table_text = err(Json{{"cmd", "greet"}, {"args", args}}.dump());
    std::string plugin_text = err(Json{{"cmd", "plugin:probe|greet"}, {"args", args}}.dump());
    std::string expected;
    std::size_t from = 0;
    // Replaces every greet in the table text with the plug-in name; from = at + 5 skips the five
    // letters. E.g. "command greet missing required key count" becomes "command plugin:probe|greet
    // missing required key count".
    for (std::size_t at; (at = table_text.find("greet", from)) != std::string::npos; from = at + 5)
      expected.append(table_text, from, at - from).append("plugin:probe|greet");
    // Appends whatever follows the last match.
    expected.append(table_text, from);
    EXPECT_EQ(plugin_text, expected) << args.dump();
  }
  // Valid arguments: name a, count 2 gives a2.
  EXPECT_EQ(ok(R"({"cmd":"plugin:probe|greet","args":{"name":"a","count":2}})"), "a2");
  // A binary call's arguments are its headers.
  EXPECT_EQ(ok(R"({"cmd":"plugin:probe|greet","headers":{"name":"b","count":3},"body64":""})"), "b3");
}

}  // namespace
}  // namespace kestrelbay::shell
