/*
 * Exercises the logger facade through its free functions. They share one manager for the whole
 * process, so writers registered by one test are still there in the next; each test uses names of
 * its own, and the tests that start the worker also stop it.
 */
#include "logger/mivo_logger.h"

#include <thread>

#include "gtest/gtest.h"
#include "logger/mivo_log_connection_center.h"
#include "xplatform/common/mivotaskio.h"

namespace MIVO {
namespace LOGGER {
namespace {

TEST(LoggerFacadeTest, SameNameGivesTheSameWriter) {
  const std::shared_ptr<MivoLogWriter> a = GetLogWriter("facade_same");
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(a, GetLogWriter("facade_same"));
  const std::shared_ptr<MivoLogWriter> b = GetLogWriter("facade_other");
  EXPECT_NE(a, b);
}

TEST(LoggerFacadeTest, HasLogWriterNeverCreates) {
  EXPECT_FALSE(HasLogWriter("facade_never_asked"));
  // Asked twice because a lookup that inserted the name would answer false first and true now.
  EXPECT_FALSE(HasLogWriter("facade_never_asked"));
  GetLogWriter("facade_asked");
  EXPECT_TRUE(HasLogWriter("facade_asked"));
}

TEST(LoggerFacadeTest, WorkerStartsOnceAndStops) {
  CMIVOTaskIO* worker = GetWorkerTask();
  ASSERT_NE(nullptr, worker);
  EXPECT_STREQ("MivoLoggerWorkerMain", worker->GetName());
  StartLoggerWorker();
  // The second start finds the flag already set and does nothing, so starts are not counted and
  // the single stop below ends the thread.
  StartLoggerWorker();
  EXPECT_TRUE(worker->IsStarted());
  StopLoggerWorker();
  EXPECT_FALSE(worker->IsStarted());
  StopLoggerWorker();
  EXPECT_FALSE(worker->IsStarted());
}

TEST(LoggerFacadeTest, ConnectionCenterRunsOnlyWithTheWorker) {
  StartLoggerWorker();
  const std::shared_ptr<MivoLogConnectionCenter> center = GetConnectionCenter();
  EXPECT_TRUE(center->IsStarted());
  StopLoggerWorker();
  EXPECT_FALSE(center->IsStarted());
  // Stopped stays stopped: nothing is sent while the logger is down.
  EXPECT_EQ(GetConnectionCenter(), center);
  EXPECT_FALSE(GetConnectionCenter()->IsStarted());
  // A result of 0 means the request was refused; the callback fails the test if it runs anyway.
  EXPECT_EQ(center->PostRequest("https://a.test/", "{}",
                                [](uint32_t, std::shared_ptr<std::string>,
                                   uint32_t) { ADD_FAILURE(); }),
            0u);
  // The next start of the worker lets it start again.
  StartLoggerWorker();
  EXPECT_TRUE(GetConnectionCenter()->IsStarted());
  StopLoggerWorker();
}

TEST(LoggerFacadeTest, ConcurrentFirstRequestsShareOneWriter) {
  std::shared_ptr<MivoLogWriter> seen[4];
  std::thread threads[4];
  for (int i = 0; i < 4; ++i) {
    // `i` is captured by value because the loop goes on changing it. Each thread writes only its
    // own slot, and the slots are read after the joins, so the array needs no lock.
    threads[i] = std::thread([&seen, i] { seen[i] = GetLogWriter("facade_race"); });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 1; i < 4; ++i) EXPECT_EQ(seen[0], seen[i]);
}

}  // namespace
}  // namespace LOGGER
}  // namespace MIVO
