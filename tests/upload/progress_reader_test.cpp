#include "upload/progress_reader.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <optional>
#include <limits>

#include "support/test_app.hpp"
#include "upload/commands.hpp"
#include "upload/state.hpp"

namespace kestrelbay::upload {
namespace {

using namespace std::chrono_literals;
using testing::TestApp;

TEST(SpeedLimit, ConvertsMbpsToBytesAndClampsFirst) {
  struct Case {
    double mbps;
    std::uint64_t bps;
  } cases[] = {{8, 1000000},
               {0.5, 62500},
               {0, 0},
               {-3, 0},
               {std::nan(""), 0},
               {-std::numeric_limits<double>::infinity(), 0},
               {std::numeric_limits<double>::infinity(), std::numeric_limits<std::uint64_t>::max()},
               {1e300, std::numeric_limits<std::uint64_t>::max()},
               {0.0000001, 0}};
  for (const auto& c : cases) EXPECT_EQ(mbps_to_bytes_per_sec(c.mbps), c.bps) << c.mbps;
}

TEST(SpeedText, SwitchesUnitsAboveOneMebibyte) {
  EXPECT_EQ(speed_text(2621440), "2.50 MB/s");
  EXPECT_EQ(speed_text(51200), "50 KB/s");
  EXPECT_EQ(speed_text(1048576), "1024 KB/s");
  EXPECT_EQ(speed_text(0), "0 KB/s");
}

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::size_t size, std::size_t chunk) : left_(size), chunk_(chunk) {}
  Result<std::size_t> read(char* buf, std::size_t len) override {
    std::size_t n = std::min({len, left_, chunk_});
    std::fill(buf, buf + n, 'x');
    left_ -= n;
    return n;
  }

 private:
  std::size_t left_, chunk_;
};

// A clock the test moves by hand; sleeping moves it too and is recorded.
struct FakeClock {
  std::chrono::steady_clock::time_point t{std::chrono::seconds(1000)};
  std::vector<std::chrono::nanoseconds> sleeps;
  ReaderClock reader_clock() {
    return ReaderClock{[this] { return t; }, [this](std::chrono::nanoseconds d) {
                         sleeps.push_back(d);
                         t += d;
                       }};
  }
};

struct ReaderFixture : ::testing::Test {
  TestApp app{[](core::CommandTable& t) { register_commands(t); }};
  std::shared_ptr<UploadState> up = std::make_shared<UploadState>();
  std::shared_ptr<FtpState> ftp = std::make_shared<FtpState>();
  FakeClock clock;

  TransferFlags flags(std::uint64_t start_limit = 0) {
    return TransferFlags{{up, &up->cancel_flag}, {up, &up->session_counter}, up->session_counter.load(),
                         {up, &up->upload_limit}, start_limit,   {ftp, &ftp->last_activity}};
  }
  std::vector<Json> progress() { return app.events("upload-progress"); }
};

TEST_F(ReaderFixture, EmptySourceReportsHundredOnlyAfterTheInterval) {
  MemorySource src(0, 10);
  ProgressTrackingReader r(src, app.app(), "a.jpg", 0, 0, flags(), clock.reader_clock());
  char buf[16];
  ASSERT_EQ(*r.read(buf, sizeof buf), 0u);
  EXPECT_TRUE(progress().empty());
  clock.t += 100ms;
  ASSERT_EQ(*r.read(buf, sizeof buf), 0u);
  auto p = progress();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0]["percentage"], 100.0);
  EXPECT_EQ(p[0].dump(), R"({"percentage":100.0,"speed":"0 KB/s","filename":"a.jpg"})");
}

TEST_F(ReaderFixture, ResumeCountsEarlierBytesAndCompleteReportsEveryRead) {
  MemorySource src(600, 300);
  ftp->last_activity.store(1);
  ProgressTrackingReader r(src, app.app(), "b.jpg", 1000, 400, flags(), clock.reader_clock());
  char buf[1024];
  clock.t += 150ms;
  ASSERT_EQ(*r.read(buf, sizeof buf), 300u);  // 700 of 1000, interval passed
  ASSERT_EQ(*r.read(buf, sizeof buf), 300u);  // complete: reports at once
  ASSERT_EQ(*r.read(buf, sizeof buf), 0u);    // and on the final empty read too
  auto p = progress();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_DOUBLE_EQ(p[0]["percentage"].get<double>(), 70.0);
  EXPECT_DOUBLE_EQ(p[1]["percentage"].get<double>(), 100.0);
  EXPECT_DOUBLE_EQ(p[2]["percentage"].get<double>(), 100.0);
  // 700 bytes over 0.15 s: the resumed 400 count towards the rate.
  EXPECT_EQ(p[0]["speed"], "5 KB/s");
  EXPECT_GT(ftp->last_activity.load(), 1u);
}

