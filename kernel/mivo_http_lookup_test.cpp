// Tries that wait for their host's address: the lookup threads on their own,
// and the engine with scripted lookups that take their time, so that what a
// waiting try does to its own limit, to the tries beside it and to UnInit
// shows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/mivo_dns_resolve_testing.h"
#include "kernel/mivo_http_dns_targets.h"
#include "kernel/mivo_http_impl.h"
#include "kernel/mivo_http_lookup_threads.h"
#include "kernel/mivo_http_target_selection.h"
#include "testing/http/mivo_test_http_server.h"
#include "testing/mivo_mailbox_testing.h"

namespace MIVO {
namespace CONNECTION {
namespace {

using mivo_testing::Mailbox;
using mivo_testing::ScriptedReply;
using mivo_testing::TestHttpServer;
using mivo_testing::WaitUntil;
typedef std::shared_ptr<HttpContext> Context;

const int kPatienceMs = 30000;

// A gate that jobs wait at until the test opens it.
class Gate {
 public:
  void Pass() {
    std::unique_lock<std::mutex> hold(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(hold, [this] { return open_; });
    --waiting_;
    ++passed_;
    changed_.notify_all();
  }
  void Open() {
    std::lock_guard<std::mutex> hold(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int waiting() {
    std::lock_guard<std::mutex> hold(mutex_);
    return waiting_;
  }
  int passed() {
    std::lock_guard<std::mutex> hold(mutex_);
    return passed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int waiting_ = 0;
  int passed_ = 0;
};

TEST(HttpLookupThreadsTest, RunsAtMostItsThreadsAtOnceAndEndsIdleOnes) {
  HttpLookupThreads threads(3);
  Gate gate;
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(threads.Post([&] {
      const int now = ++running;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      gate.Pass();
      --running;
    }));
  }
  ASSERT_TRUE(WaitUntil([&] { return gate.waiting() == 3; }, kPatienceMs));
  EXPECT_EQ(3u, threads.ThreadCountForTesting());
  gate.Open();
  ASSERT_TRUE(WaitUntil([&] { return gate.passed() == 10; }, kPatienceMs));
  EXPECT_EQ(3, most.load());
  // With nothing left to do the threads end.
  EXPECT_TRUE(WaitUntil([&] { return threads.ThreadCountForTesting() == 0; },
                        kPatienceMs));
  // And start again for the next job.
  Mailbox<int> ran;
  ASSERT_TRUE(threads.Post([&ran] { ran.Put(1); }));
  EXPECT_TRUE(ran.WaitFor(1, kPatienceMs));
}

TEST(HttpLookupThreadsTest, DestructionWaitsForRunningJobsAndDropsWaitingOnes) {
  Gate gate;
  std::atomic<int> ran{0};
  std::unique_ptr<HttpLookupThreads> threads(new HttpLookupThreads(1));
  ASSERT_TRUE(threads->Post([&] {
    gate.Pass();
    ++ran;
  }));
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(threads->Post([&] { ++ran; }));
  }
  ASSERT_TRUE(WaitUntil([&] { return gate.waiting() == 1; }, kPatienceMs));
  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    threads.reset();
    destroyed = true;
  });
  // The running job holds the destruction up until it ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(destroyed.load());
  gate.Open();
  destroyer.join();
  EXPECT_EQ(1, ran.load());
}

// A job nobody waits for any more: dropped unrun when it has not started,
// no longer counted against the waited-for jobs when it runs, but still
// counted against the threads.
TEST(HttpLookupThreadsTest, AJobLetGoTakesNoPlaceAWaitedForOneNeeds) {
  HttpLookupThreads threads("lookup_test", 1, 2);
  Gate gate;
  Mailbox<char> ran;
  auto job = [&](char name) {
    return [&ran, &gate, name] {
      ran.Put(name);
      gate.Pass();
    };
  };
  const HttpLookupThreads::JobId a = threads.Post(job('a'));
  const HttpLookupThreads::JobId b = threads.Post(job('b'));
  const HttpLookupThreads::JobId c = threads.Post(job('c'));
  ASSERT_NE(0u, a);
  ASSERT_TRUE(WaitUntil([&] { return gate.waiting() == 1; }, kPatienceMs));
  EXPECT_TRUE(threads.LetGo(c)) << "dropped before it ran";
  EXPECT_FALSE(threads.LetGo(a));
  // b starts beside a, which still runs.
  ASSERT_TRUE(WaitUntil([&] { return gate.waiting() == 2; }, kPatienceMs));
  EXPECT_EQ(2u, threads.ThreadCountForTesting());
  // Two threads run already: d waits though nobody waits for b any more.
  ASSERT_NE(0u, threads.Post(job('d')));
  EXPECT_FALSE(threads.LetGo(b));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(2, gate.waiting());
  gate.Open();
  ASSERT_TRUE(WaitUntil([&] { return gate.passed() == 3; }, kPatienceMs));
  std::vector<char> order = ran.Get();
  EXPECT_EQ((std::vector<char>{'a', 'b', 'd'}), order);
  EXPECT_TRUE(WaitUntil([&] { return threads.ThreadCountForTesting() == 0; },
                        kPatienceMs));
}

// A DNS front end that has nothing at hand for "gated.test": the lookup a
// try then waits for passes `gate` (or takes `delayMs` when set) and answers
// 127.0.0.1. Every other host is answered at once with 127.0.0.1.
class ScriptedLookups {
 public:
  HttpTargetServices Services() {
    HttpTargetServices services;
    services.dnsResolve = [this](const std::string& domain, int waitMs, bool) {
      DNSResult result;
      if (domain == "gated.test") {
        if (waitMs == 0) return result;
        ++lookups;
        if (delayMs > 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        } else {
          gate.Pass();
        }
        ++answered;
      }
      DNSIPInfo info;
      info.ip = "127.0.0.1";
      info.family = kDNSFamilyIPv4;
      result.ips.push_back(info);
      return result;
    };
    services.dnsFeedback = [](const std::string&, const std::string&, bool,
                              int) {};
    services.startHttpDetect = [](const HTTPDetectParam&) {};
    return services;
  }

