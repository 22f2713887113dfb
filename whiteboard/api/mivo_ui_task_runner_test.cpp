#include "whiteboard/api/mivo_ui_task_runner.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/mivolog_capture.h"
#include "xplatform/mivowin/mivowin_testing.h"
#include "xplatform/mivowin/mwhost.h"

namespace {

using mivowin_testing::CreateTestWindow;
using mivowin_testing::Handler;

// Counts the functions that were destroyed and those that ran.
class Tally {
 public:
  void Ran() {
    std::lock_guard<std::mutex> hold(mutex_);
    ++ran_;
    changed_.notify_all();
  }
  void Destroyed() {
    std::lock_guard<std::mutex> hold(mutex_);
    ++destroyed_;
    changed_.notify_all();
  }
  void WaitDestroyed(int count) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [&] { return destroyed_ >= count; });
  }
  int ran() {
    std::lock_guard<std::mutex> hold(mutex_);
    return ran_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int ran_ = 0;
  int destroyed_ = 0;
};

// Captured by a function; tells the tally when the function is destroyed.
struct Witness {
  explicit Witness(Tally* t) : tally(t) {}
  ~Witness() { tally->Destroyed(); }
  Tally* tally;
};

std::function<void()> CountedTask(Tally* tally) {
  auto witness = std::make_shared<Witness>(tally);
  return [witness] { witness->tally->Ran(); };
}

class UiTaskRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(runner_.Start()); }
  void TearDown() override {
    mwhost_set_queue_limit(10000);
    runner_.Stop();
  }
  // Posts a function that holds the UI thread until the returned promise is
  // kept; returns once the UI thread is inside it.
  std::promise<void> Block() {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> inside;
    std::future<void> entered = inside.get_future();
    runner_.Post([released, &inside] {
      inside.set_value();
      released.wait();
    });
    entered.wait();
    return release;
  }

  UiTaskRunner runner_;
};

TEST_F(UiTaskRunnerTest, SyncCallOnTheUiThreadRunsAtOnceAndPostRunsOnALaterTurn) {
  std::vector<std::string> order;
  mw::DWORD ran_on = 0;
  runner_.SyncCall([&] {
    runner_.SyncCall([&] { order.push_back("nested sync"); });
    runner_.Run([&] { order.push_back("nested run"); });
    runner_.Post([&] {
      order.push_back("posted");
      ran_on = mw::GetCurrentThreadId();
    });
    order.push_back("outer end");
  });
  runner_.SyncCall([] {});  // the posted function ran before this one
  EXPECT_EQ((std::vector<std::string>{"nested sync", "nested run", "outer end", "posted"}),
            order);
  EXPECT_EQ(runner_.thread_id(), ran_on);
  EXPECT_NE(mw::GetCurrentThreadId(), ran_on);
}

TEST_F(UiTaskRunnerTest, PostedFunctionsRunInPostingOrder) {
  std::vector<int> order;
  for (int i = 0; i < 100; ++i) runner_.Post([&order, i] { order.push_back(i); });
  runner_.SyncCall([] {});
  ASSERT_EQ(100u, order.size());
  for (int i = 0; i < 100; ++i) EXPECT_EQ(i, order[i]);
}

TEST_F(UiTaskRunnerTest, WindowMadeInASyncCallKeepsReceivingThroughTheLoop) {
  std::promise<mw::DWORD> got;
  Handler handler = [&](mw::HWND hwnd, mw::UINT message, mw::WPARAM w,
                        mw::LPARAM l) -> mw::LRESULT {
    if (message == mw::WM_USER) got.set_value(mw::GetCurrentThreadId());
    return mw::DefWindowProcW(hwnd, message, w, l);
  };
  mw::HWND window = nullptr;
  runner_.SyncCall([&] { window = CreateTestWindow(&handler); });
  ASSERT_TRUE(mw::IsWindow(window));  // made before SyncCall returned
  ASSERT_TRUE(mw::PostMessageW(window, mw::WM_USER, 0, 0));
  EXPECT_EQ(runner_.thread_id(), got.get_future().get());
  runner_.SyncCall([&] { mw::DestroyWindow(window); });
}

