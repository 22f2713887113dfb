#include "xplatform/common/mivotask.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "testing/mivolog_capture.h"
#include "xplatform/common/mivotask_testing.h"
#include "xplatform/common/mivotaskio.h"
#include "xplatform/common/mivotaskqueues.h"
#include "xplatform/common/mivothread.h"
#include "xplatform/common/mivotime.h"

namespace {

using mivo_testing::Latch;
using mivo_testing::LogCapture;
using mivo_testing::Post;
using mivo_testing::PostDelayed;
using mivo_testing::Recorder;
using mivo_testing::RunOn;

// A task that is created stopped, so that calls can be queued before its
// first pass; destroyed (stopped and joined) at the end of the test.
class TaskTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (task_) task_->Release();
  }
  // Queues a call that records `value`.
  u32 PostRecord(int value) {
    return Post(task_, [this, value] {
      recorder_.Add(value);
      return 0;
    });
  }
  u32 PostDelayedRecord(int value, u64 delay_ms) {
    return PostDelayed(task_, delay_ms, 0, [this, value] {
      recorder_.Add(value);
      return 0;
    });
  }

  CMIVOTaskBase* task_ = new CMIVOTaskBase("unit", 10, 1);
  Recorder recorder_;
};

TEST_F(TaskTest, OnePassRunsOneImmediateThenOneDueDelayedCall) {
  PostRecord(1);
  PostRecord(2);
  PostDelayedRecord(10, 0);
  PostDelayedRecord(11, 0);
  ASSERT_TRUE(task_->Start());
  ASSERT_TRUE(recorder_.WaitForCount(4));
  EXPECT_EQ((std::vector<int>{1, 10, 2, 11}), recorder_.values());
}

TEST_F(TaskTest, DelayedCallsRunByDueTimeAndEqualDelaysInPostingOrder) {
  PostDelayedRecord(3, 40);
  PostDelayedRecord(1, 5);
  PostDelayedRecord(2, 5);
  PostDelayedRecord(4, 40);
  PostRecord(0);
  ASSERT_TRUE(task_->Start());
  ASSERT_TRUE(recorder_.WaitForCount(5));
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), recorder_.values());
}

TEST_F(TaskTest, IdsStartAtOneAndIncreaseAcrossBothLists) {
  EXPECT_EQ(1u, PostRecord(0));
  EXPECT_EQ(2u, PostDelayedRecord(0, 1000));
  EXPECT_EQ(3u, PostRecord(0));
}

TEST(TaskQueuesTest, IdChoiceSkipsIdsInUseAndZeroAfterWrapping) {
  tagTaskQueues queues(nullptr);
  queues.next_id = 0xFFFFFFFEu;
  TaskNode busy;
  busy.id = 1;
  queues.Insert(&busy, false);
  EXPECT_EQ(0xFFFFFFFEu, queues.TakeId());
  EXPECT_EQ(0xFFFFFFFFu, queues.TakeId());
  EXPECT_EQ(2u, queues.TakeId());  // 0 is never an id, 1 is in use
  EXPECT_EQ(3u, queues.TakeId());
}

