// The records in which the name-service client hands addresses and results
// around: server addresses, the four answers, and the timing record of one
// request. Answers and timing records travel in shared pointers: a transport
// creates the answer, the request passes it on, and the caller may keep it.
//
// A freshly created answer holds code 0, empty texts and lists and zeros.
#ifndef MIVO_KERNEL_MODULES_DNS_MIVONS_RECORDS_H_
#define MIVO_KERNEL_MODULES_DNS_MIVONS_RECORDS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "xplatform/common/mivodefs.h"

namespace MIVO {
namespace CONNECTION {

// Transport protocols of a NameServiceAddress.
const int32_t kMivoNSProtocolTCP = 0;
const int32_t kMivoNSProtocolUDP = 1;

// Address families as the name service tags them.
const int32_t kMivoNSFamilyIPv4 = 2;
const int32_t kMivoNSFamilyIPv6 = 23;

// Result codes of the name-service answers.
const int32_t kMivoNSSuccess = 0;
const int32_t kMivoNSDecodeError = 6100001;
const int32_t kMivoNSRequestIdMismatch = 6100002;
const int32_t kMivoNSEmptyRedirectIP = 6100003;
const int32_t kMivoNSRequestTimeout = 6100004;
const int32_t kMivoNSConnectTimeout = 6100005;
const int32_t kMivoNSConnectionClosed = 6100006;
const int32_t kMivoNSSendFailed = 7000003;
// A server's own non-zero result code n is reported as this base plus n.
const int32_t kMivoNSServerCodeBase = 6200000;

// The text of a result code: empty for 0, the fixed texts of the transport
// failures, "Unknown Error" for any code without a text of its own (server
// codes carry the server's message instead and are not looked up here).
std::string MivoNSErrorText(int32_t code);

// One name-service server address.
struct NameServiceAddress {
  int32_t protocol = kMivoNSProtocolTCP;  // kMivoNSProtocolTCP or ...UDP
  // An IP address text; addresses from configuration may carry a host name.
  std::string host;
  int32_t family = kMivoNSFamilyIPv4;
  int32_t port = 0;  // 0: no port
};

// One address of a host.
struct MivoNSIPInfo {
  std::string ip;
  int32_t family = kMivoNSFamilyIPv4;
};

// A service endpoint or a resolved domain.
struct MivoNSHostAddress {
  std::string host;  // empty where the answer carries none
  std::vector<MivoNSIPInfo> ips;
  u32 port = 0;  // 0 where the answer carries none
};

// Answer to the entrances (initialisation) request.
struct MivoNSInitResult {
  int32_t code = 0;
  std::string message;  // empty on success
  int32_t strategy = 0;
  std::vector<NameServiceAddress> nameServiceAddresses;
  MivoNSHostAddress flexibleHttp;
  MivoNSHostAddress flexibleHttps;
  MivoNSHostAddress unifyDispatchHttp;
  MivoNSHostAddress unifyDispatchHttps;
  MivoNSHostAddress unifyDispatchQuic;
  u32 ttlMs = 0;
  u64 extraValue = 0;
};

// Answer to a domain resolve; only address.ips is filled.
struct MivoNSDomainResolveResult {
  int32_t code = 0;
  std::string message;
  MivoNSHostAddress address;
  u32 ttlMs = 0;
};

// Answer to the network-trace configuration request.
struct MivoNSNetworkTraceConfigResult {
  int32_t code = 0;
  std::string message;
  std::string detectConfigAddr;
};

// Answer to the NTP server configuration request.
struct MivoNSNtpServerConfigResult {
  int32_t code = 0;
  std::string message;
  std::vector<std::string> ntpServerAddrs;
};

// One address that one request tried.
struct MivoNSAttempt {
  u64 begin = 0;     // mivo_now_ms when the attempt started
  u64 end = 0;       // when its result arrived; 0 until then
  int32_t code = 0;  // 0 until the result arrived
  std::string message;
  std::string protocol;  // "tcp" or "udp"
  std::string ip;
  int32_t port = 0;
  std::string requestId;
};

// Timing of one request: created when it starts its attempts.
struct MivoNSRequestEvent {
  u64 begin = 0;  // mivo_now_ms when the attempts were started
  u64 end = 0;    // when the request finished; 0 until then
  std::vector<MivoNSAttempt> attempts;  // in start order
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MODULES_DNS_MIVONS_RECORDS_H_
