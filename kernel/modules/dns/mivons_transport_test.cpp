// The TCP and UDP transports of the name-service client against the
// loopback stand-in, inside the private network namespace. Each case of the
// table runs for both transports and all four request kinds at once, every
// exchange against a stand-in of its own, on one I/O thread, so that the
// time-outs of a case overlap.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/modules/dns/mivons.pb.h"
#include "kernel/modules/dns/mivons_impl.h"
#include "testing/http/mivo_test_raw_sockets.h"
#include "testing/mivolog_capture.h"
#include "testing/nameservice/mivo_test_nameservice_server.h"
#include "testing/netns/mivo_netns.h"
#include "xplatform/common/mivosocketobj_testing.h"

namespace MIVO {
namespace CONNECTION {
namespace {

using mivo_testing::MisbehavingEndpoint;
using mivo_testing::NameServiceServer;
using mivo_testing::NSReply;
using mivo_testing::NSRequestRecord;
using mivo_testing::NSStandInAddress;
using mivo_testing::NSStandInAnswers;

using Clock = std::chrono::steady_clock;

const bool kTcp = false;
const bool kUdp = true;
const int kPatienceMs = 15000;
// Time-out of the cases that end with "request timeout". A stream's request
// leaves only in a later pass of the I/O thread than the one that armed the
// timer, once the connect is done: the time-out leaves room for a loaded
// machine to get there first, since the table checks that A had the request.
// An exchange that must end otherwise gets the long one, so that only the
// outcome it waits for can end it.
const int32_t kShortTimeoutMs = 1000;
const int32_t kLongTimeoutMs = 5000;
// A redirect chain must make at least three hops before its one time-out,
// on a loaded machine too.
const int32_t kChainTimeoutMs = 2000;

const MivoNSRequestKind kKinds[] = {kMivoNSRequestInit, kMivoNSRequestResolve,
                                    kMivoNSRequestNetworkTraceConfig,
                                    kMivoNSRequestNtpServerConfig};

u16 RequestCommand(MivoNSRequestKind kind) {
  const u16 commands[] = {1, 6, 10, 12};
  return commands[kind];
}

u16 ResponseCommand(MivoNSRequestKind kind) {
  return static_cast<u16>(RequestCommand(kind) + 1);
}

std::string Join(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& text : texts) out += (out.empty() ? "" : ",") + text;
  return out;
}

std::string IpsOf(const MivoNSHostAddress& address) {
  std::vector<std::string> ips;
  for (const MivoNSIPInfo& ip : address.ips) ips.push_back(ip.ip);
  return Join(ips);
}

// What a stand-in answers, marked with `mark` so answers of different
// stand-ins differ.
NSStandInAnswers Answers(const std::string& mark) {
  NSStandInAnswers answers;
  answers.flexibleHttp = {{"127.0.1.1", "127.0.1.2"}, 8080};
  answers.flexibleHttps = {{"127.0.1.3"}, 8443};
  answers.ttlSeconds = 42;
  answers.resolveIpv4 = {"127.0.2.1", "127.0.2.2"};
  answers.detectConfigAddr = "https://config.test/" + mark;
  answers.ntpAddrs = {"ntp1-" + mark, "ntp2-" + mark};
  answers.flexibleHttp.ipv4.push_back(mark == "B" ? "127.0.1.99" : "127.0.1.9");
  return answers;
}

// The data of a result in one text, per kind.
std::string ExpectedData(MivoNSRequestKind kind, const std::string& mark) {
  const NSStandInAnswers a = Answers(mark);
  switch (kind) {
    case kMivoNSRequestInit:
      return Join(a.flexibleHttp.ipv4) + ":" +
             std::to_string(a.flexibleHttp.port) + " ttl " +
             std::to_string(a.ttlSeconds * 1000);
    case kMivoNSRequestResolve:
      return Join(a.resolveIpv4);
    case kMivoNSRequestNetworkTraceConfig:
      return a.detectConfigAddr;
    case kMivoNSRequestNtpServerConfig:
      return Join(a.ntpAddrs);
  }
  return std::string();
}

// What one exchange delivered.
struct Outcome {
  int calls = 0;
  int32_t code = -1;
  std::string message;
  std::string data;
  Clock::time_point start;
  Clock::time_point end;
  int elapsedMs() const {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - start)
            .count());
  }
};

