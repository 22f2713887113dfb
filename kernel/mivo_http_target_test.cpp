// Target selection with scripted DNS answers: which address each try is
// pinned to, what the DNS front end is told afterwards, and when a backup
// domain is probed.
#include "kernel/mivo_http_target.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/mivo_http_client.h"
#include "testing/mivolog_capture.h"

namespace MIVO {
namespace CONNECTION {
namespace {

using mivo_testing::LogCapture;

// The defaults make an entry that overrides nothing: with port 0 the try keeps the port of the
// URL, and with an empty domain in the main answer the URL keeps its host.
DNSIPInfo Ip(const std::string& ip, u32 family = kDNSFamilyIPv4,
             u32 port = 0, const std::string& domain = "") {
  DNSIPInfo info;
  info.ip = ip;
  info.family = family;
  info.port = port;
  info.domain = domain;
  return info;
}

// `detected` is the flag that decides between a main and a backup domain. An empty `backupDomain`
// or `backupIp` means that the answer offers none.
DNSResult Answer(std::vector<DNSIPInfo> ips, bool detected,
                 const std::string& backupDomain = "",
                 const std::string& backupIp = "") {
  DNSResult result;
  result.ips = std::move(ips);
  result.detectedSuccess = detected;
  result.backupDomain = backupDomain;
  result.backupIp = backupIp;
  return result;
}

// One dnsFeedback call. The types the tests expect are 1 after a network failure, 2 after a TLS
// failure and 3 for the remaining codes they try.
struct Feedback {
  std::string domain;
  std::string ip;
  bool isHttps;
  int type;
};

// Scripted DNS front end and detector, recording every call.
class FakeServices {
 public:
  // The callbacks capture `this`, so the fake must outlive the selector built from them; the tests
  // declare it first. Answers are read at each call, not copied here, so a test can change one
  // between two tries.
  HttpTargetServices Services() {
    HttpTargetServices services;
    services.dnsResolve = [this](const std::string& domain, int waitMs,
                                 bool isHttps) {
      resolved.push_back(domain);
      waits.push_back(waitMs);
      httpsFlags.push_back(isHttps);
      // Only a call that may wait sees a late answer. A call with waitMs 0 falls through to
      // `answers`, as does a waiting call for a domain without a late answer, so a lookup can also
      // end with nothing new.
      if (waitMs > 0) {
        auto late = lateAnswers.find(domain);
        if (late != lateAnswers.end()) return late->second;
      }
      auto it = answers.find(domain);
      // An unscripted domain gives a default DNSResult, which stands for an answer without
      // addresses.
      return it == answers.end() ? DNSResult() : it->second;
    };
    services.dnsFeedback = [this](const std::string& domain,
                                  const std::string& ip, bool isHttps,
                                  int type) {
      feedback.push_back(Feedback{domain, ip, isHttps, type});
    };
    services.startHttpDetect = [this](const HTTPDetectParam& param) {
      probes.push_back(param);
    };
    return services;
  }

