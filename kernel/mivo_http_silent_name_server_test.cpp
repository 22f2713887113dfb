// Requests through the HTTP engine while one host's name server never
// answers, in the private network: the stalled request ends at its own
// limit, and a healthy request beside it, already in flight or started
// behind it, is served meanwhile. Both ways a host gets looked up are tried:
// the library's own lookup (the DNS front end's answer, which the try is
// pinned to) and libcurl's (a try pinned to no address).
#include <gtest/gtest.h>
#include <stdio.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/mivo_connection_dns.h"
#include "kernel/mivo_dns_resolve_testing.h"
#include "kernel/mivo_http_dns_targets.h"
#include "kernel/mivo_http_impl.h"
#include "kernel/mivo_http_target_selection.h"
#include "kernel/mivo_thread_pool.h"
#include "testing/http/mivo_test_http_server.h"
#include "testing/mivo_mailbox_testing.h"
#include "testing/netns/mivo_netns.h"
#include "testing/netns/mivo_silent_name_server.h"

namespace MIVO {
namespace CONNECTION {
namespace {

using mivo::testing::SilentNameServer;
using mivo_testing::Mailbox;
using mivo_testing::PrivateIPv4Address;
using mivo_testing::ScriptedReply;
using mivo_testing::TestHttpServer;
using mivo_testing::WaitUntil;
typedef std::shared_ptr<HttpContext> Context;
typedef std::chrono::steady_clock Clock;

const u32 kStalledLimitMs = 1000;
// Room for the stalled request's limit to pass while the healthy one runs.
const u32 kHealthyLimitMs = kStalledLimitMs + 1500;
// How late the stalled request may end: timers run late on a loaded machine
// and under the sanitizers, but by far less than the name server stalls.
const u64 kMarginMs = 1000;
const int kPatienceMs = 30000;

enum class Lookup { kLibrary, kLibcurl };
enum class Other { kInFlight, kQueuedBehind };

class SilentNameServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MIVO_REQUIRE_PRIVATE_NETWORK();
    // The system resolver asks a name server only while the machine has a
    // non-loopback address.
    ASSERT_TRUE(ipv4_.Add());
    ASSERT_TRUE(nameServer_.Start());
    // The library's DNS front end resolves on the pool's threads.
    ASSERT_EQ(0, MivoConnectionThreadPool::GetInstance()->Init(15, 60000));
    dns_ = MivoConnectionDNS::GetInstance();
    ASSERT_EQ(0u, dns_->Init());
  }
  void TearDown() override {
    if (engine_) engine_->UnInit();
    // Wakes the lookups still waiting, so the engine goes without waiting
    // for them.
    if (dns_) dns_->UnInit();
    engine_.reset();
  }

  void MakeEngine(Lookup lookup) {
    std::unique_ptr<HttpTargetSelection> targets;
    if (lookup == Lookup::kLibrary) {
      targets.reset(new HttpDNSTargets(DefaultHttpTargetServices()));
    } else {
      targets.reset(new HttpDirectTargets());
    }
    engine_ = std::make_shared<HttpImpl>(HttpNetworkMonitorSource(),
                                         std::move(targets));
    ASSERT_EQ(0u, engine_->Init());
  }

  // A GET of `url` with one try limited to `limitMs`.
  u32 Get(const std::string& url, u32 limitMs) {
    HttpImpl* engine = engine_.get();
    HttpRequestOptions options;
    options.maxRetryTimes = 1;
    return engine_->StartRequest(
        [engine, url, limitMs](u32, std::shared_ptr<HttpClient> client) {
          engine->SetTimeout(client, limitMs);
          return engine->HttpClientGet(client, url);
        },
        [this](Context context) { finished_.Put(context); }, options);
  }

  // The finish callbacks so far, by seq, and how many came for each.
  std::map<u32, Context> Finished(std::map<u32, int>* counts) {
    std::map<u32, Context> bySeq;
    for (const Context& context : finished_.Get()) {
      bySeq[context->seq] = context;
      ++(*counts)[context->seq];
    }
    return bySeq;
  }
  bool HasFinished(u32 seq) {
    std::map<u32, int> counts;
    return Finished(&counts).count(seq) != 0;
  }

