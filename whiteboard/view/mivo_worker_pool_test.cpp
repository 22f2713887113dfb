#include "whiteboard/view/mivo_worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "whiteboard/view/mivo_worker_pool_testing.h"

namespace {

// Every job of a batch runs exactly once and has returned when
// ParallelFor returns, whatever the number of helpers and jobs.
TEST(MivoWorkerPool, EveryJobRunsOnceBeforeTheBatchReturns) {
  for (int helpers : {0, 1, 3}) {
    MivoWorkerPool pool(helpers);
    for (size_t count : {size_t{0}, size_t{1}, size_t{2}, size_t{7},
                         size_t{1000}}) {
      std::vector<std::atomic<int>> runs(count);
      std::vector<int> finished(count, 0);
      pool.ParallelFor(count, [&](size_t i) {
        runs[i].fetch_add(1);
        std::this_thread::yield();
        finished[i] = 1;  // read only after ParallelFor returns
      });
      for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(runs[i].load(), 1) << helpers << " helpers, job " << i;
        EXPECT_EQ(finished[i], 1) << helpers << " helpers, job " << i;
      }
    }
  }
}

// A batch with a deadline begins its jobs in order until then, the first
// always, and says how many it began: exactly those ran, once each.
TEST(MivoWorkerPool, JobsAreBegunInOrderOnlyUntilTheDeadline) {
  using Clock = std::chrono::steady_clock;
  constexpr size_t kJobs = 100;
  for (int helpers : {0, 3}) {
    MivoWorkerPool pool(helpers);
    const struct {
      const char* name;
      Clock::duration from_now;  // the deadline
      bool jobs_wait_for_it;     // each job returns only after it
      size_t fewest;
      size_t most;
    } cases[] = {
        {"passed", -std::chrono::seconds(1), false, 1, 1},
        {"never", Clock::duration::max(), false, kJobs, kJobs},
        // The jobs begun before the deadline hold every thread past it.
        {"reached while running", std::chrono::milliseconds(50), true, 1,
         static_cast<size_t>(helpers) + 1},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << helpers << " helpers, " << c.name);
      const Clock::time_point deadline =
          c.from_now == Clock::duration::max() ? Clock::time_point::max()
                                               : Clock::now() + c.from_now;
      std::vector<std::atomic<int>> runs(kJobs);
      const size_t begun = pool.ParallelForUntil(
          kJobs,
          [&](size_t i) {
            runs[i].fetch_add(1);
            while (c.jobs_wait_for_it && Clock::now() < deadline) {
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
          },
          deadline);
      EXPECT_GE(begun, c.fewest);
      EXPECT_LE(begun, c.most);
      for (size_t i = 0; i < kJobs; ++i) {
        EXPECT_EQ(runs[i].load(), i < begun ? 1 : 0) << "job " << i;
      }
    }
  }
}

// With helpers the jobs of one batch run side by side: each job waits
// until another thread has joined the batch (or a generous deadline).
TEST(MivoWorkerPool, HelpersTakeJobsBesideTheCaller) {
  MivoWorkerPool pool(2);
  ASSERT_EQ(pool.helpers(), 2);
  std::mutex mutex;
  std::set<std::thread::id> threads;
  pool.ParallelFor(6, [&](size_t) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      threads.insert(std::this_thread::get_id());
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      std::lock_guard<std::mutex> lock(mutex);
      if (threads.size() >= 2) break;
    }
  });
  EXPECT_GE(threads.size(), 2u);
}

