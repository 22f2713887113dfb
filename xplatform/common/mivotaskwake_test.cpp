#include "xplatform/common/mivotaskwake.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "xplatform/common/mivotask_testing.h"

namespace {

using mivo_testing::kPatienceMs;

// An auto-reset signal: it ends one wait, whether it came before the wait or
// during it, and signals that meet before a wait count once.
TEST(TaskWakeWordTest, SignalEndsOneWaitWhetherGivenBeforeOrDuring) {
  TaskWakeWord wake;
  wake.Signal();
  wake.Signal();
  EXPECT_TRUE(wake.Wait(kPatienceMs));
  EXPECT_FALSE(wake.Wait(0));

  // The signalling thread races the wait: either order ends it.
  for (int round = 0; round < 200; ++round) {
    std::thread signaller([&wake] { wake.Signal(); });
    EXPECT_TRUE(wake.Wait(kPatienceMs));
    signaller.join();
  }
  EXPECT_FALSE(wake.Wait(0));
}

TEST(TaskWakeWordTest, TimedWaitWithoutASignalLastsItsTime) {
  TaskWakeWord wake;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(wake.Wait(30));
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(30));
}

}  // namespace