class NSTransportTest : public mivo_testing::IoThreadTest {
 protected:
  void SetUp() override {
    MIVO_REQUIRE_PRIVATE_NETWORK();
    IoThreadTest::SetUp();
    started_ = true;
    appInfo_.appId = 77;
    appInfo_.bizType = 5;
    appInfo_.env = 2;
    appInfo_.idName = "room-id";
    appInfo_.extraId = "second";
  }
  void TearDown() override {
    if (started_) OnIo([this] { transports_.clear(); });
    IoThreadTest::TearDown();
  }

  // Starts exchange `slot` on the I/O thread: a built-in transport of
  // `protocol` and `kind` for host:port, destroyed by its own callback as
  // its owner would (or kept until the test ends with `keep`). False when
  // the start operation refused.
  bool Start(size_t slot, bool udp, MivoNSRequestKind kind,
             const std::string& host, int port, int32_t timeoutMs,
             const std::string& requestId, bool keep = false) {
    bool started = false;
    OnIo([&] {
      if (transports_.size() <= slot) transports_.resize(slot + 1);
      transports_[slot] = CreateMivoNSImpl(
          udp ? kMivoNSProtocolUDP : kMivoNSProtocolTCP, kind, appInfo_);
      ASSERT_TRUE(transports_[slot]);
      ASSERT_TRUE(transports_[slot]->SetAddress(
          MivoNSIPInfo{host, kMivoNSFamilyIPv4}, port));
      {
        std::lock_guard<std::mutex> hold(mutex_);
        if (outcomes_.size() <= slot) outcomes_.resize(slot + 1);
        outcomes_[slot] = Outcome();
        outcomes_[slot].start = Clock::now();
      }
      started = StartOperation(transports_[slot].get(), kind, requestId,
                               timeoutMs, Done(slot, keep));
      if (!started) transports_[slot].reset();
    });
    return started;
  }

  static bool StartOperation(
      MivoNSImpl* transport, MivoNSRequestKind kind,
      const std::string& requestId, int32_t timeoutMs,
      const std::function<void(int32_t, const std::string&,
                               const std::string&)>& done) {
    switch (kind) {
      case kMivoNSRequestInit:
        return transport->InitNameService(
            requestId, timeoutMs, {1, 1},
            [done](const std::shared_ptr<MivoNSInitResult>& r) {
              done(r->code, r->message,
                   r->code ? ""
                           : IpsOf(r->flexibleHttp) + ":" +
                                 std::to_string(r->flexibleHttp.port) +
                                 " ttl " + std::to_string(r->ttlMs));
            });
      case kMivoNSRequestResolve:
        return transport->DomainResolve(
            requestId, timeoutMs, "docs.test",
            [done](const std::shared_ptr<MivoNSDomainResolveResult>& r) {
              done(r->code, r->message, r->code ? "" : IpsOf(r->address));
            });
      case kMivoNSRequestNetworkTraceConfig:
        return transport->GetNetworkTraceConfig(
            requestId, timeoutMs,
            [done](const std::shared_ptr<MivoNSNetworkTraceConfigResult>& r) {
              done(r->code, r->message, r->code ? "" : r->detectConfigAddr);
            });
      case kMivoNSRequestNtpServerConfig:
        return transport->GetNtpServerConfig(
            requestId, timeoutMs,
            [done](const std::shared_ptr<MivoNSNtpServerConfigResult>& r) {
              done(r->code, r->message, r->code ? "" : Join(r->ntpServerAddrs));
            });
    }
    return false;
  }

  std::function<void(int32_t, const std::string&, const std::string&)> Done(
      size_t slot, bool keep) {
    return [this, slot, keep](int32_t code, const std::string& message,
                              const std::string& data) {
      {
        std::lock_guard<std::mutex> hold(mutex_);
        Outcome& outcome = outcomes_[slot];
        ++outcome.calls;
        outcome.code = code;
        outcome.message = message;
        outcome.data = data;
        outcome.end = Clock::now();
        changed_.notify_all();
      }
      // On the I/O thread, inside its own call.
      if (!keep) transports_[slot].reset();
    };
  }