// Callers on several threads at once: batches take turns, none loses or
// repeats a job.
TEST(MivoWorkerPool, BatchesFromSeveralThreadsTakeTurns) {
  MivoWorkerPool pool(2);
  constexpr int kCallers = 4;
  constexpr size_t kJobs = 200;
  std::vector<std::vector<int>> done(kCallers, std::vector<int>(kJobs, 0));
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      for (int round = 0; round < 20; ++round) {
        pool.ParallelFor(kJobs, [&](size_t i) { ++done[c][i]; });
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  for (int c = 0; c < kCallers; ++c) {
    for (size_t i = 0; i < kJobs; ++i) EXPECT_EQ(done[c][i], 20);
  }
}

// Stopped helpers (the library going away) leave a pool whose batches
// still complete, on the caller alone.
TEST(MivoWorkerPool, AfterTheHelpersStopBatchesRunOnTheCaller) {
  MivoWorkerPool pool(2);
  pool.StopHelpers();
  EXPECT_EQ(pool.helpers(), 0);
  std::vector<std::thread::id> ran(50);
  pool.ParallelFor(ran.size(),
                   [&](size_t i) { ran[i] = std::this_thread::get_id(); });
  for (const std::thread::id& id : ran) {
    EXPECT_EQ(id, std::this_thread::get_id());
  }
}

// Posted jobs run once each on a helper, never on the poster; a batch
// posted behind them still completes while one of them holds its helper;
// with no helpers, or once they stop, nothing is queued and jobs not begun
// are dropped (what they hold is freed).
TEST(MivoWorkerPool, PostedJobsRunOnHelpersOrAreDropped) {
  {
    MivoWorkerPool pool(0);
    auto held = std::make_shared<int>(0);
    EXPECT_FALSE(pool.Post([held] {}));
    EXPECT_EQ(held.use_count(), 1);
  }
  MivoWorkerPool pool(2);
  worker_pool_testing::HeldHelpers held(pool, 1);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::thread::id> ran;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(pool.Post([&] {
      std::lock_guard<std::mutex> lock(mutex);
      ran.push_back(std::this_thread::get_id());
      changed.notify_all();
    }));
  }
  // One helper is held by the first job: the batch runs beside it.
  std::vector<std::atomic<int>> runs(100);
  pool.ParallelFor(runs.size(), [&](size_t i) { runs[i].fetch_add(1); });
  for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
  std::unique_lock<std::mutex> lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60),
                               [&] { return ran.size() == 20; }));
  for (const std::thread::id& id : ran) {
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

// Stopping the helpers drops the posted jobs no helper has begun, and
// frees what they hold; later posts are refused.
TEST(MivoWorkerPool, StoppingDropsPostedJobsNotBegun) {
  MivoWorkerPool pool(1);
  worker_pool_testing::HeldHelpers held(pool);
  std::atomic<bool> queued_job_ran{false};
  auto kept = std::make_shared<int>(0);
  std::thread stopper([&] { pool.StopHelpers(); });
  // The only helper is busy: every job posted until the stop is seen
  // waits in the queue.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int queued = 0;
  while (pool.Post([&queued_job_ran, kept] { queued_job_ran = true; }) &&
         std::chrono::steady_clock::now() < deadline) {
    ++queued;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  held.Release();
  stopper.join();
  EXPECT_EQ(pool.helpers(), 0);
  EXPECT_FALSE(queued_job_ran.load()) << queued << " queued";
  EXPECT_EQ(kept.use_count(), 1);
  EXPECT_FALSE(pool.Post([kept] {}));
  EXPECT_EQ(kept.use_count(), 1);
}

// A job posted first runs ahead of those waiting; the others keep their
// order.
TEST(MivoWorkerPool, AJobPostedFirstRunsAheadOfTheWaitingOnes) {
  MivoWorkerPool pool(1);
  worker_pool_testing::HeldHelpers held(pool);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> ran;
  auto record = [&](const char* name) {
    return [&, name] {
      std::lock_guard<std::mutex> lock(mutex);
      ran.push_back(name);
      changed.notify_all();
    };
  };
  ASSERT_TRUE(pool.Post(record("a")));
  ASSERT_TRUE(pool.Post(record("b")));
  ASSERT_TRUE(pool.Post(record("first"), true));
  held.Release();
  std::unique_lock<std::mutex> lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60),
                               [&] { return ran.size() == 3; }));
  EXPECT_EQ((std::vector<std::string>{"first", "a", "b"}), ran);
}

// Helpers held for a test may wake up after their holder is gone, and
// then take jobs again.
TEST(MivoWorkerPool, HeldHelpersWakeUpAfterTheirHolderIsGone) {
  MivoWorkerPool pool(2);
  auto held = std::make_unique<worker_pool_testing::HeldHelpers>(pool);
  held.reset();
  std::mutex mutex;
  std::condition_variable changed;
  int ran = 0;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(pool.Post([&] {
      std::lock_guard<std::mutex> lock(mutex);
      ++ran;
      changed.notify_all();
    }));
  }
  std::unique_lock<std::mutex> lock(mutex);
  EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(60),
                               [&] { return ran == 2; }));
}

}  // namespace
