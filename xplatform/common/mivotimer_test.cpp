#include "xplatform/common/mivotimer.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "testing/mivolog_capture.h"
#include "xplatform/common/mivotask.h"
#include "xplatform/common/mivotask_testing.h"
#include "xplatform/common/mivothread.h"
#include "xplatform/common/mivotime.h"

namespace {

using mivo_testing::Latch;
using mivo_testing::LogCapture;
using mivo_testing::Recorder;
using mivo_testing::RunOn;

// Runs an optional reaction to every OnTimer, then records it.
class RecordingTimer : public CMIVOTimer {
 public:
  explicit RecordingTimer(Recorder* fired, bool locked = false,
                          CMIVOTaskBase* task = nullptr)
      : CMIVOTimer(locked, task), fired_(fired) {}

  void OnTimer(unsigned id) override {
    if (on_fire_) on_fire_(id);
    fired_->Add(static_cast<int>(id));
  }

  void set_on_fire(std::function<void(unsigned)> fn) { on_fire_ = std::move(fn); }
  using CMIVOTimer::real_timer;

 private:
  Recorder* fired_;
  std::function<void(unsigned)> on_fire_;
};

// Timers live on a running task; the test creates, arms and destroys them
// on that task's thread, as their users do.
class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(task_->Start()); }
  void TearDown() override {
    if (timer_) {
      EXPECT_TRUE(RunOn(task_, [this] { delete timer_; }));
    }
    task_->Release();
  }

  void Create() {
    ASSERT_TRUE(RunOn(task_, [this] { timer_ = new RecordingTimer(&fired_); }));
  }
  void OnTask(std::function<void()> fn) { ASSERT_TRUE(RunOn(task_, fn)); }
  // Waits until a one-shot marker timer of a second timer object fires
  // `delay_ms` from now: every timer due well before it had its chance.
  void WaitPast(unsigned delay_ms) {
    Recorder marker_fired;
    RecordingTimer* marker = nullptr;
    OnTask([&] {
      marker = new RecordingTimer(&marker_fired);
      marker->SetTimer(delay_ms, 1, true);
    });
    EXPECT_TRUE(marker_fired.WaitForCount(1));
    OnTask([&] { delete marker; });
  }
  bool Armed(unsigned id) {
    bool armed = false;
    OnTask([&] { armed = timer_->real_timer()->HasTimer(id); });
    return armed;
  }

  CMIVOTaskBase* task_ = new CMIVOTaskBase("timers", 10, 1);
  RecordingTimer* timer_ = nullptr;
  Recorder fired_;
  int runs_ = 0;  // task thread only
};

TEST_F(TimerTest, OnceTimerFiresOnceAndLeavesTheTable) {
  Create();
  OnTask([this] { timer_->SetTimer(20, 10003, true); });
  ASSERT_TRUE(fired_.WaitForCount(1));
  WaitPast(60);
  EXPECT_EQ((std::vector<int>{10003}), fired_.values());
  EXPECT_FALSE(Armed(10003));
}

TEST_F(TimerTest, RepeatingTimerFiresUntilKilled) {
  Create();
  OnTask([this] {
    timer_->set_on_fire([this](unsigned id) {
      if (++runs_ == 3) timer_->KillTimer(id);
    });
    timer_->SetTimer(2, 7, false);
  });
  ASSERT_TRUE(fired_.WaitForCount(3));
  WaitPast(30);
  EXPECT_EQ((std::vector<int>{7, 7, 7}), fired_.values());
  EXPECT_FALSE(Armed(7));
}

TEST_F(TimerTest, KillAllStopsEveryTimerOfTheObject) {
  Create();
  OnTask([this] {
    timer_->SetTimer(5, 1, false);
    timer_->SetTimer(5, 2, true);
    timer_->SetTimer(0, 3, false);
    timer_->KillTimer(MIVOTIMER_ALL);
  });
  WaitPast(30);
  EXPECT_TRUE(fired_.values().empty());
  EXPECT_FALSE(Armed(1));
  EXPECT_FALSE(Armed(3));
}

TEST_F(TimerTest, SettingAnArmedIdRestartsItWithTheNewInterval) {
  Create();
  OnTask([this] {
    timer_->SetTimer(100000, 5, true);
    timer_->SetTimer(5, 5, true);
  });
  ASSERT_TRUE(fired_.WaitForCount(1));
  WaitPast(30);
  EXPECT_EQ((std::vector<int>{5}), fired_.values());
}

