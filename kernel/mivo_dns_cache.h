// The addresses known for one domain and what connecting to each of them
// taught the client.
//
// Answers are ordered by experience, not by what a resolver said: the address
// that last connected comes first, then addresses never tried, then those that
// failed on the network, then those that failed in TLS.
//
// All times are monotonic milliseconds (mivo_tick64), so a change of the wall
// clock moves neither the TTLs nor the detected-success window.
//
// Not thread-safe: the owner serialises every call with its own lock.
#ifndef MIVO_KERNEL_MIVO_DNS_CACHE_H_
#define MIVO_KERNEL_MIVO_DNS_CACHE_H_

#include <map>
#include <string>
#include <vector>

#include "kernel/mivo_dns_result.h"
#include "xplatform/common/mivodefs.h"

namespace MIVO {
namespace CONNECTION {

class DNSCache {
 public:
  explicit DNSCache(const std::string& domain);
  DNSCache(const DNSCache&) = delete;
  DNSCache& operator=(const DNSCache&) = delete;

  // Fills `result`: overwrites its backup fields, appends at most localQuota
  // addresses produced by the local resolver and at most mivoNSQuota produced
  // by the name service, and sets detectedSuccess when a reached address
  // leads the answer and its feedback is inside the detected-success window.
  // An address never appears twice in result->ips.
  void GetDNSResult(int localQuota, int mivoNSQuota, DNSResult* result) const;

  // Records a connection outcome (kFeedback*) for a known address; unknown
  // addresses are ignored. A reached address demotes the previously reached
  // one to untested, so at most one address is reached at a time.
  void IPFeedback(const std::string& ip, int type);

  // Merges local-resolver results. Known addresses only gain the local source
  // bit; their state and feedback stay. Nothing is ever removed here. Both
  // updates renew their TTL even for an empty list and skip empty addresses.
  void UpdateLocalDNS(DNSAddressList results, int ttl);
  // Merges name-service results. An address known from the name service only
  // is left alone; any other is rewritten as untested with the given domain
  // and port.
  void UpdateMivoNS(DNSAddressList results, const std::string& serviceDomain,
                    u32 port, u32 ttl);

  // True once the results of that source have outlived their TTL; never true
  // before the source stored anything. Expired addresses are still served.
  bool IsLocalDNSExpired() const;
  bool IsMivoNSExpired() const;

  void SetBackupInfo(const std::string& backupDomain,
                     const std::string& backupIp);
  void SetAppointedIp(const std::string& ip);
  // Whether any address is known, and whether the owner configured backup
  // data or an appointed address here.
  bool HasAddresses() const { return !ips.empty(); }
  bool HasSettings() const {
    return !backupDomain.empty() || !backupIp.empty() || !appointedIp.empty();
  }
  // Forgets every address; TTLs, update times, domain and backup data stay.
  void ClearIPs();
  const std::string& GetDomain() const { return domain; }

  // True when `time` (monotonic ms) lies within the detected-success window.
  static bool IsDetectedSuccess(u64 time);
  // False for an unknown address, else true with its source mask in *mask.
  bool GetIPSource(const std::string& ip, u32* mask) const;
  // True when some element of `ips` has exactly this non-empty address.
  static bool ContainsIP(const std::vector<DNSIPInfo>& ips,
                         const std::string& ip);

 private:
  struct DNSIPEntry {
    u32 family = kDNSFamilyIPv4;
    u32 state = kIPStateUntested;
    u32 source = 0;
    std::string domain;  // from the name service; empty for local-only
    u32 port = 0;
    u64 lastFeedbackTime = 0;  // 0: no feedback yet
  };
  // Byte-wise key order: every walk over the addresses runs in this order.
  typedef std::map<std::string, DNSIPEntry> IPMap;

  struct SourcePass;
  void CollectSource(u32 sourceBit, SourcePass* pass) const;

  u32 localTtl = 0;
  u64 localUpdateTime = 0;  // 0: never
  u32 mivoNSTtl = 0;
  u64 mivoNSUpdateTime = 0;  // 0: never
  const std::string domain;
  std::string backupDomain;
  std::string backupIp;
  std::string appointedIp;  // kept for the owner; nothing reads it
  IPMap ips;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_DNS_CACHE_H_