// Calls the task thread has claimed for its next passes are still queued:
// their ids stay in use after the wrap-around, and the id limit counts them.
TEST(TaskQueuesTest, ClaimedCallsKeepTheirIdsInUse) {
  tagTaskQueues queues(nullptr);
  queues.next_id = 0xFFFFFFFDu;
  for (int i = 0; i < 2; ++i) {
    TaskNode node;
    node.id = queues.TakeId();
    queues.Insert(&node, false);
  }
  queues.ClaimImmediate();  // every waiting call: 0xFFFFFFFD and 0xFFFFFFFE
  EXPECT_TRUE(queues.UnclaimedEmpty());
  for (int i = 0; i < 2; ++i) {
    TaskNode node;
    node.id = queues.TakeId();
    queues.Insert(&node, false);  // 0xFFFFFFFF, then 1 (0 is skipped)
  }
  EXPECT_FALSE(queues.ImmediateEmpty());
  queues.next_id = 0xFFFFFFFDu;
  // Claimed, unclaimed, zero and 1 are all skipped.
  EXPECT_EQ(2u, queues.TakeId());
  TaskNode taken;
  ASSERT_TRUE(queues.TakeClaimed(&taken));
  EXPECT_EQ(0xFFFFFFFDu, taken.id);
  // A claimed call that ran keeps its id from reuse until the next claim.
  queues.next_id = 0xFFFFFFFDu;
  EXPECT_EQ(2u, queues.TakeId());
  ASSERT_TRUE(queues.TakeClaimed(&taken));
  EXPECT_EQ(0xFFFFFFFEu, taken.id);
  EXPECT_FALSE(queues.TakeClaimed(&taken));
  queues.ClaimImmediate();
  ASSERT_TRUE(queues.TakeClaimed(&taken));
  EXPECT_EQ(0xFFFFFFFFu, taken.id);
  ASSERT_TRUE(queues.TakeClaimed(&taken));
  EXPECT_EQ(1u, taken.id);
  EXPECT_TRUE(queues.ImmediateEmpty());
}

// The thread claims queued calls in batches; a cancel still reaches a
// claimed call, whether it comes from another thread or from the call before.
TEST_F(TaskTest, CancelReachesCallsTheThreadHasAlreadyClaimed) {
  Latch running;
  Latch gate;
  Post(task_, [&] {
    running.Open();
    gate.Wait();
    return 0;
  });
  const u32 first = PostRecord(1);
  std::atomic<u32> fourth{0};
  Post(task_, [&] {
    recorder_.Add(2);
    EXPECT_TRUE(CMIVOTaskBase::CancelCurrentTask(fourth));
    return 0;
  });
  const u32 third = PostRecord(3);
  fourth = PostRecord(4);
  PostRecord(5);
  ASSERT_TRUE(task_->Start());
  ASSERT_TRUE(running.Wait());  // every call above is claimed by now
  EXPECT_FALSE(task_->IsIdle());
  EXPECT_TRUE(CMIVOTaskBase::CancelTask(task_, third));
  gate.Open();
  ASSERT_TRUE(recorder_.WaitForCount(3));
  ASSERT_TRUE(RunOn(task_, [] {}));
  EXPECT_EQ((std::vector<int>{1, 2, 5}), recorder_.values());
  EXPECT_NE(0u, first);
}

TEST_F(TaskTest, CancelledCallsNeverRun) {
  const u32 immediate = PostRecord(1);
  PostRecord(2);
  const u32 delayed = PostDelayedRecord(3, 0);
  PostDelayedRecord(4, 0);
  EXPECT_TRUE(CMIVOTaskBase::CancelTask(task_, immediate));
  EXPECT_TRUE(CMIVOTaskBase::CancelTask(task_, delayed));
  ASSERT_TRUE(task_->Start());
  ASSERT_TRUE(recorder_.WaitForCount(2));
  // One more call behind them shows that nothing else was left to run.
  ASSERT_TRUE(RunOn(task_, [] {}));
  EXPECT_EQ((std::vector<int>{2, 4}), recorder_.values());
}

TEST_F(TaskTest, CancelOfACallThatAlreadyRanIsAcceptedAndHarmless) {
  ASSERT_TRUE(task_->Start());
  const u32 id = PostRecord(1);
  ASSERT_TRUE(recorder_.WaitForCount(1));
  EXPECT_TRUE(CMIVOTaskBase::CancelTask(task_, id));
  PostRecord(2);
  ASSERT_TRUE(recorder_.WaitForCount(2));
  EXPECT_EQ((std::vector<int>{1, 2}), recorder_.values());
}

