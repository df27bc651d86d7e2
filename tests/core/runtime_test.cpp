/*
 * Runs jobs on the runtime's blocking pool and checks join: whether jobs that all wait on each
 * other each get a thread, and the error text for a job that throws.
 */
#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <latch>

namespace kestrelbay::core {
namespace {

TEST(Runtime, BlockingPoolGrowsSoWaitingJobsNeverStarveEachOther) {
  Runtime rt(2);
  constexpr int kJobs = 24;
  // The latch opens only after all 24 jobs arrive, so with 2 starting workers every join returns
  // only if the pool keeps adding threads for blocked jobs.
  std::latch all_running(kJobs);
  std::vector<JoinHandle<int>> handles;
  for (int i = 0; i < kJobs; ++i)
    handles.push_back(rt.spawn_blocking([&all_running, i] {
      all_running.arrive_and_wait();  // returns only once every job runs at once
      return i;
    }));
  for (int i = 0; i < kJobs; ++i) {
    auto r = handles[i].join();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, i);
  }
}

TEST(Runtime, JoinDescribesAPanickedJob) {
  Runtime rt(1);
  auto h = rt.spawn_blocking([]() -> int { throw std::runtime_error("disk on fire"); });
  auto r = h.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "task " + std::to_string(h.id()) + " panicked with message disk on fire");

  auto h2 = rt.spawn_blocking([] { throw 42; });
  EXPECT_EQ(h2.join().error(), "task " + std::to_string(h2.id()) + " panicked");

  auto ok = rt.spawn_blocking([] {});
  EXPECT_TRUE(ok.join().ok());
}

}  // namespace
}  // namespace kestrelbay::core