  // Waits until exchanges 0..count-1 have each delivered.
  bool WaitForOutcomes(size_t count) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::milliseconds(kPatienceMs), [&] {
      if (outcomes_.size() < count) return false;
      for (size_t i = 0; i < count; ++i) {
        if (outcomes_[i].calls == 0) return false;
      }
      return true;
    });
  }
  Outcome outcome(size_t slot) {
    std::lock_guard<std::mutex> hold(mutex_);
    return outcomes_.at(slot);
  }

  bool started_ = false;
  ConnectionAppInfo appInfo_;
  std::vector<std::unique_ptr<MivoNSImpl>> transports_;  // I/O thread only
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Outcome> outcomes_;
};

// One row of the table: how the first stand-in (A) replies to the first
// request, where A's redirects lead (stand-in B, scripted by `b`), and what
// each transport delivers.
struct Case {
  const char* name;
  std::function<NSReply(bool udp, MivoNSRequestKind kind, int portB)> a;
  std::function<NSReply(bool udp, MivoNSRequestKind kind, int portA)> b;
  int32_t timeoutMs;  // of a transport whose code is the time-out
  int32_t tcpCode;
  int32_t udpCode;
  std::string message;   // for codes other than 0 and the time-out
  const char* dataFrom;  // "A" or "B": whose answer data arrives on success
};

NSReply Action(NSReply::Action action) {
  NSReply reply;
  reply.action = action;
  return reply;
}

NSReply Raw(const std::string& bytes) {
  NSReply reply = Action(NSReply::kRaw);
  reply.raw = bytes;
  return reply;
}

NSReply RedirectTo(std::vector<NSStandInAddress> addresses) {
  NSReply reply = Action(NSReply::kRedirect);
  reply.redirect = std::move(addresses);
  return reply;
}

int ProtocolOf(bool udp) { return udp ? 1 : 0; }

int32_t TimeoutOf(const Case& c, bool udp) {
  const int32_t code = udp ? c.udpCode : c.tcpCode;
  return code == kMivoNSRequestTimeout ? c.timeoutMs : kLongTimeoutMs;
}

