// The download queue with runners that record their start instead of
// transferring: the in-flight limit, priority order, cancelled runners,
// the network gate, and stopping from outside and from a worker.
#include "docs/download/mivo_download_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "docs/download/mivo_download_runner.h"
#include "docs/download/mivo_task_manager.h"
#include "testing/mivo_mailbox_testing.h"

namespace MIVO {
namespace {

using mivo_testing::Mailbox;

// Records its start; the test ends the attempt with UpdateQuene.
class RecordingRunner : public BaseDownloadRunner {
 public:
  RecordingRunner(const std::string& name, int32_t mode,
                  Mailbox<std::string>* started)
      : BaseDownloadRunner(std::weak_ptr<TaskManager>(), {"http://unused"},
                           name, "hash", "id", mode),
        started_(started) {}
  void Run(std::shared_ptr<BaseDownloadRunner> self) override {
    SetState(kRunnerDownloading);
    started_->Put(fileName());
    if (on_run) on_run();
  }
  std::function<void()> on_run;

 private:
  Mailbox<std::string>* started_;
};

class DownloadQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    queue_ = DownloadQueue::GetInstance();
    ASSERT_NE(queue_, nullptr);
    queue_->SetNetworkTypeSource([this] { return network_.load(); });
  }
  void TearDown() override { DownloadQueue::DestroyInstance(); }

  std::shared_ptr<RecordingRunner> Make(const std::string& name,
                                        int32_t mode = 0) {
    return std::make_shared<RecordingRunner>(name, mode, &started_);
  }
  // The started names once `count` have started.
  std::vector<std::string> Started(size_t count) {
    EXPECT_TRUE(started_.WaitFor(count, 10000));
    return started_.Get();
  }

  DownloadQueue* queue_ = nullptr;
  std::atomic<u32> network_{1};
  Mailbox<std::string> started_;
};

TEST_F(DownloadQueueTest, KeepsSixAttemptsInFlightAndStartsTheSeventhAfterOneEnds) {
  std::vector<std::shared_ptr<RecordingRunner>> runners;
  for (int i = 0; i < 7; ++i) runners.push_back(Make("r" + std::to_string(i)));
  for (auto& runner : runners) queue_->Push(runner);
  EXPECT_EQ(Started(6).size(), 6u);
  EXPECT_EQ(queue_->in_flight(), 6);
  // The seventh waits in the heap until an attempt ends.
  EXPECT_EQ(queue_->queued_count(), 1u);
  EXPECT_EQ(started_.Get().size(), 6u);
  queue_->UpdateQuene();
  EXPECT_EQ(Started(7).size(), 7u);
  EXPECT_EQ(queue_->queued_count(), 0u);
}

TEST_F(DownloadQueueTest, StartsByPriorityWhenTheNetworkReturns) {
  network_ = 0;
  TaskManager::Create(DownloadHooks());  // resets the priority counter to 1
  auto low = Make("p1", 1);               // the newest value: 1
  TaskManager::NextPriority();            // 2
  auto high = Make("p3", 0);              // a new top: 3
  auto middle = Make("p2", 2);            // one below the newest: 2
  ASSERT_EQ(low->priority(), 1);
  ASSERT_EQ(high->priority(), 3);
  ASSERT_EQ(middle->priority(), 2);
  queue_->Push(low);
  queue_->Push(high);
  queue_->Push(middle);
  EXPECT_EQ(low->GetState(), kRunnerQueued);
  EXPECT_EQ(queue_->queued_count(), 3u);
  network_ = 1;
  queue_->Wake();
  EXPECT_EQ(Started(3), (std::vector<std::string>{"p3", "p2", "p1"}));
}

TEST_F(DownloadQueueTest, ARaisedPriorityMovesAQueuedRunnerToTheFront) {
  network_ = 0;
  auto first = Make("first");
  auto second = Make("second");
  auto third = Make("third");
  for (auto& runner : {first, second, third}) queue_->Push(runner);
  queue_->SetPriority(first, 0);
  network_ = 1;
  queue_->Wake();
  EXPECT_EQ(Started(3), (std::vector<std::string>{"first", "third", "second"}));
}

TEST_F(DownloadQueueTest, ARunnerCancelledWhileQueuedIsDroppedWithoutRunning) {
  network_ = 0;
  auto kept = Make("kept");
  auto cancelled = Make("cancelled");  // newer: it comes out first
  queue_->Push(cancelled);
  queue_->Push(kept);
  cancelled->Cancel();
  network_ = 1;
  queue_->Wake();
  EXPECT_EQ(Started(1), std::vector<std::string>{"kept"});
  // Both have left the heap; the cancelled one is marked, never run.
  EXPECT_EQ(queue_->queued_count(), 0u);
  EXPECT_EQ(cancelled->GetState(), kRunnerCancelled);
  EXPECT_EQ(queue_->in_flight(), 1);
}

TEST_F(DownloadQueueTest, StoppingDoesNotWaitForTheNetworkOrForTransfers) {
  for (int i = 0; i < 6; ++i) queue_->Push(Make("busy" + std::to_string(i)));
  Started(6);
  network_ = 0;
  auto waiting = Make("waiting");
  queue_->Push(waiting);
  DownloadQueue::DestroyInstance();  // returns with six in flight
  EXPECT_EQ(waiting->GetState(), kRunnerQueued);  // dropped unanswered
  // Pushes and reports after the stop change nothing.
  queue_ = DownloadQueue::GetInstance();
  ASSERT_NE(queue_, nullptr);
  EXPECT_EQ(queue_->in_flight(), 0);
  queue_->SetNetworkTypeSource([this] { return network_.load(); });
  network_ = 1;
  queue_->Push(Make("after"));
  EXPECT_EQ(Started(7).back(), "after");
}

TEST_F(DownloadQueueTest, AWorkerMayDestroyItsOwnQueue) {
  Mailbox<int> destroyed;
  auto runner = Make("destroys");
  runner->on_run = [&destroyed] {
    DownloadQueue::DestroyInstance();
    destroyed.Put(1);
  };
  queue_->Push(runner);
  ASSERT_TRUE(destroyed.WaitFor(1, 10000));
  // A new queue starts and serves requests.
  queue_ = DownloadQueue::GetInstance();
  ASSERT_NE(queue_, nullptr);
  queue_->SetNetworkTypeSource([this] { return network_.load(); });
  queue_->Push(Make("next"));
  EXPECT_EQ(Started(2).back(), "next");
}

}  // namespace
}  // namespace MIVO
