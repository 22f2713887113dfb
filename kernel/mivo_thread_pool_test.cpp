/*
 * Exercises the pools with real threads: how workers are named, picked, reused, refused, ended and
 * released, and how posted and awaited functions run. The fixture runs Init on a task thread of
 * its own, which gives the releases a thread to be posted to. Latches keep workers busy or report
 * that a function ran, polling covers list changes made in idle callbacks, and captured log lines
 * show steps that return nothing. The auto-exit time is 60000 ms where workers should stay, and
 * 200 ms in the test about their ending.
 */
#include "kernel/mivo_thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "kernel/mivo_thread_pool_impl.h"
#include "testing/mivolog_capture.h"
#include "xplatform/common/mivotask.h"
#include "xplatform/common/mivotask_testing.h"
#include "xplatform/common/mivotaskio.h"
#include "xplatform/common/mivothread.h"
#include "xplatform/common/mivotime.h"

namespace {

using MIVO::CONNECTION::BaseImpl;
using MIVO::CONNECTION::CDefaultThreadPool;
using MIVO::CONNECTION::CThreadPoolImpl;
using MIVO::CONNECTION::MivoConnectionThreadPool;
using MIVO::CONNECTION::kPoolTaskIO;
using MIVO::CONNECTION::kPoolTaskNormal;
using mivo_testing::Latch;
using mivo_testing::LogCapture;
using mivo_testing::LogLine;
using mivo_testing::RunOn;

std::string CurrentThreadName() {
  const char* name = mivothread_getname();
  // A std::string must not be built from a null pointer.
  return name ? name : "";
}

// The name the thread of `task` gives itself.
std::string ThreadNameOf(CMIVOTaskBase* task) {
  std::string name;
  EXPECT_TRUE(RunOn(task, [&] { name = CurrentThreadName(); }));
  return name;
}

// Polls `done` until it holds or the patience runs out.
bool WaitUntil(const std::function<bool()>& done) {
  const u64 deadline = mivo_tick64() + mivo_testing::kPatienceMs;
  // The condition is tested before the deadline, so one that comes true during the last sleep
  // still counts.
  while (!done()) {
    if (mivo_tick64() > deadline) return false;
    mivo_sleep(2);
  }
  return true;
}

// Thread-pool lines at `level` whose message is `text`.
int CountLines(const LogCapture& capture, unsigned level,
               const std::string& text) {
  int count = 0;
  // The 1 is the same value that POOL_LOG passes as its first argument.
  for (const LogLine& line : capture.lines_of(1)) {
    if (line.module == "threadpool" && line.level == level &&
        line.message() == text) {
      ++count;
    }
  }
  return count;
}

// Names of the threads that posted calls ran on, by call number.
class NameBoard {
 public:
  // The returned function keeps a plain pointer to this board, so the board must live until the
  // call has recorded itself. With a null gate it does not block.
  std::function<void()> Recorder(int call, std::shared_ptr<Latch> gate) {
    return [this, call, gate] {
      {
        std::lock_guard<std::mutex> hold(mutex_);
        // Written before the call is counted, so once WaitForCalls(n) succeeds the names of those
        // n calls can be read.
        names_[call] = CurrentThreadName();
      }
      entered_.Add(call);
      // Waits without the mutex, so other calls can record and the test can read names. The gate
      // is shared because a worker may still be leaving Wait when the test function ends.
      if (gate) gate->Wait();
    };
  }
  bool WaitForCalls(size_t n) { return entered_.WaitForCount(n); }
  std::string name(int call) {
    std::lock_guard<std::mutex> hold(mutex_);
    // A call that never ran yields an empty string, which fails the comparison instead of
    // crashing.
    return names_[call];
  }

 private:
  std::mutex mutex_;
  std::map<int, std::string> names_;
  mivo_testing::Recorder entered_;
};

// A pool initialised on its own owner task thread, as the document
// controller does.
class ThreadPoolTest : public ::testing::Test {
 protected:
  // Leaves Init to the tests, since they need different limits and one checks the state before it.
  void SetUp() override {
    owner_ = new CMIVOTaskBase("pool_owner", 10, 1);
    ASSERT_TRUE(owner_->Start());
    pool_.reset(new CThreadPoolImpl());
  }
  void TearDown() override {
    // The pool goes first: its destructor ends the workers and gives back its own reference to the
    // owner thread.
    pool_.reset();
    owner_->Release();
  }