TEST_F(NSTransportTest, TableOfRepliesPerTransportAndKind) {
  const auto answer = [](bool, MivoNSRequestKind, int) {
    return Action(NSReply::kAnswer);
  };
  const Case cases[] = {
      {"answer", answer, answer, kLongTimeoutMs, 0, 0, "", "A"},
      {"server code 5",
       [](bool, MivoNSRequestKind, int) {
         return Action(NSReply::kServerCode);
       },
       answer, kLongTimeoutMs, 6200005, 6200005, "stand-in refuses", ""},
      // The id is compared before the server's code counts.
      {"server code under another id",
       [](bool, MivoNSRequestKind, int) {
         NSReply reply = Action(NSReply::kServerCode);
         reply.idSuffix = "x";
         return reply;
       },
       answer, kShortTimeoutMs, 6100004, 6100004, "request timeout", ""},
      // Only the connected stream ends on a packet that does not parse; a
      // datagram like it may come from anyone and is dropped.
      {"header only, body length 0",
       [](bool, MivoNSRequestKind kind, int) {
         return Raw(mivo_testing::BuildNSPacket(ResponseCommand(kind), ""));
       },
       answer, kShortTimeoutMs, 6100001, 6100004, "", ""},
      {"five bytes wait or are dropped",
       [](bool, MivoNSRequestKind kind, int) {
         return Raw(mivo_testing::BuildNSPacket(ResponseCommand(kind), "")
                        .substr(0, 5));
       },
       answer, kShortTimeoutMs, 6100004, 6100004, "request timeout", ""},
      {"header announces more than comes",
       [](bool udp, MivoNSRequestKind kind, int) {
         // TCP waits for the rest; a datagram is all there is.
         return Raw(mivo_testing::BuildNSPacket(ResponseCommand(kind), "abc")
                        .substr(0, 7));
       },
       answer, kShortTimeoutMs, 6100004, 6100004, "request timeout", ""},
      {"wrong id",
       [](bool, MivoNSRequestKind, int) { return Action(NSReply::kWrongId); },
       answer, kShortTimeoutMs, 6100004, 6100004, "request timeout", ""},
      {"another kind's answer with the right id",
       [](bool, MivoNSRequestKind, int) { return Action(NSReply::kOtherKind); },
       answer, kShortTimeoutMs, 6100004, 6100004, "request timeout", ""},
      {"unknown command",
       [](bool, MivoNSRequestKind, int) {
         return Raw(mivo_testing::BuildNSPacket(99, "xyz"));
       },
       answer, kShortTimeoutMs, 6100004, 6100004, "request timeout", ""},
      {"silence",
       [](bool, MivoNSRequestKind, int) { return Action(NSReply::kSilence); },
       answer, kShortTimeoutMs, 6100004, 6100004, "request timeout", ""},
      {"peer closes (UDP: nothing comes)",
       [](bool, MivoNSRequestKind, int) { return Action(NSReply::kClose); },
       answer, kShortTimeoutMs, 6100006, 6100004, "", ""},
      {"answer split over reads",
       [](bool, MivoNSRequestKind, int) { return Action(NSReply::kSplit); },
       answer, kLongTimeoutMs, 0, 0, "", "A"},
      {"two answers in one write: the first counts",
       [](bool, MivoNSRequestKind, int) {
         return Action(NSReply::kTwoAnswers);
       },
       answer, kLongTimeoutMs, 0, 0, "", "A"},
      {"answer from another port (TCP: a plain answer)",
       [](bool, MivoNSRequestKind, int) { return Action(NSReply::kOtherPort); },
       answer, kShortTimeoutMs, 0, 6100004, "", "A"},
      {"redirect to B",
       [](bool udp, MivoNSRequestKind, int portB) {
         return RedirectTo({{ProtocolOf(udp), "127.0.0.3", portB}});
       },
       answer, kLongTimeoutMs, 0, 0, "", "B"},
      {"redirect chain A -> B -> A ... ends at the one time-out",
       [](bool udp, MivoNSRequestKind, int portB) {
         NSReply reply = RedirectTo({{ProtocolOf(udp), "127.0.0.3", portB}});
         return reply;
       },
       [](bool udp, MivoNSRequestKind, int portA) {
         return RedirectTo({{ProtocolOf(udp), "127.0.0.2", portA}});
       },
       kChainTimeoutMs, 6100004, 6100004, "request timeout", ""},
      {"redirect with only the other protocol",
       [](bool udp, MivoNSRequestKind, int portB) {
         return RedirectTo({{ProtocolOf(!udp), "127.0.0.3", portB}});
       },
       answer, kLongTimeoutMs, 6100003, 6100003, "Empty Redirect IP", ""},
      {"redirect whose last entry has port 0",
       [](bool udp, MivoNSRequestKind, int portB) {
         return RedirectTo({{ProtocolOf(udp), "127.0.0.3", portB},
                            {ProtocolOf(udp), "127.0.0.3", 0}});
       },
       answer, kLongTimeoutMs, 6100003, 6100003, "Empty Redirect IP", ""},
      {"redirect refused by the server",
       [](bool, MivoNSRequestKind, int) {
         NSReply reply = Action(NSReply::kRefusedRedirect);
         reply.code = 7;
         reply.message = "no redirect";
         return reply;
       },
       answer, kLongTimeoutMs, 6200007, 6200007, "no redirect", ""},
      {"redirect refused without the request id",
       [](bool, MivoNSRequestKind, int) {
         proto_mivons::Redirect redirect;
         redirect.set_code(7);
         redirect.set_message("no redirect");
         return Raw(
             mivo_testing::BuildNSPacket(3, redirect.SerializeAsString()));
       },
       answer, kShortTimeoutMs, 6100004, 6100004, "request timeout", ""},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Per transport and kind: stand-ins A (127.0.0.2) and B (127.0.0.3).
    std::vector<std::unique_ptr<NameServiceServer>> a;
    std::vector<std::unique_ptr<NameServiceServer>> b;
    std::vector<std::string> ids;
    size_t slot = 0;
    for (bool udp : {kTcp, kUdp}) {
      for (MivoNSRequestKind kind : kKinds) {
        a.emplace_back(new NameServiceServer("127.0.0.2"));
        b.emplace_back(new NameServiceServer("127.0.0.3"));
        a.back()->SetAnswers(Answers("A"));
        b.back()->SetAnswers(Answers("B"));
        a.back()->SetDefaultReply(c.a(udp, kind, b.back()->port()));
        b.back()->SetDefaultReply(c.b(udp, kind, a.back()->port()));
        ids.push_back("id-" + std::to_string(slot) + "-" + c.name);
        ASSERT_TRUE(Start(slot, udp, kind, "127.0.0.2", a.back()->port(),
                          TimeoutOf(c, udp), ids.back()));
        ++slot;
      }
    }
    ASSERT_TRUE(WaitForOutcomes(slot));
    LetPassesRun();

    slot = 0;
    for (bool udp : {kTcp, kUdp}) {
      for (MivoNSRequestKind kind : kKinds) {
        SCOPED_TRACE(std::string(udp ? "udp" : "tcp") + " kind " +
                     std::to_string(kind));
        const Outcome got = outcome(slot);
        const int32_t code = udp ? c.udpCode : c.tcpCode;
        EXPECT_EQ(1, got.calls);
        EXPECT_EQ(code, got.code);
        if (code == 0) {
          EXPECT_EQ("", got.message);
          EXPECT_EQ(ExpectedData(kind, c.dataFrom), got.data);
        } else if (code == kMivoNSRequestTimeout) {
          EXPECT_EQ("request timeout", got.message);
          EXPECT_GE(got.elapsedMs(), TimeoutOf(c, udp) - 5);
        } else if (!c.message.empty()) {
          EXPECT_EQ(c.message, got.message);
        }
        // The first request reached A with the identity and the id. It left
        // before the exchange's time-out could fire (a datagram at the
        // start, a stream at the connect of the start's own pass), but an
        // exchange that timed out got no answer to put A's record before
        // the outcome: A's thread may not have read the request yet.
        ASSERT_TRUE(a[slot]->WaitForRequests(udp, 1));
        const std::vector<NSRequestRecord> records = a[slot]->Requests(udp);
        ASSERT_FALSE(records.empty());
        const NSRequestRecord& first = records[0];
        EXPECT_EQ(0x00AF, first.magic);
        EXPECT_EQ(RequestCommand(kind), first.command);
        EXPECT_TRUE(first.parsed);
        EXPECT_EQ(ids[slot], first.requestId);
        EXPECT_EQ(77u, first.appId);
        EXPECT_EQ(5u, first.bizType);
        EXPECT_EQ("alpha", first.env);
        EXPECT_EQ("room-id", first.idName);
        EXPECT_EQ("second", first.secondId);
        if (kind == kMivoNSRequestInit) {
          EXPECT_EQ(3u, first.serviceFlags);
        }
        if (kind == kMivoNSRequestResolve) {
          EXPECT_EQ("docs.test", first.domain);
        }
        // A chain goes A, B, A...: its third request is A's second. The
        // last one may have left just before the time-out, unread yet.
        const bool chain = std::string(c.name).find("chain") != std::string::npos;
        if (chain) {
          EXPECT_TRUE(a[slot]->WaitForRequests(udp, 2));
          EXPECT_TRUE(b[slot]->WaitForRequests(udp, 1));
        }
        // Redirects reach B with the same id, over a new connection or
        // from a new socket.
        const std::vector<NSRequestRecord> atB = b[slot]->Requests(udp);
        if (std::string(c.dataFrom) == "B") {
          ASSERT_EQ(1u, atB.size());
          EXPECT_EQ(ids[slot], atB[0].requestId);
          if (udp) {
            EXPECT_NE(first.fromPort, atB[0].fromPort);
          } else {
            EXPECT_EQ(1, a[slot]->Accepted());
            EXPECT_EQ(1, b[slot]->Accepted());
          }
        }
        if (chain) {
          EXPECT_GE(atB.size() + a[slot]->Requests(udp).size(), 3u);
          for (const NSRequestRecord& r : atB)
            EXPECT_EQ(ids[slot], r.requestId);
        }
        ++slot;
      }
    }
  }
}

