/*
 * Checks the lifetime of the shared "net" thread and of calls posted through the runner. Apart
 * from the singleton case, each test builds its own BaseImpl on the stack, so the users mask and
 * the thread start fresh and the destructor ends them. Work is run on a task thread through RunOn,
 * and its results are read after that returns.
 */
#include "kernel/mivo_base_impl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "xplatform/common/mivotaskio.h"
#include "xplatform/common/mivotask_testing.h"
#include "xplatform/common/mivothread.h"

namespace {

using MIVO::CONNECTION::BaseImpl;
using mivo_testing::Latch;
using mivo_testing::RunOn;

TEST(BaseImplTest, GetInstanceSharesOneObject) {
  std::shared_ptr<BaseImpl> first = BaseImpl::GetInstance();
  ASSERT_TRUE(first);
  EXPECT_EQ(first.get(), BaseImpl::GetInstance().get());
  EXPECT_NE(nullptr, first->GetQueueRunner());
}

TEST(BaseImplTest, NetTaskIsCreatedOnceAndRunsAsNet) {
  BaseImpl base;
  std::vector<CMIVOTaskIO*> seen(4, nullptr);
  std::vector<std::thread> callers;
  for (size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes only its own slot, and the joins come before the reads, so the vector
    // needs no lock.
    callers.emplace_back([&base, &seen, i] { seen[i] = base.GetNetTask(); });
  }
  for (std::thread& caller : callers) caller.join();
  CMIVOTaskIO* net = seen[0];
  ASSERT_NE(nullptr, net);
  for (CMIVOTaskIO* task : seen) EXPECT_EQ(net, task);
  EXPECT_TRUE(net->IsStarted());

  std::string name;
  ASSERT_TRUE(RunOn(net, [&] {
    const char* current = mivothread_getname();
    name = current ? current : "";
  }));
  EXPECT_EQ("net", name);
}

TEST(BaseImplTest, LastUserLeavingStopsNetAndGetNetTaskRestartsIt) {
  BaseImpl base;
  base.AddUser(BaseImpl::kUserNetDetector);
  // The mask is now 2 | 8 = 10; removing 2 leaves 8, and only removing 8 brings it to 0 and stops
  // the thread.
  base.AddUser(8);
  CMIVOTaskIO* net = base.GetNetTask();
  ASSERT_TRUE(net->IsStarted());

  base.RemoveUser(BaseImpl::kUserNetDetector);
  EXPECT_TRUE(net->IsStarted()) << "another user still holds its bit";
  base.RemoveUser(8);
  EXPECT_FALSE(net->IsStarted());

  EXPECT_EQ(net, base.GetNetTask());
  EXPECT_TRUE(net->IsStarted());
  EXPECT_TRUE(RunOn(net, [] {}));
}

TEST(BaseImplTest, RemoveUserBeforeNetExistsOnlyClearsTheBit) {
  BaseImpl base;
  base.AddUser(BaseImpl::kUserNetDetector);
  base.RemoveUser(BaseImpl::kUserNetDetector);
  CMIVOTaskIO* net = base.GetNetTask();
  ASSERT_NE(nullptr, net);
  EXPECT_TRUE(RunOn(net, [] {}));
}

TEST(BaseImplTest, NetStoppedFromItsOwnThreadStartsAgain) {
  BaseImpl base;
  base.AddUser(BaseImpl::kUserNetDetector);
  CMIVOTaskIO* net = base.GetNetTask();
  // The stop is requested on "net" itself, which cannot wait for its own end, so the next
  // GetNetTask may have to collect the ended thread first.
  ASSERT_TRUE(RunOn(net, [&] { base.RemoveUser(BaseImpl::kUserNetDetector); }));
  EXPECT_EQ(net, base.GetNetTask());
  EXPECT_TRUE(net->IsStarted());
  EXPECT_TRUE(RunOn(net, [] {}));
}

TEST(BaseImplTest, CallsQueuedWhenItGoesAreDropped) {
  CMIVOTaskBase* target = new CMIVOTaskBase("base_impl_target", 10, 1);
  ASSERT_TRUE(target->Start());
  std::shared_ptr<Latch> gate = std::make_shared<Latch>();
  Latch entered;
  ASSERT_TRUE(mivo_testing::Post(target, [&entered, gate] {
    entered.Open();
    gate->Wait();
    return 0;
  }));
  // The target is now held inside the blocking call, so whatever is posted next stays queued.
  ASSERT_TRUE(entered.Wait());

  std::atomic<bool> ran{false};
  {
    // The scope's end destroys the runner while its accepted call still waits behind the gate.
    BaseImpl base;
    EXPECT_NE(0u, base.GetQueueRunner()->Post([&ran] { ran = true; }, target));
  }
  gate->Open();
  ASSERT_TRUE(RunOn(target, [] {}));
  EXPECT_FALSE(ran.load());
  target->Release();
}

}  // namespace
