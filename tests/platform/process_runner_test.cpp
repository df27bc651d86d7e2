/*
 * Exercises the platform process runner against real /bin/sh and /bin/echo children. sh builds a
 * shell request with a 10 s timeout, each test runs it through process_runner() and checks the
 * captured streams, exit code or stop flags, and expect_no_children confirms every child was
 * reaped. The last test shows that while a RecordingProcessRunner exists, process_runner() hands
 * out that recording runner instead of the real one.
 */
#include "platform/process_runner.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "support/recording_process_runner.hpp"

namespace kestrelbay::platform {
namespace {

using namespace std::chrono_literals;

// Puts the script as the single argument after -c, so args[1] is the script text in the swap test;
// the 10 s timeout bounds any test whose child hangs.
ProcessRequest sh(std::string script) {
  ProcessRequest r;
  r.program = "/bin/sh";
  r.args = {"-c", std::move(script)};
  r.timeout = 10s;
  return r;
}

// No child of ours may stay a zombie: waitpid(-1) must find none left.
void expect_no_children() {
  int status = 0;
  // With WNOHANG, waitpid returns -1 with ECHILD only when no child exists at all; a running child
  // would give 0 and a zombie its pid.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(ProcessRunner, ReadsBothStreamsAndExitCode) {
  // More than a pipe's buffer on each stream at once: a runner reading one
  // stream at a time would deadlock here.
  auto r = process_runner().run(
      sh("head -c 300000 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero | tr '\\0' b >&2; exit 3"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_EQ(r->out, std::string(300000, 'a'));
  EXPECT_EQ(r->err, std::string(300000, 'b'));
  EXPECT_FALSE(r->succeeded());
  expect_no_children();
}

TEST(ProcessRunner, ArgumentsAreNotInterpreted) {
  ProcessRequest r;
  r.program = "/bin/echo";
  r.args = {"$(id)", "a b", ";", "-n"};
  auto out = process_runner().run(r);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->out, "$(id) a b ; -n\n");
  EXPECT_TRUE(out->succeeded());
}

TEST(ProcessRunner, FeedsStdin) {
  auto r = sh("wc -c");
  r.stdin_data = std::string(200000, 'x');
  auto out = process_runner().run(r);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(std::stoi(out->out), 200000);
}

TEST(ProcessRunner, StoppedChildrenAreKilledAndReaped) {
  std::atomic<bool> cancel{false};
  struct Case {
    const char* name;
    ProcessRequest request;
    // Pointer to the ProcessOutput flag this case must find set, read through .* below.
    bool ProcessOutput::*flag;
  };
  auto slow = sh("sleep 30");
  slow.timeout = 200ms;
  auto chatty = sh("cat /dev/zero");
  chatty.output_limit = 1 << 20;
  auto cancelled = sh("sleep 30");
  cancelled.cancel = &cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cancel = true;
  });
  for (auto& c : std::vector<Case>{{"timeout", slow, &ProcessOutput::timed_out},
                                   {"overflow", chatty, &ProcessOutput::output_overflow},
                                   {"cancel", cancelled, &ProcessOutput::cancelled}}) {
    SCOPED_TRACE(c.name);
    auto out = process_runner().run(c.request);
    ASSERT_TRUE(out.ok());
    EXPECT_TRUE((*out).*(c.flag));
    EXPECT_EQ(out->term_signal, SIGKILL);
    EXPECT_FALSE(out->succeeded());
    // Captured output must stay within the request's limit; for the overflow case that is 1 << 20,
    // 1048576 bytes, although cat /dev/zero never stops by itself.
    EXPECT_LE(out->out.size(), c.request.output_limit);
  }
  canceller.join();
  expect_no_children();
}

TEST(ProcessRunner, StartFailuresAreErrors) {
  ProcessRequest missing;
  missing.program = "/nonexistent/ffmpeg";
  auto a = process_runner().run(missing);
  ASSERT_FALSE(a.ok());
  EXPECT_NE(a.error().find("/nonexistent/ffmpeg"), std::string::npos);

  ProcessRequest relative;
  relative.program = "sh";
  // A bare program name is refused rather than looked up on a search path.
  EXPECT_FALSE(process_runner().run(relative).ok());
}

TEST(ProcessRunner, ATestCanSwapTheRunner) {
  {
    testing::RecordingProcessRunner fake;
    fake.answer_exit(2, "boom");
    auto out = process_runner().run(sh("exit 0"));
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->exit_code, 2);
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests()[0].args[1], "exit 0");
  }
  auto real = process_runner().run(sh("exit 0"));
  ASSERT_TRUE(real.ok());
  EXPECT_TRUE(real->succeeded());
}

}  // namespace
}  // namespace kestrelbay::platform
