// Backup-domain detection end to end in the private network: the HTTP engine
// with the DNS-based target selection, the process's DNS front end, and the
// orchestrator probing the backup domain through the same engine.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/mivo_base_impl.h"
#include "kernel/mivo_connection_dns.h"
#include "kernel/mivo_http_dns_targets.h"
#include "kernel/mivo_http_impl.h"
#include "kernel/mivo_thread_pool.h"
#include "kernel/modules/net-detect/mivo_net_detector_impl.h"
#include "testing/http/mivo_test_http_server.h"
#include "testing/mivo_mailbox_testing.h"
#include "testing/netns/mivo_netns.h"
#include "xplatform/common/mivotaskio.h"

namespace MIVO {
namespace CONNECTION {
namespace {

using mivo_testing::Mailbox;
using mivo_testing::ScriptedReply;
using mivo_testing::TestHttpServer;

TEST(BackupProbeTest, RefusedMainDomainSendsLaterRequestsToTheProbedBackup) {
  MIVO_REQUIRE_PRIVATE_NETWORK();
  // The system resolver answers IPv4 names only with a non-loopback IPv4
  // address on the machine.
  mivo::testing::VethPair veth;
  ASSERT_TRUE(veth.Create());
  ASSERT_TRUE(veth.AddAddress("192.0.2.1/24"));
  ASSERT_TRUE(veth.SetUp());

  // The backup servers listen where the main ones should: same port, on
  // backup.test's address; nothing listens on docs.test's.
  TestHttpServer backup(std::string("127.0.0.3"));
  ScriptedReply ok;
  ok.body = "from backup";
  backup.Script("/ping", ok);
  backup.Script("/x", ok);
  const std::string url = "http://" + std::string(mivo::testing::kDocsHost) +
                          ":" + std::to_string(backup.port()) + "/x";

  // The DNS front end resolves on the pool's threads.
  std::shared_ptr<MivoConnectionThreadPool> pool =
      MivoConnectionThreadPool::GetInstance();
  ASSERT_EQ(0, pool->Init(5, 60000));
  std::shared_ptr<MivoConnectionDNS> dns = MivoConnectionDNS::GetInstance();
  ASSERT_EQ(0, dns->Init());
  dns->SetFlexibleDomain(mivo::testing::kDocsHost);
  // An address where nothing listens: the last try of a request goes there.
  dns->SetBackupInfo(mivo::testing::kDocsHost, mivo::testing::kBackupHost,
                     "127.0.0.9");

  std::shared_ptr<NetDetectorImpl> detector;
  HttpTargetServices targetServices = DefaultHttpTargetServices();
  targetServices.startHttpDetect = [&detector](const HTTPDetectParam& param) {
    detector->StartHTTPDetect(param, NetDetectResultFunction());
  };
  auto engine = std::make_shared<HttpImpl>(
      HttpNetworkMonitorSource(),
      std::unique_ptr<HttpTargetSelection>(new HttpDNSTargets(targetServices)));
  ASSERT_EQ(0u, engine->Init());

  HTTPDetector::Services detectServices = HTTPDetector::DefaultServices();
  detectServices.startRequest = [engine](HttpSetupCallback setup,
                                         HttpFinishCallback finish,
                                         HttpRequestOptions options) {
    return engine->StartRequest(std::move(setup), std::move(finish), options);
  };
  auto base = std::make_shared<BaseImpl>();
  detector = std::make_shared<NetDetectorImpl>(base, detectServices);
  Mailbox<std::shared_ptr<MivoDetectReportInfo>> reports;
  detector->SetDetectReportCallback(
      [&reports](std::shared_ptr<MivoDetectReportInfo> info) {
        reports.Put(info);
      });

  Mailbox<std::shared_ptr<HttpContext>> finished;
  auto get = [&](u32 tries) {
    HttpRequestOptions options;
    options.maxRetryTimes = tries;
    HttpImpl* raw = engine.get();
    return engine->StartRequest(
        [raw, url](u32, std::shared_ptr<HttpClient> client) {
          return raw->HttpClientGet(client, url);
        },
        [&finished](std::shared_ptr<HttpContext> context) {
          finished.Put(context);
        },
        options);
  };

  // Two tries: docs.test's address refuses, then the backup address does.
  ASSERT_NE(0u, get(2));
  ASSERT_TRUE(finished.WaitFor(1, 10000));
  std::shared_ptr<HttpContext> first = finished.Get()[0];
  EXPECT_EQ(1200007u, first->error);
  ASSERT_EQ(2u, first->collectedData->tries.size());
  EXPECT_EQ("127.0.0.2", first->collectedData->tries[0].connectIp);
  EXPECT_EQ("127.0.0.9", first->collectedData->tries[1].connectIp);

  // Each refusal asks for a probe of the backup domain; the second is refused
  // while the first still runs, but on a loaded machine the first may have
  // ended by then. Either way the backup domain answered.
  ASSERT_TRUE(reports.WaitFor(1, 10000));
  EXPECT_EQ("http://backup.test:" + std::to_string(backup.port()) + "/ping",
            reports.Get()[0]->target);
  EXPECT_EQ(0, reports.Get()[0]->error);
  EXPECT_EQ("127.0.0.3", reports.Get()[0]->ip);
  EXPECT_TRUE(dns->DNSResolve(mivo::testing::kBackupHost, 2000, false)
                  .detectedSuccess);

  // A new request goes to the backup address, keeping its own host name.
  ASSERT_NE(0u, get(1));
  ASSERT_TRUE(finished.WaitFor(2, 10000));
  std::shared_ptr<HttpContext> second = finished.Get()[1];
  EXPECT_EQ(0u, second->error);
  ASSERT_TRUE(second->responseBody);
  EXPECT_EQ("from backup", *second->responseBody);
  EXPECT_EQ("127.0.0.3", second->collectedData->tries[0].connectIp);

  size_t pings = 0;
  for (const auto& request : backup.requests()) {
    if (request.path == "/ping") {
      ++pings;
      continue;
    }
    EXPECT_EQ(std::string(mivo::testing::kDocsHost) + ":" +
                  std::to_string(backup.port()),
              request.Header("Host"));
  }
  EXPECT_GE(pings, 1u);
  EXPECT_LE(pings, 2u);

  engine->UnInit();
  detector->UnInit();
  ASSERT_TRUE(base->GetQueueRunner()->SendAndWait([] {}, base->GetNetTask(),
                                                  5000));
  dns->UnInit();
  pool->UnInit();
}

}  // namespace
}  // namespace CONNECTION
}  // namespace MIVO
