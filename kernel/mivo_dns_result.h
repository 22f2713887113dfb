// DNS answers as handed to the HTTP engine and the network detectors, and the
// address lists that resolutions deliver to the DNS cache.
//
// All of these are plain values: copy them, keep them, pass them between
// threads; nothing here is shared or locked.
#ifndef MIVO_KERNEL_MIVO_DNS_RESULT_H_
#define MIVO_KERNEL_MIVO_DNS_RESULT_H_

#include <string>
#include <vector>

#include "xplatform/common/mivodefs.h"

namespace MIVO {
namespace CONNECTION {

// What the client last experienced with an address.
const u32 kIPStateUntested = 0;       // never tried, or reset
const u32 kIPStateReached = 1;        // the last connection succeeded
const u32 kIPStateNetworkFailed = 2;  // the last connection failed on the network
const u32 kIPStateTLSFailed = 3;      // the last connection failed in TLS

// Bits of an address's source mask: who produced it.
const u32 kSourceLocalDNS = 1;  // the operating system's resolver
const u32 kSourceMivoNS = 2;    // the name service

// Connection outcomes the HTTP engine reports back (DNS feedback types).
const int kFeedbackNetworkError = 1;
const int kFeedbackTLSError = 2;
const int kFeedbackReached = 3;

// A reached address counts as "detected" this long after its last feedback.
const u64 kDetectedSuccessWindowMs = 600000;

// Address-family tags carried in every address record.
const u32 kDNSFamilyIPv4 = 2;
const u32 kDNSFamilyIPv6 = 23;

// One address of a resolution: its text and family tag (2 or 23).
struct DNSAddress {
  std::string ip;
  u32 family = kDNSFamilyIPv4;
};
// What the local resolver and the name service deliver for one domain.
typedef std::vector<DNSAddress> DNSAddressList;

// One address of an answer, copied from the cache when the answer was built.
struct DNSIPInfo {
  std::string domain;  // domain the name service gave with it; may be empty
  u32 source = 0;      // kSourceLocalDNS | kSourceMivoNS bits
  std::string ip;      // address text
  u32 family = 0;      // 2 IPv4, 23 IPv6
  u32 port = 0;        // 0: the URL's own port applies
  u32 state = kIPStateUntested;
};

// A DNS answer: the addresses to try, best first, and where to turn when the
// domain does not work.
struct DNSResult {
  std::string backupIp;
  std::string backupDomain;
  std::vector<DNSIPInfo> ips;  // best first
  u64 startTime = 0;           // set by the DNS front end
  u64 endTime = 0;             // set by the DNS front end
  bool localDNS = false;       // set by the DNS front end
  bool mivoNS = false;         // set by the DNS front end
  // The first address was reached within the last kDetectedSuccessWindowMs.
  bool detectedSuccess = false;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_DNS_RESULT_H_
