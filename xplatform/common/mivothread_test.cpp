/*
 * Runs the thread calls against real threads, sharing state through a Probe on the test's stack.
 * Each threaded test sets `body`, starts RunProbe with mivothread_create and checks what the body
 * left in `result` or `text`. Those are read only after a join or after `done` is signalled, which
 * also keeps the Probe in scope while the body runs. Where the order of the two sides matters,
 * `started` and `go` fix it.
 */
#include "xplatform/common/mivothread.h"

#include <errno.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "testing/mivolog_capture.h"
#include "xplatform/common/mivoevent.h"

namespace {

// Shared state of one test thread; the thread runs `body`.
struct Probe {
  CMIVOEvent started{false, false};
  CMIVOEvent go{false, false};
  CMIVOEvent done{true, false};
  // Stays at -1 until the body has returned, so a body that never ran cannot pass a check for 0.
  std::atomic<int> result{-1};
  // Carries text in either direction. It has no lock: the test writes it before the thread starts
  // and reads it after the join or after `done`.
  std::string text;
  int (*body)(Probe*) = nullptr;
};

int RunProbe(void* argument) {
  Probe* probe = static_cast<Probe*>(argument);
  // Stored before `done` is signalled, so a test woken by `done` sees the final result.
  probe->result = probe->body(probe);
  mivoevent_signal(probe->done.handle());
  return 0;
}

TEST(MivoThread, NullEntryIsRefusedWithEinval) {
  mivo_testing::LogCapture capture;
  errno = 0;
  EXPECT_EQ(nullptr, mivothread_create(nullptr, nullptr, 1));
  EXPECT_EQ(22, errno);
  EXPECT_TRUE(capture.has_report("thread", "thread create illegal argument!"));
}

TEST(MivoThread, NullRecordIsRefusedWithEinval) {
  mivo_testing::LogCapture capture;
  EXPECT_EQ(22, mivothread_terminate(nullptr));
  EXPECT_TRUE(capture.has_report("thread", "thread terminate illegal argument!"));
  EXPECT_EQ(22, mivothread_waitfor(nullptr));
  EXPECT_TRUE(capture.has_report("thread", "thread waitfor illegal argument!"));
  errno = 0;
  EXPECT_EQ(22, mivothread_is_stopped(nullptr));
  EXPECT_EQ(22, errno);
  // Null is ignored without a report or an errno; getting past this call is the check.
  mivothread_detach(nullptr);
}

TEST(MivoThread, RunsEntryAndReportsItFinished) {
  Probe probe;
  probe.body = [](Probe* p) {
    p->text = std::to_string(mivothread_self());
    // Gives 0, because waiting for a thread does not raise its stop flag.
    return mivothread_should_stop() ? 1 : 0;
  };
  mivothread_t thread = mivothread_create(RunProbe, &probe, 1);
  ASSERT_NE(nullptr, thread);
  EXPECT_EQ(0, mivothread_waitfor(thread));
  // ThreadMain raises the flag once the entry has returned, with no stop request. The record can
  // still be read because the creator's share is dropped only by the terminate below.
  EXPECT_EQ(1, mivothread_is_stopped(thread));
  EXPECT_EQ(0, probe.result.load());
  EXPECT_NE(std::to_string(mivothread_self()), probe.text);
  EXPECT_EQ(0, mivothread_waitfor(thread));  // a second wait returns at once
  EXPECT_EQ(0, mivothread_terminate(thread));
}

// The test's own thread was not made by mivothread_create, so it has no value under the record
// key, and that counts as a stop.
TEST(MivoThread, ThreadWithoutRecordShouldStop) {
  EXPECT_TRUE(mivothread_should_stop());
  EXPECT_EQ(static_cast<u32>(gettid()), mivothread_self());
}

// Terminate raises the flag the thread polls and waits for it to end.
TEST(MivoThread, TerminateStopsAPollingThread) {
  Probe probe;
  probe.body = [](Probe* p) {
    int rounds = 0;
    while (!mivothread_should_stop()) {
      // Signalled from inside the loop, so the flag was still down at the first check and `rounds`
      // is at least 1 before the test asks for the stop.
      if (++rounds == 1) mivoevent_signal(p->started.handle());
      mivoevent_timedwait(p->go.handle(), 1);
    }
    return rounds;
  };
  mivothread_t thread = mivothread_create(RunProbe, &probe, 1);
  ASSERT_NE(nullptr, thread);
  ASSERT_EQ(0, mivoevent_wait(probe.started.handle()));
  EXPECT_EQ(0, mivothread_is_stopped(thread));
  EXPECT_EQ(0, mivothread_terminate(thread));
  // Terminate has joined the thread, so `done` must be signalled already and no waiting is needed.
  EXPECT_TRUE(mivoevent_trywait(probe.done.handle()));
  EXPECT_GE(probe.result.load(), 1);
}

// A thread that terminates or waits for its own record must not wait for
// itself.
TEST(MivoThread, TerminateFromOwnThreadDoesNotHang) {
  Probe probe;
  probe.body = [](Probe* p) {
    mivothread_t self =
        static_cast<mivothread_t>(mivothread_getspecific(MIVOTHREAD_KEY_RECORD));
    const int waited = mivothread_waitfor(self);
    // Detaches the thread and drops the creator's share. The thread's own share keeps the record
    // alive, so the should-stop call below can still read the raised flag.
    const int terminated = mivothread_terminate(self);
    p->text = std::to_string(waited) + "," + std::to_string(terminated) + "," +
              (mivothread_should_stop() ? "stop" : "run");
    return 0;
  };
  mivothread_t thread = mivothread_create(RunProbe, &probe, 1);
  ASSERT_NE(nullptr, thread);
  // Joining is no longer possible, as the record may already be freed; `done` is the only sign of
  // the end, and the time limit turns a hang into a failure.
  ASSERT_EQ(0, mivoevent_timedwait(probe.done.handle(), 5000));
  EXPECT_EQ(std::to_string(EDEADLK) + ",0,stop", probe.text);
  // The record is the thread's own now; it frees it when it ends (ASan and
  // the leak checker watch that).
}

TEST(MivoThread, DetachedThreadRunsToItsEnd) {
  Probe probe;
  probe.body = [](Probe* p) {
    // Holds the body back until the creator has detached, so the flag is read when only the
    // thread's own share is left. Detaching does not raise it, hence 0.
    mivoevent_wait(p->go.handle());
    return mivothread_should_stop() ? 1 : 0;
  };
  mivothread_t thread = mivothread_create(RunProbe, &probe, 1);
  ASSERT_NE(nullptr, thread);
  mivothread_detach(thread);
  mivoevent_signal(probe.go.handle());
  ASSERT_EQ(0, mivoevent_timedwait(probe.done.handle(), 5000));
  EXPECT_EQ(0, probe.result.load());
}

int NiceOfCallingThread() {
  errno = 0;
  return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

// A new thread inherits its creator's nice value. Code 1 leaves it alone; code 0 adds one step, so
// 0 becomes 1, while 19 stays 19 as the lowest priority.
TEST(MivoThread, PriorityCodesAdjustTheNiceValue) {
  const int creator_nice = NiceOfCallingThread();
  struct Case {
    int priority;
    int expected_nice;
  } cases[] = {
      {1, creator_nice},
      {0, creator_nice < 19 ? creator_nice + 1 : 19},
  };
  for (const Case& c : cases) {
    Probe probe;
    probe.body = [](Probe*) { return NiceOfCallingThread(); };
    mivothread_t thread = mivothread_create(RunProbe, &probe, c.priority);
    ASSERT_NE(nullptr, thread);
    mivothread_waitfor(thread);
    mivothread_terminate(thread);
    EXPECT_EQ(c.expected_nice, probe.result.load()) << c.priority;
  }
}

// Raising the priority needs privileges; without them the thread still runs
// and the failure is reported.
TEST(MivoThread, TimeCriticalThreadRunsWithOrWithoutPrivileges) {
  mivo_testing::LogCapture capture;
  Probe probe;
  probe.body = [](Probe*) { return NiceOfCallingThread(); };
  mivothread_t thread = mivothread_create(RunProbe, &probe, 2);
  ASSERT_NE(nullptr, thread);
  mivothread_waitfor(thread);
  mivothread_terminate(thread);
  const bool raised = probe.result.load() == -20;
  // Exactly one of the two must hold: the nice value reached -20, or the failure was reported.
  EXPECT_NE(raised, capture.has_report("thread",
                                       "failed to config priority for new thread!"));
}

std::string SystemName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

// The third name has 14 ASCII bytes and two characters of three bytes each. A cut after 15 bytes
// would fall inside the first of these, so the cut moves back to 14.
TEST(MivoThread, LongNamesSurviveWhileTheSystemNameIsCut) {
  struct Case {
    const char* name;
    const char* system_name;
  } cases[] = {
      {"MivoLoggerWorkerMain", "MivoLoggerWorke"},
      {"QueryConvertStatus", "QueryConvertSta"},
      {"abcdefghijklmn\xE4\xBD\xA0\xE5\xA5\xBD", "abcdefghijklmn"},
      {"hc", "hc"},
  };
  for (const Case& c : cases) {
    Probe probe;
    probe.text = c.name;
    probe.body = [](Probe* p) {
      // The library keeps its own copy of the name, so `got` does not point into `text`, which is
      // overwritten below.
      const int set = mivothread_setname(p->text.c_str());
      const char* got = mivothread_getname();
      p->text = std::string(got ? got : "(null)") + "|" + SystemName();
      return set;
    };
    mivothread_t thread = mivothread_create(RunProbe, &probe, 1);
    ASSERT_NE(nullptr, thread);
    mivothread_terminate(thread);
    EXPECT_EQ(0, probe.result.load());
    EXPECT_EQ(std::string(c.name) + "|" + c.system_name, probe.text);
  }
}

TEST(MivoThread, NameBelongsToItsThread) {
  Probe probe;
  probe.body = [](Probe* p) {
    mivothread_setname("worker");
    mivoevent_signal(p->started.handle());
    // Keeps the thread and its name alive while the test looks up its own name.
    mivoevent_wait(p->go.handle());
    return 0;
  };
  mivothread_t thread = mivothread_create(RunProbe, &probe, 1);
  ASSERT_NE(nullptr, thread);
  mivoevent_wait(probe.started.handle());
  const char* mine = mivothread_getname();
  EXPECT_TRUE(mine == nullptr || std::string(mine) != "worker");
  // Must come before terminate: the body waits for `go` and does not look at the stop flag, so the
  // join would not return.
  mivoevent_signal(probe.go.handle());
  mivothread_terminate(thread);
}

}  // namespace