TEST_F(TaskTest, RepeatingCallRunsUntilItCancelsItselfAfterNineRuns) {
  std::atomic<int> runs{0};
  std::atomic<u32> id{0};
  Latch ninth;
  id = PostDelayed(task_, 1, 1, [&] {
    if (++runs == 9) {
      // Runs to its end, is queued again, and leaves at the next pass.
      EXPECT_TRUE(CMIVOTaskBase::CancelCurrentTask(id));
      ninth.Open();
    }
    return 0;
  });
  ASSERT_NE(0u, id.load());
  ASSERT_TRUE(task_->Start());
  ASSERT_TRUE(ninth.Wait());
  // A call due well after several more intervals marks the end.
  Latch later;
  PostDelayed(task_, 30, 0, [&] {
    later.Open();
    return 0;
  });
  ASSERT_TRUE(later.Wait());
  EXPECT_EQ(9, runs.load());
}

// A repeating call is dropped with a report when its owner is gone or when
// it answers 9 itself.
TEST_F(TaskTest, RepeatingCallIsDroppedWhenItsObjectIsGone) {
  struct Case {
    const char* name;
    bool clear_owner;
    int answer;
  };
  const Case cases[] = {{"function returns 9", false, 9},
                        {"owner cleared", true, 0}};
  ASSERT_TRUE(task_->Start());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    int target = 0;
    CScopeHolder<int>* owner = new CScopeHolder<int>(&target);
    std::atomic<int> runs{0};
    // The task is held busy until the owner has been dealt with, so the
    // repeating call cannot fall due first.
    Latch holding;
    Latch release;
    Post(task_, [&] {
      holding.Open();
      release.Wait();
      return 0;
    });
    ASSERT_TRUE(holding.Wait());
    const u32 id = PostDelayed(
        task_, 1, 1,
        [&] {
          ++runs;
          return c.answer;
        },
        owner);
    if (c.clear_owner) owner->ClearTarget();
    owner->Release();
    release.Open();
    // Two later calls: the second runs only after the repeating call had
    // every chance to run again.
    ASSERT_TRUE(RunOn(task_, [] {}));
    Latch later;
    PostDelayed(task_, 20, 0, [&] {
      later.Open();
      return 0;
    });
    ASSERT_TRUE(later.Wait());
    EXPECT_EQ(c.clear_owner ? 0 : 1, runs.load());
    const std::string report =
        "object is not valid anymore for task[" + std::to_string(id) +
        "], just remove it! please call CancelTask when object destroyed....";
    EXPECT_TRUE(log.has_report("task", report));
  }
}

TEST_F(TaskTest, CallWhoseOwnerWasClearedIsSkippedAndLeavesItsResultSlot) {
  int target = 0;
  CScopeHolder<int>* owner = new CScopeHolder<int>(&target);
  int skipped_result = -7;
  int ran_result = -7;
  std::atomic<bool> skipped_ran{false};
  Post(
      task_,
      [&] {
        skipped_ran = true;
        return 1;
      },
      owner, &skipped_result);
  owner->ClearTarget();
  owner->Release();
  Post(
      task_, [] { return 42; }, nullptr, &ran_result);
  ASSERT_TRUE(task_->Start());
  ASSERT_TRUE(RunOn(task_, [] {}));
  EXPECT_FALSE(skipped_ran.load());
  EXPECT_EQ(-7, skipped_result);
  EXPECT_EQ(42, ran_result);
}

TEST_F(TaskTest, StopFromAnotherThreadDrainsImmediateCallsButNotLaterOnes) {
  Latch gate;
  Post(task_, [&] {
    gate.Wait();
    return 0;
  });
  for (int i = 0; i < 50; ++i) PostRecord(i);
  // A call of the drain that posts another one: that one runs too.
  Post(task_, [this] {
    PostRecord(100);
    return 0;
  });
  std::atomic<bool> delayed_ran{false};
  PostDelayed(task_, 10000, 0, [&] {
    delayed_ran = true;
    return 0;
  });
  ASSERT_TRUE(task_->Start());

  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    EXPECT_TRUE(task_->Stop());
    stopped = true;
  });
  while (task_->IsStarted()) std::this_thread::yield();
  EXPECT_FALSE(stopped.load());
  gate.Open();
  stopper.join();
  EXPECT_EQ(51u, recorder_.values().size());
  EXPECT_EQ(100, recorder_.values().back());
  EXPECT_FALSE(delayed_ran.load());
}