// A SyncCall takes its turn among the window messages where it was made:
// a message posted after it runs after it, even while the wake-up of an
// older posted function still waits ahead of both.
TEST_F(UiTaskRunnerTest, SyncCallRunsBeforeAWindowMessagePostedAfterIt) {
  std::mutex mutex;
  std::vector<std::string> order;
  auto note = [&](const char* what) {
    std::lock_guard<std::mutex> hold(mutex);
    order.push_back(what);
  };
  Handler handler = [&](mw::HWND hwnd, mw::UINT message, mw::WPARAM w,
                        mw::LPARAM l) -> mw::LRESULT {
    if (message == mw::WM_USER) note("message");
    return mw::DefWindowProcW(hwnd, message, w, l);
  };
  mw::HWND window = nullptr;
  runner_.SyncCall([&] { window = CreateTestWindow(&handler); });
  std::promise<void> release = Block();
  runner_.Post([&] { note("posted"); });
  std::thread waiter([&] { runner_.SyncCall([&] { note("sync"); }); });
  while (runner_.QueuedCount() < 2) std::this_thread::yield();
  ASSERT_TRUE(mw::PostMessageW(window, mw::WM_USER, 0, 0));
  release.set_value();
  waiter.join();
  runner_.SyncCall([&] { mw::DestroyWindow(window); });
  EXPECT_EQ((std::vector<std::string>{"posted", "sync", "message"}), order);
}

// While a thread waits in SyncCall, the UI thread may send to that
// thread's windows (they run on the waiter), and thread messages of the
// waiter stay queued for its own loop.
TEST_F(UiTaskRunnerTest, WaiterServesItsWindowsAndKeepsItsThreadMessages) {
  mivowin_testing::OnFreshThread([&] {
    mw::DWORD handled_on = 0;
    Handler handler = [&](mw::HWND hwnd, mw::UINT message, mw::WPARAM w,
                          mw::LPARAM l) -> mw::LRESULT {
      if (message == mw::WM_USER) {
        handled_on = mw::GetCurrentThreadId();
        return 41 + static_cast<mw::LRESULT>(w);
      }
      return mw::DefWindowProcW(hwnd, message, w, l);
    };
    mw::HWND window = CreateTestWindow(&handler);
    ASSERT_TRUE(mw::PostThreadMessageW(mw::GetCurrentThreadId(), mw::WM_USER + 9, 5, 0));
    mw::LRESULT answer = 0;
    runner_.SyncCall([&] { answer = mw::SendMessageW(window, mw::WM_USER, 1, 0); });
    EXPECT_EQ(42, answer);
    EXPECT_EQ(mw::GetCurrentThreadId(), handled_on);
    mw::MSG msg;
    ASSERT_TRUE(mw::PeekMessageW(&msg, nullptr, 0, 0, mw::PM_REMOVE));
    EXPECT_EQ(mw::WM_USER + 9, msg.message);
    EXPECT_EQ(5u, msg.wParam);
    mw::DestroyWindow(window);
  });
}

TEST_F(UiTaskRunnerTest, StartTwiceMakesOneThreadAndQuitMessagesDoNotEndIt) {
  const mw::DWORD first = runner_.thread_id();
  EXPECT_TRUE(runner_.Start());
  EXPECT_EQ(first, runner_.thread_id());
  ASSERT_TRUE(mw::PostThreadMessageW(first, mw::WM_QUIT, 0, 0));
  runner_.SyncCall([] { mw::PostQuitMessage(0); });
  std::atomic<bool> ran{false};
  runner_.SyncCall([&] { ran = true; });
  EXPECT_TRUE(ran.load());
  EXPECT_TRUE(runner_.IsRunning());
}

