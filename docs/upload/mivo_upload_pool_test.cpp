// The upload pool and the upload bookkeeping, with tasks whose Upload is
// scripted by the test.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "docs/download/mivo_download_testing.h"
#include "docs/upload/mivo_upload_task_manager.h"
#include "docs/upload/mivo_upload_thread_pool.h"
#include "testing/mivo_mailbox_testing.h"

namespace MIVO {
namespace {

using mivo_download_testing::SerialThread;
using mivo_testing::Mailbox;

constexpr int kWaitMs = 30000;

// A gate that Upload may wait at until the test opens it.
struct Gate {
  // Both flags only go from false to true, so either side may come first: a Pass after Open
  // returns at once, and so does a WaitReached after Pass.
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  bool reached = false;
  void Open() {
    std::lock_guard<std::mutex> hold(mutex);
    open = true;
    // The test and the worker can wait on this one condition variable for different flags, so a
    // change wakes all of them and each wait rechecks its own flag.
    changed.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> hold(mutex);
    reached = true;
    changed.notify_all();
    changed.wait(hold, [this] { return open; });
  }
  void WaitReached() {
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [this] { return reached; });
  }
};

// Records its Upload, optionally waits at a gate, then reports a result.
class ScriptedTask : public BaseUploadTask {
 public:
  ScriptedTask(const std::string& hash, u32 seq, u32 id, UploadFinishSink sink,
               Mailbox<u32>* uploads, Gate* gate = nullptr,
               bool succeed = true)
      : BaseUploadTask("/nowhere", hash, seq, id, std::move(sink)),
        uploads_(uploads),
        gate_(gate),
        succeed_(succeed) {}
  u32 Upload() override {
    // Recorded before the gate, so the id shows that the task was started even while it is held.
    uploads_->Put(upload_id());
    if (gate_) gate_->Pass();
    // Calls the sink on the worker's thread; the manager moves the result to the docs thread from
    // there.
    Finish(succeed_, "object", true);
    return upload_id();
  }

 private:
  Mailbox<u32>* uploads_;
  Gate* gate_;
  bool succeed_;
};

struct Finished {
  std::string hash;
  int error;
  u32 seq;
};

class UploadBookkeepingTest : public testing::Test {
 protected:
  void SetUp() override {
    UploadHooks hooks;
    hooks.post_to_docs_thread = [this](std::function<void()> task) {
      docs_.Post(std::move(task));
    };
    hooks.upload_finished = [this](const std::string& hash, int error,
                                   u32 seq) {
      // Results start on the worker, so this shows that the manager handed them over.
      EXPECT_TRUE(docs_.OnThread());
      finished_.Put(Finished{hash, error, seq});
    };
    manager_ = UploadTaskManager::Create(std::move(hooks));
    docs_.Run([this] { manager_->Init(); });
  }
  void TearDown() override {
    docs_.Run([this] { manager_->UnInit(); });
  }

  // Adds a scripted task on the docs thread; its result code.
  int32_t Add(const std::string& hash, u32 id, Gate* gate = nullptr,
              bool succeed = true) {
    // 1 is none of the codes AddUploadTask returns (0, -109, -119), so a value left unset fails
    // the callers' checks.
    int32_t code = 1;
    docs_.Run([&] {
      // Weak, because the map holds the task and the task holds this sink: a shared pointer would
      // close a cycle that keeps the manager alive.
      std::weak_ptr<UploadTaskManager> weak = manager_;
      UploadFinishSink sink = [weak, id](bool ok, const std::string& name,
                                         const std::string& h, u32 seq,
                                         bool notify) {
        if (auto self = weak.lock()) {
          self->NotifyUploadFinish(ok, name, h, seq, notify, id);
        }
      };
      // The seq is ten times the id (task 4 reports 40), so a result that mixes the two up shows.
      code = manager_->AddUploadTask(std::make_shared<ScriptedTask>(
          hash, id * 10, id, sink, &uploads_, gate, succeed));
    });
    return code;
  }
  size_t Count() {
    size_t count = 0;
    docs_.Run([&] { count = manager_->upload_count(); });
    return count;
  }

  SerialThread docs_;
  std::shared_ptr<UploadTaskManager> manager_;
  Mailbox<u32> uploads_;
  Mailbox<Finished> finished_;
};

TEST_F(UploadBookkeepingTest, TasksStartInCommitOrderAndReportOnce) {
  for (u32 id = 1; id <= 6; ++id) {
    ASSERT_EQ(Add("hash" + std::to_string(id), id, nullptr, id != 4), 0);
  }
  ASSERT_TRUE(finished_.WaitFor(6, kWaitMs));
  EXPECT_EQ(uploads_.Get(), (std::vector<u32>{1, 2, 3, 4, 5, 6}));
  const std::vector<Finished> results = finished_.Get();
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].hash, "hash" + std::to_string(i + 1));
    // Index 3 is id 4, the one task added with succeed false: it must report -109, the others 0.
    EXPECT_EQ(results[i].error, i == 3 ? kUploadTaskFailed : 0);
    EXPECT_EQ(results[i].seq, (i + 1) * 10);
  }
  // The manager erases an entry before it calls the finished hook, so after six results the map is
  // already empty.
  EXPECT_EQ(Count(), 0u);
}