TEST_F(TaskTest, StartAndStopAreRefusedInTheWrongState) {
  LogCapture log;
  EXPECT_FALSE(task_->Stop());
  const std::string self = std::to_string(mivothread_self());
  EXPECT_TRUE(log.has_report("task", "thread[" + self + "] has not started yet!"));
  ASSERT_TRUE(task_->Start());
  EXPECT_TRUE(task_->IsStarted());
  EXPECT_FALSE(task_->Start());
  EXPECT_TRUE(log.has_report("task", "thread[" + self + "] aready started!"));
  EXPECT_TRUE(task_->Stop());
  EXPECT_FALSE(task_->IsStarted());
  // A stopped task starts again and runs calls.
  ASSERT_TRUE(task_->Start());
  ASSERT_TRUE(RunOn(task_, [] {}));
}

TEST_F(TaskTest, StopOnTheTaskThreadReturnsAtOnceAndTheThreadEnds) {
  ASSERT_TRUE(task_->Start());
  bool stopped = false;
  ASSERT_TRUE(RunOn(task_, [&] { stopped = task_->Stop(); }));
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(task_->IsStarted());
  // The record stays attached until another thread stops it (joining).
  EXPECT_TRUE(task_->Stop());
}

TEST(TaskRefusalTest, IllegalArgumentsAreReportedAndRefused) {
  LogCapture log;
  mivo_testing::ClosureArg* owner = new mivo_testing::ClosureArg([] { return 0; });
  tagCallTask call(owner, nullptr, &mivo_testing::ClosureArg::Run, owner,
                   nullptr);
  CMIVOTaskBase* task = new CMIVOTaskBase(nullptr, 10, 1);
  tagCallTask no_owner(nullptr, nullptr, &mivo_testing::ClosureArg::Run,
                       owner, nullptr);
  struct Case {
    const char* name;
    bool refused;
    const char* report;
  };
  const Case cases[] = {
      {"push on null", CMIVOTaskBase::PushTask(nullptr, call) == 0,
       "push task illegal argument!"},
      {"push without owner", CMIVOTaskBase::PushTask(task, no_owner) == 0,
       "push task illegal argument!"},
      {"push delay on null",
       CMIVOTaskBase::PushDelayTask(nullptr, call, 1, 0) == 0,
       "push delay illegal argument!"},
      {"cancel on null", !CMIVOTaskBase::CancelTask(nullptr, 1),
       "cancel task illegal argument!"},
      {"cancel id 0", !CMIVOTaskBase::CancelTask(task, 0),
       "cancel task illegal argument!"},
      {"push current off task", CMIVOTaskBase::PushCurrentTask(call) == 0,
       "push task illegal argument!"},
      {"cancel current off task", !CMIVOTaskBase::CancelCurrentTask(1),
       "cancel task illegal argument!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.refused);
    EXPECT_TRUE(log.has_report("task", c.report));
  }
  EXPECT_EQ(nullptr, CMIVOTaskBase::GetCurrentTask());
  EXPECT_EQ(nullptr, task->GetName());
  EXPECT_TRUE(task->IsIdle());
  task->Release();
  owner->Release();
}

// An owner that says when it is deleted.
class DeletionFlag : public CRefCountSafe {
 public:
  explicit DeletionFlag(std::atomic<bool>* deleted) : deleted_(deleted) {}
  ~DeletionFlag() override { deleted_->store(true); }

 private:
  std::atomic<bool>* deleted_;
};

int ReturnSeven(void*, CRefCount*) { return 7; }

// A record posted as a temporary hands its references to the queue: the
// queue alone keeps owner and argument alive until the call has run, and a
// refused one lets them go at once.
TEST(TaskMovePostTest, QueueTakesOverTheReferencesOfAMovedRecord) {
  struct Case {
    const char* name;
    bool delayed;
    bool refused;
  };
  const Case cases[] = {
      {"immediate", false, false},
      {"delayed", true, false},
      {"immediate refused", false, true},
      {"delayed refused", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    CMIVOTaskBase* task = new CMIVOTaskBase("move", 10, 1);
    std::atomic<bool> owner_gone{false};
    std::atomic<bool> argument_gone{false};
    DeletionFlag* owner = new DeletionFlag(&owner_gone);
    DeletionFlag* argument = new DeletionFlag(&argument_gone);
    int result = 0;
    tagCallTask call(owner, nullptr, &ReturnSeven, argument, &result);
    owner->Release();  // the record holds the only references now
    argument->Release();
    CMIVOTaskBase* target = c.refused ? nullptr : task;
    const u32 id =
        c.delayed ? CMIVOTaskBase::PushDelayTask(target, std::move(call), 0, 0)
                  : CMIVOTaskBase::PushTask(target, std::move(call));
    EXPECT_EQ(nullptr, call.owner);
    EXPECT_EQ(nullptr, call.argument);
    if (c.refused) {
      EXPECT_EQ(0u, id);
      EXPECT_TRUE(owner_gone.load());
      EXPECT_TRUE(argument_gone.load());
    } else {
      EXPECT_NE(0u, id);
      EXPECT_FALSE(owner_gone.load()) << "the queue holds the owner";
      ASSERT_TRUE(task->Start());
      ASSERT_TRUE(RunOn(task, [] {}));
      EXPECT_TRUE(task->Stop());
      EXPECT_EQ(7, result);
      EXPECT_TRUE(owner_gone.load());
      EXPECT_TRUE(argument_gone.load());
    }
    task->Release();
  }
}

// An owner that records a value when it is deleted.
class RecordingOwner : public CRefCountSafe {
 public:
  RecordingOwner(Recorder* recorder, int value)
      : recorder_(recorder), value_(value) {}
  ~RecordingOwner() override { recorder_->Add(value_); }

 private:
  Recorder* recorder_;
  int value_;
};

// The thread drops the owner references of a run of calls with the same
// owner together, but an owner whose last references are the queue's still
// goes right after its last call, before any other call runs: also when a
// cancel takes away the call that followed.
TEST(TaskOwnerTest, OwnerGoesAfterItsLastCallBeforeTheNextCallRuns) {
  const int kOwnerAGone = 100;
  struct Step {
    char owner;  // 'A' or 'B'
    int value;   // recorded when the call runs
    bool cancels_next;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"a run of one owner",
       {{'A', 1, false}, {'A', 2, false}, {'A', 3, false}, {'B', 4, false}},
       {1, 2, 3, kOwnerAGone, 4}},
      {"owners taking turns",
       {{'A', 1, false}, {'B', 4, false}, {'A', 2, false}, {'B', 5, false}},
       {1, 4, 2, kOwnerAGone, 5}},
      {"the call that followed is cancelled",
       {{'A', 1, true}, {'A', 2, false}, {'B', 4, false}},
       {1, kOwnerAGone, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    CMIVOTaskBase* task = new CMIVOTaskBase("owners", 10, 1);
    RecordingOwner* a = new RecordingOwner(&recorder, kOwnerAGone);
    CRefCountSafe* b = new CRefCountSafe;
    std::vector<std::atomic<u32>> ids(c.steps.size());
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step step = c.steps[i];
      std::atomic<u32>* next = i + 1 < ids.size() ? &ids[i + 1] : nullptr;
      ids[i] = Post(
          task,
          [&recorder, step, next] {
            recorder.Add(step.value);
            if (step.cancels_next) CMIVOTaskBase::CancelCurrentTask(*next);
            return 0;
          },
          step.owner == 'A' ? static_cast<CRefCount*>(a) : b);
    }
    a->Release();  // the queued calls hold the only references now
    ASSERT_TRUE(task->Start());  // every call above is claimed at once
    ASSERT_TRUE(recorder.WaitForCount(c.expected.size()));
    ASSERT_TRUE(RunOn(task, [] {}));
    EXPECT_EQ(c.expected, recorder.values());
    task->Release();
    b->Release();
  }
}

TEST(TaskThreadTest, NamedThreadRunsItsCallsAsTheCurrentTask) {
  CMIVOTaskBase* task = new CMIVOTaskBase("QueryConvertStatus", 10, 1);
  ASSERT_TRUE(task->Start());
  std::string thread_name;
  CMIVOTaskBase* current = nullptr;
  u32 self = 0;
  ASSERT_TRUE(RunOn(task, [&] {
    const char* name = mivothread_getname();
    thread_name = name ? name : "";
    current = CMIVOTaskBase::GetCurrentTask();
    self = mivothread_self();
  }));
  EXPECT_EQ("QueryConvertStatus", thread_name);
  EXPECT_STREQ("QueryConvertStatus", task->GetName());
  EXPECT_EQ(task, current);
  EXPECT_EQ(task->GetThreadId(), self);
  EXPECT_NE(mivothread_self(), self);
  task->Release();
}

TEST(TaskThreadTest, ReportsTheLifecycle) {
  LogCapture log;
  CMIVOTaskBase* task = new CMIVOTaskBase("life", 10, 1);
  ASSERT_TRUE(task->Start());
  ASSERT_TRUE(RunOn(task, [] {}));
  const u32 tid = task->GetThreadId();
  task->Release();
  EXPECT_TRUE(log.has_report("task", "create a Task[life]"));
  EXPECT_TRUE(log.has_report("task", "enter Runloop"));
  EXPECT_TRUE(log.has_report("task", "thread life will stop"));
  EXPECT_TRUE(log.has_report("task", "thread life stop"));
  EXPECT_TRUE(log.has_report("task",
                             "delete a Task[life][" + std::to_string(tid) + "]"));
}

// A task whose destruction the test can see.
class ProbeTask : public CMIVOTaskBase {
 public:
  ProbeTask(Latch* destroyed, std::atomic<int>* stops)
      : CMIVOTaskBase("probe", 10, 1), destroyed_(destroyed), stops_(stops) {}
  ~ProbeTask() override {
    JoinThread();
    destroyed_->Open();
  }
  void OnStop() override { ++*stops_; }

 private:
  Latch* destroyed_;
  std::atomic<int>* stops_;
};

TEST(TaskThreadTest, TaskDestroyedByItsOwnCallEndsWithoutJoiningItself) {
  // Static: the task thread still touches it after the wait returns.
  static Latch destroyed;
  static std::atomic<int> stops{0};
  ProbeTask* task = new ProbeTask(&destroyed, &stops);
  ASSERT_TRUE(task->Start());
  // The call holds the only reference and drops it: the destructor runs on
  // the task thread, in the middle of a pass.
  Post(task, [task] {
    task->Release();
    return 5;
  });
  ASSERT_TRUE(destroyed.Wait());
  EXPECT_EQ(0, stops.load());  // the hooks of a destroyed task do not run
}

TEST_F(TaskTest, MonitorSeesQueuedStartedAndFinished) {
  static std::mutex mutex;
  static std::vector<tagTaskMonitorInfo> seen;
  {
    std::lock_guard<std::mutex> hold(mutex);
    seen.clear();
  }
  task_->SetMonitor([](CMIVOTaskBase*, const tagTaskMonitorInfo* info) {
    std::lock_guard<std::mutex> hold(mutex);
    seen.push_back(*info);
  });
  const u32 immediate = PostRecord(1);
  const u32 delayed = PostDelayedRecord(2, 0);
  ASSERT_TRUE(task_->Start());
  ASSERT_TRUE(recorder_.WaitForCount(2));
  task_->Stop();
  std::lock_guard<std::mutex> hold(mutex);
  ASSERT_EQ(6u, seen.size());
  const u32 expected[6][3] = {{immediate, 1, 1}, {delayed, 2, 1},
                              {immediate, 1, 2}, {immediate, 1, 3},
                              {delayed, 2, 2},   {delayed, 2, 3}};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expected[i][0], seen[i].id);
    EXPECT_EQ(expected[i][1], seen[i].kind);
    EXPECT_EQ(expected[i][2], seen[i].event);
    EXPECT_NE(0u, seen[i].queued_at);
    EXPECT_EQ(seen[i].event == 1, seen[i].started_at == 0);
    EXPECT_EQ(seen[i].event != 3, seen[i].finished_at == 0);
  }
}

