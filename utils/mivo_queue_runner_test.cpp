/*
 * Runs the queue runner against a real task thread, with a fresh runner and task for each test.
 * The fixture leaves the task unstarted, so a test can fill the queue first and look at calls that
 * are still waiting. Results come back through captured variables, which the test reads after an
 * event wait or after stopping the task. Captured counters show when a function is destroyed,
 * apart from whether it ran.
 */
#include "utils/mivo_queue_runner.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "gtest/gtest.h"
#include "xplatform/common/mivoevent.h"
#include "xplatform/common/mivotask.h"
#include "xplatform/common/mivothread.h"
#include "xplatform/common/mivotime.h"

namespace MIVO {
namespace UTILS {
namespace {

// Counts how many copies of a captured value were destroyed.
struct DestroyCounter {
  explicit DestroyCounter(std::atomic<int>* count) : count_(count) {}
  // Atomic, as the last owner may go on the task thread or on the test's.
  ~DestroyCounter() { count_->fetch_add(1); }
  std::atomic<int>* count_;
};

class QueueRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    task_ = new CMIVOTaskBase("runner_test", 10, 1);
    runner_.reset(new CMivoQueueRunner);
  }
  // The runner goes first, so that calls still queued are skipped when Stop drains them; their
  // functions may refer to locals of a test body that has already ended.
  void TearDown() override {
    runner_.reset();
    task_->Stop();
    task_->Release();
  }

  // Runs `function` on the task thread and waits until it has returned.
  void RunOnTask(std::function<void()> function) {
    // Call this from the test's thread with the task started: Post asserts on an event from the
    // task's own thread, and an unstarted task would let the wait time out.
    CMIVOEvent done(true, false);
    ASSERT_NE(0u, runner_->Post(function, task_, 0, &done));
    ASSERT_EQ(0, mivoevent_timedwait(done.handle(), 5000));
  }

