// The request numbers of attempts in flight: each finish handled once,
// whether it comes before or after the worker registered the number, and
// never across a shutdown.
#include "docs/download/mivo_download_requests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace MIVO {
namespace {

TEST(RunningDownloadRequestsTest, AFinishAfterRegistrationIsHandledOnce) {
  RunningDownloadRequests requests;
  int handled = 0;
  const u64 generation = requests.Generation();
  EXPECT_FALSE(requests.Register(7, generation));
  EXPECT_TRUE(requests.Take(7, generation, [&] { ++handled; }));
  EXPECT_EQ(requests.registered_count(), 0u);
  // The same number again is not handed out to be handled.
  EXPECT_FALSE(requests.Take(7, generation, [&] { ++handled; }));
  EXPECT_FALSE(requests.Register(8, generation));
  EXPECT_EQ(handled, 0);  // Take hands the decision to the caller
}

TEST(RunningDownloadRequestsTest, AnEarlyFinishIsHandedToTheRegisteringWorker) {
  RunningDownloadRequests requests;
  int handled = 0;
  const u64 generation = requests.Generation();
  EXPECT_FALSE(requests.Take(9, generation, [&] { ++handled; }));
  RunningDownloadRequests::Handler early = requests.Register(9, generation);
  ASSERT_TRUE(early);
  early();
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(requests.registered_count(), 0u);
}

TEST(RunningDownloadRequestsTest, NumbersOfAnEarlierGenerationAreIgnored) {
  RunningDownloadRequests requests;
  int handled = 0;
  const u64 before = requests.Generation();
  EXPECT_FALSE(requests.Register(3, before));
  EXPECT_FALSE(requests.Take(4, before, [&] { ++handled; }));  // early
  requests.Reset();
  EXPECT_NE(requests.Generation(), before);
  EXPECT_FALSE(requests.Take(3, before, [&] { ++handled; }));
  EXPECT_FALSE(requests.Register(4, before));
  EXPECT_FALSE(requests.Register(5, before));
  EXPECT_EQ(requests.registered_count(), 0u);
  EXPECT_EQ(handled, 0);
}

// The worker and "hc" race on every number: each is handled exactly once.
TEST(RunningDownloadRequestsTest, RacingRegistrationAndFinishHandleEachOnce) {
  RunningDownloadRequests requests;
  constexpr u32 kNumbers = 2000;
  std::vector<std::atomic<int>> handled(kNumbers + 1);
  const u64 generation = requests.Generation();
  std::thread worker([&] {
    for (u32 n = 1; n <= kNumbers; ++n) {
      RunningDownloadRequests::Handler early = requests.Register(n, generation);
      if (early) early();
    }
  });
  std::thread hc([&] {
    for (u32 n = 1; n <= kNumbers; ++n) {
      auto handle = [&handled, n] { ++handled[n]; };
      if (requests.Take(n, generation, handle)) handle();
    }
  });
  worker.join();
  hc.join();
  for (u32 n = 1; n <= kNumbers; ++n) ASSERT_EQ(handled[n].load(), 1) << n;
  EXPECT_EQ(requests.registered_count(), 0u);
}

}  // namespace
}  // namespace MIVO