// Functions queued behind a raw end message are destroyed unrun; a SyncCall
// among them returns false without running its function anywhere.
TEST_F(UiTaskRunnerTest, FunctionsBehindTheEndAreDroppedAndADroppedSyncCallFails) {
  Tally before, behind;
  std::promise<void> release = Block();
  runner_.Post(CountedTask(&before));
  // The thread's own end marker, as Stop would post it.
  ASSERT_TRUE(mw::PostThreadMessageW(runner_.thread_id(), WM_UITASK_QUIT, 0, 0));
  runner_.Post(CountedTask(&behind));
  runner_.Post(CountedTask(&behind));
  std::atomic<mw::DWORD> waiter{0};
  bool sync_answer = true;
  std::thread sync_caller([&] {
    waiter = mw::GetCurrentThreadId();
    sync_answer = runner_.SyncCall(CountedTask(&behind));
  });
  while (waiter.load() == 0) std::this_thread::yield();
  ASSERT_TRUE(mwhost_wait_idle(waiter.load(), 10000));  // queued and waiting
  release.set_value();
  sync_caller.join();
  EXPECT_FALSE(sync_answer);
  behind.WaitDestroyed(3);
  EXPECT_EQ(1, before.ran());
  EXPECT_EQ(0, behind.ran());
}

TEST_F(UiTaskRunnerTest, StopInsideAFunctionReturnsAndARestartRunsNewWork) {
  Tally behind;
  std::promise<bool> restarted;
  const mw::DWORD old_thread = runner_.thread_id();
  bool behind_taken = true;
  runner_.Post([&] {
    runner_.Stop();  // must not wait for itself
    behind_taken = runner_.Post(CountedTask(&behind));  // refused
    restarted.set_value(runner_.Start());
  });
  ASSERT_TRUE(restarted.get_future().get());
  EXPECT_FALSE(behind_taken);
  behind.WaitDestroyed(1);
  EXPECT_EQ(0, behind.ran());
  mw::DWORD ran_on = 0;
  runner_.SyncCall([&] { ran_on = mw::GetCurrentThreadId(); });
  EXPECT_NE(old_thread, ran_on);
  EXPECT_EQ(runner_.thread_id(), ran_on);
}

// A stop with a bound gives up on a thread still busy at the bound and
// leaves it to finish alone; an idle thread ends within it.
TEST_F(UiTaskRunnerTest, StopWithinLeavesABusyThreadToFinishAlone) {
  std::promise<void> release = Block();
  Tally behind;
  ASSERT_TRUE(runner_.Post(CountedTask(&behind)));
  EXPECT_FALSE(runner_.StopWithin(std::chrono::milliseconds(50)));
  EXPECT_FALSE(runner_.IsRunning());
  Tally refused;
  EXPECT_FALSE(runner_.Post(CountedTask(&refused)));
  // Released, the thread runs what it took before the stop, then ends.
  release.set_value();
  behind.WaitDestroyed(1);
  EXPECT_EQ(1, behind.ran());
  EXPECT_EQ(0, refused.ran());

  ASSERT_TRUE(runner_.Start());
  EXPECT_TRUE(runner_.StopWithin(std::chrono::seconds(60)));
  EXPECT_FALSE(runner_.IsRunning());
}

