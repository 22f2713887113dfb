#include "xplatform/common/mivoasyncall.h"

#include <gtest/gtest.h>

#include <atomic>

#include "xplatform/common/mivotask_testing.h"

namespace {

using mivo_testing::Latch;
using mivo_testing::Post;
using mivo_testing::RunOn;

// Counts its runs and destructions; the destructor opens a latch.
class CountingCallable : public CAsynCallable {
 public:
  CountingCallable(std::atomic<int>* runs, Latch* destroyed)
      : runs_(runs), destroyed_(destroyed) {}
  ~CountingCallable() override { destroyed_->Open(); }
  void Run() override { ++*runs_; }

 private:
  std::atomic<int>* runs_;
  Latch* destroyed_;
};

class AsynCallTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(task_->Start()); }
  void TearDown() override { task_->Release(); }

  CMIVOTaskBase* task_ = new CMIVOTaskBase("asyncall", 10, 1);
  std::atomic<int> runs_{0};
  Latch destroyed_;
};

TEST_F(AsynCallTest, CallRunsOnceWhileItsObjectLives) {
  CAsynCall* guard = new CAsynCall();
  ASSERT_NE(0u, CMIVOTaskBase::PushTask(
                    task_, guard->MakeCallTask(
                               new CountingCallable(&runs_, &destroyed_))));
  ASSERT_TRUE(destroyed_.Wait());
  EXPECT_EQ(1, runs_.load());
  ASSERT_TRUE(RunOn(task_, [guard] { delete guard; }));
}

TEST_F(AsynCallTest, CallOfADestroyedObjectOnlyDestroysItsCallable) {
  CAsynCall* guard = new CAsynCall();
  Latch hold;
  // Keeps the thread busy so the guarded call is still queued when its
  // object goes; the object is destroyed on the task thread, as the guard
  // rule asks.
  Post(task_, [&hold, guard] {
    hold.Wait();
    delete guard;
    return 0;
  });
  ASSERT_NE(0u, CMIVOTaskBase::PushTask(
                    task_, guard->MakeCallTask(
                               new CountingCallable(&runs_, &destroyed_))));
  hold.Open();
  ASSERT_TRUE(destroyed_.Wait());
  ASSERT_TRUE(RunOn(task_, [] {}));
  EXPECT_EQ(0, runs_.load());
}

TEST_F(AsynCallTest, CancelledOrUnpostedCallsStillDestroyTheirCallables) {
  CAsynCall guard;
  {
    Latch destroyed;
    guard.MakeCallTask(new CountingCallable(&runs_, &destroyed));
    EXPECT_TRUE(destroyed.Wait(0));
  }
  Latch hold;
  Post(task_, [&hold] {
    hold.Wait();
    return 0;
  });
  const u32 id = CMIVOTaskBase::PushDelayTask(
      task_, guard.MakeCallTask(new CountingCallable(&runs_, &destroyed_)),
      60000, 0);
  ASSERT_NE(0u, id);
  ASSERT_TRUE(CMIVOTaskBase::CancelTask(task_, id));
  hold.Open();
  ASSERT_TRUE(destroyed_.Wait());
  // The blocking call has left `hold` behind before it goes.
  ASSERT_TRUE(RunOn(task_, [] {}));
  EXPECT_EQ(0, runs_.load());
}

TEST(AsynCallProxy, InvokeWithoutTargetDestroysTheCallable) {
  std::atomic<int> runs{0};
  Latch destroyed;
  CAsynCallProxy* proxy = new CAsynCallProxy(nullptr);
  CAsynCallArg* argument =
      new CAsynCallArg(new CountingCallable(&runs, &destroyed));
  EXPECT_EQ(0, CAsynCallProxy::Invoke(proxy, argument));
  EXPECT_TRUE(destroyed.Wait(0));
  // A second invoke of the same argument has nothing left to run.
  EXPECT_EQ(0, CAsynCallProxy::Invoke(proxy, argument));
  EXPECT_EQ(0, runs.load());
  argument->Release();
  proxy->Release();
}

}  // namespace
