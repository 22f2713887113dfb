/*
 * Drives DNSCache through its public calls and compares whole answers: order, states, quotas and
 * the detected-success flag. The larger checks are tables whose rows each prepare a fresh cache
 * with a lambda, so no row depends on another. Time comes from a test offset on the monotonic
 * clock, which the fixture and the table loops put back to 0. The smaller tests cover the copied
 * record fields, source masks, the window, address matching and the exact log lines.
 */
#include "kernel/mivo_dns_cache.h"

#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/mivolog_capture.h"
#include "xplatform/common/mivotime.h"

namespace MIVO {
namespace CONNECTION {
namespace {

// Addresses named in key order: kA < kB < kC < kD < kE < kX < kY.
const char kA[] = "10.0.0.1";
const char kB[] = "10.0.0.2";
const char kC[] = "10.0.0.3";
const char kD[] = "10.0.0.4";
const char kE[] = "10.0.0.5";
const char kX[] = "10.0.1.1";
const char kY[] = "10.0.1.2";
// Sorts after the IPv4 names, because the map compares bytes and '2' is above '1'.
const char kV6[] = "2001:db8::1";

// The expiry rows advance around this value: 299000 ms is still fresh, 300001 ms is expired.
const int kLocalTtl = 300000;

// A colon marks an address as IPv6. An empty text therefore becomes an IPv4 record without an
// address, which the row on empty texts needs.
DNSAddressList Addresses(const std::vector<std::string>& ips) {
  DNSAddressList list;
  for (const std::string& ip : ips) {
    DNSAddress address;
    address.ip = ip;
    address.family = ip.find(':') == std::string::npos ? kDNSFamilyIPv4
                                                        : kDNSFamilyIPv6;
    list.push_back(address);
  }
  return list;
}

void Local(DNSCache* cache, const std::vector<std::string>& ips) {
  cache->UpdateLocalDNS(Addresses(ips), kLocalTtl);
}

// The TTL of 60000 ms is shorter than the local one, so an advance past kLocalTtl expires the
// results of both sources.
void MivoNS(DNSCache* cache, const std::vector<std::string>& ips) {
  cache->UpdateMivoNS(Addresses(ips), "ns.example", 8443, 60000);
}

// Moves the monotonic clock forward without sleeping.
void Advance(int64 ms) {
  // Adds to the offset in force, so two calls of 1000 and 500 move the clock by 1500. Setting the
  // bare value would turn the clock back on the second call.
  mivo_clock_set_test_offset_ms(mivo_clock_test_offset_ms() + ms);
}

// Keeps the order of the answer, so one comparison checks both ranking and membership.
std::vector<std::string> IPsOf(const DNSResult& result) {
  std::vector<std::string> ips;
  for (const DNSIPInfo& info : result.ips) ips.push_back(info.ip);
  return ips;
}

// The clock offset outlives a test. It is reset on both sides, or an advance in one test would
// shift the time seen by the next.
class DNSCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { mivo_clock_set_test_offset_ms(0); }
  void TearDown() override { mivo_clock_set_test_offset_ms(0); }

  // Starts from an empty result each time: GetDNSResult appends addresses, so a reused result
  // would mix two answers.
  DNSResult Answer(int localQuota, int mivoNSQuota) {
    DNSResult result;
    cache_.GetDNSResult(localQuota, mivoNSQuota, &result);
    return result;
  }