  Gate gate;
  int delayMs = 0;
  std::atomic<int> lookups{0};
  std::atomic<int> answered{0};
};

class HttpLookupTest : public ::testing::Test {
 protected:
  HttpLookupTest()
      : engine_(new HttpImpl(HttpNetworkMonitorSource(),
                             std::unique_ptr<HttpTargetSelection>(
                                 new HttpDNSTargets(lookups_.Services())))) {
    EXPECT_EQ(0u, engine_->Init());
  }
  ~HttpLookupTest() override {
    lookups_.gate.Open();
    engine_.reset();
  }

  // A GET with one try limited to `limitMs` (0: none).
  u32 Get(const std::string& url, u32 limitMs) {
    HttpImpl* engine = engine_.get();
    HttpRequestOptions options;
    options.maxRetryTimes = 1;
    return engine_->StartRequest(
        [this, engine, url, limitMs](u32, std::shared_ptr<HttpClient> client) {
          ++setUps_;
          if (limitMs != 0) engine->SetTimeout(client, limitMs);
          return engine->HttpClientGet(client, url);
        },
        [this](Context context) { finished_.Put(context); }, options);
  }
  Context Finished(u32 seq) {
    Context found;
    for (const Context& context : finished_.Get()) {
      if (context->seq != seq) continue;
      EXPECT_FALSE(found) << "seq " << seq << " finished twice";
      found = context;
    }
    return found;
  }
  std::string GatedUrl(const std::string& path) {
    return "http://gated.test:" + std::to_string(server_.port()) + path;
  }