TEST_F(ReaderFixture, LiveLimitStartsNewWindowAndZeroEndsSleeping) {
  MemorySource src(10'000'000, 125'000);
  ProgressTrackingReader r(src, app.app(), "c.mov", 10'000'000, 0, flags(), clock.reader_clock());
  std::vector<char> buf(125'000);
  ASSERT_TRUE(r.read(buf.data(), buf.size()));
  EXPECT_TRUE(clock.sleeps.empty());  // no limit yet

  up->upload_limit.store(125'000);
  clock.t += 5s;  // a stall before the change does not buy credit
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(r.read(buf.data(), buf.size()));
  ASSERT_EQ(clock.sleeps.size(), 3u);
  for (auto d : clock.sleeps) EXPECT_NEAR(std::chrono::duration<double>(d).count(), 1.0, 1e-6);

  up->upload_limit.store(0);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(r.read(buf.data(), buf.size()));
  EXPECT_EQ(clock.sleeps.size(), 3u);
}

TEST_F(ReaderFixture, LimitHoldsAverageSoAStallIsCaughtUp) {
  MemorySource src(10'000'000, 100'000);
  up->upload_limit.store(100'000);
  ProgressTrackingReader r(src, app.app(), "d.mov", 10'000'000, 0, flags(100'000), clock.reader_clock());
  std::vector<char> buf(100'000);
  ASSERT_TRUE(r.read(buf.data(), buf.size()));  // due 1 s, elapsed 0: sleeps 1 s
  clock.t += 3s;                                 // stall
  ASSERT_TRUE(r.read(buf.data(), buf.size()));  // due 2 s, elapsed 4 s: no sleep
  ASSERT_EQ(clock.sleeps.size(), 1u);
}

// A file opened ahead makes its reader while the file before it still reads:
// sharing that file's meter, its bytes are not paid for by the time it waited,
// and the speed it shows is the two files'. A restart begins the meter anew.
TEST_F(ReaderFixture, ReadersSharingAMeterHoldTheLimitAcrossFiles) {
  up->upload_limit.store(100'000);
  TransferFlags shared = flags(100'000);
  shared.meter = std::make_shared<RateMeter>();
  MemorySource a_src(100'000, 100'000), b_src(100'000, 100'000);
  ProgressTrackingReader a(a_src, app.app(), "a.jpg", 100'000, 0, shared, clock.reader_clock());
  ProgressTrackingReader b(b_src, app.app(), "b.jpg", 100'000, 0, shared, clock.reader_clock());
  std::vector<char> buf(100'000);
  ASSERT_TRUE(a.read(buf.data(), buf.size()));  // due 1 s, elapsed 0: sleeps 1 s
  ASSERT_TRUE(b.read(buf.data(), buf.size()));  // due 2 s, elapsed 1 s: sleeps 1 s more
  ASSERT_EQ(clock.sleeps.size(), 2u);
  for (auto d : clock.sleeps) EXPECT_NEAR(std::chrono::duration<double>(d).count(), 1.0, 1e-6);
  auto p = progress();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[1]["filename"], "b.jpg");
  EXPECT_EQ(p[1]["speed"], "98 KB/s");  // 200,000 bytes over 2 s

  // Begun anew, as a reader of its own would be: a stall before it buys nothing,
  // and the resumed bytes count towards its speed.
  shared.meter->restart();
  clock.t += 5s;
  MemorySource c_src(100'000, 100'000);
  ProgressTrackingReader c(c_src, app.app(), "c.jpg", 150'000, 50'000, shared, clock.reader_clock());
  ASSERT_TRUE(c.read(buf.data(), buf.size()));
  ASSERT_EQ(clock.sleeps.size(), 3u);
  EXPECT_NEAR(std::chrono::duration<double>(clock.sleeps[2]).count(), 1.0, 1e-6);
  EXPECT_EQ(progress().back()["speed"], "146 KB/s");  // 150,000 bytes over 1 s
}

TEST_F(ReaderFixture, CancelAndSupersessionStopAtTheNextRead) {
  char buf[8];
  {
    MemorySource src(100, 10);
    ProgressTrackingReader r(src, app.app(), "e", 100, 0, flags(), clock.reader_clock());
    ASSERT_TRUE(r.read(buf, sizeof buf));
    up->cancel_flag.store(true);
    auto res = r.read(buf, sizeof buf);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error(), "Transfer cancelled by user");
    up->cancel_flag.store(false);
  }
  {
    MemorySource src(100, 10);
    ProgressTrackingReader r(src, app.app(), "f", 100, 0, flags(), clock.reader_clock());
    up->session_counter.fetch_add(1);
    auto res = r.read(buf, sizeof buf);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error(), "Session superseded");
  }
}

// What a test does once, where a Stop or a check is held.
struct HeldAt {
  StopStep step;
  std::function<void()> run;
};
std::atomic<HeldAt*> held_at{nullptr};
void hold_once(StopStep step) {
  HeldAt* h = held_at.load();
  if (!h || h->step != step || !held_at.compare_exchange_strong(h, nullptr)) return;
  h->run();
}

// A Stop that races a check of a running transfer is answered as a Stop,
// whichever is held between its two steps while the other runs whole: the
// check between its look at the counter and its look at the flag, or the Stop
// between setting the flag and moving the counter.
TEST_F(ReaderFixture, AStopRacingACheckIsAlwaysAnsweredAsAStop) {
  stop_seam_for_tests.store(&hold_once);
  struct Unseam {
    ~Unseam() { stop_seam_for_tests.store(nullptr); }
  } unseam;
  auto state = app.app().try_state<UploadState>();  // the one cancel_upload moves
  for (StopStep step : {StopStep::CheckCounterRead, StopStep::CancelFlagSet}) {
    SCOPED_TRACE(static_cast<int>(step));
    state->cancel_flag.store(false);  // a new transfer begins
    MemorySource src(100, 10);
    TransferFlags f{{state, &state->cancel_flag}, {state, &state->session_counter}, state->session_counter.load(),
                    {}, 0, {}};
    ProgressTrackingReader r(src, app.app(), "g", 100, 0, f, clock.reader_clock());
    char buf[8];
    ASSERT_TRUE(r.read(buf, sizeof buf));
    std::optional<Result<std::size_t>> res;
    HeldAt h{step, [&] {
               if (step == StopStep::CheckCounterRead) ASSERT_TRUE(app.call("cancel_upload"));
               else res = r.read(buf, sizeof buf);
             }};
    held_at.store(&h);
    if (step == StopStep::CheckCounterRead) res = r.read(buf, sizeof buf);
    else ASSERT_TRUE(app.call("cancel_upload"));
    EXPECT_EQ(held_at.load(), nullptr) << "never held";
    ASSERT_TRUE(res.has_value());
    ASSERT_FALSE(*res);
    EXPECT_EQ(res->error(), "Transfer cancelled by user");
  }
}

TEST(SpeedLimitCommands, LiveLimitTakesOnlyTheExactWords) {
  TestApp app([](core::CommandTable& t) { register_commands(t); });
  auto up = app.app().try_state<UploadState>();
  struct Case {
    const char* type;
    double mbps;
    std::uint64_t upload, download;
  } cases[] = {{"upload", 8, 1'000'000, 0},
               {"download", 0.5, 1'000'000, 62'500},
               {"Upload", 80, 1'000'000, 62'500},
               {"", 80, 1'000'000, 62'500},
               {"upload", -1, 0, 62'500}};
  for (const auto& c : cases) {
    auto r = app.call("update_live_speed_limit", {{"limitType", c.type}, {"speedLimitMbps", c.mbps}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(up->upload_limit.load(), c.upload) << c.type;
    EXPECT_EQ(up->download_limit.load(), c.download) << c.type;
  }
  auto bad = app.call("update_live_speed_limit", {{"limitType", "upload"}, {"speedLimitMbps", "8"}});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("invalid args `speedLimitMbps` for command `update_live_speed_limit`"),
            std::string::npos);
}

TEST(SpeedLimitCommands, CancelSetsFlagAndAdvancesGeneration) {
  TestApp app([](core::CommandTable& t) { register_commands(t); });
  auto up = app.app().try_state<UploadState>();
  ASSERT_TRUE(app.call("cancel_upload"));
  ASSERT_TRUE(app.call("cancel_upload"));
  EXPECT_TRUE(up->cancel_flag.load());
  EXPECT_EQ(up->session_counter.load(), 2u);
}

}  // namespace
}  // namespace kestrelbay::upload