TEST_F(TaskTest, IdleMeansNoStopAndNothingQueued) {
  EXPECT_TRUE(task_->IsIdle());
  PostDelayedRecord(1, 10000);
  EXPECT_FALSE(task_->IsIdle());
}

// A post must end the idle wait of a sleeping thread at once: the idle
// interval here is far longer than any test waits.
template <class Task>
class TaskWakeTest : public ::testing::Test {};
typedef ::testing::Types<CMIVOTaskBase, CMIVOTaskIO> TaskKinds;
TYPED_TEST_SUITE(TaskWakeTest, TaskKinds);

TYPED_TEST(TaskWakeTest, PostWakesAThreadSleepingThroughALongIdleInterval) {
  const int kIdleMs = 60000;
  mivo_testing::WaitWatchingTask<TypeParam>* task =
      new mivo_testing::WaitWatchingTask<TypeParam>("wake", kIdleMs);
  ASSERT_TRUE(task->Start());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(task->WaitUntilWaiting());
    const u64 posted = mivo_tick64();
    u64 ran = 0;
    ASSERT_TRUE(RunOn(task, [&] { ran = mivo_tick64(); }));
    EXPECT_LT(ran - posted, static_cast<u64>(kIdleMs / 10));
  }
  // A cancel and a stop end the wait as well.
  ASSERT_TRUE(task->WaitUntilWaiting());
  EXPECT_TRUE(CMIVOTaskBase::CancelTask(task, 12345));
  ASSERT_TRUE(task->WaitUntilWaiting());
  const u64 stopping = mivo_tick64();
  EXPECT_TRUE(task->Stop());
  EXPECT_LT(mivo_tick64() - stopping, static_cast<u64>(kIdleMs / 10));
  task->Release();
}

