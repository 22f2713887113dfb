/*
 * Checks both kinds of event, first within one thread through trywait and then with real waiting
 * threads. CMIVOEvent owns the handles, so each must outlive the threads that use it, which is why
 * the threads are joined before a test ends. Most waits on the main thread have a time limit, so
 * that a lost signal shows up as a failed check and not as a hang.
 */
#include "xplatform/common/mivoevent.h"

#include <errno.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <thread>

#include "gtest/gtest.h"
#include "testing/mivolog_capture.h"
#include "testing/mivo_thread_state_testing.h"

namespace {

// Reads the clock that the events use for their deadlines, so changes to the wall clock cannot
// upset the measured times.
long long MonotonicMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

TEST(MivoEvent, AutoResetSignalIsTakenByOneWait) {
  CMIVOEvent event(false, false);
  EXPECT_FALSE(mivoevent_trywait(event.handle()));
  EXPECT_EQ(0, mivoevent_signal(event.handle()));
  EXPECT_TRUE(mivoevent_trywait(event.handle()));
  EXPECT_FALSE(mivoevent_trywait(event.handle()));
}

TEST(MivoEvent, ManualResetStaysSignalledUntilReset) {
  CMIVOEvent event(true, false);
  EXPECT_EQ(0, mivoevent_signal(event.handle()));
  EXPECT_TRUE(mivoevent_trywait(event.handle()));
  EXPECT_EQ(0, mivoevent_wait(event.handle()));
  // A limit of 0 still succeeds, because the flag is tested before the time.
  EXPECT_EQ(0, mivoevent_timedwait(event.handle(), 0));
  EXPECT_EQ(0, mivoevent_reset(event.handle()));
  EXPECT_FALSE(mivoevent_trywait(event.handle()));
}

TEST(MivoEvent, InitialStateIsHonoured) {
  CMIVOEvent set_auto(false, true);
  EXPECT_TRUE(mivoevent_trywait(set_auto.handle()));
  EXPECT_FALSE(mivoevent_trywait(set_auto.handle()));
  CMIVOEvent set_manual(true, true);
  EXPECT_TRUE(mivoevent_trywait(set_manual.handle()));
  EXPECT_TRUE(mivoevent_trywait(set_manual.handle()));
}

// A signal given before anyone waits is kept for the next waiter.
TEST(MivoEvent, AutoResetSignalWithoutWaiterLatches) {
  CMIVOEvent event(false, false);
  ASSERT_EQ(0, mivoevent_signal(event.handle()));
  int result = -1;
  // The thread starts after the signal was given, so it can succeed just through the stored flag.
  std::thread waiter([&] { result = mivoevent_timedwait(event.handle(), 5000); });
  waiter.join();
  EXPECT_EQ(0, result);
  EXPECT_FALSE(mivoevent_trywait(event.handle()));
}

TEST(MivoEvent, TimedWaitRunsOutWithEtimedout) {
  CMIVOEvent event(false, false);
  const long long start = MonotonicMs();
  const int result = mivoevent_timedwait(event.handle(), 30);
  EXPECT_EQ(ETIMEDOUT, result);
  EXPECT_NE(9, result);
  // The start is read before the deadline is computed, and rounding both readings down cannot make
  // a wait of 30 ms or more look shorter.
  EXPECT_GE(MonotonicMs() - start, 30);
}

TEST(MivoEvent, TimedWaitOnSignalledEventReturnsZero) {
  CMIVOEvent event(false, true);
  EXPECT_EQ(0, mivoevent_timedwait(event.handle(), 1000));
}

// The signal comes only once the waiter sleeps in its wait, so it must wake
// the waiter rather than be kept for a later wait.
TEST(MivoEvent, WaitIsReleasedBySignalFromAnotherThread) {
  for (const bool timed : {false, true}) {
    CMIVOEvent event(false, false);
    std::atomic<pid_t> waiter_tid{0};
    int result = -1;
    std::thread waiter([&] {
      // Published before the wait, so the main thread knows which thread to watch until it sleeps.
      waiter_tid = mivo_testing::KernelThreadId();
      result = timed ? mivoevent_timedwait(event.handle(), 60000)
                     : mivoevent_wait(event.handle());
    });
    while (waiter_tid.load() == 0) sched_yield();
    ASSERT_TRUE(mivo_testing::WaitUntilThreadSleeps(waiter_tid.load()));
    const long long signalled = MonotonicMs();
    EXPECT_EQ(0, mivoevent_signal(event.handle()));
    waiter.join();
    EXPECT_EQ(0, result) << (timed ? "timed" : "untimed");
    // Far below the 60000 ms limit of the timed wait, so a late wake-up near that limit does not
    // pass as a release.
    EXPECT_LT(MonotonicMs() - signalled, 6000) << (timed ? "timed" : "untimed");
    EXPECT_FALSE(mivoevent_trywait(event.handle()));
  }
}

// One signal of an auto-reset event releases exactly one of two waiters.
TEST(MivoEvent, AutoResetSignalReleasesOneWaiter) {
  CMIVOEvent event(false, false);
  // Reports back each waiter that gets through.
  CMIVOEvent released(false, false);
  std::atomic<int> woken{0};
  auto wait = [&] {
    mivoevent_wait(event.handle());
    // Counted before reporting, so the count is up to date once the main thread has seen the
    // report.
    ++woken;
    mivoevent_signal(released.handle());
  };
  std::thread a(wait), b(wait);
  mivoevent_signal(event.handle());
  ASSERT_EQ(0, mivoevent_timedwait(released.handle(), 5000));
  // Gives a second waiter, if wrongly released, 50 ms to report itself.
  EXPECT_EQ(ETIMEDOUT, mivoevent_timedwait(released.handle(), 50));
  EXPECT_EQ(1, woken.load());
  // Releases the other waiter, without which the joins would not return. If that thread has not
  // begun to wait yet, the signal is kept for it.
  mivoevent_signal(event.handle());
  a.join();
  b.join();
  EXPECT_EQ(2, woken.load());
}

TEST(MivoEvent, ManualResetSignalReleasesAllWaiters) {
  CMIVOEvent event(true, false);
  std::atomic<int> woken{0};
  auto wait = [&] {
    if (mivoevent_wait(event.handle()) == 0) ++woken;
  };
  std::thread a(wait), b(wait), c(wait);
  // The threads may not be waiting yet; one signal still serves all three, since the flag stays
  // set for late arrivals.
  mivoevent_signal(event.handle());
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(3, woken.load());
}

TEST(MivoEvent, NullHandleIsReportedAndRefused) {
  mivo_testing::LogCapture capture;
  struct Case {
    int (*call)(mivoevent_t);
    const char* report;
  } cases[] = {
      {mivoevent_destroy, "destroy illegal argument!"},
      {mivoevent_signal, "signal illegal argument!"},
      {mivoevent_reset, "reset illegal argument!"},
  };
  for (const Case& c : cases) {
    // Cleared for each call, so that a value left by the previous one cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(9, c.call(nullptr)) << c.report;
    EXPECT_EQ(9, errno) << c.report;
    EXPECT_TRUE(capture.has_report("event", c.report)) << c.report;
  }
  errno = 0;
  EXPECT_EQ(9, mivoevent_wait(nullptr));
  EXPECT_EQ(9, errno);
  errno = 0;
  EXPECT_EQ(9, mivoevent_timedwait(nullptr, 10));
  EXPECT_EQ(9, errno);
  EXPECT_FALSE(mivoevent_trywait(nullptr));
}

}  // namespace
