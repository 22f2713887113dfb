// What the TCP and UDP detectors share: finding an address for the target,
// framing the next request of the payload list, and checking a reply
// against the request in flight.
//
// Each detector owns one CNetDetector and uses it on its own thread ("net");
// not thread-safe.
//
// Log lines go to channel 1 under "CDetectBuf".
#ifndef MIVO_KERNEL_MODULES_NET_DETECT_MIVO_NET_DETECTOR_H_
#define MIVO_KERNEL_MODULES_NET_DETECT_MIVO_NET_DETECTOR_H_

#include <stddef.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/mivo_dns_result.h"
#include "kernel/modules/dns/mivo_connection_app_info.h"
#include "kernel/modules/net-detect/mivo_detect_buf.h"
#include "kernel/modules/net-detect/mivo_detect_packet.h"
#include "kernel/modules/net-detect/mivo_net_detect_types.h"
#include "xplatform/common/mivodefs.h"

namespace MIVO {
namespace CONNECTION {

// Result codes of the reply check.
const int kDetectDecodeError = 6100001;     // type other than response
const int kDetectRequestIdError = 6100002;  // another request's reply

// The DNS front end as the detectors call it: host, time-out in ms, HTTP
// flag.
typedef std::function<DNSResult(const std::string& host, int timeoutMs,
                                bool isHttps)>
    DetectDnsResolve;

class CNetDetector {
 public:
  // `dnsResolve` serves lookups with use DNS set; without one such lookups
  // find nothing.
  explicit CNetDetector(DetectDnsResolve dnsResolve);

  CNetDetector(const CNetDetector&) = delete;
  CNetDetector& operator=(const CNetDetector&) = delete;

  void SetAppInfo(const ConnectionAppInfo& appInfo) { appInfo_ = appInfo; }
  // The payloads still to send, in order.
  void SetPayloads(const std::vector<DetectPayload>& payloads);

  // The first address of `host`, through the DNS front end (use DNS) or the
  // system resolver, with its family tag (2 or 23). False when none.
  bool GetAddressIP(bool useDNS, const std::string& host, std::string& ip,
                    u32& family);

  // Takes a fresh request id and queues the first pending payload's request
  // in the send buffer. False when nothing is pending or the payload cannot
  // be framed (too large); either way there is nothing more to send.
  bool BuildRequest();

  // Stream replies: appends `size` received bytes and checks the first
  // whole packet. 0 with `complete` clear while no whole packet is there;
  // 0 with `complete` set and `reply` filled for the reply to the request in
  // flight; 6100001 or 6100002 otherwise. Call again with no bytes to take
  // further packets of the same read.
  int OnRecvNetData(const char* data, size_t size, bool& complete,
                    DetectReply& reply);

  // Datagram replies: one datagram is one packet. A datagram shorter than
  // its header says is dropped (0, `complete` clear) and leaves nothing
  // behind; bytes after the packet are ignored. So is a repeated reply to a
  // request answered before (the request in flight keeps waiting); a reply
  // to a request that was never answered still gives 6100002. Otherwise as
  // OnRecvNetData.
  int OnRecvDatagram(const char* data, size_t size, bool& complete,
                     DetectReply& reply);

  CDetectBuf& buffers() { return buffers_; }
  const std::string& requestId() const { return requestId_; }

  // Empties both buffers, the current request id and the answered ids.
  void Reset();

 private:
  // `datagram`: repeated replies to answered requests are dropped.
  int CheckPacket(const std::string& packet, bool datagram, bool& complete,
                  DetectReply& reply);

  const DetectDnsResolve dnsResolve_;
  ConnectionAppInfo appInfo_;
  std::string requestId_;
  // Ids of the requests answered so far, one per payload at most.
  std::vector<std::string> answeredIds_;
  CDetectBuf buffers_;
  std::deque<DetectPayload> pending_;
};

// A result record of a detection that starts now.
std::shared_ptr<SocketDetectorResult> NewSocketDetectorResult(
    u32 seq, const std::string& target, u32 port);

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MODULES_NET_DETECT_MIVO_NET_DETECTOR_H_
