// The watches of a bound: each acts once its own bound has passed and again until it ends,
// never after; they share one thread, which ends only while no watch is armed (as a fork
// needs) and starts again with the next watch.
#include "common/deadline_watch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "common/bounded_worker.hpp"
#include "support/waits.hpp"

namespace pelcro {
namespace {

using namespace std::chrono_literals;

// Counts its acts and tells when it has acted `wanted` times.
struct Acts {
  explicit Acts(int times) : wanted(times) {}
  std::function<void()> act() {
    return [this] {
      if (++count == wanted) reached.set_value();
    };
  }
  bool came() {
    return reached.get_future().wait_for(testing::kHangWait) == std::future_status::ready;
  }
  int wanted;
  std::atomic<int> count{0};
  std::promise<void> reached;
};

TEST(DeadlineWatch, ActsOnceItsBoundHasPassedAndAgainUntilItEnds) {
  Acts acts(3);
  DeadlineWatch watch(0ms, acts.act());
  ASSERT_TRUE(acts.came());
  EXPECT_TRUE(watch.fired());
}

TEST(DeadlineWatch, AWatchArmedLaterWithAnEarlierBoundActsFirst) {
  Acts late(1);
  Acts early(1);
  DeadlineWatch far(std::chrono::duration_cast<std::chrono::milliseconds>(10 * testing::kHangWait),
                    late.act());
  DeadlineWatch near(0ms, early.act());
  ASSERT_TRUE(early.came());
  EXPECT_TRUE(near.fired());
  EXPECT_FALSE(far.fired());
  EXPECT_EQ(late.count, 0);
}

TEST(DeadlineWatch, DoesNotActOnceEnded) {
  Acts ended(1);
  {
    DeadlineWatch watch(0ms, ended.act());
    ASSERT_TRUE(ended.came());
  }
  const int acted = ended.count;
  // A later watch acting twice tells that the thread has gone round since.
  Acts later(2);
  DeadlineWatch watch(0ms, later.act());
  ASSERT_TRUE(later.came());
  EXPECT_EQ(ended.count, acted);
}

TEST(DeadlineWatch, ItsThreadEndsOnlyWhileNoWatchIsArmed) {
  if (!process_threads()) GTEST_SKIP() << "the system does not say how many threads a process has";
  ASSERT_TRUE(stop_deadline_thread());
  const long alone = settled_threads(1).value_or(0);
  {
    DeadlineWatch armed(std::chrono::duration_cast<std::chrono::milliseconds>(testing::kHangWait),
                        [] {});
    EXPECT_FALSE(stop_deadline_thread());
    EXPECT_EQ(process_threads(), alone + 1);
  }
  EXPECT_TRUE(stop_deadline_thread());
  EXPECT_EQ(settled_threads(alone), alone);
  // The next watch starts it again.
  Acts acts(1);
  DeadlineWatch watch(0ms, acts.act());
  EXPECT_TRUE(acts.came());
}

}  // namespace
}  // namespace pelcro
