// The name service end to end: the process's DNS front end, its resolver on
// the library's thread pool, the requests and the built-in transports,
// against loopback name-service stand-ins inside the private network
// namespace.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/mivo_connection_dns.h"
#include "kernel/mivo_thread_pool.h"
#include "testing/http/mivo_test_raw_sockets.h"
#include "testing/mivo_mailbox_testing.h"
#include "testing/mivolog_capture.h"
#include "testing/nameservice/mivo_test_nameservice_server.h"
#include "testing/netns/mivo_netns.h"
#include "xplatform/common/mivotime.h"

namespace MIVO {
namespace CONNECTION {
namespace {

using mivo_testing::LogCapture;
using mivo_testing::LogLine;
using mivo_testing::Mailbox;
using mivo_testing::MisbehavingEndpoint;
using mivo_testing::NameServiceServer;
using mivo_testing::NSReply;
using mivo_testing::NSRequestRecord;
using mivo_testing::NSStandInAnswers;

const bool kUdp = true;
// The timeout given to the calls under test. `kPatienceMs` is three times as long, so a test that
// waits for a callback outlasts the request's own timeout.
const int kWaitMs = 5000;
const int kPatienceMs = 15000;
const char kFlexibleDomain[] = "docs.test";
const char kUnifyDomain[] = "api.test";
const char kQuicDomain[] = "quic.test";

// What a stand-in answers; `mark` tells the stand-ins' answers apart.
NSStandInAnswers Answers(const std::string& mark) {
  NSStandInAnswers answers;
  // Each entry has its own address and port, so an "ip:port" text shows which part of the answer
  // filled a cache.
  answers.flexibleHttp = {{"127.0.5.1", "127.0.5.2"}, 8080};
  answers.flexibleHttps = {{"127.0.5.3"}, 8443};
  answers.unifyHttp = {{"127.0.6.1"}, 9080};
  answers.unifyHttps = {{"127.0.6.2"}, 9443};
  answers.unifyQuic = {{"127.0.6.3"}, 9444};
  // The clock offsets of 119000 and 121000 ms in the entrances test lie one second on either side
  // of this.
  answers.ttlSeconds = 120;
  answers.resolveIpv4 = {mark == "B" ? "127.0.7.2" : "127.0.7.1"};
  answers.detectConfigAddr = "https://config.test/" + mark;
  answers.ntpAddrs = {"ntp-" + mark};
  return answers;
}

NameServiceAddress Address(const std::string& host, int port) {
  NameServiceAddress address;
  address.host = host;
  address.port = port;
  return address;
}

// The addresses of an answer that came from the name service, as
// "ip:port" texts.
std::set<std::string> NameServiceIps(const DNSResult& result) {
  std::set<std::string> ips;
  for (const DNSIPInfo& info : result.ips) {
    if (info.source & kSourceMivoNS) {
      ips.insert(info.ip + ":" + std::to_string(info.port));
    }
  }
  return ips;
}

size_t CountCommand(const std::vector<NSRequestRecord>& records, u16 command) {
  size_t count = 0;
  for (const NSRequestRecord& record : records)
    count += record.command == command;
  return count;
}

class NSEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MIVO_REQUIRE_PRIVATE_NETWORK();
    // The resolver runs on the library's pool.
    ASSERT_EQ(0, MivoConnectionThreadPool::GetInstance()->Init(8, 60000));
    ASSERT_EQ(0, dns_->Init());
    // Set only once `Init` has succeeded: googletest calls `TearDown` even after a fatal failure
    // in `SetUp`, and it must not undo a start that never happened.
    initialised_ = true;
    // `ExpectIdentity` looks for these same values in the requests, so both places must change
    // together. There `env` 1 arrives as "online" and `extraId` as the second id.
    appInfo_.appId = 901;
    appInfo_.bizType = 4;
    appInfo_.env = 1;
    appInfo_.idName = "room-7";
    appInfo_.extraId = "user-3";
    a_.SetAnswers(Answers("A"));
    b_.SetAnswers(Answers("B"));
    c_.SetAnswers(Answers("C"));
  }
  void TearDown() override {
    if (!initialised_) return;
    dns_->UnInit();
    dns_->EnableMivoNS(false);
    dns_->SetDNSStrategy(0);
    // The offset is global too; left at 121000 ms, it would shift the clock for the tests that
    // follow.
    mivo_clock_set_test_offset_ms(0);
  }

