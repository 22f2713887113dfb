#include "xplatform/common/mivotaskio.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "testing/mivolog_capture.h"
#include "xplatform/common/mivotask_testing.h"

namespace {

using mivo_testing::Latch;
using mivo_testing::LogCapture;
using mivo_testing::Post;
using mivo_testing::RunOn;

class TaskIOTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_));
    ASSERT_TRUE(task_->Start());
  }
  void TearDown() override {
    if (task_) task_->Release();
    close(fds_[0]);
    close(fds_[1]);
  }

  CMIVOTaskIO* task_ = new CMIVOTaskIO("io", 10, 1);
  int fds_[2] = {-1, -1};
};

// What a socket callback saw.
struct Delivery {
  Latch arrived;
  std::atomic<int> events{0};
  std::string bytes;
  CMIVOTaskBase* thread_task = nullptr;
};

void OnReadable(mivofe_table* table, int socket, int events, void* data) {
  Delivery* delivery = static_cast<Delivery*>(data);
  char buffer[16];
  const ssize_t n = read(socket, buffer, sizeof(buffer));
  if (n > 0) delivery->bytes.assign(buffer, static_cast<size_t>(n));
  delivery->thread_task = CMIVOTaskBase::GetCurrentTask();
  delivery->events = events;
  mivofe_unset(table, socket, MIVOFE_ALL);
  delivery->arrived.Open();
}

TEST_F(TaskIOTest, DeliversSocketEventsOnItsThread) {
  Delivery delivery;
  int added = -1;
  ASSERT_TRUE(RunOn(task_, [&] {
    added = mivofe_add(CMIVOTaskIO::GetCurrentFE(), fds_[0], MIVOFE_READ,
                       MIVOFE_READ, &OnReadable, &delivery, nullptr);
  }));
  ASSERT_EQ(0, added);
  // The thread now waits on the socket; the write must wake it.
  ASSERT_EQ(3, write(fds_[1], "abc", 3));
  ASSERT_TRUE(delivery.arrived.Wait());
  EXPECT_EQ(MIVOFE_READ, delivery.events.load());
  EXPECT_EQ("abc", delivery.bytes);
  EXPECT_EQ(task_, delivery.thread_task);
}

// An idle thread waits on its sockets for a whole idle interval at a time
// (here far longer than any test waits) and skips its own readiness check
// after a quiet wait: a socket event must still end the wait at once, every
// time.
TEST(TaskIOIdleTest, SocketEventsWakeAThreadSleepingThroughALongIdleInterval) {
  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
  mivo_testing::WaitWatchingTask<CMIVOTaskIO>* task =
      new mivo_testing::WaitWatchingTask<CMIVOTaskIO>("io_idle", 60000);
  ASSERT_TRUE(task->Start());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Delivery delivery;
    ASSERT_TRUE(RunOn(task, [&] {
      mivofe_add(CMIVOTaskIO::GetCurrentFE(), fds[0], MIVOFE_READ, MIVOFE_READ,
                 &OnReadable, &delivery, nullptr);
    }));
    ASSERT_TRUE(task->WaitUntilWaiting());
    ASSERT_EQ(1, write(fds[1], "x", 1));
    ASSERT_TRUE(delivery.arrived.Wait());
    EXPECT_EQ("x", delivery.bytes);
  }
  task->Release();
  close(fds[0]);
  close(fds[1]);
}

void OnTimeOut(mivofe_table*, int, int events, void* data) {
  Delivery* delivery = static_cast<Delivery*>(data);
  delivery->events = events;
  delivery->arrived.Open();
}

// An idle I/O thread waits without a limit when nothing is due; the
// deadline of a registration must still end that wait.
TEST(TaskIOIdleTest, DeadlineEndsTheUnlimitedIdleWait) {
  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
  mivo_testing::WaitWatchingTask<CMIVOTaskIO>* task =
      new mivo_testing::WaitWatchingTask<CMIVOTaskIO>("io_deadline", 10);
  ASSERT_TRUE(task->Start());
  ASSERT_TRUE(task->WaitUntilWaiting());
  ASSERT_LT(task->last_wait_ms(), 0);
  Delivery delivery;
  ASSERT_TRUE(RunOn(task, [&] {
    mivofe_addonce(CMIVOTaskIO::GetCurrentFE(), fds[0], MIVOFE_READ,
                   &OnTimeOut, &delivery, 30, nullptr);
  }));
  ASSERT_TRUE(delivery.arrived.Wait());
  EXPECT_EQ(MIVOFE_TIMEOUT, delivery.events.load());
  task->Release();
  close(fds[0]);
  close(fds[1]);
}

TEST_F(TaskIOTest, PostsWakeAThreadThatWaitsOnSockets) {
  Delivery unused;
  ASSERT_TRUE(RunOn(task_, [&] {
    mivofe_add(CMIVOTaskIO::GetCurrentFE(), fds_[0], MIVOFE_READ, MIVOFE_READ,
               &OnReadable, &unused, nullptr);
  }));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(RunOn(task_, [] {}));
  ASSERT_TRUE(RunOn(task_, [&] {
    mivofe_unset(CMIVOTaskIO::GetCurrentFE(), fds_[0], MIVOFE_ALL);
  }));
}

TEST(TaskIOTableTest, CurrentTableBelongsToTheCallingIOTask) {
  LogCapture log;
  EXPECT_EQ(nullptr, CMIVOTaskIO::GetCurrentFE());
  EXPECT_TRUE(log.has_report("task", "get task error"));

  CMIVOTaskIO* io = new CMIVOTaskIO("io", 10, 1);
  CMIVOTaskBase* plain = new CMIVOTaskBase("plain", 10, 1);
  ASSERT_TRUE(io->Start());
  ASSERT_TRUE(plain->Start());
  mivofe_table* on_io = nullptr;
  mivofe_table* on_plain = io->table();  // overwritten by the call
  ASSERT_TRUE(RunOn(io, [&] { on_io = CMIVOTaskIO::GetCurrentFE(); }));
  ASSERT_TRUE(RunOn(plain, [&] { on_plain = CMIVOTaskIO::GetCurrentFE(); }));
  EXPECT_EQ(io->table(), on_io);
  EXPECT_NE(nullptr, on_io);
  EXPECT_EQ(nullptr, on_plain);
  io->Release();
  plain->Release();
}

// Drops the last reference of its task from a socket callback, in the
// middle of a dispatch pass of the task's own table.
struct SelfRelease {
  CMIVOTaskIO* task;
  Latch released;
};

void ReleaseTaskOnEvent(mivofe_table* table, int socket, int events,
                        void* data) {
  SelfRelease* self = static_cast<SelfRelease*>(data);
  mivofe_unset(table, socket, MIVOFE_ALL);
  self->task->Release();
  self->released.Open();
}

TEST(TaskIOLifetimeTest, TaskDestroyedFromItsOwnSocketCallbackDoesNotHang) {
  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
  // Static: the callback still touches it after the test's wait returns.
  // Closed again for each run, so that a repeated run waits for its own
  // callback.
  static SelfRelease self;
  self.released.Close();
  self.task = new CMIVOTaskIO("selfrelease", 10, 1);
  ASSERT_TRUE(self.task->Start());
  ASSERT_TRUE(RunOn(self.task, [&] {
    mivofe_add(CMIVOTaskIO::GetCurrentFE(), fds[0], MIVOFE_READ, 0,
               &ReleaseTaskOnEvent, &self, nullptr);
  }));
  ASSERT_EQ(1, write(fds[1], "x", 1));
  ASSERT_TRUE(self.released.Wait());
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
