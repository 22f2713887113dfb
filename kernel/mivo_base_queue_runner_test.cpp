/*
 * Checks on a live task thread where, when and whether functions given to the runner run, and what
 * becomes of their captures. Latches make the timing certain: one can hold the task thread inside
 * a call while the test posts behind it, and another reports that a function ran. An empty call
 * sent through RunOn acts as a barrier, because immediate calls run in posting order. Many
 * functions capture test locals by reference, so a test has to see its calls run or be dropped
 * before it returns.
 */
#include "kernel/mivo_base_queue_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include "xplatform/common/mivotask.h"
#include "xplatform/common/mivotask_testing.h"
#include "xplatform/common/mivotime.h"

namespace {

using MIVO::BASE::CMivoQueueRunner;
using mivo_testing::Latch;
using mivo_testing::RunOn;

// A started task thread, destroyed (and joined) with the fixture.
class BaseQueueRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    task_ = new CMIVOTaskBase("runner_target", 10, 1);
    // A fatal failure here skips the test body but not TearDown, so the task is released either
    // way.
    ASSERT_TRUE(task_->Start());
  }
  void TearDown() override { task_->Release(); }

  // Blocks the task thread until the returned latch opens.
  std::shared_ptr<Latch> BlockTask() {
    // Both latches are shared and captured by value because the blocking call is still waiting on
    // the gate after this method has returned.
    std::shared_ptr<Latch> gate = std::make_shared<Latch>();
    std::shared_ptr<Latch> entered = std::make_shared<Latch>();
    mivo_testing::Post(task_, [gate, entered] {
      entered->Open();
      gate->Wait();
      return 0;
    });
    // Once this wait ends, the thread is inside the blocking call, so whatever is posted next
    // stays queued until the gate opens.
    EXPECT_TRUE(entered->Wait());
    return gate;
  }

  CMIVOTaskBase* task_ = nullptr;
  CMivoQueueRunner runner_;
};

TEST_F(BaseQueueRunnerTest, PostRunsOnTargetAndEmptiesCallersFunction) {
  Latch ran;
  CMIVOTaskBase* ran_on = nullptr;
  std::function<void()> function = [&] {
    ran_on = CMIVOTaskBase::GetCurrentTask();
    ran.Open();
  };
  EXPECT_NE(0u, runner_.Post(function, task_));
  EXPECT_FALSE(function);
  // The latch opens after ran_on is written, so the comparison below reads a finished value.
  ASSERT_TRUE(ran.Wait());
  EXPECT_EQ(task_, ran_on);
}

TEST_F(BaseQueueRunnerTest, PostNeverRunsInlineOnTargetThread) {
  // Starts as true so that the check fails if the outer call never stores the real value.
  bool ran_before_return = true;
  std::atomic<bool> ran{false};
  ASSERT_TRUE(RunOn(task_, [&] {
    runner_.Post([&] { ran = true; }, task_);
    ran_before_return = ran.load();
  }));
  EXPECT_FALSE(ran_before_return);
  // The inner call was queued while the outer one was running, so this barrier queues behind it
  // and returns only after it has run.
  ASSERT_TRUE(RunOn(task_, [] {}));
  EXPECT_TRUE(ran.load());
}

TEST_F(BaseQueueRunnerTest, RefusedPostDestroysFunctionUnrun) {
  std::shared_ptr<int> capture = std::make_shared<int>(0);
  bool ran = false;
  std::function<void()> function = [capture, &ran] { ran = true; };
  EXPECT_EQ(0u, runner_.Post(function, nullptr));
  EXPECT_FALSE(function);
  EXPECT_FALSE(ran);
  // The count was 2 while the function held its copy; 1 shows that the refused function was
  // destroyed with its captures.
  EXPECT_EQ(1, capture.use_count());
}

TEST_F(BaseQueueRunnerTest, DelayedPostWaitsForItsDelay) {
  Latch ran;
  u64 ran_at = 0;
  // Read before posting, so the measured span includes the whole delay.
  const u64 posted_at = mivo_tick64();
  std::function<void()> function = [&] {
    ran_at = mivo_tick64();
    ran.Open();
  };
  EXPECT_NE(0u, runner_.PostDelayed(function, task_, 60));
  ASSERT_TRUE(ran.Wait());
  EXPECT_GE(ran_at - posted_at, 60u);
}

TEST_F(BaseQueueRunnerTest, NonPositiveDelayQueuesImmediately) {
  for (int64 delay : {int64(0), int64(-5)}) {
    // Behind a blocked thread, the call queues in order after the blocker.
    std::shared_ptr<Latch> gate = BlockTask();
    Latch ran;
    std::function<void()> function = [&] { ran.Open(); };
    EXPECT_NE(0u, runner_.PostDelayed(function, task_, delay)) << delay;
    gate->Open();
    EXPECT_TRUE(ran.Wait()) << delay;
  }
}