  std::map<std::string, DNSResult> answers;
  // Answers that only a resolution waited for brings.
  std::map<std::string, DNSResult> lateAnswers;
  // `resolved`, `waits` and `httpsFlags` grow together in dnsResolve, so the same index in all
  // three describes the same call.
  std::vector<std::string> resolved;
  std::vector<int> waits;
  std::vector<bool> httpsFlags;
  std::vector<Feedback> feedback;
  std::vector<HTTPDetectParam> probes;
};

// Sets up `tries` tries of one request as the engine does and returns the
// address and port each try was pinned to ("" when none) and its URL.
struct Pin {
  // Holds the address as the client reports it, so an IPv6 address is in brackets here although
  // the answer's entry has it bare.
  std::string ip;
  u16 port;
  std::string url;
};

// Chooses the target of one try as the engine does, looking up what the
// choice waits for.
std::string Choose(HttpTargetSelector& selector, HttpTargetState& state,
                   HttpClient* client, const std::string& url) {
  // Both steps get the same state and client, because the second one replaces the answer that the
  // first one left in the request. The lookup runs inline here, while the engine runs it on a
  // lookup thread.
  std::string target;
  HttpTargetLookup lookup;
  if (selector.SetConnectIPAndURL(state, client, url, &target, &lookup)) {
    return target;
  }
  return selector.SetConnectIPAndURLWith(state, client, url,
                                         selector.Lookup(lookup));
}

// Numbers the tries from 0, so it stands for a request from its start. A test that goes on with
// the same request afterwards sets `tried` itself, while `roundRobin` and the answers carry over
// in `state`.
std::vector<Pin> RunTries(HttpTargetSelector& selector, HttpTargetState& state,
                          const std::string& url, u32 tries) {
  std::vector<Pin> pins;
  for (u32 i = 0; i < tries; ++i) {
    // Each try gets a new client, so an empty address means that this try was not pinned and
    // cannot hide a pin left by an earlier one.
    HttpClient client(false);
    state.tried = i;
    std::string target = Choose(selector, state, &client, url);
    pins.push_back(Pin{client.GetConnectIP(), client.GetConnectPort(), target});
  }
  return pins;
}

TEST(HttpTargetTest, ReplacesTheHostOfTheAuthorityOnly) {
  struct Case {
    const char* url;
    const char* host;
    const char* newHost;
    const char* expected;
  } cases[] = {
      {"https://docs.test/a?h=docs.test", "docs.test", "backup.test",
       "https://backup.test/a?h=docs.test"},
      // A one-letter host also occurs in the scheme.
      {"https://h/x", "h", "b.test", "https://b.test/x"},
      {"http://h:8080/h", "h", "b.test", "http://b.test:8080/h"},
      {"https://user:h@h:1/p", "h", "b.test", "https://user:h@b.test:1/p"},
      {"https://[::1]:8443/x", "::1", "b.test", "https://b.test:8443/x"},
      {"https://a.test/x", "a.test", "2001:db8::5", "https://[2001:db8::5]/x"},
      {"https://a.test?q", "a.test", "b.test", "https://b.test?q"},
      {"https://a.test", "a.test", "b.test", "https://b.test"},
      // The host does not occur: unchanged.
      {"https://other.test/docs.test", "docs.test", "b.test",
       "https://other.test/docs.test"},
      {"https://docs.test.example/x", "docs.test", "b.test",
       "https://docs.test.example/x"},
      {"no-scheme/docs.test", "docs.test", "b.test", "no-scheme/docs.test"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, ReplaceHost(c.url, c.host, c.newHost)) << c.url;
  }
}

TEST(HttpTargetTest, ConnectToChecksItsArguments) {
  LogCapture log;
  EXPECT_EQ(1102001u, SetClientConnectTo(nullptr, "127.0.0.2", 2, 443));
  // Searches the channel for the one expected line instead of comparing the whole log, so further
  // lines do not break the test.
  bool logged = false;
  for (const auto& line : log.lines_of(1)) {
    if (line.module == "HttpImpl" && line.level == 1 &&
        line.message() == "the client is null") {
      logged = true;
    }
  }
  EXPECT_TRUE(logged);

  HttpClient client(false);
  EXPECT_EQ(1102001u, SetClientConnectTo(&client, "", 2, 443));
  EXPECT_EQ(1102001u, SetClientConnectTo(&client, "127.0.0.2", 2, 0));
  // Both refused calls used this client, so the check shows that a bad argument leaves it unpinned
  // instead of half set.
  EXPECT_EQ("", client.GetConnectIP());
  // Family 23 goes with an IPv6 literal. It is passed bare and reported in brackets, the form that
  // separates its colons from that of a port.
  EXPECT_EQ(0u, SetClientConnectTo(&client, "2001:db8::5", 23, 8443));
  EXPECT_EQ("[2001:db8::5]", client.GetConnectIP());
  EXPECT_EQ(8443, client.GetConnectPort());
}

// The answer has neither a backup domain nor a backup address, so nothing but the rotation
// decides: three addresses serve four tries, and the fourth wraps round to 10.0.0.1.
TEST(HttpTargetTest, RetriesRotateThroughTheAnswer) {
  FakeServices fake;
  fake.answers["docs.test"] =
      Answer({Ip("10.0.0.1"), Ip("10.0.0.2"), Ip("10.0.0.3")}, true);
  HttpTargetSelector selector(fake.Services());
  std::vector<DNSResult> results;
  HttpTargetState state;
  state.maxRetryTimes = 4;
  state.dnsResults = &results;

  std::vector<Pin> pins =
      RunTries(selector, state, "https://docs.test/x", 4);
  const char* expected[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.1"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(expected[i], pins[i].ip) << "try " << i;
    // Neither the URL nor the entries name a port, so 443 follows from the https scheme.
    EXPECT_EQ(443, pins[i].port);
    EXPECT_EQ("https://docs.test/x", pins[i].url);
  }
  // Only the first try resolves, with the URL's scheme, and takes the
  // answer at hand without waiting.
  ASSERT_EQ(1u, fake.resolved.size());
  EXPECT_EQ(0, fake.waits[0]);
  EXPECT_TRUE(fake.httpsFlags[0]);
  EXPECT_EQ(1u, results.size());
}

TEST(HttpTargetTest, OnlyAFirstTryWithoutAnAnswerAtHandWaitsForALookup) {
  FakeServices fake;
  fake.answers["docs.test"] = Answer({}, false, "backup.test");
  fake.lateAnswers["docs.test"] =
      Answer({Ip("10.0.0.1"), Ip("10.0.0.2")}, false, "backup.test");
  fake.answers["backup.test"] = Answer({}, false);
  // This answer would win if the selector ever waited for the backup domain: it is detected and
  // has an address. No try here may be pinned to 10.0.0.7.
  fake.lateAnswers["backup.test"] = Answer({Ip("10.0.0.7")}, true);
  HttpTargetSelector selector(fake.Services());
  std::vector<DNSResult> results;
  HttpTargetState state;
  state.maxRetryTimes = 3;
  state.dnsResults = &results;
  const std::string url = "https://docs.test/x";

  HttpClient first(false);
  std::string target;
  HttpTargetLookup lookup;
  // Both domains have been asked without waiting by now: docs.test has no address, and backup.test
  // is not known to work. The choice therefore stays open and the client unpinned.
  EXPECT_FALSE(
      selector.SetConnectIPAndURL(state, &first, url, &target, &lookup));
  EXPECT_EQ("docs.test", lookup.domain);
  EXPECT_TRUE(lookup.isHttps);
  EXPECT_EQ("", first.GetConnectIP());
  // Meanwhile the request holds the answer at hand.
  ASSERT_EQ(1u, results.size());
  EXPECT_TRUE(results[0].ips.empty());

  EXPECT_EQ(url, selector.SetConnectIPAndURLWith(state, &first, url,
                                                 selector.Lookup(lookup)));
  EXPECT_EQ("10.0.0.1", first.GetConnectIP());
  // Still one answer, now with two addresses: the late answer replaced the empty one instead of
  // being added behind it.
  ASSERT_EQ(1u, results.size());
  EXPECT_EQ(2u, results[0].ips.size());

  // A retry never waits, whatever its answer: its backup domain's answer is
  // not at hand, so it is not known to work.
  HttpClient second(false);
  // The first try took index 0 of the late answer, so this retry goes on with index 1, which is
  // 10.0.0.2.
  state.tried = 1;
  EXPECT_EQ(url, Choose(selector, state, &second, url));
  EXPECT_EQ("10.0.0.2", second.GetConnectIP());
  // Only the lookup waited, for the engine's bound.
  EXPECT_EQ((std::vector<std::string>{"docs.test", "backup.test", "docs.test",
                                      "backup.test", "backup.test"}),
            fake.resolved);
  // The first two calls belong to the open choice, the third to Lookup, the fourth to finishing
  // the choice, which asks for the backup domain again, and the last to the retry, which asks for
  // the backup domain only.
  EXPECT_EQ((std::vector<int>{0, 0, 2000, 0, 0}), fake.waits);
}

// A first try that ended before its lookup answered leaves its retries the
// answer it had: the backup address, or libcurl's own resolution.
TEST(HttpTargetTest, RetriesOfATryThatEndedBeforeItsLookupUseTheAnswerAtHand) {
  // With "" the retry must stay unpinned, which leaves the name to libcurl; the trace tells which
  // of the two runs failed.
  for (const char* backupIp : {"10.9.9.9", ""}) {
    SCOPED_TRACE(backupIp);
    FakeServices fake;
    fake.answers["docs.test"] = Answer({}, false, "", backupIp);
    HttpTargetSelector selector(fake.Services());
    std::vector<DNSResult> results;
    HttpTargetState state;
    state.maxRetryTimes = 3;
    state.dnsResults = &results;

    HttpClient first(false);
    std::string target;
    HttpTargetLookup lookup;
    // The lookup named here is deliberately never made, which stands for a try that ended first.
    // What the retry finds is the answer without addresses that this call left in `results`.
    ASSERT_FALSE(selector.SetConnectIPAndURL(
        state, &first, "http://docs.test/x", &target, &lookup));
    HttpClient retry(false);
    state.tried = 1;
    EXPECT_TRUE(selector.SetConnectIPAndURL(state, &retry, "http://docs.test/x",
                                            &target, &lookup));
    EXPECT_EQ("http://docs.test/x", target);
    EXPECT_EQ(backupIp, retry.GetConnectIP());
    // The retry added no resolution: it takes the main domain's answer from `results`, and that
    // answer names no backup domain to ask about.
    EXPECT_EQ(1u, fake.resolved.size());
  }
}

// With four tries allowed, the one with `tried` 3 is the last and leaves the rotation for
// 10.9.9.9. Without a backup address the same three entries would bring it back to 10.0.0.1. The
// backup address carries no port, so the URL's 8080 applies to it as well.
TEST(HttpTargetTest, LastTryGoesToTheBackupAddress) {
  FakeServices fake;
  fake.answers["docs.test"] = Answer(
      {Ip("10.0.0.1"), Ip("10.0.0.2"), Ip("10.0.0.3")}, true, "", "10.9.9.9");
  HttpTargetSelector selector(fake.Services());
  std::vector<DNSResult> results;
  HttpTargetState state;
  state.maxRetryTimes = 4;
  state.dnsResults = &results;

  std::vector<Pin> pins =
      RunTries(selector, state, "http://docs.test:8080/x", 4);
  EXPECT_EQ("10.0.0.1", pins[0].ip);
  EXPECT_EQ("10.0.0.2", pins[1].ip);
  EXPECT_EQ("10.0.0.3", pins[2].ip);
  EXPECT_EQ("10.9.9.9", pins[3].ip);
  for (const Pin& pin : pins) EXPECT_EQ(8080, pin.port);
  EXPECT_FALSE(fake.httpsFlags[0]);
}

// The first entry's port 8443 wins over the 443 of the scheme, while the second entry has port 0
// and keeps 443. The override thus belongs to one entry and must not carry over to the next try.
TEST(HttpTargetTest, EntryPortAndFamilyOverrideTheUrls) {
  FakeServices fake;
  fake.answers["docs.test"] =
      Answer({Ip("10.0.0.1", 2, 8443), Ip("2001:db8::5", 23)}, true);
  HttpTargetSelector selector(fake.Services());
  std::vector<DNSResult> results;
  HttpTargetState state;
  state.maxRetryTimes = 2;
  state.dnsResults = &results;

  std::vector<Pin> pins = RunTries(selector, state, "https://docs.test/x", 2);
  EXPECT_EQ("10.0.0.1", pins[0].ip);
  EXPECT_EQ(8443, pins[0].port);
  EXPECT_EQ("[2001:db8::5]", pins[1].ip);
  EXPECT_EQ(443, pins[1].port);
}

// The main domain has an address of its own but is not detected, and the backup domain is, so the
// backup domain wins at once. The entry names its domain, which puts backup.test into the URL; its
// port is 0, so 9443 stays, as do path and query.
TEST(HttpTargetTest, FirstTryUsesADetectedBackupDomain) {
  LogCapture log;
  FakeServices fake;
  fake.answers["docs.test"] =
      Answer({Ip("10.0.0.1")}, false, "backup.test", "10.9.9.9");
  fake.answers["backup.test"] =
      Answer({Ip("10.0.0.7", 2, 0, "backup.test")}, true);
  HttpTargetSelector selector(fake.Services());
  std::vector<DNSResult> results;
  HttpTargetState state;
  state.maxRetryTimes = 3;
  state.dnsResults = &results;

  std::vector<Pin> pins =
      RunTries(selector, state, "https://docs.test:9443/x?a=1", 1);
  EXPECT_EQ("10.0.0.7", pins[0].ip);
  EXPECT_EQ(9443, pins[0].port);
  EXPECT_EQ("https://backup.test:9443/x?a=1", pins[0].url);
  ASSERT_EQ(1u, results.size());
  // The main answer was scripted as not detected, so this flag shows that the single recorded
  // answer is the backup domain's.
  EXPECT_TRUE(results[0].detectedSuccess);

  bool logged = false;
  for (const auto& line : log.lines_of(1)) {
    if (line.message() ==
        "[HttpImpl::SetConnectIPAndURL] use backup domain: backup.test, "
        "detected success 1") {
      logged = true;
    }
  }
  EXPECT_TRUE(logged);
}

// Neither domain is known to work, and then the main one is kept: an address alone does not
// qualify the backup domain.
TEST(HttpTargetTest, UndetectedBackupDomainKeepsTheMainAnswer) {
  FakeServices fake;
  fake.answers["docs.test"] =
      Answer({Ip("10.0.0.1")}, false, "backup.test", "");
  fake.answers["backup.test"] = Answer({Ip("10.0.0.7")}, false);
  HttpTargetSelector selector(fake.Services());
  std::vector<DNSResult> results;
  HttpTargetState state;
  state.maxRetryTimes = 1;
  state.dnsResults = &results;

  std::vector<Pin> pins = RunTries(selector, state, "https://docs.test/x", 1);
  EXPECT_EQ("10.0.0.1", pins[0].ip);
  EXPECT_EQ("https://docs.test/x", pins[0].url);
  // The backup domain was asked about and then turned down, so the main address is not merely the
  // result of skipping that question.
  EXPECT_EQ((std::vector<std::string>{"docs.test", "backup.test"}),
            fake.resolved);
}

// Try 1 already asks about backup.test but stays on the main answer, as the domain is not detected
// yet. Six tries are allowed so that none of the three made here is the last one.
TEST(HttpTargetTest, RetrySwitchesToTheBackupDomainOnceDetected) {
  FakeServices fake;
  fake.answers["docs.test"] = Answer({Ip("10.0.0.1"), Ip("10.0.0.2")}, true,
                                     "backup.test");
  fake.answers["backup.test"] =
      Answer({Ip("10.0.0.7"), Ip("10.0.0.8")}, false);
  HttpTargetSelector selector(fake.Services());
  std::vector<DNSResult> results;
  HttpTargetState state;
  state.maxRetryTimes = 6;
  state.dnsResults = &results;

  std::vector<Pin> pins = RunTries(selector, state, "https://docs.test/x", 2);
  EXPECT_EQ("10.0.0.1", pins[0].ip);
  EXPECT_EQ("10.0.0.2", pins[1].ip);  // backup not detected yet

  // Stands for a probe that succeeded between two tries. The fake reads its answers at each call,
  // so the next retry sees the change.
  fake.answers["backup.test"].detectedSuccess = true;
  HttpClient client(false);
  state.tried = 2;
  Choose(selector, state, &client, "https://docs.test/x");
  // The round robin starts again at the head of the new answer.
  EXPECT_EQ("10.0.0.7", client.GetConnectIP());
  // The switch adds the new answer behind the main one, so the request keeps both in the order of
  // use.
  EXPECT_EQ(2u, results.size());
  // One address of the new answer has been taken. Had the count run on from the two earlier tries,
  // it would be 3.
  EXPECT_EQ(1u, state.roundRobin);
}

// `tried` stays 0 throughout, so each choice counts as a first try, and `maxRetryTimes` 0 allows
// one try.
TEST(HttpTargetTest, NothingToPin) {
  FakeServices fake;
  HttpTargetSelector selector(fake.Services());
  std::vector<DNSResult> results;
  HttpTargetState state;
  state.dnsResults = &results;

  // No host: no target, nothing resolved.
  HttpClient client(false);
  EXPECT_EQ("", Choose(selector, state, &client, "docs.test/x"));
  EXPECT_EQ("", Choose(selector, state, &client, "http:///x"));
  // The host is checked before the DNS front end is asked, both for a URL without a scheme and for
  // one with an empty authority.
  EXPECT_TRUE(fake.resolved.empty());

  // No address and no backup address: libcurl resolves the name itself.
  EXPECT_EQ("https://nowhere.test/x",
            Choose(selector, state, &client, "https://nowhere.test/x"));
  // The lookup brought no address either, and the finishing step must then settle for the plain
  // URL instead of asking again. The check comes before the next case, which pins this same
  // client.
  EXPECT_EQ("", client.GetConnectIP());

  // No address but a backup address: that one.
  fake.answers["docs.test"] = Answer({}, false, "", "10.9.9.9");
  // Drops the answers recorded for nowhere.test, so that the next choice starts like that of a new
  // request.
  results.clear();
  EXPECT_EQ("https://docs.test/x",
            Choose(selector, state, &client, "https://docs.test/x"));
  EXPECT_EQ("10.9.9.9", client.GetConnectIP());
  EXPECT_EQ(443, client.GetConnectPort());
}

HttpTryRecord Try(const std::string& url, const std::string& ip) {
  HttpTryRecord record;
  record.url = url;
  record.connectIp = ip;
  return record;
}

// Type 1 covers libcurl's failures to resolve, connect, send or receive and its time-out; type 2
// covers the TLS codes 35 and 60. Codes 22 and 47, an HTTP error status and too many redirects,
// count as 3 like success, since the server did answer.
TEST(HttpTargetTest, FeedbackTypeFollowsTheCurlCode) {
  struct Case {
    u32 code;
    int type;
  } cases[] = {{0, 3},  {6, 1},  {7, 1},  {28, 1}, {52, 1}, {55, 1},
               {56, 1}, {35, 2}, {60, 2}, {22, 3}, {47, 3}};
  for (const Case& c : cases) {
    // A new fake for each code keeps the feedback count at one and ties the entry to the code
    // under test.
    FakeServices fake;
    HttpTargetSelector selector(fake.Services());
    HttpTargetState state;
    state.maxRetryTimes = 1;
    selector.UpdateDNSResult(c.code, Try("https://docs.test/x", "127.0.0.2"),
                             state);
    ASSERT_EQ(1u, fake.feedback.size()) << c.code;
    EXPECT_EQ("docs.test", fake.feedback[0].domain);
    EXPECT_EQ("127.0.0.2", fake.feedback[0].ip);
    EXPECT_TRUE(fake.feedback[0].isHttps);
    EXPECT_EQ(c.type, fake.feedback[0].type) << c.code;
  }
}

// Feedback needs both a pinned address and a URL to take the domain from, and each call lacks one
// of them. `dnsResults` stays null here, so there is no backup domain to probe either.
TEST(HttpTargetTest, UnpinnedTriesGiveNoFeedback) {
  FakeServices fake;
  HttpTargetSelector selector(fake.Services());
  HttpTargetState state;
  state.maxRetryTimes = 6;
  selector.UpdateDNSResult(7, Try("https://docs.test/x", ""), state);
  selector.UpdateDNSResult(7, Try("", "127.0.0.2"), state);
  EXPECT_TRUE(fake.feedback.empty());
  EXPECT_TRUE(fake.probes.empty());
}

// The try's record has the address in the brackets the client reports, while the DNS answers have
// it bare. The brackets must go before the feedback, or the address would not match the answer's
// entry.
TEST(HttpTargetTest, Ipv6FeedbackNamesTheBareAddress) {
  FakeServices fake;
  HttpTargetSelector selector(fake.Services());
  HttpTargetState state;
  selector.UpdateDNSResult(0, Try("http://dual.test/x", "[2001:db8::5]"),
                           state);
  ASSERT_EQ(1u, fake.feedback.size());
  EXPECT_EQ("2001:db8::5", fake.feedback[0].ip);
  EXPECT_FALSE(fake.feedback[0].isHttps);
}

// The search passes over the empty backup domain and the one equal to the failed domain, takes
// backup.test and never gets to other.test.
TEST(HttpTargetTest, NetworkFailureProbesTheFirstDifferingBackupDomain) {
  FakeServices fake;
  HttpTargetSelector selector(fake.Services());
  std::vector<DNSResult> results = {
      Answer({Ip("10.0.0.1")}, true, ""),
      Answer({Ip("10.0.0.2")}, true, "docs.test"),  // same as the domain
      Answer({Ip("10.0.0.3")}, true, "backup.test"),
      Answer({Ip("10.0.0.4")}, true, "other.test"),
  };
  HttpTargetState state;
  state.maxRetryTimes = 6;
  state.dnsResults = &results;

  selector.UpdateDNSResult(7, Try("https://docs.test:9443/x", "10.0.0.1"),
                           state);
  ASSERT_EQ(1u, fake.probes.size());
  const HTTPDetectParam& probe = fake.probes[0];
  // Scheme and port come from the failed URL, while host and path are replaced. No address, host
  // or port is fixed in the fields below, so the probe depends on its URL and on DNS.
  EXPECT_EQ("https://backup.test:9443/ping", probe.url);
  EXPECT_TRUE(probe.useDNS);
  EXPECT_EQ("", probe.host);
  EXPECT_EQ(0u, probe.port);
  EXPECT_EQ(3000u, probe.timeoutMs);
  EXPECT_FALSE(probe.postJson);
  EXPECT_TRUE(probe.report);

  // A time-out counts as a network failure too, and a second failure starts a second probe. This
  // URL names no port, so the probe's URL has none.
  selector.UpdateDNSResult(28, Try("http://docs.test/x", "10.0.0.1"), state);
  ASSERT_EQ(2u, fake.probes.size());
  EXPECT_EQ("http://backup.test/ping", fake.probes[1].url);
}

// Each call misses one condition for a probe: the first has a network failure but only one try
// allowed, the other two have six tries but a TLS failure and a success. A backup domain is at
// hand throughout, so its absence cannot explain the missing probes.
TEST(HttpTargetTest, OnlyRetryingRequestsProbeAfterNetworkFailures) {
  FakeServices fake;
  HttpTargetSelector selector(fake.Services());
  std::vector<DNSResult> results = {
      Answer({Ip("10.0.0.1")}, true, "backup.test")};
  HttpTargetState state;
  state.dnsResults = &results;

  state.maxRetryTimes = 1;  // a probe itself, for one
  selector.UpdateDNSResult(7, Try("https://docs.test/x", "10.0.0.1"), state);
  state.maxRetryTimes = 6;
  selector.UpdateDNSResult(60, Try("https://docs.test/x", "10.0.0.1"), state);
  selector.UpdateDNSResult(0, Try("https://docs.test/x", "10.0.0.1"), state);
  EXPECT_TRUE(fake.probes.empty());
  // The conditions hold back the probe only; each of the three pinned tries still gave its
  // feedback.
  EXPECT_EQ(3u, fake.feedback.size());
}

}  // namespace
}  // namespace CONNECTION
}  // namespace MIVO
