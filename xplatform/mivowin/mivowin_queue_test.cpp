#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "xplatform/mivowin/mivowin.h"
#include "xplatform/mivowin/mivowin_testing.h"
#include "xplatform/mivowin/mwhost.h"

namespace {

using namespace mw;  // NOLINT: the layer's names read as the platform's
using mivowin_testing::CreateTestWindow;
using mivowin_testing::Handler;
using mivowin_testing::OnFreshThread;
using mivowin_testing::PumpThread;
using Clock = std::chrono::steady_clock;

constexpr UINT kFirst = WM_USER + 1;
constexpr UINT kSecond = WM_USER + 2;
constexpr UINT kThird = WM_USER + 3;

double ThreadCpuMs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

std::string Describe(const MSG& msg, HWND window) {
  std::string who = msg.hwnd == nullptr ? "thread" : msg.hwnd == window ? "window" : "?";
  switch (msg.message) {
    case WM_PAINT: return "paint";
    case WM_TIMER: return "timer";
    case WM_QUIT: return "quit";
    default: return who + ":" + std::to_string(msg.message - WM_USER);
  }
}

// Drains the calling thread's queue with PeekMessageW, describing each
// message; a WM_PAINT is dispatched (the default procedure validates).
std::vector<std::string> Drain(HWND window, int limit = 20) {
  std::vector<std::string> seen;
  MSG msg;
  while (limit-- > 0 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    seen.push_back(Describe(msg, window));
    if (msg.message == WM_PAINT || msg.message == WM_TIMER) DispatchMessageW(&msg);
  }
  return seen;
}

TEST(MivowinQueue, SentThenPostedInOneFifoThenQuitThenPaintThenTimer) {
  OnFreshThread([] {
    std::vector<std::string> order;
    Handler handler = [&](HWND hwnd, UINT message, WPARAM w, LPARAM l) -> LRESULT {
      if (message == kThird) order.push_back("sent");
      if (message == WM_TIMER) KillTimer(hwnd, 7);
      return DefWindowProcW(hwnd, message, w, l);
    };
    HWND window = CreateTestWindow(&handler);
    ASSERT_NE(nullptr, window);
    // A message sent from another thread waits in the queue until this
    // thread retrieves; it must run before anything posted comes out. It is
    // the only input, so the wait ends when it has arrived.
    std::thread sender([window] { EXPECT_EQ(0, SendMessageW(window, kThird, 0, 0)); });
    ASSERT_EQ(WAIT_OBJECT_0 + 1, MsgWaitForEvent(nullptr, INFINITE));
    ASSERT_NE(0u, SetTimer(window, 7, 1, nullptr));
    // Let the timer fall due, so that only the order can keep it back.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    ASSERT_TRUE(InvalidateRect(window, nullptr, FALSE));
    PostQuitMessage(3);
    ASSERT_TRUE(PostMessageW(window, kFirst, 0, 0));
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), kSecond, 0, 0));
    ASSERT_TRUE(PostMessageW(window, kThird + 1, 0, 0));
    for (std::string& s : Drain(window)) order.push_back(s);
    sender.join();
    EXPECT_EQ((std::vector<std::string>{"sent", "window:1", "thread:2", "window:4",
                                        "quit", "paint", "timer"}),
              order);
    DestroyWindow(window);
  });
}

TEST(MivowinQueue, GetMessageReturnsZeroForQuitWhetherPostedOrRequested) {
  OnFreshThread([] {
    MSG msg;
    PostQuitMessage(5);
    ASSERT_EQ(0, GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_EQ(WM_QUIT, msg.message);
    EXPECT_EQ(5u, msg.wParam);
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, 9, 0));
    ASSERT_EQ(0, GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_EQ(9u, msg.wParam);
    // The queue goes on after a quit.
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), kFirst, 0, 0));
    ASSERT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_EQ(kFirst, msg.message);
  });
}