// With a linger a post that comes after a call has run finds the thread
// still watching its queue, not asleep: here the linger is far longer than
// the test, so no post may meet the idle wait. Stop ends the linger at once,
// and a short linger ends in the idle wait.
TYPED_TEST(TaskWakeTest, LingerTakesTheNextPostWithoutASleep) {
  // A task thread takes this thread's processors.
  if (mivothread_processors() == 1) {
    GTEST_SKIP() << "a thread on one processor does not linger";
  }
  const int kIdleMs = 60000;
  mivo_testing::WaitWatchingTask<TypeParam>* task =
      new mivo_testing::WaitWatchingTask<TypeParam>("linger", kIdleMs);
  ASSERT_TRUE(task->Start());
  ASSERT_TRUE(task->WaitUntilWaiting());
  task->SetLinger(kIdleMs * 1000);
  ASSERT_TRUE(RunOn(task, [] {}));
  const int waits = task->waits();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(RunOn(task, [] {}));
  EXPECT_EQ(waits, task->waits());

  task->SetLinger(1000);
  ASSERT_TRUE(RunOn(task, [] {}));
  EXPECT_TRUE(task->WaitUntilWaiting());

  task->SetLinger(kIdleMs * 1000);
  ASSERT_TRUE(RunOn(task, [] {}));
  const u64 stopping = mivo_tick64();
  EXPECT_TRUE(task->Stop());
  EXPECT_LT(mivo_tick64() - stopping, static_cast<u64>(kIdleMs / 10));
  task->Release();
}