TEST_F(NSTransportTest, UnreachableServers) {
  MisbehavingEndpoint refused(MisbehavingEndpoint::kRefuse);
  MisbehavingEndpoint full(MisbehavingEndpoint::kFullBacklog);
  // Refused at once; a full backlog until the connect's own 2000 ms, or
  // the request time-out when that is shorter. The transport that timed out
  // is kept alive: its connect's own failure, due before that of the one
  // started after it, must not reach its owner a second time.
  ASSERT_TRUE(Start(0, kTcp, kMivoNSRequestInit, refused.address(),
                    refused.port(), kLongTimeoutMs, "refused"));
  ASSERT_TRUE(Start(2, kTcp, kMivoNSRequestNtpServerConfig, full.address(),
                    full.port(), kShortTimeoutMs, "full-short", true));
  ASSERT_TRUE(Start(1, kTcp, kMivoNSRequestResolve, full.address(), full.port(),
                    kLongTimeoutMs, "full"));
  ASSERT_TRUE(WaitForOutcomes(3));
  LetPassesRun();
  EXPECT_EQ(kMivoNSConnectTimeout, outcome(0).code);
  EXPECT_EQ("connect timeout", outcome(0).message);
  EXPECT_LT(outcome(0).elapsedMs(), 2000);
  EXPECT_EQ(kMivoNSConnectTimeout, outcome(1).code);
  EXPECT_GE(outcome(1).elapsedMs(), 1990);
  EXPECT_EQ(kMivoNSRequestTimeout, outcome(2).code);
  EXPECT_LT(outcome(2).elapsedMs(), 2000);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(1, outcome(i).calls);
}