TEST(MivowinQueue, PeekFiltersByWindowAndRangeAndKeepsTheRestInOrder) {
  OnFreshThread([] {
    HWND window = CreateTestWindow(nullptr);
    PostThreadMessageW(GetCurrentThreadId(), kFirst, 1, 0);
    PostMessageW(window, kSecond, 2, 0);
    PostMessageW(window, kThird, 3, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, window, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(kSecond, msg.message);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, kThird, kThird, PM_REMOVE));
    EXPECT_EQ(3u, msg.wParam);
    EXPECT_EQ((std::vector<std::string>{"thread:1", "window:2"}), Drain(window));
    EXPECT_FALSE(PeekMessageW(&msg, reinterpret_cast<HWND>(0x5550), 0, 0, PM_REMOVE));
    EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());
    DestroyWindow(window);
  });
}

// Every WM_TIMER of a 1 ms timer is at least the 10 ms minimum after the
// previous one, also right after a busy stretch that missed several periods.
// A tick is taken somewhere inside the call that returns it, so the gap is
// measured from the start of the call that took the previous tick (or of
// SetTimer) to the return of the call that takes the next one.
TEST(MivowinQueue, TimerTicksNoFasterThanTheMinimumAndOnceAfterABusyStretch) {
  OnFreshThread([] {
    int ticks = 0;
    Clock::time_point previous_taken_from = Clock::now();
    UINT_PTR id = SetTimer(nullptr, 0, 1, nullptr);
    ASSERT_NE(0u, id);
    MSG msg;
    std::vector<Clock::duration> gaps;
    while (ticks < 6) {
      const Clock::time_point call = Clock::now();
      ASSERT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
      ASSERT_EQ(WM_TIMER, msg.message);
      EXPECT_EQ(id, msg.wParam);
      gaps.push_back(Clock::now() - previous_taken_from);
      previous_taken_from = call;
      if (++ticks == 3) {
        // Busy for five periods: one tick is pending afterwards, not five.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        previous_taken_from = Clock::now();
        ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
        ASSERT_EQ(WM_TIMER, msg.message);
        ++ticks;
      }
    }
    for (Clock::duration gap : gaps) {
      EXPECT_GE(gap, std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(KillTimer(nullptr, id));
    EXPECT_FALSE(KillTimer(nullptr, id));
  });
}

// A due timer outside the filter neither comes out nor keeps the thread
// spinning: the filtered wait sleeps until its own message arrives.
TEST(MivowinQueue, FilteredGetMessageSleepsPastADueTimer) {
  OnFreshThread([] {
    UINT_PTR id = SetTimer(nullptr, 0, 10, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    const DWORD self = GetCurrentThreadId();
    std::thread poster([self] {
      ASSERT_TRUE(mwhost_wait_idle(self, 10000));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      PostThreadMessageW(self, kSecond, 0, 0);
    });
    MSG msg;
    const double cpu_before = ThreadCpuMs();
    ASSERT_EQ(1, GetMessageW(&msg, nullptr, kSecond, kSecond));
    EXPECT_LT(ThreadCpuMs() - cpu_before, 10.0);
    EXPECT_EQ(kSecond, msg.message);
    poster.join();
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(WM_TIMER, msg.message);
    KillTimer(nullptr, id);
  });
}

TEST(MivowinQueue, TimerProcedureRunsThroughDispatch) {
  OnFreshThread([] {
    static std::atomic<int> calls{0};
    calls = 0;
    UINT_PTR id = SetTimer(nullptr, 0, 10, [](HWND, UINT message, UINT_PTR, DWORD) {
      if (message == WM_TIMER) calls++;
    });
    MSG msg;
    ASSERT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
    DispatchMessageW(&msg);
    EXPECT_EQ(1, calls.load());
    // A forged or late tick of a timer that is gone calls nothing.
    KillTimer(nullptr, id);
    DispatchMessageW(&msg);
    MSG forged{nullptr, WM_TIMER, 1, 0x4000, 0, {}};
    DispatchMessageW(&forged);
    EXPECT_EQ(1, calls.load());
  });
}

// Two pumping threads whose procedures send to each other's windows, in a
// chain and at the same moment, both finish.
TEST(MivowinQueue, SendMessageBothWaysBetweenTwoPumpingThreadsCompletes) {
  PumpThread a;
  PumpThread b;
  HWND window_a = nullptr;
  HWND window_b = nullptr;
  std::atomic<DWORD> ran_on_a{0};
  Handler on_a = [&](HWND hwnd, UINT message, WPARAM w, LPARAM l) -> LRESULT {
    if (message == kFirst) return SendMessageW(window_b, kSecond, w + 1, 0) + 100;
    if (message == kThird) {
      ran_on_a = GetCurrentThreadId();
      return static_cast<LRESULT>(w) * 2;
    }
    return DefWindowProcW(hwnd, message, w, l);
  };
  Handler on_b = [&](HWND hwnd, UINT message, WPARAM w, LPARAM l) -> LRESULT {
    if (message == kSecond) return SendMessageW(window_a, kThird, w + 1, 0) + 10;
    if (message == kThird) return 7;
    return DefWindowProcW(hwnd, message, w, l);
  };
  a.Call([&] { window_a = CreateTestWindow(&on_a); });
  b.Call([&] { window_b = CreateTestWindow(&on_b); });
  ASSERT_NE(nullptr, window_a);
  ASSERT_NE(nullptr, window_b);

  // main -> a -> b -> a: kThird runs on a while a waits for b.
  EXPECT_EQ((1 + 1 + 1) * 2 + 10 + 100, SendMessageW(window_a, kFirst, 1, 0));
  EXPECT_EQ(a.id(), ran_on_a.load());

  // a and b send to each other at the same time, many times over.
  std::atomic<int> done{0};
  for (int round = 0; round < 50; ++round) {
    a.Post([&] {
      EXPECT_EQ(7, SendMessageW(window_b, kThird, 0, 0));
      done++;
    });
    b.Post([&] {
      EXPECT_EQ(6, SendMessageW(window_a, kThird, 3, 0));
      done++;
    });
  }
  a.Call([] {});
  b.Call([] {});
  EXPECT_EQ(100, done.load());
  a.Call([&] { DestroyWindow(window_a); });
  b.Call([&] { DestroyWindow(window_b); });
  EXPECT_EQ(0, SendMessageW(window_a, kFirst, 0, 0));
}

TEST(MivowinQueue, SendToAWindowWhoseThreadEndsReturnsZero) {
  std::promise<HWND> made;
  std::promise<void> go;
  std::shared_future<void> go_now = go.get_future().share();
  std::thread owner([&] {
    made.set_value(CreateTestWindow(nullptr));
    go_now.wait();  // ends without ever retrieving
  });
  HWND window = made.get_future().get();
  std::thread sender([&] { EXPECT_EQ(0, SendMessageW(window, kFirst, 0, 0)); });
  go.set_value();
  owner.join();
  sender.join();
  EXPECT_FALSE(IsWindow(window));
}

TEST(MivowinQueue, PostThreadMessageFailsAtTheLimitAndForThreadsWithoutQueue) {
  PumpThread pump;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> taken;
  mwhost_set_queue_limit(4);
  ASSERT_TRUE(pump.Post([&taken, released] {
    taken.set_value();
    released.wait();
  }));
  // The pump holds that task, so its queue now fills up.
  taken.get_future().wait();
  int accepted = 0;
  while (accepted < 10 && PostThreadMessageW(pump.id(), kFirst, 0, 0)) ++accepted;
  EXPECT_EQ(ERROR_NOT_ENOUGH_QUOTA, GetLastError());
  EXPECT_EQ(4, accepted);
  mwhost_set_queue_limit(10000);
  release.set_value();
  pump.Stop();
  EXPECT_FALSE(PostThreadMessageW(pump.id(), kFirst, 0, 0));
  EXPECT_EQ(ERROR_INVALID_THREAD_ID, GetLastError());

  std::atomic<DWORD> never_pumped{0};
  std::promise<void> may_end;
  std::thread quiet([&] {
    never_pumped = GetCurrentThreadId();
    may_end.get_future().wait();
  });
  while (never_pumped == 0) std::this_thread::yield();
  EXPECT_FALSE(PostThreadMessageW(never_pumped, kFirst, 0, 0));
  may_end.set_value();
  quiet.join();
}

struct Carried {
  static std::atomic<int> freed;
  int value;
};
std::atomic<int> Carried::freed{0};

void FreeCarried(UINT message, WPARAM wparam, LPARAM) {
  delete reinterpret_cast<Carried*>(wparam);
  Carried::freed++;
}

// Records in WPARAM of messages that are never retrieved reach the cleanup:
// left in the queue of an ended thread, or addressed to a destroyed window.
TEST(MivowinQueue, CleanupsFreeRecordsOfMessagesThatAreNeverRetrieved) {
  constexpr UINT kCarry = WM_APP + 0x123;
  mwhost_set_message_cleanup(kCarry, FreeCarried);
  Carried::freed = 0;
  auto post_carried = [&](HWND hwnd, DWORD thread) {
    auto* record = new Carried{1};
    BOOL ok = hwnd != nullptr
                  ? PostMessageW(hwnd, kCarry, reinterpret_cast<WPARAM>(record), 0)
                  : PostThreadMessageW(thread, kCarry, reinterpret_cast<WPARAM>(record), 0);
    if (!ok) delete record;
    return ok;
  };
  {
    PumpThread pump;
    HWND kept = nullptr;
    HWND destroyed = nullptr;
    pump.Call([&] {
      kept = CreateTestWindow(nullptr);
      destroyed = CreateTestWindow(nullptr);
      // Queued behind this task: destroyed before they can be retrieved.
      ASSERT_TRUE(post_carried(destroyed, 0));
      ASSERT_TRUE(post_carried(destroyed, 0));
      DestroyWindow(destroyed);
      EXPECT_EQ(2, Carried::freed.load());
    });
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    pump.Post([released] { released.wait(); });
    // The loop ends at the stop message, with our two messages behind it.
    ASSERT_TRUE(PostThreadMessageW(pump.id(), mivowin_testing::kStopMessage, 0, 0));
    ASSERT_TRUE(post_carried(nullptr, pump.id()));
    ASSERT_TRUE(post_carried(kept, 0));
    release.set_value();
    pump.Stop();
  }
  EXPECT_EQ(4, Carried::freed.load());
  mwhost_set_message_cleanup(kCarry, nullptr);
}

TEST(MivowinQueue, MsgWaitForEventWakesOnTheEventOnInputOrAtTimeout) {
  OnFreshThread([] {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(nullptr, event);
    EXPECT_EQ(WAIT_TIMEOUT, MsgWaitForEvent(event, 0));
    const DWORD self = GetCurrentThreadId();
    std::thread setter([&] {
      ASSERT_TRUE(mwhost_wait_idle(self, 10000));
      SetEvent(event);
    });
    EXPECT_EQ(WAIT_OBJECT_0, MsgWaitForEvent(event, INFINITE));
    setter.join();
    // Auto-reset: the signal was taken.
    EXPECT_EQ(WAIT_TIMEOUT, MsgWaitForEvent(event, 0));
    std::thread poster([&] {
      ASSERT_TRUE(mwhost_wait_idle(self, 10000));
      PostThreadMessageW(self, kFirst, 0, 0);
    });
    EXPECT_EQ(WAIT_OBJECT_0 + 1, MsgWaitForEvent(event, INFINITE));
    poster.join();
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(kFirst, msg.message);
    EXPECT_TRUE(CloseHandle(event));
    EXPECT_EQ(WAIT_FAILED, MsgWaitForEvent(event, 0));
    EXPECT_FALSE(SetEvent(event));
  });
}

TEST(MivowinQueue, ManualResetEventReleasesEveryWaiterUntilReset) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<std::thread> waiters;
  std::atomic<int> released{0};
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) released++;
    });
  }
  SetEvent(event);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(3, released.load());
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0));
  ResetEvent(event);
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 1));
  CloseHandle(event);
}

TEST(MivowinQueue, WaitIdleSeesAPumpWithNothingToDo) {
  PumpThread pump;
  ASSERT_TRUE(mwhost_wait_idle(pump.id(), 10000));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  pump.Post([released] { released.wait(); });
  EXPECT_FALSE(mwhost_wait_idle(pump.id(), 0));
  release.set_value();
  EXPECT_TRUE(mwhost_wait_idle(pump.id(), 10000));
  EXPECT_FALSE(mwhost_wait_idle(0x7FFFFFF0u, 0));
}

}  // namespace