  void InitOnOwner(int max_threads, int auto_exit_ms) {
    // Init records the thread it is called on as the owner, so it has to run on owner_ and not on
    // the test's thread.
    ASSERT_TRUE(RunOn(owner_, [&] {
      EXPECT_EQ(0, pool_->Init(max_threads, auto_exit_ms));
    }));
  }

  CMIVOTaskBase* owner_ = nullptr;
  std::unique_ptr<CThreadPoolImpl> pool_;
};

TEST_F(ThreadPoolTest, NothingRunsBeforeInit) {
  std::shared_ptr<int> capture = std::make_shared<int>(0);
  bool ran = false;
  std::function<void()> function = [capture, &ran] { ran = true; };
  EXPECT_EQ(0u, pool_->PostTask(function));
  // `function` held a second reference through its capture. A count of 1 shows that the refused
  // post emptied it.
  EXPECT_EQ(1, capture.use_count());
  std::function<void()> waited = [&ran] { ran = true; };
  EXPECT_FALSE(pool_->SendTaskAndWait(waited, 100));
  EXPECT_FALSE(ran);
  EXPECT_EQ(nullptr, pool_->GetTaskBase(kPoolTaskNormal));
  // owner_ is a live task thread, but without a pool there is no list it could be in.
  EXPECT_FALSE(pool_->DetachTaskBase(owner_));
}

TEST_F(ThreadPoolTest, DefaultPoolNamesItsWorkersBaseN) {
  InitOnOwner(15, 60000);
  NameBoard board;
  // The closed gate keeps the first worker busy, so the second post cannot reuse it and has to
  // create another.
  std::shared_ptr<Latch> gate = std::make_shared<Latch>();
  std::function<void()> first = board.Recorder(1, gate);
  std::function<void()> second = board.Recorder(2, gate);
  EXPECT_NE(0u, pool_->PostTask(first));
  EXPECT_NE(0u, pool_->PostTask(second));
  ASSERT_TRUE(board.WaitForCalls(2));
  // Opened only after both calls have recorded their names, so neither worker was free for the
  // other's call.
  gate->Open();
  EXPECT_EQ("base_1", board.name(1));
  EXPECT_EQ("base_2", board.name(2));
}

TEST_F(ThreadPoolTest, ExclusivePoolNamesAllThreadsFromOneCounter) {
  InitOnOwner(15, 60000);
  LogCapture capture;
  CMIVOTaskBase* normal = pool_->GetTaskBase(kPoolTaskNormal);
  CMIVOTaskBase* io = pool_->GetTaskBase(kPoolTaskIO);
  ASSERT_NE(nullptr, normal);
  ASSERT_NE(nullptr, io);
  EXPECT_EQ("base_1", ThreadNameOf(normal));
  EXPECT_EQ("io_2", ThreadNameOf(io));
  EXPECT_EQ(nullptr, dynamic_cast<CMIVOTaskIO*>(normal));
  bool has_table = false;
  ASSERT_TRUE(RunOn(io, [&] { has_table = CMIVOTaskIO::GetCurrentFE(); }));
  EXPECT_TRUE(has_table);

  // An unknown type makes nothing and leaves the counter alone.
  EXPECT_EQ(nullptr, pool_->GetTaskBase(3));
  EXPECT_EQ(1, CountLines(capture, MIVOLOG_NOTICE,
                          "[CThreadPool::GetTaskBase] get task error"));
  CMIVOTaskBase* next = pool_->GetTaskBase(kPoolTaskNormal);
  ASSERT_NE(nullptr, next);
  // Numbers 1 and 2 are taken; had the refused type used one up, this name would be base_4.
  EXPECT_EQ("base_3", ThreadNameOf(next));
}

TEST_F(ThreadPoolTest, DefaultPoolAtMaximumReusesTheLeastRecentlyPicked) {
  InitOnOwner(15, 60000);  // the default pool's maximum is 5 regardless
  NameBoard board;
  std::shared_ptr<Latch> gate = std::make_shared<Latch>();
  for (int call = 1; call <= 5; ++call) {
    std::function<void()> busy = board.Recorder(call, gate);
    ASSERT_NE(0u, pool_->PostTask(busy));
  }
  ASSERT_TRUE(board.WaitForCalls(5));
  // Picks in a later millisecond, so that "least recent" differs from
  // "first in the list" for the seventh call.
  const u64 picked_at = mivo_tick64();
  ASSERT_TRUE(WaitUntil([&] { return mivo_tick64() > picked_at; }));
  // No gate is needed: the workers these calls are queued on are still held by the first five.
  std::function<void()> sixth = board.Recorder(6, nullptr);
  std::function<void()> seventh = board.Recorder(7, nullptr);
  EXPECT_NE(0u, pool_->PostTask(sixth));
  EXPECT_NE(0u, pool_->PostTask(seventh));
  gate->Open();
  ASSERT_TRUE(board.WaitForCalls(7));
  // Call 6 takes base_1, which has the oldest stamp, or wins a tie as first in the list, and
  // stamps it anew. Now base_2 is the oldest, so call 7 goes there. Without the wait above, the
  // new stamp could equal that of base_2 and base_1 would win again.
  EXPECT_EQ("base_1", board.name(6));
  EXPECT_EQ("base_2", board.name(7));
  std::shared_ptr<CDefaultThreadPool> shared = pool_->default_pool();
  // Workers may have gone idle by now, so both lists are added up. Five in total means that calls
  // 6 and 7 created none.
  EXPECT_EQ(5u, shared->WorkCount() + shared->IdleCount());
}

TEST_F(ThreadPoolTest, IOThreadsServeOnlyIORequests) {
  InitOnOwner(15, 60000);
  std::shared_ptr<MIVO::CONNECTION::CThreadPool> exclusive =
      pool_->exclusive_pool();
  CMIVOTaskBase* io = pool_->GetTaskBase(kPoolTaskIO);
  ASSERT_NE(nullptr, io);
  ASSERT_TRUE(pool_->DetachTaskBase(io));
  // DetachTaskBase only clears the mark; the move to the idle list happens later on the worker's
  // own thread, so it is polled for.
  ASSERT_TRUE(WaitUntil([&] { return exclusive->IdleCount() == 1; }));

  CMIVOTaskBase* normal = pool_->GetTaskBase(kPoolTaskNormal);
  ASSERT_NE(nullptr, normal);
  EXPECT_NE(io, normal);
  EXPECT_EQ("base_2", ThreadNameOf(normal));

  // With both idle, each type gets its own thread back; once only a normal
  // thread is idle, an I/O request makes a new thread.
  ASSERT_TRUE(pool_->DetachTaskBase(normal));
  ASSERT_TRUE(WaitUntil([&] { return exclusive->IdleCount() == 2; }));
  EXPECT_EQ(io, pool_->GetTaskBase(kPoolTaskIO));
  // The first I/O thread is now owned and the idle one is normal. As 1 + 1 is below 15, a new
  // thread is made and takes number 3.
  CMIVOTaskBase* second_io = pool_->GetTaskBase(kPoolTaskIO);
  ASSERT_NE(nullptr, second_io);
  EXPECT_NE(normal, second_io);
  EXPECT_EQ("io_3", ThreadNameOf(second_io));
  // The normal thread is still idle, passed over by both I/O requests.
  EXPECT_EQ(1u, exclusive->IdleCount());
}

TEST_F(ThreadPoolTest, ExclusivePoolAtMaximumRefuses) {
  InitOnOwner(2, 60000);
  LogCapture capture;
  CMIVOTaskBase* first = pool_->GetTaskBase(kPoolTaskNormal);
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, pool_->GetTaskBase(kPoolTaskIO));
  // Both types share one limit: one normal and one I/O thread make 2, and 2 < 2 fails.
  EXPECT_EQ(nullptr, pool_->GetTaskBase(kPoolTaskNormal));
  EXPECT_EQ(1, CountLines(capture, MIVOLOG_ERROR,
                          "[CThreadPool::GetTaskBase] max thread pool"));
  EXPECT_EQ(1, CountLines(capture, MIVOLOG_NOTICE,
                          "[CThreadPool::GetTaskBase] get task error"));
  // A thread given back is handed out again.
  ASSERT_TRUE(pool_->DetachTaskBase(first));
  // The result is the same whether or not the idle callback has run yet: GetTaskBase finds the
  // thread in the idle list or, unowned, in the work list.
  EXPECT_EQ(first, pool_->GetTaskBase(kPoolTaskNormal));
}