TEST_F(BaseQueueRunnerTest, RunOrPostRunsInlineWithoutTargetOrOnTarget) {
  bool ran = false;
  std::function<void()> function = [&] { ran = true; };
  // Here 0 means the function ran inline, whereas 0 from Post means it was refused.
  EXPECT_EQ(0u, runner_.RunOrPost(function, nullptr));
  EXPECT_TRUE(ran);
  EXPECT_FALSE(function);

  bool ran_on_target = false;
  // Starts at 1 so that the 0 expected below has to come from RunOrPost.
  u32 id = 1;
  ASSERT_TRUE(RunOn(task_, [&] {
    id = runner_.RunOrPost([&] { ran_on_target = true; }, task_);
  }));
  EXPECT_EQ(0u, id);
  EXPECT_TRUE(ran_on_target);
}

TEST_F(BaseQueueRunnerTest, RunOrPostFromAnotherThreadPosts) {
  std::shared_ptr<Latch> gate = BlockTask();
  Latch ran;
  EXPECT_NE(0u, runner_.RunOrPost([&] { ran.Open(); }, task_));
  // The gate is still closed, so the function could have run by now only if RunOrPost had called
  // it inline.
  EXPECT_FALSE(ran.Wait(0));
  gate->Open();
  EXPECT_TRUE(ran.Wait());
}

TEST_F(BaseQueueRunnerTest, SendAndWaitRunsInlineOnTargetThread) {
  bool sent = false;
  bool ran_before_return = false;
  ASSERT_TRUE(RunOn(task_, [&] {
    bool ran = false;
    // A post would only run after this call returns: the wait could
    // never succeed.
    sent = runner_.SendAndWait([&] { ran = true; }, task_, 0);
    ran_before_return = ran;
  }));
  EXPECT_TRUE(sent);
  EXPECT_TRUE(ran_before_return);
}

TEST_F(BaseQueueRunnerTest, SendAndWaitFromAnotherThreadWaitsForTheRun) {
  CMIVOTaskBase* ran_on = nullptr;
  // No latch is needed: a true result means the function has ended, so ran_on is already set.
  EXPECT_TRUE(runner_.SendAndWait(
      [&] { ran_on = CMIVOTaskBase::GetCurrentTask(); }, task_, 5000));
  EXPECT_EQ(task_, ran_on);
}

TEST_F(BaseQueueRunnerTest, SendAndWaitWithoutTargetRunsNothing) {
  bool ran = false;
  std::function<void()> function = [&] { ran = true; };
  // Unlike RunOrPost, a null task is a refusal here and not a reason to run inline, yet the
  // caller's function is still emptied.
  EXPECT_FALSE(runner_.SendAndWait(function, nullptr, 100));
  EXPECT_FALSE(ran);
  EXPECT_FALSE(function);
}

TEST_F(BaseQueueRunnerTest, SendAndWaitTimesOutButTheCallStillRuns) {
  Latch release;
  std::atomic<bool> finished{false};
  // The function blocks on a latch opened only after this call returns, so the 20 ms must run out
  // first.
  const bool sent = runner_.SendAndWait(
      [&] {
        release.Wait();
        finished = true;
      },
      task_, 20);
  EXPECT_FALSE(sent);
  EXPECT_FALSE(finished.load());
  release.Open();
  // Calls run in order: once this one has run, the slow call has ended and
  // signalled its event, which must still be alive (ASan checks).
  ASSERT_TRUE(RunOn(task_, [] {}));
  EXPECT_TRUE(finished.load());
}

TEST_F(BaseQueueRunnerTest, CallsOfADestroyedRunnerAreDroppedAndDestroyed) {
  std::shared_ptr<Latch> gate = BlockTask();
  std::shared_ptr<int> capture = std::make_shared<int>(0);
  std::atomic<bool> ran{false};
  {
    // The runner dies while the gate is closed, so neither call can have started, not even the one
    // due after 1 ms.
    CMivoQueueRunner doomed;
    // Each of the two functions copies the pointer, taking its count from 1 to 3.
    EXPECT_NE(0u, doomed.Post([capture, &ran] { ran = true; }, task_));
    EXPECT_NE(0u, doomed.PostDelayed([capture, &ran] { ran = true; }, task_, 1));
  }
  gate->Open();
  ASSERT_TRUE(RunOn(task_, [] {}));
  // The delayed call is due by now; give it one more pass to be skipped.
  const u64 deadline = mivo_tick64() + mivo_testing::kPatienceMs;
  // The count returns to 1 only when both functions are destroyed; the deadline turns a leaked one
  // into a failed check instead of an endless loop.
  while (capture.use_count() > 1 && mivo_tick64() < deadline) {
    ASSERT_TRUE(RunOn(task_, [] {}));
  }
  EXPECT_FALSE(ran.load());
  EXPECT_EQ(1, capture.use_count());
}

}  // namespace
