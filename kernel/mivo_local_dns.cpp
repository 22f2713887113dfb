/*
 * Turns one blocking host name lookup into an ordered address list without repeats.
 * ResolveLocalDNS turns away names it will not look up, fetches the raw answer through Lookup,
 * splits it by family and logs one line of counts. Lookup asks the injected resolver if one is set
 * and getaddrinfo otherwise. That injected function is the only state shared between calls, and
 * ResolverLock guards it.
 */
#include "kernel/mivo_local_dns.h"

#include <mutex>
#include <set>
#include <utility>

#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivosocket.h"

namespace MIVO {
namespace CONNECTION {

namespace {

SystemResolverAnswer AskSystemResolver(const std::string& domain) {
  SystemResolverAnswer answer;
  tagIPAddrList list;
  bool flag = false;
  mivo::strutf8 error;
  if (!mivonet_getaddrinfo(domain.c_str(), &list, &flag, &error)) {
    answer.error = error.c_str();
    return answer;
  }
  for (int i = 0; i < list.count; ++i) {
    DNSAddress address;
    address.ip = list.entries[i].address.c_str();
    address.family = static_cast<u32>(list.entries[i].family);
    answer.addresses.push_back(address);
  }
  return answer;
}

// Allocated once and never freed, so a lookup still running at process exit cannot meet a
// destroyed mutex. InjectedResolver keeps its function the same way.
std::mutex& ResolverLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

SystemResolver& InjectedResolver() {
  static SystemResolver* resolver = new SystemResolver;
  return *resolver;
}

SystemResolverAnswer Lookup(const std::string& domain) {
  SystemResolver resolver;
  {
    // The function is copied under the lock and called after its release, so a slow lookup does
    // not hold up lookups on other threads.
    std::lock_guard<std::mutex> hold(ResolverLock());
    resolver = InjectedResolver();
  }
  return resolver ? resolver(domain) : AskSystemResolver(domain);
}

}  // namespace

DNSAddressList ResolveLocalDNS(const std::string& domain) {
  DNSAddressList result;
  if (domain.empty() || domain[0] == '.') return result;

  const SystemResolverAnswer answer = Lookup(domain);
  std::set<std::string> seen;
  DNSAddressList ipv4;
  DNSAddressList ipv6;
  u32 duplicates = 0;
  for (const DNSAddress& address : answer.addresses) {
    if (address.ip.empty()) continue;
    // Repeats are judged by the address text alone, whatever the family, and the first occurrence
    // keeps its place.
    if (!seen.insert(address.ip).second) {
      ++duplicates;
      continue;
    }
    if (address.family == kDNSFamilyIPv4) {
      ipv4.push_back(DNSAddress{address.ip, kDNSFamilyIPv4});
    } else {
      ipv6.push_back(DNSAddress{address.ip, kDNSFamilyIPv6});
    }
  }

  DNSAddressList ipv6Overflow;
  for (const DNSAddress& address : ipv6) {
    // result holds only IPv6 addresses at this point, so its size is the number already placed.
    // With IPv6 a, b, c and IPv4 1, 2 the loop leaves a, b in result and c in the overflow, and
    // the inserts below give a, b, 1, 2, c.
    if (result.size() < static_cast<size_t>(kLocalDNSIPv6Limit)) {
      result.push_back(address);
    } else {
      ipv6Overflow.push_back(address);
    }
  }
  result.insert(result.end(), ipv4.begin(), ipv4.end());
  result.insert(result.end(), ipv6Overflow.begin(), ipv6Overflow.end());

  // iparray counts the raw answer with its empty texts, so it can exceed the sum of duplicate,
  // ipv4 and ipv6.
  mivolog_write(1, MIVOLOG_NOTICE, "LocalDNS", __LINE__,
                "[ResolveLocalDNS] domain %s, errormsg = [%s] count(iparray: "
                "%u, duplicate: %u, ipv4: %u, ipv6: %u, ipv6 limit: %d "
                "result: %u)",
                domain.c_str(), answer.error.c_str(),
                static_cast<unsigned>(answer.addresses.size()), duplicates,
                static_cast<unsigned>(ipv4.size()),
                static_cast<unsigned>(ipv6.size()), kLocalDNSIPv6Limit,
                static_cast<unsigned>(result.size()));
  return result;
}

void SetSystemResolverForTesting(SystemResolver resolver) {
  std::lock_guard<std::mutex> hold(ResolverLock());
  InjectedResolver() = std::move(resolver);
}

}  // namespace CONNECTION
}  // namespace MIVO