TEST_F(ThreadPoolTest, DetachTaskBaseAcceptsOnlyHandedOutThreads) {
  InitOnOwner(15, 60000);
  LogCapture capture;
  EXPECT_FALSE(pool_->DetachTaskBase(nullptr));
  // Null is rejected before the first log line is written.
  EXPECT_TRUE(capture.lines_of(1).empty());

  EXPECT_FALSE(pool_->DetachTaskBase(owner_));
  int errors = 0;
  for (const LogLine& line : capture.lines_of(1)) {
    // The message ends in an address and a name, so only its start is compared. A notice with the
    // same text is logged first, and the level tells the two apart.
    if (line.level == MIVOLOG_ERROR &&
        line.message().find("[CThreadPoolTaskMgr::DetachTaskBase] pTask = ") ==
            0) {
      ++errors;
    }
  }
  EXPECT_EQ(1, errors);

  CMIVOTaskBase* task = pool_->GetTaskBase(kPoolTaskNormal);
  ASSERT_NE(nullptr, task);
  EXPECT_TRUE(pool_->DetachTaskBase(task));
}

TEST_F(ThreadPoolTest, IdleThreadsEndAndAreReleasedOnTheOwnerThread) {
  InitOnOwner(15, 200);
  LogCapture capture;
  std::shared_ptr<MIVO::CONNECTION::CThreadPool> exclusive =
      pool_->exclusive_pool();
  std::shared_ptr<CDefaultThreadPool> shared = pool_->default_pool();

  // This thread is never given back; it shows that the auto-exit time does not apply to owned
  // threads.
  CMIVOTaskBase* held = pool_->GetTaskBase(kPoolTaskNormal);
  CMIVOTaskBase* given_back = pool_->GetTaskBase(kPoolTaskIO);
  ASSERT_NE(nullptr, held);
  ASSERT_NE(nullptr, given_back);
  ASSERT_TRUE(pool_->DetachTaskBase(given_back));
  Latch ran;
  std::function<void()> work = [&ran] { ran.Open(); };
  ASSERT_NE(0u, pool_->PostTask(work));
  ASSERT_TRUE(ran.Wait());

  // The only worker left should be the held one. Empty exit lists mean that the ended workers have
  // been picked up for release, not just stopped.
  ASSERT_TRUE(WaitUntil([&] {
    return exclusive->WorkCount() == 1 && exclusive->IdleCount() == 0 &&
           exclusive->ExitCount() == 0 && shared->WorkCount() == 0 &&
           shared->IdleCount() == 0 && shared->ExitCount() == 0;
  }));
  // The releases left the lists on the owner thread; let them finish there.
  ASSERT_TRUE(RunOn(owner_, [] {}));
  // The held thread never ends by itself.
  EXPECT_TRUE(RunOn(held, [] {}));

  // Captured lines carry the name and id of the logging thread, which shows where each release
  // ran.
  const std::string owner_prefix =
      "[pool_owner:" + std::to_string(owner_->GetThreadId()) + "]";
  int released = 0;
  for (const LogLine& line : capture.lines_of(1)) {
    if (line.message() != "[CThreadPoolBase::AutoReleasePoolTask] release ok") {
      continue;
    }
    ++released;
    EXPECT_NE(std::string::npos, line.text.find(owner_prefix)) << line.text;
  }
  // One is the I/O thread given back, the other the default-pool worker that ran `work`.
  EXPECT_EQ(2, released);
  EXPECT_EQ(2, CountLines(capture, MIVOLOG_NOTICE,
                          "[CThreadPoolBase::OnPoolTaskIdle] thread will auto "
                          "exit"));
}