  PrivateIPv4Address ipv4_;
  SilentNameServer nameServer_;
  std::shared_ptr<MivoConnectionDNS> dns_;
  std::shared_ptr<HttpImpl> engine_;
  Mailbox<Context> finished_;
};

// A GET of a healthy host (docs.test, a loopback server) and one of a host
// only the silent name server could name. "In flight": the healthy request
// has reached its server, which holds its answer until the stall is under
// way. "Queued behind": it starts once the stall is under way. The stall is
// under way when the name server has the query and, for libcurl's own
// lookup (which holds nothing until the transfer ends), once the stalled
// request's limit has passed.
TEST_F(SilentNameServerTest, AStalledLookupHoldsOnlyItsOwnRequest) {
  const struct {
    const char* name;
    Lookup lookup;
    Other other;
  } cases[] = {
      {"library's lookup, other in flight", Lookup::kLibrary, Other::kInFlight},
      {"library's lookup, other queued behind", Lookup::kLibrary,
       Other::kQueuedBehind},
      {"libcurl's lookup, other in flight", Lookup::kLibcurl, Other::kInFlight},
      {"libcurl's lookup, other queued behind", Lookup::kLibcurl,
       Other::kQueuedBehind},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakeEngine(c.lookup);
    TestHttpServer server(std::string("127.0.0.2"));
    ScriptedReply reply;
    reply.body = "healthy";
    reply.holdUntilReleased = c.other == Other::kInFlight;
    server.Script("/h", reply);
    const std::string port = std::to_string(server.port());
    const std::string healthyUrl =
        "http://" + std::string(mivo::testing::kDocsHost) + ":" + port + "/h";
    // A name of its own per case: a lookup still stalled from an earlier
    // case would be joined rather than asked again.
    const std::string stalledHost =
        "stalled" + std::to_string(++index) + ".test";
    const std::string stalledUrl = "http://" + stalledHost + ":" + port + "/s";

    u32 healthy = 0;
    if (c.other == Other::kInFlight) {
      healthy = Get(healthyUrl, kHealthyLimitMs);
      ASSERT_NE(0u, healthy);
      ASSERT_TRUE(server.WaitForHeld(1, kPatienceMs));
    }
    const Clock::time_point stalledStart = Clock::now();
    const u32 stalled = Get(stalledUrl, kStalledLimitMs);
    ASSERT_NE(0u, stalled);
    ASSERT_TRUE(nameServer_.WaitForQuery(stalledHost, kPatienceMs));
    if (c.lookup == Lookup::kLibcurl) {
      const Clock::time_point limitPassed =
          stalledStart + std::chrono::milliseconds(kStalledLimitMs + 200);
      ASSERT_TRUE(WaitUntil(
          [&] { return HasFinished(stalled) || Clock::now() >= limitPassed; },
          kPatienceMs));
    }
    if (c.other == Other::kInFlight) {
      server.Release(1);
    } else {
      healthy = Get(healthyUrl, kHealthyLimitMs);
      ASSERT_NE(0u, healthy);
    }

    ASSERT_TRUE(WaitUntil(
        [&] { return HasFinished(healthy) && HasFinished(stalled); },
        kPatienceMs));
    std::map<u32, int> counts;
    std::map<u32, Context> bySeq = Finished(&counts);
    const Context h = bySeq[healthy];
    const Context s = bySeq[stalled];
    const u64 healthyMs = h->finishTime - h->startTime;
    const u64 stalledMs = s->finishTime - s->startTime;
    printf("%s: healthy %u after %llu ms, stalled %u after %llu ms\n", c.name,
           h->error, static_cast<unsigned long long>(healthyMs), s->error,
           static_cast<unsigned long long>(stalledMs));
    EXPECT_EQ(0u, h->error);
    EXPECT_TRUE(h->responseBody && *h->responseBody == "healthy");
    EXPECT_LE(healthyMs, kHealthyLimitMs);
    EXPECT_EQ(kConnErrCurlBase + 28, s->error);
    EXPECT_LE(stalledMs, kStalledLimitMs + kMarginMs);
    EXPECT_EQ(1, counts[healthy]);
    EXPECT_EQ(1, counts[stalled]);
    if (c.lookup == Lookup::kLibrary) {
      // The healthy try went where the library's answer said.
      EXPECT_EQ(1u, h->collectedData->tries.size());
      EXPECT_EQ("127.0.0.2", h->collectedData->tries.back().connectIp);
    }
    engine_->UnInit();
    engine_.reset();
  }
}

// Names that never answer, each asked once by a request that ends at its
// limit, and then a first request to a host whose name answers: it is served
// within a small margin of what a first request takes with no silent names,
// however many names went silent, and also once the engine and the DNS front
// end have been shut down and started again.
TEST_F(SilentNameServerTest, SilentNamesHoldNoFirstRequestToAHealthyHost) {
  // The healthy request's limit is far below what it would wait behind the
  // silent names' lookups, yet far above what it takes.
  const u32 kHealthyLimitMs = 4000;
  // Room for a loaded machine and the sanitizers; still below the 2 s a
  // request waits when its lookup queues behind the silent names' ones.
  const u64 kHealthyMarginMs = 1500;
  TestHttpServer server(std::string("127.0.0.2"));
  ScriptedReply reply;
  reply.body = "healthy";
  server.Script("/h", reply);
  const std::string port = std::to_string(server.port());
  int index = 0;
  // A first request to a name of its own, which the hosts file answers.
  auto firstRequest = [&](const char* what) {
    const std::string host = what + std::to_string(++index) + ".test";
    EXPECT_TRUE(mivo::testing::AddHostsEntry("127.0.0.2", host));
    const u32 seq = Get("http://" + host + ":" + port + "/h", kHealthyLimitMs);
    EXPECT_NE(0u, seq);
    EXPECT_TRUE(WaitUntil([&] { return HasFinished(seq); }, kPatienceMs));
    std::map<u32, int> counts;
    return Finished(&counts)[seq];
  };

  MakeEngine(Lookup::kLibrary);
  const Context baseline = firstRequest("baseline");
  ASSERT_TRUE(baseline);
  ASSERT_EQ(0u, baseline->error);
  const u64 baselineMs = baseline->finishTime - baseline->startTime;
  engine_->UnInit();
  engine_.reset();

  for (int silentNames : {9, 20, 40}) {
    for (bool restarted : {false, true}) {
      const std::string name = std::to_string(silentNames) + " silent names" +
                               (restarted ? ", after UnInit and Init" : "");
      SCOPED_TRACE(name);
      MakeEngine(Lookup::kLibrary);
      std::vector<u32> silent;
      for (int i = 0; i < silentNames; ++i) {
        const std::string host = "silent" + std::to_string(++index) + ".test";
        silent.push_back(Get("http://" + host + ":" + port + "/s", kStalledLimitMs));
      }
      ASSERT_TRUE(WaitUntil(
          [&] {
            for (u32 seq : silent) {
              if (!HasFinished(seq)) return false;
            }
            return true;
          },
          kPatienceMs));
      if (restarted) {
        engine_->UnInit();
        dns_->UnInit();
        ASSERT_EQ(0u, dns_->Init());
        ASSERT_EQ(0u, engine_->Init());
      }
      const Context healthy = firstRequest("healthy");
      ASSERT_TRUE(healthy);
      const u64 healthyMs = healthy->finishTime - healthy->startTime;
      printf("%s: healthy %u after %llu ms (%llu ms with none)\n", name.c_str(),
             healthy->error, static_cast<unsigned long long>(healthyMs),
             static_cast<unsigned long long>(baselineMs));
      EXPECT_EQ(0u, healthy->error);
      EXPECT_LE(healthyMs, baselineMs + kHealthyMarginMs);
      engine_->UnInit();
      engine_.reset();
    }
  }
  mivo::testing::RestoreHosts();
}

// Shutting the engine down while a lookup stalls: the request is dropped
// (UnInit gives no finish callback) and UnInit returns without waiting for
// the name server, whichever lookup stalls.
TEST_F(SilentNameServerTest, UnInitDuringAStalledLookupReturnsAtOnce) {
  int index = 0;
  for (Lookup lookup : {Lookup::kLibrary, Lookup::kLibcurl}) {
    SCOPED_TRACE(lookup == Lookup::kLibrary ? "library's lookup"
                                            : "libcurl's lookup");
    MakeEngine(lookup);
    const std::string host = "unstalled" + std::to_string(++index) + ".test";
    const u32 stalled = Get("http://" + host + ":8080/s", 0);
    ASSERT_NE(0u, stalled);
    ASSERT_TRUE(nameServer_.WaitForQuery(host, kPatienceMs));
    const Clock::time_point start = Clock::now();
    engine_->UnInit();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          Clock::now() - start)
                          .count();
    printf("UnInit took %lld ms\n", static_cast<long long>(took));
    EXPECT_LE(took, static_cast<long long>(kMarginMs));
    EXPECT_FALSE(HasFinished(stalled));
    engine_.reset();
  }
}

}  // namespace
}  // namespace CONNECTION
}  // namespace MIVO