  DNSCache cache_{"www.example.com"};
};

// One row: prepare the cache, ask once, compare. `states` runs parallel to `ips`, with 0 untested,
// 1 reached, 2 failed on the network and 3 failed in TLS. The lambdas capture nothing, because the
// addresses are constants at namespace scope.
struct AnswerCase {
  const char* name;
  std::function<void(DNSCache*)> setup;
  int localQuota;
  int mivoNSQuota;
  std::vector<std::string> ips;        // expected order
  std::vector<u32> states;             // expected state of each address
  bool detectedSuccess;
};

TEST_F(DNSCacheTest, AnswerOrderQuotasWindowAndUpdates) {
  const AnswerCase cases[] = {
      {"empty cache", [](DNSCache*) {}, 5, 0, {}, {}, false},
      {"untested in key order",
       [](DNSCache* c) { Local(c, {kC, kA, kB}); },
       5, 0, {kA, kB, kC}, {0, 0, 0}, false},
      {"reached first, failure last",
       [](DNSCache* c) {
         // Key order alone would give kA, kB, kC. The reached kB moves to the front and the failed
         // kA to the end, which leaves kB, kC, kA.
         Local(c, {kA, kB, kC});
         c->IPFeedback(kB, kFeedbackReached);
         c->IPFeedback(kA, kFeedbackNetworkError);
       },
       5, 0, {kB, kC, kA}, {1, 0, 2}, true},
      {"reached just inside the window",
       [](DNSCache* c) {
         Local(c, {kA, kB, kC});
         c->IPFeedback(kB, kFeedbackReached);
         c->IPFeedback(kA, kFeedbackNetworkError);
         // The flag must hold at 599000 ms here and be gone at 600001 ms in the next row, which
         // brackets the end of the window.
         Advance(599000);
       },
       5, 0, {kB, kC, kA}, {1, 0, 2}, true},
      {"reached past the window",
       [](DNSCache* c) {
         Local(c, {kA, kB, kC});
         c->IPFeedback(kB, kFeedbackReached);
         c->IPFeedback(kA, kFeedbackNetworkError);
         // Only the flag ages. kB is still in the reached state and still comes first.
         Advance(600001);
       },
       5, 0, {kB, kC, kA}, {1, 0, 2}, false},
      {"any other feedback renews the window",
       [](DNSCache* c) {
         Local(c, {kA, kB});
         c->IPFeedback(kB, kFeedbackReached);
         Advance(700000);
         // Type 7 is not one of the three graded outcomes: it leaves the state alone but stamps a
         // new feedback time. Counted from the success, 700000 ms would already be outside the
         // window.
         c->IPFeedback(kB, 7);
       },
       5, 0, {kB, kA}, {1, 0}, true},
      {"newly reached demotes the previous one",
       [](DNSCache* c) {
         Local(c, {kA, kB, kC});
         c->IPFeedback(kB, kFeedbackReached);
         c->IPFeedback(kA, kFeedbackNetworkError);
         // kB falls back to untested, not to failed, so it ranks behind kC but still ahead of kA.
         c->IPFeedback(kC, kFeedbackReached);
       },
       5, 0, {kC, kB, kA}, {1, 0, 2}, true},
      {"network failure before TLS failure",
       [](DNSCache* c) {
         Local(c, {kA, kB, kC});
         // kA has the lowest key, yet its TLS failure puts it behind kC, which failed only on the
         // network.
         c->IPFeedback(kA, kFeedbackTLSError);
         c->IPFeedback(kC, kFeedbackNetworkError);
       },
       5, 0, {kB, kC, kA}, {0, 2, 3}, false},
      {"all four tiers",
       [](DNSCache* c) {
         // The tiers come out as kD, then kC and kE in key order, then kB, then kA.
         Local(c, {kA, kB, kC, kD, kE});
         c->IPFeedback(kA, kFeedbackTLSError);
         c->IPFeedback(kB, kFeedbackNetworkError);
         c->IPFeedback(kD, kFeedbackReached);
       },
       5, 0, {kD, kC, kE, kB, kA}, {1, 0, 0, 2, 3}, true},
      {"failure after success",
       [](DNSCache* c) {
         Local(c, {kA, kB});
         c->IPFeedback(kA, kFeedbackReached);
         // The latest outcome replaces the earlier one. The success is not remembered, and the
         // flag goes with it.
         c->IPFeedback(kA, kFeedbackTLSError);
       },
       5, 0, {kB, kA}, {0, 3}, false},
      {"local quota caps the answer",
       [](DNSCache* c) { Local(c, {kA, kB, kC, kD, kE, kX, kY}); },
       5, 0, {kA, kB, kC, kD, kE}, {0, 0, 0, 0, 0}, false},
      {"local quota zero serves name service only",
       [](DNSCache* c) {
         Local(c, {kA, kB});
         MivoNS(c, {kX, kY});
       },
       0, 5, {kX, kY}, {0, 0}, false},
      {"negative quotas ask for nothing",
       [](DNSCache* c) {
         Local(c, {kA});
         // Having a reached address is not enough for the flag: it must also be in the answer, and
         // a negative quota admits none.
         c->IPFeedback(kA, kFeedbackReached);
       },
       -1, -1, {}, {}, false},
      {"duplicate name-service address uses up its place",
       [](DNSCache* c) {
         Local(c, {kA, kB, kC, kD});
         // The local pass takes kA, kB and kC. The name-service pass has two places: the first
         // goes to kB, which is already listed, and the second to kX, so kY is left out and four
         // addresses remain of a possible five.
         MivoNS(c, {kB, kX, kY});
       },
       3, 2, {kA, kB, kC, kX}, {0, 0, 0, 0}, false},
      {"reached from the name service leads",
       [](DNSCache* c) {
         Local(c, {kA, kB});
         MivoNS(c, {kX, kY});
         // A reached address leads across both sources. kX passes the local kA and kB, while the
         // untested kY stays behind them.
         c->IPFeedback(kX, kFeedbackReached);
       },
       3, 2, {kX, kA, kB, kY}, {1, 0, 0, 0}, true},
      {"reached address of both sources listed once",
       [](DNSCache* c) {
         Local(c, {kA, kB});
         MivoNS(c, {kA, kX});
         // kA carries both source bits, so both quotas cover it, but it may be listed only once.
         c->IPFeedback(kA, kFeedbackReached);
       },
       3, 2, {kA, kB, kX}, {1, 0, 0}, true},
      {"local update keeps a reached state",
       [](DNSCache* c) {
         Local(c, {kA, kB});
         c->IPFeedback(kB, kFeedbackReached);
         // kB is delivered again and keeps its state. kA is missing from the new list and stays
         // all the same, since an update removes nothing.
         Local(c, {kB, kC});
       },
       5, 0, {kB, kA, kC}, {1, 0, 0}, true},
      {"name-service update resets a local address",
       [](DNSCache* c) {
         Local(c, {kA, kB});
         c->IPFeedback(kB, kFeedbackReached);
         // The rewrite costs kB its reached state, so it falls back to key order behind kA. It is
         // still served with a name-service quota of 0 because it keeps its local bit.
         MivoNS(c, {kB});
       },
       5, 0, {kA, kB}, {0, 0}, false},
      {"name-service update leaves its own addresses alone",
       [](DNSCache* c) {
         MivoNS(c, {kX, kY});
         c->IPFeedback(kY, kFeedbackReached);
         // Unlike in the row before, kY was known from the name service only, so its reached state
         // survives.
         MivoNS(c, {kY});
       },
       0, 5, {kY, kX}, {1, 0}, true},
      {"feedback for an unknown address changes nothing",
       [](DNSCache* c) {
         Local(c, {kA});
         // Feedback must not create a record: kB stays out of the answer and kA stays untested.
         c->IPFeedback(kB, kFeedbackReached);
       },
       5, 0, {kA}, {0}, false},
      {"empty address texts are never stored",
       [](DNSCache* c) {
         // Both update paths are tried, and quotas for both sources would expose an empty record
         // from either.
         Local(c, {"", kA});
         MivoNS(c, {""});
       },
       5, 5, {kA}, {0}, false},
      {"cleared cache answers nothing",
       [](DNSCache* c) {
         Local(c, {kA, kB});
         c->ClearIPs();
       },
       5, 5, {}, {}, false},
  };

  for (const AnswerCase& test : cases) {
    SCOPED_TRACE(test.name);
    // SetUp runs once for the whole table, so an advance made by one row has to be undone here
    // before the next.
    mivo_clock_set_test_offset_ms(0);
    DNSCache cache("www.example.com");
    test.setup(&cache);
    DNSResult result;
    cache.GetDNSResult(test.localQuota, test.mivoNSQuota, &result);
    EXPECT_EQ(IPsOf(result), test.ips);
    std::vector<u32> states;
    for (const DNSIPInfo& info : result.ips) states.push_back(info.state);
    EXPECT_EQ(states, test.states);
    EXPECT_EQ(result.detectedSuccess, test.detectedSuccess);
  }
}

TEST_F(DNSCacheTest, AnswerCarriesBackupDataEvenWhenEmpty) {
  cache_.SetBackupInfo("backup.example.com", "192.0.2.7");
  DNSResult result;
  // Old values show that the backup fields are overwritten even when no address is found.
  result.backupDomain = "stale.example.com";
  result.backupIp = "192.0.2.1";
  cache_.GetDNSResult(5, 0, &result);
  EXPECT_TRUE(result.ips.empty());
  EXPECT_EQ(result.backupDomain, "backup.example.com");
  EXPECT_EQ(result.backupIp, "192.0.2.7");
  EXPECT_FALSE(result.detectedSuccess);

  // Clearing the addresses must leave the backup data and the domain in place.
  Local(&cache_, {kA});
  cache_.ClearIPs();
  result = Answer(5, 0);
  EXPECT_EQ(result.backupDomain, "backup.example.com");
  EXPECT_EQ(cache_.GetDomain(), "www.example.com");
}

TEST_F(DNSCacheTest, AnswerCopiesEachAddressRecord) {
  Local(&cache_, {kA, kV6});
  cache_.UpdateMivoNS(Addresses({kA, kX}), "edge.example.net", 8443, 60000);

  // With a name-service quota of 0, kX is absent and two records remain: kA first, then kV6 by
  // byte order.
  DNSResult result = Answer(5, 0);
  ASSERT_EQ(result.ips.size(), 2u);
  const DNSIPInfo& both = result.ips[0];
  EXPECT_EQ(both.ip, kA);
  EXPECT_EQ(both.source, kSourceLocalDNS | kSourceMivoNS);
  EXPECT_EQ(both.domain, "edge.example.net");
  EXPECT_EQ(both.port, 8443u);
  EXPECT_EQ(both.family, kDNSFamilyIPv4);
  const DNSIPInfo& localOnly = result.ips[1];
  EXPECT_EQ(localOnly.ip, kV6);
  EXPECT_EQ(localOnly.source, kSourceLocalDNS);
  // Only the name service supplies a domain and a port, so a local-only record has neither.
  EXPECT_EQ(localOnly.domain, "");
  EXPECT_EQ(localOnly.port, 0u);
  EXPECT_EQ(localOnly.family, kDNSFamilyIPv6);

  // An address known only from the name service keeps its first record.
  cache_.UpdateMivoNS(Addresses({kA, kX}), "other.example.net", 443, 60000);
  // Seen from the name service, the local-only kV6 drops out and kX appears.
  result = Answer(0, 5);
  ASSERT_EQ(IPsOf(result), (std::vector<std::string>{kA, kX}));
  EXPECT_EQ(result.ips[1].domain, "edge.example.net");
  EXPECT_EQ(result.ips[1].port, 8443u);
  EXPECT_EQ(result.ips[1].source, kSourceMivoNS);
  // One that carries both bits is rewritten on every name-service update.
  EXPECT_EQ(result.ips[0].domain, "other.example.net");
  EXPECT_EQ(result.ips[0].port, 443u);
}

TEST_F(DNSCacheTest, SourceMasks) {
  u32 mask = 99;
  EXPECT_FALSE(cache_.GetIPSource(kA, &mask));
  // A failed lookup leaves the caller's mask untouched.
  EXPECT_EQ(mask, 99u);
  Local(&cache_, {kA, kB});
  MivoNS(&cache_, {kB, kX});
  const struct {
    const char* ip;
    u32 mask;
  } expected[] = {{kA, kSourceLocalDNS},
                  {kB, kSourceLocalDNS | kSourceMivoNS},
                  {kX, kSourceMivoNS}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.ip);
    ASSERT_TRUE(cache_.GetIPSource(e.ip, &mask));
    EXPECT_EQ(mask, e.mask);
  }
  // A local update adds its bit to a name-service address, nothing else.
  cache_.IPFeedback(kX, kFeedbackReached);
  Local(&cache_, {kX});
  ASSERT_TRUE(cache_.GetIPSource(kX, &mask));
  EXPECT_EQ(mask, kSourceLocalDNS | kSourceMivoNS);
  // With a single place, an untested kX would lose to kA by key order. Finding a reached address
  // here shows that the local update did not reset it.
  EXPECT_EQ(Answer(1, 0).ips.at(0).state, kIPStateReached);
}

TEST_F(DNSCacheTest, ExpiryFollowsTheMonotonicClock) {
  struct ExpiryCase {
    const char* name;
    std::function<void(DNSCache*)> setup;
    bool localExpired;
    bool mivoNSExpired;
  };
  const ExpiryCase cases[] = {
      {"nothing stored, whatever the time",
       [](DNSCache*) { Advance(10 * 600000); }, false, false},
      {"name-service results do not start the local TTL",
       [](DNSCache* c) {
         // The advance of 301000 ms passes the 60000 ms of the name service. The local source has
         // stored nothing, so it cannot expire.
         MivoNS(c, {kX});
         Advance(kLocalTtl + 1000);
       },
       false, true},
      {"local TTL not yet passed",
       [](DNSCache* c) {
         Local(c, {kA});
         Advance(kLocalTtl - 1000);
       },
       false, false},
      {"local TTL passed",
       [](DNSCache* c) {
         Local(c, {kA});
         Advance(kLocalTtl + 1);
       },
       true, false},
      {"empty update renews the TTL",
       [](DNSCache* c) {
         Local(c, {kA});
         Advance(kLocalTtl + 1);
         // The empty list restarts the TTL at 300001 ms. Without that, the local source would
         // still count as expired.
         Local(c, {});
       },
       false, false},
      {"cleared cache stays fresh until its TTL passes",
       [](DNSCache* c) {
         Local(c, {kA});
         // Clearing keeps the update time, so expiry depends on the age of the last update and not
         // on whether addresses are left.
         c->ClearIPs();
         Advance(kLocalTtl - 1000);
       },
       false, false},
      {"cleared cache expires with its TTL",
       [](DNSCache* c) {
         Local(c, {kA});
         c->ClearIPs();
         Advance(kLocalTtl + 1);
       },
       true, false},
      {"name-service TTL as delivered",
       [](DNSCache* c) {
         // The name-service TTL is the one passed with the results: at 5000 ms it is fresh after
         // 4000 and expired after 5001.
         c->UpdateMivoNS(Addresses({kX}), "ns.example", 0, 5000);
         Advance(4000);
       },
       false, false},
      {"name-service TTL passed",
       [](DNSCache* c) {
         c->UpdateMivoNS(Addresses({kX}), "ns.example", 0, 5000);
         Advance(5001);
       },
       false, true},
  };
  for (const ExpiryCase& test : cases) {
    SCOPED_TRACE(test.name);
    mivo_clock_set_test_offset_ms(0);
    DNSCache cache("www.example.com");
    test.setup(&cache);
    EXPECT_EQ(cache.IsLocalDNSExpired(), test.localExpired);
    EXPECT_EQ(cache.IsMivoNSExpired(), test.mivoNSExpired);
  }
}

TEST_F(DNSCacheTest, DetectedSuccessWindow) {
  const u64 now = mivo_tick64();
  EXPECT_TRUE(DNSCache::IsDetectedSuccess(now));
  Advance(600001);
  EXPECT_FALSE(DNSCache::IsDetectedSuccess(now));
  // After the advance this time is only 599001 ms old, which is inside the window again.
  EXPECT_TRUE(DNSCache::IsDetectedSuccess(now + 1000));
}

TEST_F(DNSCacheTest, ContainsIP) {
  std::vector<DNSIPInfo> ips(2);
  ips[0].ip = kA;
  ips[1].ip = kV6;
  EXPECT_TRUE(DNSCache::ContainsIP(ips, kV6));
  // Near misses: this text extends kA and the next one is a prefix of it. Only a whole match
  // counts.
  EXPECT_FALSE(DNSCache::ContainsIP(ips, "10.0.0.10"));
  EXPECT_FALSE(DNSCache::ContainsIP(ips, "10.0.0."));
  EXPECT_FALSE(DNSCache::ContainsIP(ips, ""));
  EXPECT_FALSE(DNSCache::ContainsIP({}, kA));
  // Even a record without an address must not match an empty text.
  ips.push_back(DNSIPInfo());
  EXPECT_FALSE(DNSCache::ContainsIP(ips, ""));
}

TEST_F(DNSCacheTest, LogLines) {
  // The capture has to exist before the first update, which already writes a line.
  mivo_testing::LogCapture capture;
  Local(&cache_, {kA, kB});
  MivoNS(&cache_, {kB, kX});
  MivoNS(&cache_, {kX});
  cache_.IPFeedback(kY, kFeedbackReached);  // unknown: no line
  cache_.IPFeedback(kA, kFeedbackReached);
  Answer(5, 0);

  std::vector<std::string> messages;
  for (const mivo_testing::LogLine& line : capture.lines_of(1)) {
    EXPECT_EQ(line.module, "DNSCache");
    EXPECT_EQ(line.level, unsigned{MIVOLOG_NOTICE});
    messages.push_back(line.message());
  }
  // The local update writes the first line, with the same text as the name-service ones. The
  // second counts 2 because kX is new and kB, so far local only, is rewritten. The third counts 0
  // because kX was already known from the name service only.
  const std::vector<std::string> expected = {
      "[DNSCache::UpdateMivoNS] add new ip count 2",
      "[DNSCache::UpdateMivoNS] add new ip count 2",
      "[DNSCache::UpdateMivoNS] add new ip count 0",
      "[DNSCache::IPFeedback] ip 10.0.0.1, type 3",
      "[DNSCache::GetDNSResult] get reached ip 10.0.0.1",
  };
  EXPECT_EQ(messages, expected);
}

}  // namespace
}  // namespace CONNECTION
}  // namespace MIVO