TEST_F(ThreadPoolTest, UnInitThenInitKeepsThePoolsWorking) {
  InitOnOwner(15, 60000);
  LogCapture capture;
  pool_->UnInit();
  // One line comes from each pool.
  EXPECT_EQ(2, CountLines(capture, MIVOLOG_NOTICE, "[CThreadPoolBase::UnInit]"));
  Latch before;
  std::function<void()> first = [&before] { before.Open(); };
  EXPECT_NE(0u, pool_->PostTask(first));
  EXPECT_TRUE(before.Wait());

  // The pools exist already, so this call only applies the new maximum and records the owner
  // again.
  InitOnOwner(3, 60000);
  Latch after;
  std::function<void()> second = [&after] { after.Open(); };
  EXPECT_NE(0u, pool_->PostTask(second));
  EXPECT_TRUE(after.Wait());
  EXPECT_NE(nullptr, pool_->GetTaskBase(kPoolTaskIO));
}

TEST_F(ThreadPoolTest, SendTaskAndWaitRunsOnAWorkerAndWaits) {
  InitOnOwner(15, 60000);
  std::string ran_on;
  std::function<void()> function = [&ran_on] { ran_on = CurrentThreadName(); };
  // `ran_on` needs no lock: a true result means that the worker signalled after the function had
  // finished.
  EXPECT_TRUE(pool_->SendTaskAndWait(function, 5000));
  // Position 0 means the name starts with "base_"; the number is left open.
  EXPECT_EQ(0u, ran_on.find("base_")) << ran_on;
}