// The usual time-out pattern: activity restarts a timer. Here the restart
// runs as the immediate call of the very pass in which the old call is due;
// the cancel of the old call only applies at the next pass, so the old call
// still runs in this one and must not fire the restarted timer.
TEST_F(TimerTest, RestartInThePassWhereTheOldCallIsDueDoesNotFireEarly) {
  for (const bool once : {true, false}) {
    SCOPED_TRACE(once ? "once" : "repeating");
    Create();
    OnTask([this, once] {
      timer_->SetTimer(1, 5, once);
      mivo_testing::Post(task_, [this, once] {
        timer_->SetTimer(60000, 5, once);  // the activity
        return 0;
      });
      // Hold this pass until the old call is due: the next pass then finds
      // both the restart and the due old call.
      const u64 due = mivo_tick64() + 2;
      while (mivo_tick64() < due) sched_yield();
    });
    WaitPast(30);
    EXPECT_TRUE(fired_.values().empty());
    EXPECT_TRUE(Armed(5));
    OnTask([this] {
      delete timer_;
      timer_ = nullptr;
    });
  }
}

TEST_F(TimerTest, UnlockedTimerRefusesAnotherThread) {
  LogCapture log;
  // Not a task thread and nothing bound yet.
  RecordingTimer unbound(&fired_);
  unbound.SetTimer(5, 1, true);
  EXPECT_TRUE(log.has_report("Timer", "SetTimer Fail, Task = NULL"));
  EXPECT_FALSE(unbound.real_timer()->HasTimer(1));

  // Bound to the task, but armed from this thread.
  Create();
  OnTask([this] { timer_->SetTask(task_); });
  timer_->SetTimer(5, 2, true);
  const std::string report = "SetTimer fail, in other thread curthread[" +
                             std::to_string(mivothread_self()) + "] != [" +
                             std::to_string(task_->GetThreadId()) + "]";
  EXPECT_TRUE(log.has_report("Timer", report));
  EXPECT_FALSE(Armed(2));
}

TEST_F(TimerTest, DestroyedTimerNeverSeesItsQueuedCall) {
  LogCapture log;
  Create();
  OnTask([this] {
    timer_->SetTimer(0, 1, false);  // due at once: queued behind this call
    timer_->SetTimer(1, 2, true);
    delete timer_;
    timer_ = nullptr;
  });
  WaitPast(30);
  EXPECT_TRUE(fired_.values().empty());
}

TEST_F(TimerTest, TimerKilledByAnotherTimerWhileDueDoesNotFire) {
  Create();
  // Both are due at once; a pass runs one of them, and the kill is applied
  // at the start of the next pass.
  OnTask([this] {
    timer_->set_on_fire([this](unsigned id) {
      if (id == 1) timer_->KillTimer(2);
    });
    timer_->SetTimer(0, 1, true);
    timer_->SetTimer(0, 2, true);
  });
  WaitPast(30);
  EXPECT_EQ((std::vector<int>{1}), fired_.values());
}

TEST_F(TimerTest, SetTaskMovesTheTimersToAnotherTask) {
  CMIVOTaskBase* other = new CMIVOTaskBase("other", 10, 1);
  ASSERT_TRUE(other->Start());
  Create();
  u32 fired_on = 0;
  OnTask([&] {
    timer_->set_on_fire([&](unsigned) { fired_on = mivothread_self(); });
    timer_->SetTimer(50, 1, true);
    timer_->SetTask(other);  // kills timer 1 on its own task's thread
  });
  ASSERT_TRUE(RunOn(other, [this] { timer_->SetTimer(1, 9, true); }));
  ASSERT_TRUE(fired_.WaitForCount(1));
  WaitPast(80);  // timer 1 of the old task was killed by the move
  EXPECT_EQ((std::vector<int>{9}), fired_.values());
  EXPECT_EQ(other->GetThreadId(), fired_on);
  ASSERT_TRUE(RunOn(other, [this] {
    delete timer_;
    timer_ = nullptr;
  }));
  other->Release();
}

TEST(LockedTimerTest, LockedTimersMayBeArmedFromAnyThread) {
  CMIVOTaskBase* task = new CMIVOTaskBase("locked", 10, 1);
  ASSERT_TRUE(task->Start());
  Recorder fired;
  RecordingTimer* locked = new RecordingTimer(&fired, true, task);
  locked->SetTimer(1, 4, true);
  ASSERT_TRUE(fired.WaitForCount(1));

  class Multi : public CMIVOTimer_MultiThread {
   public:
    explicit Multi(Recorder* fired) : fired_(fired) {}
    void OnTimer(unsigned id) override { fired_->Add(static_cast<int>(id)); }

   private:
    Recorder* fired_;
  };
  Multi* multi = new Multi(&fired);
  multi->SetTimer(task, 1, 6, false);
  ASSERT_TRUE(fired.WaitForCount(3));
  multi->KillTimer(6);
  EXPECT_EQ(4, fired.values()[0]);
  EXPECT_EQ(6, fired.values()[1]);
  // Destroyed on the task thread: OnTimer is called there, outside the lock.
  ASSERT_TRUE(RunOn(task, [&] {
    delete locked;
    delete multi;
  }));
  task->Release();
}

}  // namespace