// A thread that may run on one processor only does not linger: while it
// watched its queue, the thread that would post to it could not run.
TYPED_TEST(TaskWakeTest, AThreadOnOneProcessorSleepsAtOnceAfterACall) {
  const int kIdleMs = 60000;
  cpu_set_t before;
  ASSERT_EQ(0, sched_getaffinity(0, sizeof(before), &before));
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  ASSERT_EQ(0, sched_setaffinity(0, sizeof(one), &one));
  // The task's thread takes the mask of the thread that starts it.
  mivo_testing::WaitWatchingTask<TypeParam>* task =
      new mivo_testing::WaitWatchingTask<TypeParam>("one cpu", kIdleMs);
  const bool started = task->Start();
  ASSERT_EQ(0, sched_setaffinity(0, sizeof(before), &before));
  ASSERT_TRUE(started);
  ASSERT_TRUE(task->WaitUntilWaiting());
  task->SetLinger(kIdleMs * 1000);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(RunOn(task, [] {}));
    EXPECT_TRUE(task->WaitUntilWaiting()) << "the thread lingered";
  }
  task->Release();
}

// Idle passes of a task with the empty OnIdle do nothing, so its idle thread
// waits for the next delayed call, or without a limit, instead of waking
// every idle interval.
TYPED_TEST(TaskWakeTest, IdleThreadWaitsForItsNextDueCallOnly) {
  const int kIdleMs = 10;
  mivo_testing::WaitWatchingTask<TypeParam>* task =
      new mivo_testing::WaitWatchingTask<TypeParam>("sleepy", kIdleMs);
  ASSERT_TRUE(task->Start());
  ASSERT_TRUE(task->WaitUntilWaiting());
  EXPECT_LT(task->last_wait_ms(), 0);

  const u32 id = PostDelayed(task, 60000, 0, [] { return 0; });
  ASSERT_NE(0u, id);
  EXPECT_TRUE(task->WaitUntilWaitLimit(
      [&](int ms) { return ms > kIdleMs && ms <= 60000; }));

  // A delayed call due soon still runs on time: the wait ends for it.
  Latch soon;
  PostDelayed(task, 20, 0, [&] {
    soon.Open();
    return 0;
  });
  EXPECT_TRUE(soon.Wait());
  // Once nothing is queued, no limit at all.
  EXPECT_TRUE(CMIVOTaskBase::CancelTask(task, id));
  EXPECT_TRUE(task->WaitUntilWaitLimit([](int ms) { return ms < 0; }));
  task->Release();
}