TEST_F(ThreadPoolTest, SendTaskAndWaitSlowerThanTimeOutStillRuns) {
  InitOnOwner(15, 60000);
  // Both latches are shared because the function goes on after SendTaskAndWait has returned.
  std::shared_ptr<Latch> release = std::make_shared<Latch>();
  std::shared_ptr<Latch> finished = std::make_shared<Latch>();
  std::function<void()> slow = [release, finished] {
    release->Wait();
    finished->Open();
  };
  // `release` is still closed, so the function cannot finish within 20 ms. That it finishes after
  // Open shows that a time-out does not cancel it.
  EXPECT_FALSE(pool_->SendTaskAndWait(slow, 20));
  release->Open();
  EXPECT_TRUE(finished->Wait());
  // The call signals its event after the function; the pool's teardown
  // joins the worker, so ASan sees that signal land on a live event.
}

TEST_F(ThreadPoolTest, SendTaskAndWaitLetsTheFunctionPostToThePool) {
  InitOnOwner(15, 60000);
  Latch nested_ran;
  std::function<void()> outer = [this, &nested_ran] {
    std::function<void()> nested = [&nested_ran] { nested_ran.Open(); };
    // The first worker is busy with `outer`, so this post creates a second one.
    EXPECT_NE(0u, pool_->PostTask(nested));
  };
  const u64 started = mivo_tick64();
  EXPECT_TRUE(pool_->SendTaskAndWait(outer, 5000));
  // If the pool lock were held during the wait, the nested post would block on it until the 5000
  // ms were over. Staying under 4000 rules that out.
  EXPECT_LT(mivo_tick64() - started, 4000u);
  EXPECT_TRUE(nested_ran.Wait());
}

TEST(DefaultThreadPoolTest, SendTaskAndWaitOnThePickedWorkerRunsInline) {
  std::shared_ptr<CDefaultThreadPool> pool =
      std::make_shared<CDefaultThreadPool>(std::make_shared<BaseImpl>());
  // With a maximum of 1 and its worker busy with `outer`, the inner call can only pick that same
  // worker, which is the calling thread.
  pool->SetMaxBaseTaskCount(1);
  Latch done;
  bool sent = false;
  bool ran_before_return = false;
  std::function<void()> outer = [&] {
    bool ran = false;
    // The only worker is this thread: a post could not run before the wait
    // ended.
    std::function<void()> inner = [&ran] { ran = true; };
    sent = pool->SendTaskAndWait(inner, 5000);
    // Copied right after the return, so it tells whether `inner` had run by then.
    ran_before_return = ran;
    done.Open();
  };
  ASSERT_NE(0u, pool->PostTask(outer));
  ASSERT_TRUE(done.Wait());
  EXPECT_TRUE(sent);
  EXPECT_TRUE(ran_before_return);
}

TEST(MivoConnectionThreadPoolTest, GetInstanceSharesOneFacade) {
  std::shared_ptr<MivoConnectionThreadPool> pool =
      MivoConnectionThreadPool::GetInstance();
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool.get(), MivoConnectionThreadPool::GetInstance().get());
  // Init is not called on the shared instance, so it has no pools and the call simply returns
  // false.
  EXPECT_FALSE(pool->DetachTaskBase(nullptr));
}

}  // namespace