TEST_F(UploadBookkeepingTest, ASecondUploadOfARunningFileIsRefused) {
  Gate gate;
  ASSERT_EQ(Add("same", 1, &gate), 0);
  gate.WaitReached();
  // Refused by the map check before any commit, so id 2 never shows up in uploads_.
  EXPECT_EQ(Add("same", 2), kUploadAlreadyRunning);
  gate.Open();
  ASSERT_TRUE(finished_.WaitFor(1, kWaitMs));
  // Once its result is in, the file uploads again.
  EXPECT_EQ(Add("same", 3), 0);
  ASSERT_TRUE(finished_.WaitFor(2, kWaitMs));
  EXPECT_EQ(uploads_.Get(), (std::vector<u32>{1, 3}));
}

TEST_F(UploadBookkeepingTest, ATaskCancelledBeforeItsTurnNeverRunsAndFreesIt) {
  Gate gate;
  ASSERT_EQ(Add("busy", 1, &gate), 0);
  gate.WaitReached();  // the worker is held inside the first Upload
  ASSERT_EQ(Add("waiting", 2), 0);
  ASSERT_EQ(Add("after", 3), 0);
  bool cancelled = false;
  // The cancel sets the flag and erases the map entry at once; the worker, still inside the first
  // Upload, comes to the task only later.
  docs_.Run([&] { cancelled = manager_->CancelUploadTask("waiting"); });
  EXPECT_TRUE(cancelled);
  gate.Open();
  ASSERT_TRUE(finished_.WaitFor(2, kWaitMs));
  EXPECT_EQ(uploads_.Get(), (std::vector<u32>{1, 3}));
  // The dropped task is silent but leaves the map.
  docs_.Run([] {});
  EXPECT_EQ(finished_.Get().size(), 2u);
  EXPECT_EQ(Count(), 0u);
  EXPECT_EQ(Add("waiting", 4), 0);
  ASSERT_TRUE(finished_.WaitFor(3, kWaitMs));
  // Starts true, so the false expected below can only be the call's answer.
  bool unknown = true;
  docs_.Run([&] { unknown = manager_->CancelUploadTask("nothing"); });
  EXPECT_FALSE(unknown);
}

TEST_F(UploadBookkeepingTest, StopJoinsTheWorkerAndDropsWaitingTasks) {
  Gate gate;
  UploadThreadPool* pool = UploadThreadPool::GetInstance();
  ASSERT_NE(pool, nullptr);
  Mailbox<u32> uploads;
  // The first task waits until Stop has begun, so the others are still
  // waiting when the worker ends.
  class WaitForStop : public BaseUploadTask {
   public:
    WaitForStop(UploadThreadPool* pool, Gate* gate)
        : BaseUploadTask("/x", "h0", 0, 1, nullptr), pool_(pool), gate_(gate) {}
    u32 Upload() override {
      gate_->Pass();
      while (pool_->running()) std::this_thread::yield();
      return upload_id();
    }
   private:
    UploadThreadPool* pool_;
    Gate* gate_;
  };
  // Opened beforehand, so Pass only marks the task as reached and does not hold it; what holds it
  // is the loop on running().
  gate.Open();
  ASSERT_TRUE(pool->commit(std::make_shared<WaitForStop>(pool, &gate)));
  gate.WaitReached();
  std::vector<std::weak_ptr<BaseUploadTask>> waiting;
  for (u32 id = 2; id <= 3; ++id) {
    auto task = std::make_shared<ScriptedTask>("h" + std::to_string(id), 0,
                                               id, nullptr, &uploads);
    // Weak, and the local shared pointer ends with each round, so after the commit only the pool
    // can keep the task alive and expired() tells whether Stop let go of it.
    waiting.push_back(task);
    ASSERT_TRUE(pool->commit(task));
  }
  UploadThreadPool::Stop();
  EXPECT_TRUE(uploads.Get().empty());
  for (const auto& task : waiting) EXPECT_TRUE(task.expired());
  // A new pool serves again.
  UploadThreadPool* next = UploadThreadPool::GetInstance();
  ASSERT_NE(next, nullptr);
  ASSERT_TRUE(next->commit(
      std::make_shared<ScriptedTask>("h9", 0, 9, nullptr, &uploads)));
  ASSERT_TRUE(uploads.WaitFor(1, kWaitMs));
}

TEST_F(UploadBookkeepingTest, ResultsAfterUnInitReachNobody) {
  Gate gate;
  ASSERT_EQ(Add("late", 1, &gate), 0);
  gate.WaitReached();
  // UnInit joins the worker, which waits at the gate: open it from the
  // docs thread's task just before.
  docs_.Run([&] {
    gate.Open();
    manager_->UnInit();
  });
  // The docs thread was busy from before the gate opened until UnInit returned, so the worker's
  // result queued up behind it. It finds the map cleared and stops there; this empty task runs
  // after it.
  docs_.Run([] {});  // the posted result has run
  EXPECT_TRUE(finished_.Get().empty());
  EXPECT_EQ(Count(), 0u);
  docs_.Run([this] { manager_->Init(); });
  // The same hash is free again because UnInit cleared the map, and the result of id 2 matches the
  // new entry.
  EXPECT_EQ(Add("late", 2), 0);
  ASSERT_TRUE(finished_.WaitFor(1, kWaitMs));
}

}  // namespace
}  // namespace MIVO