// A runner whose thread is not running (stopped, or refused by the system)
// runs nothing on the caller: every way in answers false and destroys the
// function unrun, on the UI thread or not.
TEST_F(UiTaskRunnerTest, RunnerWithoutItsThreadRunsNothingAnywhere) {
  const struct {
    const char* name;
    std::function<void(UiTaskRunner&)> make_idle;
  } kCases[] = {
      {"stopped",
       [](UiTaskRunner& runner) {
         runner.Stop();
         runner.Stop();  // twice is harmless
       }},
      {"start refused",
       [](UiTaskRunner& runner) {
         runner.Stop();
         UiTaskRunner::RefuseStartsForTesting(1);
         EXPECT_FALSE(runner.Start());
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    c.make_idle(runner_);
    EXPECT_FALSE(runner_.IsRunning());
    EXPECT_EQ(0u, runner_.thread_id());
    Tally tally;
    EXPECT_FALSE(runner_.Post(CountedTask(&tally)));
    EXPECT_FALSE(runner_.Run(CountedTask(&tally)));
    EXPECT_FALSE(runner_.RunLatest({0, 1, 1}, CountedTask(&tally)));
    EXPECT_FALSE(runner_.SyncCall(CountedTask(&tally)));
    tally.WaitDestroyed(4);
    EXPECT_EQ(0, tally.ran());
    // The next start is not refused and takes work again.
    ASSERT_TRUE(runner_.Start());
    EXPECT_TRUE(runner_.SyncCall(CountedTask(&tally)));
    EXPECT_EQ(1, tally.ran());
  }
}

// The window layer's queue is bounded; the runner's is not. With the
// former full, every way in still runs its function on the UI thread, in
// queuing order, and nothing is lost.
TEST_F(UiTaskRunnerTest, FullWindowQueueKeepsEveryFunctionOnTheUiThread) {
  constexpr int kPosts = 20000;  // twice the window layer's limit
  std::promise<void> release = Block();
  mwhost_set_queue_limit(1);
  // Fills the window layer's queue: no wake-up gets in now.
  ASSERT_TRUE(mw::PostThreadMessageW(runner_.thread_id(), mw::WM_USER, 0, 0));
  std::vector<int> order;
  std::atomic<int> off_thread{0};
  const mw::DWORD ui = runner_.thread_id();
  auto note = [&, ui](int i) {
    if (mw::GetCurrentThreadId() != ui) off_thread++;
    order.push_back(i);
  };
  for (int i = 0; i < kPosts; ++i) {
    if (i % 2 == 0) {
      runner_.Post([&note, i] { note(i); });
    } else {
      runner_.Run([&note, i] { note(i); });
    }
  }
  std::thread sync_caller([&] { runner_.SyncCall([&] { note(kPosts); }); });
  while (runner_.QueuedCount() < kPosts + 1) std::this_thread::yield();
  EXPECT_TRUE(order.empty());
  release.set_value();
  sync_caller.join();
  mwhost_set_queue_limit(10000);
  EXPECT_EQ(0, off_thread.load());
  ASSERT_EQ(static_cast<size_t>(kPosts + 1), order.size());
  for (int i = 0; i <= kPosts; ++i) ASSERT_EQ(i, order[i]);
}

// Functions of one key that are still queued are merged: only the newest
// runs, in the place of its own queuing, and the queue holds one per key.
TEST_F(UiTaskRunnerTest, RunLatestKeepsOneQueuedFunctionPerKey) {
  std::promise<void> release = Block();
  std::vector<std::string> ran;
  for (int i = 0; i < 1000; ++i) {
    runner_.RunLatest({0, 1, 7}, [&ran, i] { ran.push_back("a" + std::to_string(i)); });
    runner_.RunLatest({0, 2, 7}, [&ran, i] { ran.push_back("b" + std::to_string(i)); });
  }
  runner_.Post([&ran] { ran.push_back("plain"); });
  runner_.RunLatest({0, 1, 7}, [&ran] { ran.push_back("a-last"); });
  EXPECT_EQ(3u, runner_.QueuedCount());
  release.set_value();
  runner_.SyncCall([] {});
  EXPECT_EQ((std::vector<std::string>{"b999", "plain", "a-last"}), ran);
  // On the UI thread a newer function runs at once and the queued older one
  // of its key never runs after it.
  ran.clear();
  std::promise<void> go;
  std::shared_future<void> going = go.get_future().share();
  std::promise<void> inside;
  runner_.Post([&, going] {
    inside.set_value();
    going.wait();
    runner_.RunLatest({0, 3, 3}, [&ran] { ran.push_back("newer"); });
  });
  inside.get_future().wait();
  runner_.RunLatest({0, 3, 3}, [&ran] { ran.push_back("older"); });
  go.set_value();
  runner_.SyncCall([] {});
  EXPECT_EQ((std::vector<std::string>{"newer"}), ran);
}

// On the UI thread as elsewhere, PostLatest queues: a function posted from
// inside a function runs on a later turn, merged with the queued ones of
// its key.
TEST_F(UiTaskRunnerTest, PostLatestQueuesOnTheUiThreadToo) {
  std::vector<std::string> ran;
  runner_.SyncCall([&] {
    for (int i = 0; i < 100; ++i) {
      runner_.PostLatest({0, 4, 1},
                         [&ran, i] { ran.push_back("a" + std::to_string(i)); });
    }
    runner_.PostLatest({0, 4, 2}, [&ran] { ran.push_back("b"); });
    EXPECT_EQ(2u, runner_.QueuedCount());
    ran.push_back("outer end");
  });
  runner_.SyncCall([] {});
  EXPECT_EQ((std::vector<std::string>{"outer end", "a99", "b"}), ran);
}

TEST_F(UiTaskRunnerTest, StopWaitsForRoomInAFullQueue) {
  Tally queued;
  std::promise<void> release = Block();
  mwhost_set_queue_limit(2);
  runner_.Post(CountedTask(&queued));
  runner_.Post(CountedTask(&queued));
  std::thread stopper([&] { runner_.Stop(); });
  // Stop has begun: its quit message cannot get in before the queue drains.
  while (runner_.IsRunning()) std::this_thread::yield();
  release.set_value();
  stopper.join();
  EXPECT_EQ(2, queued.ran());
  EXPECT_FALSE(runner_.IsRunning());
}

double ThreadCpuMs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

TEST_F(UiTaskRunnerTest, WaitingForASlowSyncCallCostsTheWaiterAlmostNoCpu) {
  const double before = ThreadCpuMs();
  runner_.SyncCall([] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
  const double spent = ThreadCpuMs() - before;
  EXPECT_LT(spent, 40.0) << "waiter spent " << spent << " ms of CPU";
}

TEST_F(UiTaskRunnerTest, ThrowingFunctionIsLoggedAndReleasesItsWaiter) {
  mivo_testing::LogCapture log;
  runner_.SyncCall([] { throw std::runtime_error("boom"); });
  runner_.Post([] { throw 7; });
  std::atomic<bool> later{false};
  runner_.SyncCall([&] { later = true; });
  EXPECT_TRUE(later.load());
  std::vector<std::string> messages;
  for (const auto& line : log.lines_of(1)) messages.push_back(line.message());
  EXPECT_EQ((std::vector<std::string>{"task threw: boom",
                                      "task threw a non-standard exception"}),
            messages);
}

// A SyncCall made from another runner's UI thread keeps that thread's own
// queued functions running, so two UI threads may call each other.
TEST_F(UiTaskRunnerTest, TwoUiThreadsSyncCallingEachOtherFinish) {
  UiTaskRunner other;
  ASSERT_TRUE(other.Start());
  std::atomic<int> depth{0};
  other.SyncCall([&] {
    runner_.SyncCall([&] {
      other.SyncCall([&] { depth = 3; });
    });
  });
  EXPECT_EQ(3, depth.load());
  other.Stop();
}

// Many threads post and wait while the owner stops and restarts the runner:
// every SyncCall returns, true exactly when its function ran, once; every
// posted function the runner took runs exactly once, the others never; each
// is destroyed exactly once.
TEST_F(UiTaskRunnerTest, EveryFunctionIsAccountedForWhileStopAndStartRace) {
  constexpr int kThreads = 4;
  constexpr int kCallsEach = 300;
  std::atomic<int> sync_ran{0};
  std::atomic<int> sync_taken{0};
  std::atomic<int> posts{0};
  std::atomic<int> posts_taken{0};
  Tally posted;
  std::atomic<bool> done{false};
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kCallsEach; ++i) {
        if ((i + t) % 3 == 0) {
          if (runner_.SyncCall([&] { sync_ran++; })) sync_taken++;
        } else {
          posts++;
          if (runner_.Post(CountedTask(&posted))) posts_taken++;
        }
      }
    });
  }
  std::thread owner([&] {
    while (!done.load()) {
      runner_.Stop();
      ASSERT_TRUE(runner_.Start());
    }
  });
  for (auto& c : callers) c.join();
  done = true;
  owner.join();
  runner_.Stop();
  posted.WaitDestroyed(posts.load());
  EXPECT_EQ(sync_taken.load(), sync_ran.load());
  EXPECT_EQ(posts_taken.load(), posted.ran());
}

}  // namespace