// A task that overrides OnIdle keeps being woken every idle interval to run
// it while its queues are empty; a queued delayed call (which keeps OnIdle
// from running) makes it wait for that call instead.
template <class Task>
class IdleCountingTask : public mivo_testing::WaitWatchingTask<Task> {
 public:
  explicit IdleCountingTask(int idle_ms)
      : mivo_testing::WaitWatchingTask<Task>("idler", idle_ms) {}
  // The thread calls the override below: it must have ended first.
  ~IdleCountingTask() override { this->JoinThread(); }
  void OnIdle() override { idle_calls.Add(1); }
  Recorder idle_calls;
};

TYPED_TEST(TaskWakeTest, OverriddenOnIdleRunsEveryIdleInterval) {
  const int kIdleMs = 10;
  IdleCountingTask<TypeParam>* task = new IdleCountingTask<TypeParam>(kIdleMs);
  ASSERT_TRUE(task->Start());
  EXPECT_TRUE(task->idle_calls.WaitForCount(5));
  ASSERT_TRUE(task->WaitUntilWaiting());
  EXPECT_EQ(kIdleMs, task->last_wait_ms());

  const u32 id = PostDelayed(task, 60000, 0, [] { return 0; });
  EXPECT_TRUE(task->WaitUntilWaitLimit(
      [&](int ms) { return ms > kIdleMs && ms <= 60000; }));
  EXPECT_TRUE(CMIVOTaskBase::CancelTask(task, id));
  EXPECT_TRUE(task->WaitUntilWaitLimit([&](int ms) { return ms == kIdleMs; }));
  const size_t before = task->idle_calls.values().size();
  EXPECT_TRUE(task->idle_calls.WaitForCount(before + 3));
  task->Release();
}

}  // namespace