  CMIVOTaskBase* task_ = nullptr;
  std::unique_ptr<CMivoQueueRunner> runner_;
};

TEST_F(QueueRunnerTest, RunOrPostOnTheTaskThreadRunsBeforeReturning) {
  ASSERT_TRUE(task_->Start());
  bool ranBeforeReturn = false;
  // Starts at 1, so the 0 expected below must have come from RunOrPost.
  u32 inlineId = 1;
  RunOnTask([&] {
    bool ran = false;
    std::function<void()> inner = [&ran] { ran = true; };
    // The outer call holds the task thread, so a queued function could not have set the flag by
    // the next line; only an inline run can.
    inlineId = runner_->RunOrPost(inner, task_);
    ranBeforeReturn = ran;
  });
  EXPECT_TRUE(ranBeforeReturn);
  EXPECT_EQ(0u, inlineId);
}

TEST_F(QueueRunnerTest, RunOrPostFromAnotherThreadPostsToTheTask) {
  CMIVOEvent done(true, false);
  std::atomic<u32> ranOn{0};
  std::function<void()> function = [&] {
    ranOn = mivothread_self();
    mivoevent_signal(done.handle());
  };
  // The task is not running yet, so the call can only wait in its queue.
  const u32 id = runner_->RunOrPost(function, task_);
  EXPECT_NE(0u, id);
  EXPECT_FALSE(function);
  EXPECT_EQ(0u, ranOn.load());

  ASSERT_TRUE(task_->Start());
  ASSERT_EQ(0, mivoevent_timedwait(done.handle(), 5000));
  EXPECT_EQ(task_->GetThreadId(), ranOn.load());
}

TEST_F(QueueRunnerTest, RunOrPostWithoutTaskRunsAtOnce) {
  bool ran = false;
  std::function<void()> function = [&ran] { ran = true; };
  EXPECT_EQ(0u, runner_->RunOrPost(function, nullptr));
  EXPECT_TRUE(ran);
}

TEST_F(QueueRunnerTest, PostNeverRunsInlineEvenOnTheTaskThread) {
  ASSERT_TRUE(task_->Start());
  CMIVOEvent later(true, false);
  // Starts true, so the check below passes only once the outer call has written false.
  bool ranBeforeReturn = true;
  RunOnTask([&] {
    bool ran = false;
    std::function<void()> inner = [&] {
      ran = true;
      mivoevent_signal(later.handle());
    };
    // No event goes to Post here, because it asserts against one from the task's own thread; the
    // function signals by itself.
    EXPECT_NE(0u, runner_->Post(inner, task_, 0, nullptr));
    ranBeforeReturn = ran;
  });
  EXPECT_FALSE(ranBeforeReturn);
  EXPECT_EQ(0, mivoevent_timedwait(later.handle(), 5000));
}

TEST_F(QueueRunnerTest, ZeroAndNegativeDelaysQueueForImmediateRunInOrder) {
  std::vector<int> order;
  // Each delay doubles as the call's tag. The -5 in the middle would come out first if negative
  // delays were sorted by due time.
  for (int64 delay : {0, -5, 0}) {
    std::function<void()> function = [&order, delay] {
      order.push_back(static_cast<int>(delay));
    };
    ASSERT_NE(0u, runner_->Post(function, task_, delay, nullptr));
    EXPECT_FALSE(function) << "the caller's function is moved out";
  }
  ASSERT_TRUE(task_->Start());
  // This empty call is queued last, so its return means the three before it have run and the
  // vector can be read.
  RunOnTask([] {});
  EXPECT_EQ((std::vector<int>{0, -5, 0}), order);
}

TEST_F(QueueRunnerTest, PositiveDelayRunsNoEarlierThanAsked) {
  ASSERT_TRUE(task_->Start());
  CMIVOEvent done(true, false);
  std::atomic<u64> ranAt{0};
  std::function<void()> function = [&] { ranAt = mivo_tick64(); };
  // Taken before Post, so the measured span covers the whole delay.
  const u64 postedAt = mivo_tick64();
  ASSERT_NE(0u, runner_->Post(function, task_, 250, &done));
  ASSERT_EQ(0, mivoevent_timedwait(done.handle(), 5000));
  EXPECT_GE(ranAt.load() - postedAt, 250u);
}

TEST_F(QueueRunnerTest, EventIsSignalledAfterTheFunctionReturned) {
  ASSERT_TRUE(task_->Start());
  CMIVOEvent done(true, false);
  // Starts true, so only the look from inside the call can clear it.
  std::atomic<bool> signalledDuringCall{true};
  std::function<void()> function = [&] {
    signalledDuringCall = mivoevent_trywait(done.handle());
  };
  ASSERT_NE(0u, runner_->Post(function, task_, 0, &done));
  ASSERT_EQ(0, mivoevent_timedwait(done.handle(), 5000));
  EXPECT_FALSE(signalledDuringCall.load());
}

TEST_F(QueueRunnerTest, DestroyedRunnerSkipsQueuedCallsAndDestroysThem) {
  std::atomic<int> runs{0};
  std::atomic<int> destroyed{0};
  // The delayed call is never due while the test runs, however slow the
  // machine, so only the task's release can free it.
  for (int delay : {0, 0, 600000}) {
    // Post empties the function and this pointer goes at the end of each pass, which leaves the
    // queued call as sole owner.
    auto captured = std::make_shared<DestroyCounter>(&destroyed);
    std::function<void()> function = [captured, &runs] { runs++; };
    ASSERT_NE(0u, runner_->Post(function, task_, delay, nullptr));
  }
  EXPECT_EQ(0, destroyed.load()) << "queued calls keep what they captured";

  // Destroyed before the task starts, so none of the calls can run ahead of it.
  runner_.reset();
  ASSERT_TRUE(task_->Start());
  // Stop drains the immediate calls; the skipped ones are released there.
  ASSERT_TRUE(task_->Stop());
  EXPECT_EQ(0, runs.load());
  EXPECT_EQ(2, destroyed.load());
  // The delayed call is released with the task.
  task_->Release();
  // TearDown stops and releases whatever this member points to, so it needs a live task again.
  task_ = new CMIVOTaskBase("runner_test", 10, 1);
  EXPECT_EQ(0, runs.load());
  EXPECT_EQ(3, destroyed.load());
}

// A closed runner runs nothing more: neither what was queued before the
// close nor what is posted after it; the call running at the close is
// waited for, and a call that closes its own runner does not wait for
// itself.
TEST_F(QueueRunnerTest, ClosedRunnerRunsNoCallQueuedBeforeOrAfter) {
  ASSERT_TRUE(task_->Start());
  std::atomic<int> runs{0};
  std::atomic<bool> first_started{false};
  std::atomic<bool> first_returned{false};
  std::function<void()> first = [&] {
    first_started = true;
    // Long enough for Close to find the call still running. The wait on first_started below
    // matters too: a Close before the call began would skip it instead.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    first_returned = true;
  };
  ASSERT_NE(0u, runner_->Post(first, task_, 0, nullptr));
  std::function<void()> queued = [&runs] { runs++; };
  ASSERT_NE(0u, runner_->Post(queued, task_, 0, nullptr));
  while (!first_started) std::this_thread::yield();
  EXPECT_TRUE(runner_->Close(std::chrono::seconds(10)));
  EXPECT_TRUE(first_returned) << "Close returned while a call still ran";
  std::function<void()> late = [&runs] { runs++; };
  EXPECT_EQ(0u, runner_->Post(late, task_, 0, nullptr));
  // Stop drains the queue, so a count of zero means the call was skipped and is not merely
  // waiting.
  ASSERT_TRUE(task_->Stop());
  EXPECT_EQ(0, runs.load());

  CMivoQueueRunner own;
  CMIVOTaskBase* second = new CMIVOTaskBase("runner_test_own", 10, 1);
  ASSERT_TRUE(second->Start());
  CMIVOEvent done(true, false);
  bool closed = false;
  std::function<void()> closing = [&] {
    // Inside the call one call is running and the thread's own depth is 1, so 1 <= 1 holds and
    // Close returns at once. Without that allowance it would wait out its ten seconds and return
    // false.
    closed = own.Close(std::chrono::seconds(10));
  };
  ASSERT_NE(0u, own.Post(closing, second, 0, &done));
  // Longer than Close's bound, so a call waiting for itself shows up as a false result and not as
  // a timeout here.
  ASSERT_EQ(0, mivoevent_timedwait(done.handle(), 20000));
  EXPECT_TRUE(closed) << "the call waited for itself";
  second->Stop();
  second->Release();
}

TEST_F(QueueRunnerTest, RefusedPostReturnsZeroAndDestroysTheFunction) {
  std::atomic<int> destroyed{0};
  bool ran = false;
  {
    auto captured = std::make_shared<DestroyCounter>(&destroyed);
    std::function<void()> function = [captured, &ran] { ran = true; };
    // Leaves the function as the only owner of the counter.
    captured.reset();
    EXPECT_EQ(0u, runner_->Post(function, nullptr, 0, nullptr));
    EXPECT_FALSE(function);
  }
  EXPECT_EQ(1, destroyed.load());
  EXPECT_FALSE(ran);
}

#ifndef NDEBUG
TEST_F(QueueRunnerTest, PostingAnEventFromTheTaskItselfAsserts) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  ASSERT_TRUE(task_->Start());
  // The threadsafe style runs the test afresh in a child process, so the task thread exists there
  // as well. The pattern matches the failed assertion's text, which names the event.
  EXPECT_DEATH(
      {
        CMIVOEvent never(true, false);
        RunOnTask([&] {
          std::function<void()> inner = [] {};
          runner_->Post(inner, task_, 0, &never);
        });
      },
      "event");
}
#endif

}  // namespace
}  // namespace UTILS
}  // namespace MIVO