  // The settings of a document room that uses the name service.
  void Configure(const NameServiceAddressList& addresses) {
    dns_->SetAppInfo(appInfo_);
    dns_->EnableMivoNS(true);
    dns_->SetDNSStrategy(1);
    dns_->SetNameServiceAddress(addresses, 0);
    dns_->SetFlexibleDomain(kFlexibleDomain);
    dns_->SetUnifyDispatchDomain(kUnifyDomain, kQuicDomain);
  }
  NameServiceAddressList BothStandIns() {
    return {Address(a_.address(), a_.port()), Address(b_.address(), b_.port())};
  }

  void ExpectIdentity(const NSRequestRecord& record) {
    // Uses EXPECT throughout, so one run reports each field that differs.
    EXPECT_TRUE(record.parsed);
    EXPECT_EQ(0x00AF, record.magic);
    EXPECT_FALSE(record.requestId.empty());
    EXPECT_EQ(901u, record.appId);
    EXPECT_EQ(4u, record.bizType);
    EXPECT_EQ("online", record.env);
    EXPECT_EQ("room-7", record.idName);
    EXPECT_EQ("user-3", record.secondId);
  }

  size_t Entrances(const NameServiceServer& server) {
    // Adds both transports, so an entrances request repeated over TCP would raise the count as
    // well.
    return CountCommand(server.Requests(kUdp), 1) +
           CountCommand(server.Requests(!kUdp), 1);
  }