  ScriptedLookups lookups_;
  TestHttpServer server_;
  std::unique_ptr<HttpImpl> engine_;
  std::atomic<int> setUps_{0};
  Mailbox<Context> finished_;
};

TEST_F(HttpLookupTest, TriesWaitingForOneAddressShareOneLookup) {
  server_.Script("/x", ScriptedReply());
  const u32 first = Get(GatedUrl("/x"), 0);
  const u32 second = Get(GatedUrl("/x"), 0);
  ASSERT_TRUE(WaitUntil([&] { return setUps_ == 2; }, kPatienceMs));
  ASSERT_TRUE(
      WaitUntil([&] { return lookups_.gate.waiting() == 1; }, kPatienceMs));
  // Meanwhile a host whose address is at hand is served.
  const u32 other =
      Get("http://127.0.0.1:" + std::to_string(server_.port()) + "/x", 0);
  ASSERT_TRUE(finished_.WaitFor(1, kPatienceMs));
  EXPECT_EQ(other, finished_.Get()[0]->seq);

  lookups_.gate.Open();
  ASSERT_TRUE(finished_.WaitFor(3, kPatienceMs));
  for (u32 seq : {first, second}) {
    Context context = Finished(seq);
    ASSERT_TRUE(context);
    EXPECT_EQ(0u, context->error);
    EXPECT_EQ("127.0.0.1", context->collectedData->tries[0].connectIp);
  }
  EXPECT_EQ(1, lookups_.lookups.load());
  EXPECT_EQ(3u, server_.RequestCount());
}

// The lookup answers after 1.2 s; the server never answers. A try with room
// left after the lookup goes on with what remains of its limit; one without
// ends at its limit, unpinned, and its lookup's late answer is dropped.
// The room left is wide enough for a busy machine to be slow to connect.
TEST_F(HttpLookupTest, TheWaitForAnAddressCountsAgainstTheTrysLimit) {
  lookups_.delayMs = 1200;
  ScriptedReply held;
  held.holdUntilReleased = true;
  server_.Script("/held", held);
  const struct {
    u32 limitMs;
    const char* pinnedTo;
  } cases[] = {{3000, "127.0.0.1"}, {800, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limitMs);
    const u32 seq = Get(GatedUrl("/held"), c.limitMs);
    ASSERT_TRUE(
        WaitUntil([&] { return Finished(seq) != nullptr; }, kPatienceMs));
    Context context = Finished(seq);
    const u64 took = context->finishTime - context->startTime;
    printf("limit %u ms: ended after %llu ms with %u\n", c.limitMs,
           static_cast<unsigned long long>(took), context->error);
    EXPECT_EQ(kConnErrCurlBase + 28, context->error);
    EXPECT_GE(took + 50, c.limitMs);
    EXPECT_LE(took, c.limitMs + 800);
    EXPECT_EQ(c.pinnedTo, context->collectedData->tries[0].connectIp);
  }
  // The late answer changes nothing: no second finish, no transfer.
  ASSERT_TRUE(WaitUntil([&] { return lookups_.answered == 2; }, kPatienceMs));
  ASSERT_TRUE(server_.WaitForHeld(1, kPatienceMs));
  EXPECT_EQ(1u, server_.RequestCount());
  EXPECT_EQ(2u, finished_.Get().size());
  server_.Release(1);
}

TEST_F(HttpLookupTest, UnInitDropsAWaitingTryAndItsLateAnswer) {
  server_.Script("/x", ScriptedReply());
  const u32 dropped = Get(GatedUrl("/x"), 0);
  ASSERT_TRUE(
      WaitUntil([&] { return lookups_.gate.waiting() == 1; }, kPatienceMs));
  // UnInit does not wait for the lookup.
  engine_->UnInit();
  EXPECT_EQ(1, lookups_.gate.waiting());
  lookups_.gate.Open();
  ASSERT_TRUE(
      WaitUntil([&] { return lookups_.gate.passed() == 1; }, kPatienceMs));

  ASSERT_EQ(0u, engine_->Init());
  const u32 served = Get(GatedUrl("/x"), 0);
  ASSERT_TRUE(finished_.WaitFor(1, kPatienceMs));
  Context context = Finished(served);
  ASSERT_TRUE(context);
  EXPECT_EQ(0u, context->error);
  EXPECT_FALSE(Finished(dropped));
  EXPECT_EQ(1u, server_.RequestCount());
}

}  // namespace
}  // namespace CONNECTION
}  // namespace MIVO
