#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/headless_host.hpp"
#include "lib/run.hpp"

namespace kestrelbay {
namespace {
using namespace std::chrono_literals;
using Action = core::HeadlessHost::Action;

// Runs the program's start-up on a headless host in a thread; the test acts as
// the user and ends the loop.
class Started {
 public:
  explicit Started(std::vector<std::string> args) {
    options_.args = std::move(args);
    options_.host = &host;
    options_.minimized_reload_delay = 20ms;
    options_.minimized_minimize_delay = 30ms;
    done_ = std::async(std::launch::async, [this] { return run_app(options_); });
  }
  ~Started() {
    host.quit(0);
    done_.wait();
  }
  core::Reply call(const std::string& name, const Json& args = Json::object()) {
    std::promise<core::Reply> p;
    auto f = p.get_future();
    host.invoke(core::Invocation{name, args, [&p](core::Reply r) { p.set_value(std::move(r)); }});
    if (f.wait_for(30s) != std::future_status::ready) return Err("no reply");
    return f.get();
  }
  core::HeadlessHost host;

 private:
  RunOptions options_;
  std::future<int> done_;
};

TEST(Startup, MinimizedReloadsTheStartPageThenMinimizesOnce) {
  Started app({"/opt/kestrelbay/kestrelbay", "--minimized", "--minimized"});
  ASSERT_TRUE(app.host.wait_for_actions(2, 10s));
  std::this_thread::sleep_for(200ms);  // a second task would have acted by now
  auto actions = app.host.actions();
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0].action, Action::Navigate);
  EXPECT_EQ(actions[0].label, "main");
  EXPECT_EQ(actions[0].url, app.host.start_url());
  EXPECT_EQ(actions[1].action, Action::Minimize);
}

TEST(Startup, OnlyTheExactArgumentStartsMinimized) {
  for (const char* arg : {"--Minimized", "--minimized=1", "-minimized", "--minimized "}) {
    SCOPED_TRACE(arg);
    Started app({"/opt/kestrelbay/kestrelbay", arg});
    // A command answered means set-up ran; the task would act within 50 ms.
    ASSERT_TRUE(app.call("get_app_version").ok());
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(app.host.actions().empty());
  }
}

TEST(Startup, CommandsAnswerThroughTheAssembledTable) {
  Started app({"/opt/kestrelbay/kestrelbay"});
  // The very first call already sees the port bound by the set-up hook.
  auto port = app.call("get_video_server_port");
  ASSERT_TRUE(port.ok()) << port.error();
  EXPECT_GT(port->get<int>(), 0);
  EXPECT_EQ(app.call("get_app_version")->dump(), R"("106263")");
  EXPECT_EQ(app.call("Get_app_version").error(), "command Get_app_version not found");
}

}  // namespace
}  // namespace kestrelbay