  std::shared_ptr<MivoConnectionDNS> dns_ = MivoConnectionDNS::GetInstance();
  bool initialised_ = false;
  ConnectionAppInfo appInfo_;
  NameServiceServer a_{"127.0.0.2"};
  NameServiceServer b_{"127.0.0.3"};
  NameServiceServer c_{"127.0.0.4"};
};

// Follows one entrances answer through its life: it fills several caches, serves them without
// further requests, and after its TTL causes a refresh at the address it named.
TEST_F(NSEndToEndTest, FlexibleDomainComesFromTheEntrancesAnswer) {
  NSStandInAnswers answers = Answers("A");
  // Names C, which is not among the configured addresses, so a request seen there can only have
  // followed this answer. A and B both get it because either may be the one whose answer is used.
  answers.nsAddrs = {{1, c_.address(), c_.port()}};
  a_.SetAnswers(answers);
  b_.SetAnswers(answers);
  Configure(BothStandIns());

  const DNSResult http = dns_->DNSResolve(kFlexibleDomain, kWaitMs, false);
  EXPECT_EQ((std::set<std::string>{"127.0.5.1:8080", "127.0.5.2:8080"}),
            NameServiceIps(http));
  // The first group: both configured addresses over UDP at once.
  for (NameServiceServer* server : {&a_, &b_}) {
    // The resolve can return on one server's answer before the other has recorded its request,
    // hence the wait before counting.
    ASSERT_TRUE(server->WaitForRequests(kUdp, 1));
    const std::vector<NSRequestRecord> records = server->Requests(kUdp);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(1, records[0].command);
    EXPECT_EQ(3u, records[0].serviceFlags);
    ExpectIdentity(records[0]);
    EXPECT_TRUE(server->Requests(!kUdp).empty());
  }
  // Parallel attempts carry different request ids, unlike a redirect, which keeps the id of the
  // request it continues.
  EXPECT_NE(a_.Requests(kUdp)[0].requestId, b_.Requests(kUdp)[0].requestId);

  // The same answer filled the HTTPS and the unify-dispatch caches.
  EXPECT_EQ((std::set<std::string>{"127.0.5.3:8443"}),
            NameServiceIps(dns_->DNSResolve(kFlexibleDomain, kWaitMs, true)));
  EXPECT_EQ((std::set<std::string>{"127.0.6.1:9080"}),
            NameServiceIps(dns_->DNSResolve(kUnifyDomain, kWaitMs, false)));
  EXPECT_EQ((std::set<std::string>{"127.0.6.2:9443"}),
            NameServiceIps(dns_->DNSResolve(kUnifyDomain, kWaitMs, true)));
  EXPECT_EQ((std::set<std::string>{"127.0.6.3:9444"}),
            NameServiceIps(dns_->DNSResolve(kQuicDomain, kWaitMs, false)));
  // Still one request per server after four more resolves, which shows that those were answered
  // from the caches.
  EXPECT_EQ(1u, Entrances(a_));
  EXPECT_EQ(1u, Entrances(b_));

  // Within the answer's TTL the unify address stays fresh; after it the
  // cache still answers and a refresh goes to the answer's own name-service
  // address.
  mivo_clock_set_test_offset_ms(119000);
  EXPECT_FALSE(
      NameServiceIps(dns_->DNSResolve(kUnifyDomain, kWaitMs, false)).empty());
  // 121 s against a TTL of 120 s: the entry has expired, yet the next call must still return the
  // old address.
  mivo_clock_set_test_offset_ms(121000);
  EXPECT_EQ((std::set<std::string>{"127.0.6.1:9080"}),
            NameServiceIps(dns_->DNSResolve(kUnifyDomain, kWaitMs, false)));
  // The refresh is not part of the call that triggered it, so its request has to be waited for.
  ASSERT_TRUE(c_.WaitForRequests(kUdp, 1));
  const NSRequestRecord refresh = c_.Requests(kUdp)[0];
  // The refresh asks for the single domain with command 6 and does not repeat the entrances
  // request, command 1.
  EXPECT_EQ(6, refresh.command);
  EXPECT_EQ(kUnifyDomain, refresh.domain);
  ExpectIdentity(refresh);
  EXPECT_EQ(1u, a_.Requests(kUdp).size());
  EXPECT_EQ(1u, b_.Requests(kUdp).size());
}

TEST_F(NSEndToEndTest, NameServiceResolveFillsTheDomainCache) {
  Configure(BothStandIns());
  const DNSResult first = dns_->MivoNSResolve("files.test", kWaitMs);
  const std::set<std::string> ips = NameServiceIps(first);
  ASSERT_EQ(1u, ips.size());
  // A and B are asked together and either may answer first, so both addresses are accepted. The
  // port is 0 because a domain answer carries none.
  EXPECT_TRUE(ips.count("127.0.7.1:0") || ips.count("127.0.7.2:0"));
  // Both addresses of the first group were asked at once.
  ASSERT_TRUE(a_.WaitForRequests(kUdp, 1));
  ASSERT_TRUE(b_.WaitForRequests(kUdp, 1));
  const NSRequestRecord sent = a_.Requests(kUdp).at(0);
  EXPECT_EQ(6, sent.command);
  EXPECT_EQ("files.test", sent.domain);
  ExpectIdentity(sent);

  const DNSResult second = dns_->MivoNSResolve("files.test", kWaitMs);
  // Compared with the first result and not with a fixed address, since that depended on which
  // server won.
  EXPECT_EQ(ips, NameServiceIps(second));
  // Over both transports the count stays at one, so the second resolve sent nothing.
  EXPECT_EQ(1u, a_.Requests(kUdp).size() + a_.Requests(!kUdp).size());
  EXPECT_EQ(1u, b_.Requests(kUdp).size() + b_.Requests(!kUdp).size());
}

TEST_F(NSEndToEndTest, ConfigurationRequestsDeliver) {
  Configure(BothStandIns());
  // The results arrive through callbacks, so they are collected in mailboxes the test can wait on.
  Mailbox<std::shared_ptr<MivoNSNetworkTraceConfigResult>> traces;
  Mailbox<std::shared_ptr<MivoNSNtpServerConfigResult>> ntps;
  const auto trace =
      [&](const std::shared_ptr<MivoNSNetworkTraceConfigResult>& result) {
        traces.Put(result);
      };
  const auto ntp =
      [&](const std::shared_ptr<MivoNSNtpServerConfigResult>& result) {
        ntps.Put(result);
      };
  ASSERT_TRUE(dns_->GetNetworkTraceConfig(kWaitMs, trace));
  ASSERT_TRUE(dns_->GetNtpServerConfig(kWaitMs, ntp));
  ASSERT_TRUE(traces.WaitFor(1, kPatienceMs));
  ASSERT_TRUE(ntps.WaitFor(1, kPatienceMs));
  EXPECT_EQ(0, traces.Get()[0]->code);
  const std::string addr = traces.Get()[0]->detectConfigAddr;
  // The mark at the end names the server whose answer was delivered; either is valid.
  EXPECT_TRUE(addr == "https://config.test/A" ||
              addr == "https://config.test/B")
      << addr;
  EXPECT_EQ(0, ntps.Get()[0]->code);
  ASSERT_EQ(1u, ntps.Get()[0]->ntpServerAddrs.size());
  // Two requests per server: the trace configuration (command 10) and the NTP servers (command 12)
  // each go to both addresses.
  ASSERT_TRUE(a_.WaitForRequests(kUdp, 2));
  ASSERT_TRUE(b_.WaitForRequests(kUdp, 2));
  EXPECT_EQ(1u, CountCommand(a_.Requests(kUdp), 10));
  EXPECT_EQ(1u, CountCommand(b_.Requests(kUdp), 12));
}

TEST_F(NSEndToEndTest,
       ConfigurationRequestsReportNoResultWhenEveryAddressFails) {
  NSReply refuse;
  refuse.action = NSReply::kServerCode;
  a_.SetDefaultReply(refuse);
  b_.SetDefaultReply(refuse);
  Configure(BothStandIns());
  Mailbox<std::shared_ptr<MivoNSNetworkTraceConfigResult>> traces;
  Mailbox<std::shared_ptr<MivoNSNtpServerConfigResult>> ntps;
  ASSERT_TRUE(dns_->GetNetworkTraceConfig(
      kWaitMs, [&](const std::shared_ptr<MivoNSNetworkTraceConfigResult>& r) {
        traces.Put(r);
      }));
  ASSERT_TRUE(dns_->GetNtpServerConfig(
      kWaitMs, [&](const std::shared_ptr<MivoNSNtpServerConfigResult>& r) {
        ntps.Put(r);
      }));
  // The callbacks must run on failure too; a caller waiting for a result would otherwise never
  // hear of it.
  ASSERT_TRUE(traces.WaitFor(1, kPatienceMs));
  ASSERT_TRUE(ntps.WaitFor(1, kPatienceMs));
  // The caller sees the request's own "no result" code, not the code a server sent.
  EXPECT_EQ(kNetworkTraceConfigNoResult, traces.Get()[0]->code);
  EXPECT_EQ(kNtpServerConfigNoResult, ntps.Get()[0]->code);
  // Both addresses were asked and refused.
  EXPECT_EQ(1u, CountCommand(a_.Requests(kUdp), 10));
  EXPECT_EQ(1u, CountCommand(b_.Requests(kUdp), 10));
  EXPECT_EQ(1u, CountCommand(a_.Requests(kUdp), 12));
  EXPECT_EQ(1u, CountCommand(b_.Requests(kUdp), 12));
}

TEST_F(NSEndToEndTest, WithTheFirstAddressDownTheSecondAnswersAndIsAskedAlone) {
  // Nothing answers on A's address: no TCP listener, no UDP socket.
  MisbehavingEndpoint down(MisbehavingEndpoint::kRefuse, "127.0.0.5");
  Configure(
      {Address(down.address(), down.port()), Address(b_.address(), b_.port())});
  // Each finished request reports an event listing its attempts, which shows whether the dead
  // address was tried again.
  Mailbox<std::shared_ptr<MivoNSRequestEvent>> events;
  dns_->SetMivoNSResolveEventCallback(
      [&](const std::shared_ptr<MivoNSRequestEvent>& event) {
        events.Put(event);
      });

  EXPECT_EQ((std::set<std::string>{"127.0.7.2:0"}),
            NameServiceIps(dns_->MivoNSResolve("one.test", kWaitMs)));
  // A different domain, since the first one would now be answered from the cache without any
  // request.
  EXPECT_EQ((std::set<std::string>{"127.0.7.2:0"}),
            NameServiceIps(dns_->MivoNSResolve("two.test", kWaitMs)));
  ASSERT_TRUE(events.WaitFor(2, kPatienceMs));
  const std::vector<std::shared_ptr<MivoNSRequestEvent>> seen = events.Get();
  // The first request needed two attempts, the dead address and B. The second has one, because B's
  // success is remembered and the dead address is left out.
  ASSERT_EQ(2u, seen[0]->attempts.size());
  ASSERT_EQ(1u, seen[1]->attempts.size());
  EXPECT_EQ("127.0.0.3", seen[1]->attempts[0].ip);
  EXPECT_EQ("udp", seen[1]->attempts[0].protocol);
  // One request for each of the two domains.
  EXPECT_EQ(2u, b_.Requests(kUdp).size());
}

TEST_F(NSEndToEndTest, RedirectLeadsToTheSecondServersAnswer) {
  NSReply redirect;
  redirect.action = NSReply::kRedirect;
  // A answers whatever it is asked by pointing to B.
  redirect.redirect = {{1, b_.address(), b_.port()}};
  a_.SetDefaultReply(redirect);
  Configure({Address(a_.address(), a_.port())});
  EXPECT_EQ((std::set<std::string>{"127.0.7.2:0"}),
            NameServiceIps(dns_->MivoNSResolve("moved.test", kWaitMs)));
  ASSERT_EQ(1u, a_.Requests(kUdp).size());
  ASSERT_EQ(1u, b_.Requests(kUdp).size());
  // The request keeps its id across the redirect, so both servers log the same one.
  EXPECT_EQ(a_.Requests(kUdp)[0].requestId, b_.Requests(kUdp)[0].requestId);
  EXPECT_EQ("moved.test", b_.Requests(kUdp)[0].domain);
}

// A real change of the private network's interfaces reaches the process's
// network monitor, which empties the caches.
TEST_F(NSEndToEndTest, NetworkChangeSendsANewEntrancesRequest) {
  LogCapture log;
  std::mutex mutex;
  std::condition_variable changed;
  bool cleaned = false;
  // The hook may run on another thread, so the flag is set under the mutex that the wait below
  // uses.
  log.set_hook([&](const LogLine& line) {
    if (line.message() != "[DNSImpl::CleanCache]") return;
    std::lock_guard<std::mutex> hold(mutex);
    cleaned = true;
    changed.notify_all();
  });
  Configure(BothStandIns());
  ASSERT_FALSE(NameServiceIps(dns_->DNSResolve(kFlexibleDomain, kWaitMs, false))
                   .empty());
  ASSERT_TRUE(a_.WaitForRequests(kUdp, 1));
  ASSERT_TRUE(b_.WaitForRequests(kUdp, 1));
  // From the cache now.
  ASSERT_FALSE(NameServiceIps(dns_->DNSResolve(kFlexibleDomain, kWaitMs, false))
                   .empty());

  // A new interface with an address, brought up, is a change the system itself reports; no test
  // hook into the monitor is involved.
  mivo::testing::VethPair veth;
  ASSERT_TRUE(veth.Create());
  ASSERT_TRUE(veth.AddAddress("192.0.2.1/24"));
  ASSERT_TRUE(veth.SetUp());
  {
    // The predicate also covers a cleaning that happened before this wait began.
    std::unique_lock<std::mutex> hold(mutex);
    ASSERT_TRUE(changed.wait_for(hold, std::chrono::milliseconds(kPatienceMs),
                                 [&] { return cleaned; }));
  }
  // The hook refers to `mutex` and `changed`, which are destroyed before `log` because they were
  // declared after it, so it has to be removed first.
  log.set_hook(nullptr);
  // The line comes just before the caches are emptied: until they are, an
  // answer still comes from the cache (and says so).
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  DNSResult again = dns_->DNSResolve(kFlexibleDomain, kWaitMs, false);
  // Ends at the first answer that did not come from the cache; that resolve is the one that sends
  // the new entrances request.
  while (again.mivoNS && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    again = dns_->DNSResolve(kFlexibleDomain, kWaitMs, false);
  }
  EXPECT_FALSE(again.mivoNS) << "still answered from the cache";
  EXPECT_FALSE(NameServiceIps(again).empty());
  ASSERT_TRUE(a_.WaitForRequests(kUdp, 2));
  ASSERT_TRUE(b_.WaitForRequests(kUdp, 2));
  // Exactly two each: one before the change and one after it. The repeated resolves in the loop
  // added none.
  EXPECT_EQ(2u, Entrances(a_));
  EXPECT_EQ(2u, Entrances(b_));
}

TEST_F(NSEndToEndTest, WithoutAddressTheInitRequestEndsAtOnce) {
  LogCapture log;
  // The steps of `Configure` without `SetNameServiceAddress`, so the name service is enabled but
  // has nowhere to send.
  dns_->SetAppInfo(appInfo_);
  dns_->EnableMivoNS(true);
  dns_->SetDNSStrategy(1);
  dns_->SetFlexibleDomain(kFlexibleDomain);
  // Takes the long timeout on purpose: a resolve that waited it out would need 15000 ms and
  // clearly miss the 5000 ms bound below.
  const DNSResult result =
      dns_->DNSResolve(kFlexibleDomain, kPatienceMs, false);
  EXPECT_TRUE(NameServiceIps(result).empty());
  // Far within the caller's patience: nothing was waited for.
  EXPECT_LT(result.endTime - result.startTime, 5000u);
  bool logged = false;
  for (const LogLine& line : log.lines_of(1)) {
    logged |= line.module == "MivoNSInit" &&
              line.message() ==
                  "[MivoNSInitRequest::RequestInitService] service address is "
                  "empty";
  }
  EXPECT_TRUE(logged);
  // A is running but was never configured, so it must not have been contacted.
  EXPECT_TRUE(a_.Requests(kUdp).empty());
}

}  // namespace
}  // namespace CONNECTION
}  // namespace MIVO
