/*
 * Checks how ResolveLocalDNS orders, filters and logs an answer, and that it reaches the real
 * system lookup. The first three tests script the lookup's answers through ScriptedResolver and
 * compare the result as short texts and, where it matters, the log line word for word. The last
 * two go through getaddrinfo against a hosts file, the second one changing that file between
 * lookups.
 */
#include "kernel/mivo_local_dns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/mivo_dns_resolve_testing.h"
#include "testing/mivolog_capture.h"
#include "testing/netns/mivo_netns.h"

namespace MIVO {
namespace CONNECTION {
namespace {

using mivo_testing::ScriptedResolver;

DNSAddress V4(const std::string& ip) { return DNSAddress{ip, kDNSFamilyIPv4}; }
DNSAddress V6(const std::string& ip) { return DNSAddress{ip, kDNSFamilyIPv6}; }

std::vector<std::string> Texts(const DNSAddressList& list) {
  std::vector<std::string> out;
  for (const DNSAddress& a : list) {
    out.push_back(a.ip + (a.family == kDNSFamilyIPv4 ? "/4" : "/6"));
  }
  return out;
}

// Returns the first matching line, so a capture should span a single lookup when its line is
// compared. With no match the result is empty, which equals none of the expected messages.
std::string ResolverLogLine(const mivo_testing::LogCapture& log) {
  for (const auto& line : log.lines_of(1)) {
    if (line.module == "LocalDNS") return line.message();
  }
  return "";
}

struct OrderCase {
  const char* name;
  DNSAddressList answer;
  std::vector<std::string> expected;
  const char* counts;  // the counting part of the log line
};

TEST(ResolveLocalDNSTest, OrdersAtMostTwoIPv6FirstAndDropsRepeats) {
  const OrderCase cases[] = {
      {"mixed with a repeat",
       {V6("::a"), V4("10.0.0.1"), V6("::b"), V4("10.0.0.2"), V6("::c"),
        V4("10.0.0.1")},
       {"::a/6", "::b/6", "10.0.0.1/4", "10.0.0.2/4", "::c/6"},
       "count(iparray: 6, duplicate: 1, ipv4: 2, ipv6: 3, ipv6 limit: 2 "
       "result: 5)"},
      {"only IPv4 keeps the resolver's order",
       {V4("10.0.0.3"), V4("10.0.0.1"), V4("10.0.0.2")},
       {"10.0.0.3/4", "10.0.0.1/4", "10.0.0.2/4"},
       "count(iparray: 3, duplicate: 0, ipv4: 3, ipv6: 0, ipv6 limit: 2 "
       "result: 3)"},
      {"only IPv6 keeps the resolver's order",
       {V6("::3"), V6("::1"), V6("::2"), V6("::1")},
       {"::3/6", "::1/6", "::2/6"},
       "count(iparray: 4, duplicate: 1, ipv4: 0, ipv6: 3, ipv6 limit: 2 "
       "result: 3)"},
      {"IPv4 first in the answer still follows two IPv6",
       {V4("10.0.0.1"), V6("::a"), V6("::b"), V6("::c")},
       {"::a/6", "::b/6", "10.0.0.1/4", "::c/6"},
       "count(iparray: 4, duplicate: 0, ipv4: 1, ipv6: 3, ipv6 limit: 2 "
       "result: 4)"},
      {"empty texts are skipped, not counted as repeats",
       {V4(""), V4("10.0.0.1"), V6("")},
       {"10.0.0.1/4"},
       "count(iparray: 3, duplicate: 0, ipv4: 1, ipv6: 0, ipv6 limit: 2 "
       "result: 1)"},
      // Any tag other than 2 counts as IPv6 and is reported as 23.
      {"unknown family tag", {DNSAddress{"::9", 10}}, {"::9/6"},
       "count(iparray: 1, duplicate: 0, ipv4: 0, ipv6: 1, ipv6 limit: 2 "
       "result: 1)"},
  };
  ScriptedResolver resolver;
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    resolver.Answer("docs.example", c.answer);
    // Made anew for each case, because ResolverLogLine stops at the first line it finds.
    mivo_testing::LogCapture log;
    const DNSAddressList result = ResolveLocalDNS("docs.example");
    EXPECT_EQ(c.expected, Texts(result));
    // Texts would show the tag 10 of the last case as "/6" even if it were passed through
    // unchanged, so the tag itself is checked here.
    for (const DNSAddress& a : result) {
      EXPECT_TRUE(a.family == kDNSFamilyIPv4 || a.family == kDNSFamilyIPv6);
    }
    EXPECT_EQ(std::string("[ResolveLocalDNS] domain docs.example, errormsg = "
                          "[] ") +
                  c.counts,
              ResolverLogLine(log));
  }
}

TEST(ResolveLocalDNSTest, FailedLookupGivesEmptyListAndLogsTheError) {
  ScriptedResolver resolver;
  // No addresses, only an error text: the caller gets the same empty list as for a rejected name,
  // and the log line alone tells the two apart.
  resolver.Answer("down.example", {}, "Name or service not known");
  mivo_testing::LogCapture log;
  EXPECT_TRUE(ResolveLocalDNS("down.example").empty());
  EXPECT_EQ(
      "[ResolveLocalDNS] domain down.example, errormsg = [Name or service not "
      "known] count(iparray: 0, duplicate: 0, ipv4: 0, ipv6: 0, ipv6 limit: 2 "
      "result: 0)",
      ResolverLogLine(log));
}

TEST(ResolveLocalDNSTest, EmptyOrDotLedDomainIsNotLookedUp) {
  ScriptedResolver resolver;
  // Two of the rejected names get an answer on purpose. Their empty results below then come from
  // the check on the name and not from a lookup that found nothing.
  resolver.Answer(".docs.example", {V4("10.0.0.1")});
  resolver.Answer("", {V4("10.0.0.1")});
  resolver.Answer("intranet", {V4("10.0.0.7")});
  EXPECT_TRUE(ResolveLocalDNS(".docs.example").empty());
  EXPECT_TRUE(ResolveLocalDNS(".").empty());
  EXPECT_TRUE(ResolveLocalDNS("").empty());
  EXPECT_EQ(0, resolver.calls());
  // A name without any dot is an ordinary name.
  EXPECT_EQ(std::vector<std::string>{"10.0.0.7/4"},
            Texts(ResolveLocalDNS("intranet")));
  EXPECT_EQ(1, resolver.calls());
}

// The real getaddrinfo, answered from the private namespace's hosts file.
TEST(ResolveLocalDNSTest, SystemResolverAnswersFromTheHostsFile) {
  MIVO_REQUIRE_PRIVATE_NETWORK();
  // The system lookup returns only families the machine has an address of, so an IPv4 address is
  // added before IPv4 results are expected.
  mivo_testing::PrivateIPv4Address ipv4;
  ASSERT_TRUE(ipv4.Add());
  EXPECT_EQ(std::vector<std::string>{"127.0.0.2/4"},
            Texts(ResolveLocalDNS(mivo::testing::kDocsHost)));
  // A host with both families: its single IPv6 address is within the limit of two and so comes
  // before the IPv4 one.
  EXPECT_EQ((std::vector<std::string>{"2001:db8::5/6", "127.0.0.5/4"}),
            Texts(ResolveLocalDNS(mivo::testing::kDualHost)));
  EXPECT_EQ(std::vector<std::string>{"2001:db8::6/6"},
            Texts(ResolveLocalDNS(mivo::testing::kV6Host)));
  // Unknown names fail at once: the only name server is a dead loopback
  // address.
  mivo_testing::LogCapture log;
  EXPECT_TRUE(ResolveLocalDNS("absent.test").empty());
  // The wording of the error is up to the system's resolver, so the check only rules out an empty
  // one.
  EXPECT_EQ(std::string::npos, ResolverLogLine(log).find("errormsg = []"));
}

TEST(ResolveLocalDNSTest, SystemResolverSeesHostsFileChanges) {
  MIVO_REQUIRE_PRIVATE_NETWORK();
  mivo_testing::PrivateIPv4Address ipv4;
  ASSERT_TRUE(ipv4.Add());
  ASSERT_TRUE(mivo::testing::AddHostsEntry("127.0.0.9", "late.test"));
  // The answer is kept and the hosts file restored before anything is compared, so the added entry
  // is gone whatever the comparison says.
  const DNSAddressList added = ResolveLocalDNS("late.test");
  ASSERT_TRUE(mivo::testing::RestoreHosts());
  EXPECT_EQ(std::vector<std::string>{"127.0.0.9/4"}, Texts(added));
  // The same name must fail once its entry is gone; an answer remembered from the first lookup
  // would show up here.
  EXPECT_TRUE(ResolveLocalDNS("late.test").empty());
}

}  // namespace
}  // namespace CONNECTION
}  // namespace MIVO