// After a redirect the first socket is closed: a late answer to it from the
// right address and port reaches no one.
TEST_F(NSTransportTest, UdpLateAnswerToTheSocketBeforeARedirectIsLost) {
  NameServiceServer a("127.0.0.2");
  NameServiceServer b("127.0.0.3");
  a.SetDefaultReply(RedirectTo({{1, "127.0.0.3", b.port()}}));
  b.SetDefaultReply(Action(NSReply::kSilence));
  ASSERT_TRUE(Start(0, kUdp, kMivoNSRequestResolve, "127.0.0.2", a.port(), 1500,
                    "late"));
  ASSERT_TRUE(b.WaitForRequests(kUdp, 1));
  a.ResendAnswer(0);
  ASSERT_TRUE(WaitForOutcomes(1));
  EXPECT_EQ(kMivoNSRequestTimeout, outcome(0).code);
  EXPECT_EQ(1, outcome(0).calls);
}

TEST_F(NSTransportTest, RefusedStartsSendNothing) {
  NameServiceServer server("127.0.0.2");
  mivo_testing::LogCapture capture;
  for (bool udp : {kTcp, kUdp}) {
    SCOPED_TRACE(udp ? "udp" : "tcp");
    OnIo([&] {
      auto init = [](const std::shared_ptr<MivoNSInitResult>&) {};
      auto resolve = [](const std::shared_ptr<MivoNSDomainResolveResult>&) {};
      std::unique_ptr<MivoNSImpl> t =
          CreateMivoNSImpl(udp ? kMivoNSProtocolUDP : kMivoNSProtocolTCP,
                           kMivoNSRequestInit, appInfo_);
      EXPECT_FALSE(t->SetAddress(MivoNSIPInfo{"", kMivoNSFamilyIPv4}, 1));
      EXPECT_FALSE(t->SetAddress(MivoNSIPInfo{"127.0.0.2", 2}, 0));
      ASSERT_TRUE(t->SetAddress(MivoNSIPInfo{"127.0.0.2", 2}, server.port()));
      // Wrong kind, empty id, no callback.
      EXPECT_FALSE(t->DomainResolve("id", 1000, "docs.test", resolve));
      EXPECT_FALSE(t->InitNameService("", 1000, {1, 1}, init));
      EXPECT_FALSE(t->InitNameService("id", 1000, {1, 1}, nullptr));
    });
    LetPassesRun();
    EXPECT_TRUE(server.Requests(udp).empty());
    EXPECT_EQ(0, server.Accepted());
  }
  bool typeLogged = false;
  bool argumentLogged = false;
  for (const auto& line : capture.lines_of(1)) {
    typeLogged |=
        line.message() == "[MivoNSTCPImpl::DomainResolve] type 0 is not right";
    argumentLogged |= line.message() ==
                      "[MivoNSUDPImpl::InitNameService] requestId  or delegate "
                      "is nulptr";
  }
  EXPECT_TRUE(typeLogged);
  EXPECT_TRUE(argumentLogged);
}

// A protocol the factory has no transport for gives none.
TEST(NSImplFactoryTest, BuiltInFactoryMakesTcpAndUdpOnly) {
  ConnectionAppInfo appInfo;
  EXPECT_TRUE(
      CreateMivoNSImpl(kMivoNSProtocolTCP, kMivoNSRequestInit, appInfo));
  EXPECT_TRUE(
      CreateMivoNSImpl(kMivoNSProtocolUDP, kMivoNSRequestInit, appInfo));
  EXPECT_FALSE(CreateMivoNSImpl(2, kMivoNSRequestInit, appInfo));
}

}  // namespace
}  // namespace CONNECTION
}  // namespace MIVO
