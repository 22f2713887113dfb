#include "kernel/mivo_dns_cache.h"

#include <algorithm>
#include <utility>

#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivotime.h"

namespace MIVO {
namespace CONNECTION {

namespace {

const char kModule[] = "DNSCache";

u64 Now() { return mivo_tick64(); }

// Orders addresses of one source after the reached one: untested, then
// network failures, then TLS failures.
enum Tier { kTierUntested, kTierNetworkFailed, kTierTLSFailed, kTierCount };

void AppendUpTo(const std::vector<DNSIPInfo>& tier, int* quota,
                DNSResult* result) {
  for (const DNSIPInfo& info : tier) {
    if (*quota <= 0) return;
    result->ips.push_back(info);
    --*quota;
  }
}

// Name-service addresses may also be local ones already in the answer; such a
// duplicate is not repeated but still uses up its place, so the name service
// cannot push more addresses into the answer than its quota.
void AppendDistinctUpTo(const std::vector<DNSIPInfo>& tier, int* quota,
                        DNSResult* result) {
  for (const DNSIPInfo& info : tier) {
    if (*quota <= 0) return;
    if (!DNSCache::ContainsIP(result->ips, info.ip)) {
      result->ips.push_back(info);
    }
    --*quota;
  }
}

}  // namespace

// The addresses of one source, sorted by what the client experienced.
struct DNSCache::SourcePass {
  bool hasReached = false;
  DNSIPInfo reached;
  u64 reachedFeedbackTime = 0;
  std::vector<DNSIPInfo> tiers[kTierCount];
};

DNSCache::DNSCache(const std::string& domain) : domain(domain) {}

void DNSCache::CollectSource(u32 sourceBit, SourcePass* pass) const {
  for (const auto& item : ips) {
    const DNSIPEntry& entry = item.second;
    if ((entry.source & sourceBit) == 0) continue;
    DNSIPInfo info;
    info.domain = entry.domain;
    info.source = entry.source;
    info.ip = item.first;
    info.family = entry.family;
    info.port = entry.port;
    info.state = entry.state;
    switch (entry.state) {
      case kIPStateReached:
        pass->hasReached = true;
        pass->reached = std::move(info);
        pass->reachedFeedbackTime = entry.lastFeedbackTime;
        break;
      case kIPStateUntested:
        pass->tiers[kTierUntested].push_back(std::move(info));
        break;
      case kIPStateNetworkFailed:
        pass->tiers[kTierNetworkFailed].push_back(std::move(info));
        break;
      case kIPStateTLSFailed:
        pass->tiers[kTierTLSFailed].push_back(std::move(info));
        break;
      default:
        break;
    }
  }
}

void DNSCache::GetDNSResult(int localQuota, int mivoNSQuota,
                            DNSResult* result) const {
  result->backupDomain = backupDomain;
  result->backupIp = backupIp;
  // A negative quota asks for nothing, like 0.
  localQuota = std::max(localQuota, 0);
  mivoNSQuota = std::max(mivoNSQuota, 0);

  SourcePass local;
  if (localQuota > 0) {
    CollectSource(kSourceLocalDNS, &local);
    if (local.hasReached) {
      result->detectedSuccess = IsDetectedSuccess(local.reachedFeedbackTime);
      mivolog_write(1, MIVOLOG_NOTICE, kModule, __LINE__,
                    "[DNSCache::GetDNSResult] get reached ip %s",
                    local.reached.ip.c_str());
      result->ips.push_back(local.reached);
      --localQuota;
    }
  }

  SourcePass mivoNS;
  if (mivoNSQuota > 0) {
    CollectSource(kSourceMivoNS, &mivoNS);
    if (mivoNS.hasReached) {
      result->detectedSuccess = IsDetectedSuccess(mivoNS.reachedFeedbackTime);
      mivolog_write(1, MIVOLOG_NOTICE, kModule, __LINE__,
                    "[DNSCache::GetDNSResult] get reached ip %s",
                    mivoNS.reached.ip.c_str());
      // An address known from both sources was already placed by the local
      // pass; listing it twice would only repeat a try.
      if (!ContainsIP(result->ips, mivoNS.reached.ip)) {
        result->ips.push_back(mivoNS.reached);
      }
      --mivoNSQuota;
    }
  }

  for (int tier = 0; tier < kTierCount; ++tier) {
    if (localQuota <= 0 && mivoNSQuota <= 0) break;
    AppendUpTo(local.tiers[tier], &localQuota, result);
    AppendDistinctUpTo(mivoNS.tiers[tier], &mivoNSQuota, result);
  }
}

void DNSCache::IPFeedback(const std::string& ip, int type) {
  IPMap::iterator found = ips.find(ip);
  if (found == ips.end()) return;
  mivolog_write(1, MIVOLOG_NOTICE, kModule, __LINE__,
                "[DNSCache::IPFeedback] ip %s, type %d", ip.c_str(), type);
  DNSIPEntry& entry = found->second;
  entry.lastFeedbackTime = Now();
  switch (type) {
    case kFeedbackReached:
      // Only one address leads the answer: the newly reached one.
      for (auto& item : ips) {
        if (item.second.state == kIPStateReached) {
          item.second.state = kIPStateUntested;
          break;
        }
      }
      entry.state = kIPStateReached;
      break;
    case kFeedbackNetworkError:
      entry.state = kIPStateNetworkFailed;
      break;
    case kFeedbackTLSError:
      entry.state = kIPStateTLSFailed;
      break;
    default:
      break;
  }
}

void DNSCache::UpdateLocalDNS(DNSAddressList results, int ttl) {
  localTtl = static_cast<u32>(ttl);
  localUpdateTime = Now();
  int added = 0;
  for (DNSAddress& address : results) {
    // An empty text is no address to connect to.
    if (address.ip.empty()) continue;
    IPMap::iterator found = ips.find(address.ip);
    if (found != ips.end()) {
      found->second.source |= kSourceLocalDNS;
      continue;
    }
    DNSIPEntry entry;
    entry.family = address.family;
    entry.source = kSourceLocalDNS;
    ips.emplace(std::move(address.ip), std::move(entry));
    ++added;
  }
  mivolog_write(1, MIVOLOG_NOTICE, kModule, __LINE__,
                "[DNSCache::UpdateMivoNS] add new ip count %d", added);
}

void DNSCache::UpdateMivoNS(DNSAddressList results,
                            const std::string& serviceDomain,
                            u32 port, u32 ttl) {
  mivoNSTtl = ttl;
  mivoNSUpdateTime = Now();
  int written = 0;
  for (DNSAddress& address : results) {
    if (address.ip.empty()) continue;
    DNSIPEntry& entry = ips[address.ip];
    const u32 prior = entry.source;
    if (prior == kSourceMivoNS) continue;
    entry = DNSIPEntry();
    entry.family = address.family;
    entry.source = prior | kSourceMivoNS;
    entry.domain = serviceDomain;
    entry.port = port;
    ++written;
  }
  mivolog_write(1, MIVOLOG_NOTICE, kModule, __LINE__,
                "[DNSCache::UpdateMivoNS] add new ip count %d", written);
}

bool DNSCache::IsLocalDNSExpired() const {
  if (localUpdateTime == 0) return false;
  return localTtl + localUpdateTime < Now();
}

bool DNSCache::IsMivoNSExpired() const {
  if (mivoNSUpdateTime == 0) return false;
  return mivoNSTtl + mivoNSUpdateTime < Now();
}

void DNSCache::SetBackupInfo(const std::string& backupDomain,
                             const std::string& backupIp) {
  this->backupDomain = backupDomain;
  this->backupIp = backupIp;
}

void DNSCache::SetAppointedIp(const std::string& ip) { appointedIp = ip; }

void DNSCache::ClearIPs() { ips.clear(); }

bool DNSCache::IsDetectedSuccess(u64 time) {
  return time + kDetectedSuccessWindowMs >= Now();
}

bool DNSCache::GetIPSource(const std::string& ip, u32* mask) const {
  IPMap::const_iterator found = ips.find(ip);
  if (found == ips.end()) return false;
  *mask = found->second.source;
  return true;
}

bool DNSCache::ContainsIP(const std::vector<DNSIPInfo>& ips,
                          const std::string& ip) {
  if (ip.empty()) return false;
  for (const DNSIPInfo& info : ips) {
    if (info.ip == ip) return true;
  }
  return false;
}

}  // namespace CONNECTION
}  // namespace MIVO
