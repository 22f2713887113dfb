#include "docs/api/mivo_page_requests.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace MIVO {
namespace {

// A stand-in for "docs_mt": runs posted request tasks one at a time; a gate
// keeps it from starting any while closed.
class Worker {
 public:
  explicit Worker(PendingPageRequests& requests) : requests_(requests) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Worker() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
      gate_open_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  void SetGate(bool open) {
    std::lock_guard<std::mutex> hold(lock_);
    gate_open_ = open;
    changed_.notify_all();
  }

  // The controller's request path: prune, add, post, answer the replaced
  // and the dropped.
  // Sequence numbers follow the order in which requests are queued, so that
  // "a newer request replaced it" can be judged by comparing them; without
  // this lock two callers may queue in the opposite order of their numbers.
  // The worker's claims still race the callers freely.
  u32 Request(const std::string& file, u32 page, float rate) {
    std::unique_lock<std::mutex> ordered(request_order_lock_);
    const u32 seq = ++next_seq_;
    const std::vector<PendingPageRequest> removed = requests_.Prune(
        page, rate, file, MIVO::DocsUser::kApplication,
        [this](u32 id) { Cancel(id); });
    PendingPageRequest request;
    request.virtual_page = page;
    request.rate = rate;
    request.file_id = file;
    request.seq = seq;
    requests_.Add(request);
    ordered.unlock();
    u32 id;
    {
      std::lock_guard<std::mutex> hold(lock_);
      id = ++next_task_id_;
      queue_.push_back({id, file, seq});
      changed_.notify_all();
    }
    requests_.SetTaskId(file, seq, id);
    for (const PendingPageRequest& old : removed) Answer(old.seq, -113);
    return seq;
  }

  void WaitIdle() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return queue_.empty() && !busy_; });
  }

  std::map<u32, std::vector<int>> answers() {
    std::lock_guard<std::mutex> hold(lock_);
    return answers_;
  }

 private:
  struct Task {
    u32 id;
    std::string file;
    u32 seq;
  };

  void Cancel(u32 id) {
    std::lock_guard<std::mutex> hold(lock_);
    cancelled_.insert(id);
  }

  void Answer(u32 seq, int error) {
    std::lock_guard<std::mutex> hold(lock_);
    answers_[seq].push_back(error);
  }

  void Run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      changed_.wait(hold, [this] {
        return stopping_ || (gate_open_ && !queue_.empty());
      });
      if (queue_.empty()) return;
      Task task = queue_.front();
      queue_.pop_front();
      const bool cancelled = cancelled_.count(task.id) != 0;
      busy_ = true;
      hold.unlock();
      if (!cancelled && requests_.Claim(task.file, task.seq)) Answer(task.seq, 0);
      hold.lock();
      busy_ = false;
      changed_.notify_all();
    }
  }

  PendingPageRequests& requests_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Task> queue_;
  std::set<u32> cancelled_;
  std::map<u32, std::vector<int>> answers_;
  bool gate_open_ = true;
  bool busy_ = false;
  bool stopping_ = false;
  u32 next_task_id_ = 0;
  std::mutex request_order_lock_;
  u32 next_seq_ = 0;  // guarded by request_order_lock_
  std::thread thread_;
};

TEST(PendingPageRequestsTest, SixRequestsWhileBusyDropTheOldest) {
  PendingPageRequests requests;
  Worker worker(requests);
  worker.SetGate(false);
  std::vector<u32> seqs;
  for (u32 page = 1; page <= 6; ++page) seqs.push_back(worker.Request("f", page, 1.0f));
  EXPECT_EQ(5u, requests.QueuedCount("f"));
  worker.SetGate(true);
  worker.WaitIdle();
  const auto answers = worker.answers();
  ASSERT_EQ(6u, answers.size());
  EXPECT_EQ(std::vector<int>{-113}, answers.at(seqs[0]));
  for (size_t i = 1; i < seqs.size(); ++i) {
    EXPECT_EQ(std::vector<int>{0}, answers.at(seqs[i])) << i;
  }
  EXPECT_EQ(0u, requests.QueuedCount("f"));
}

TEST(PendingPageRequestsTest, ANewerRequestForTheSamePageAndRateReplacesTheQueuedOne) {
  PendingPageRequests requests;
  Worker worker(requests);
  worker.SetGate(false);
  const u32 older = worker.Request("f", 3, 1.5f);
  const u32 otherRate = worker.Request("f", 3, 2.0f);
  const u32 otherFile = worker.Request("g", 3, 1.5f);
  const u32 newer = worker.Request("f", 3, 1.500001f);
  worker.SetGate(true);
  worker.WaitIdle();
  const auto answers = worker.answers();
  EXPECT_EQ(std::vector<int>{-113}, answers.at(older)) << "replaced";
  EXPECT_EQ(std::vector<int>{0}, answers.at(otherRate));
  EXPECT_EQ(std::vector<int>{0}, answers.at(otherFile));
  EXPECT_EQ(std::vector<int>{0}, answers.at(newer));
}

TEST(PendingPageRequestsTest, RequestsBeingServedAreNeitherReplacedNorDropped) {
  PendingPageRequests requests;
  PendingPageRequest request;
  request.virtual_page = 1;
  request.rate = 1.0f;
  request.file_id = "f";
  request.seq = 1;
  requests.Add(request);
  ASSERT_TRUE(requests.Claim("f", 1));  // its task has started
  EXPECT_FALSE(requests.Claim("f", 1)) << "claimed once";
  // The same page again: nothing queued to replace; the new one stays.
  EXPECT_TRUE(requests.Prune(1, 1.0f, "f", MIVO::DocsUser::kApplication, nullptr).empty());
  request.seq = 2;
  requests.Add(request);
  EXPECT_TRUE(requests.Claim("f", 2));
  // Unloading hands the queued requests back to be answered.
  request.seq = 3;
  requests.Add(request);
  const std::vector<PendingPageRequest> erased = requests.Erase("f");
  ASSERT_EQ(1u, erased.size());
  EXPECT_EQ(3u, erased[0].seq);
  EXPECT_FALSE(requests.Claim("f", 3));
}

// Many clients on several threads against a worker that runs freely: every
// request is answered exactly once.
TEST(PendingPageRequestsTest, EveryRequestIsAnsweredOnceUnderManyInterleavings) {
  for (int round = 0; round < 50; ++round) {
    PendingPageRequests requests;
    std::mutex made_lock;
    std::vector<std::pair<u32, u32>> made;  // seq, page
    std::map<u32, std::vector<int>> answers;
    {
      Worker worker(requests);
      std::vector<std::thread> clients;
      for (int c = 0; c < 3; ++c) {
        clients.emplace_back([&, c] {
          for (int i = 0; i < 20; ++i) {
            const u32 page = static_cast<u32>((c * 7 + i) % 4 + 1);
            const u32 seq = worker.Request("f", page, 1.0f);
            std::lock_guard<std::mutex> hold(made_lock);
            made.push_back({seq, page});
          }
        });
      }
      for (std::thread& client : clients) client.join();
      worker.WaitIdle();
      answers = worker.answers();
    }
    EXPECT_EQ(0u, requests.QueuedCount("f"));
    std::map<u32, u32> pageOf;
    for (const auto& entry : made) pageOf[entry.first] = entry.second;
    for (const auto& entry : pageOf) {
      auto answered = answers.find(entry.first);
      ASSERT_NE(answered, answers.end()) << "seq " << entry.first << " lost";
      EXPECT_EQ(1u, answered->second.size()) << "seq " << entry.first;
    }
  }
}

}  // namespace
}  // namespace MIVO
