#include "whiteboard/view/mivo_retry_timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "xplatform/mivowin/mivowin.h"

namespace {

MivoGrowingWaitPolicy Policy(int64_t first_ms, int factor, int64_t longest_ms) {
  MivoGrowingWaitPolicy policy;
  policy.first_wait_ms = first_ms;
  policy.factor = factor;
  policy.longest_wait_ms = longest_ms;
  return policy;
}

// Dispatches the thread's messages until `done` holds; false after 60 s.
bool PumpUntil(const std::function<bool()>& done) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    mw::MSG msg;
    while (mw::PeekMessageW(&msg, nullptr, 0, 0, mw::PM_REMOVE)) {
      mw::DispatchMessageW(&msg);
    }
    mw::MsgWaitForEvent(nullptr, 5);
  }
  return true;
}

// Each failure in a row waits its policy's wait, in place of the retry
// still waiting; a success starts the waits afresh.
TEST(RetryTimerTest, EachFailureWaitsThePolicysWaitForItsCount) {
  MivoRetryTimer retry(Policy(10, 3, 100));
  int runs = 0;
  const int expected[] = {10, 30, 90, 100};
  for (int wait : expected) {
    EXPECT_EQ(wait, retry.Failed([&] { ++runs; }));
    EXPECT_EQ(wait, retry.wait_ms());
    EXPECT_TRUE(retry.pending());
  }
  EXPECT_EQ(4, retry.failures());
  // One retry waited, the last one given.
  ASSERT_TRUE(PumpUntil([&] { return runs == 1; }));
  EXPECT_FALSE(retry.pending());
  retry.Succeeded();
  EXPECT_EQ(0, retry.failures());
  EXPECT_EQ(10, retry.Failed([&] { ++runs; }));
  ASSERT_TRUE(PumpUntil([&] { return runs == 2; }));
}

// A waiting retry runs at once when asked to, once; Cancel drops it and
// keeps the count, Reset drops both.
TEST(RetryTimerTest, AWaitingRetryRunsNowOrIsDropped) {
  int runs = 0;
  MivoRetryTimer retry(Policy(60000, 2, 60000));
  EXPECT_FALSE(retry.RunNow());
  retry.Failed([&] { ++runs; });
  EXPECT_TRUE(retry.RunNow());
  EXPECT_EQ(1, runs);
  EXPECT_FALSE(retry.pending());
  EXPECT_FALSE(retry.RunNow());
  EXPECT_EQ(1, retry.failures());

  retry.Failed([&] { ++runs; });
  retry.Cancel();
  EXPECT_FALSE(retry.pending());
  EXPECT_EQ(2, retry.failures());
  retry.Failed([&] { ++runs; });
  retry.Reset();
  EXPECT_EQ(0, retry.failures());
  EXPECT_EQ(0, retry.wait_ms());
  EXPECT_FALSE(retry.RunNow());

  // A retry that fails again from inside its run waits anew.
  retry.Failed([&] {
    ++runs;
    retry.Failed([&] { ++runs; });
  });
  EXPECT_TRUE(retry.RunNow());
  EXPECT_TRUE(retry.pending());
  EXPECT_EQ(2, runs);
}

}  // namespace
