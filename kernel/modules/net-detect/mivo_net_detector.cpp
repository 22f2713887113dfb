/*
 * Finds an address for a detection's target, frames its requests one at a time and judges what
 * comes back. SetPayloads fills a queue, and BuildRequest moves its front payload, under a fresh
 * id, into the send buffer. Received bytes enter as a stream or as single datagrams, and both ways
 * end in CheckPacket, which compares the reply's id with requestId_. That one id ties sending to
 * receiving, so a stream reply that comes in after the next request was built counts as a
 * mismatch.
 */
#include "kernel/modules/net-detect/mivo_net_detector.h"

#include <string.h>

#include <algorithm>
#include <utility>

#include "kernel/mivo_connection_util.h"
#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivosocket.h"
#include "xplatform/common/mivotime.h"

#define NET_DETECTOR_LOG(level, ...) \
  mivolog_write(1, level, "CDetectBuf", __LINE__, __VA_ARGS__)

namespace MIVO {
namespace CONNECTION {

namespace {

const int kDNSWaitMs = 2000;

// Adds two big-endian 16-bit lengths to the header size: bytes 2 to 5 of 00 05 01 02 give
// kDetectHeaderSize + 5 + 258. The unsigned cast keeps bytes above 0x7f from turning negative
// where char is signed. Reads up to byte 5 unchecked, so the caller tests the size first.
size_t PacketLength(const char* header) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(header);
  return kDetectHeaderSize + ((bytes[2] << 8) | bytes[3]) +
         ((bytes[4] << 8) | bytes[5]);
}

// The family tag of an address text, for answers that carry none.
u32 FamilyOf(const std::string& ip, u32 family) {
  if (family == MIVONET_FAMILY_IPV4 || family == MIVONET_FAMILY_IPV6) {
    return family;
  }
  // Anything that does not parse as IPv6 counts as IPv4, even text that is no address at all.
  unsigned char v6[16];
  return mivonet_pton(MIVONET_FAMILY_IPV6, ip.c_str(), v6) == 1
             ? MIVONET_FAMILY_IPV6
             : MIVONET_FAMILY_IPV4;
}

}  // namespace

std::shared_ptr<SocketDetectorResult> NewSocketDetectorResult(
    u32 seq, const std::string& target, u32 port) {
  auto result = std::make_shared<SocketDetectorResult>();
  result->startTime = static_cast<u64>(mivo_now_ms());
  result->seq = seq;
  result->target = target;
  result->port = port;
  return result;
}

CNetDetector::CNetDetector(DetectDnsResolve dnsResolve)
    : dnsResolve_(std::move(dnsResolve)) {}

void CNetDetector::SetPayloads(const std::vector<DetectPayload>& payloads) {
  // Replaces payloads left from an earlier list instead of adding to them.
  pending_.assign(payloads.begin(), payloads.end());
}

bool CNetDetector::GetAddressIP(bool useDNS, const std::string& host,
                                std::string& ip, u32& family) {
  if (useDNS) {
    DNSResult answer;
    if (dnsResolve_) answer = dnsResolve_(host, kDNSWaitMs, true);
    if (answer.ips.empty()) {
      NET_DETECTOR_LOG(3, "[CNetDetector::GetAddressIP] dns is empty");
      return false;
    }
    ip = answer.ips.front().ip;
    family = FamilyOf(ip, answer.ips.front().family);
    return true;
  }
  tagIPAddrList addresses;
  bool flag = false;
  mivo::strutf8 error;
  mivonet_getaddrinfo(host.c_str(), &addresses, &flag, &error);
  for (int i = 0; i < addresses.count; ++i) {
    NET_DETECTOR_LOG(4, "[CNetDetector::GetAddressIP] getaddrinfo %s",
                     addresses.entries[i].address.c_str());
  }
  if (addresses.count <= 0) return false;
  ip = addresses.entries[0].address.c_str();
  family = FamilyOf(ip, static_cast<u32>(addresses.entries[0].family));
  return true;
}

bool CNetDetector::BuildRequest() {
  if (pending_.empty()) return false;
  requestId_ = GenerateRequestId();
  const DetectPayload& next = pending_.front();
  std::string packet;
  if (!CMivoDetectPacket::EncodeDetectPackage(requestId_, next.data, next.tag,
                                              appInfo_, packet)) {
    return false;
  }
  // Popped only after encoding, because `next` refers into the queue. When encoding fails the
  // payload stays at the front, while requestId_ has already changed.
  pending_.pop_front();
  buffers_.AppendSendData(packet);
  return true;
}

int CNetDetector::OnRecvNetData(const char* data, size_t size, bool& complete,
                                DetectReply& reply) {
  complete = false;
  std::string packet;
  if (!buffers_.GetPacket(data, size, packet)) return 0;
  return CheckPacket(packet, false, complete, reply);
}

int CNetDetector::OnRecvDatagram(const char* data, size_t size,
                                 bool& complete, DetectReply& reply) {
  complete = false;
  // Nothing of an earlier datagram may shift the framing of this one.
  buffers_.ClearRecvData();
  // The order of the tests matters: PacketLength may read the header only once the pointer and the
  // header size are known to be good.
  if (!data || size < kDetectHeaderSize || size < PacketLength(data)) {
    NET_DETECTOR_LOG(3, "[CNetDetector::OnRecvDatagram] short datagram %zu",
                     size);
    return 0;
  }
  const std::string packet(data, PacketLength(data));
  return CheckPacket(packet, true, complete, reply);
}

int CNetDetector::CheckPacket(const std::string& packet, bool datagram,
                              bool& complete, DetectReply& reply) {
  std::string serverRequestId;
  // Decoded into a local, so the caller's `reply` stays untouched unless the ids match.
  DetectReply decoded;
  if (!CMivoDetectPacket::DecodeDetectPackage(packet.data(), packet.size(),
                                              serverRequestId, decoded)) {
    NET_DETECTOR_LOG(1, "[CNetDetector::OnRecvNetData] decode data error");
    return kDetectDecodeError;
  }
  // A datagram network may carry a request, or its answer, twice (the
  // detector itself sends to an IPv4 target over two paths): a second
  // answer to an answered request is no reply to the one in flight.
  if (datagram && !requestId_.empty() && serverRequestId != requestId_ &&
      std::find(answeredIds_.begin(), answeredIds_.end(), serverRequestId) !=
          answeredIds_.end()) {
    NET_DETECTOR_LOG(3, "[CNetDetector::OnRecvDatagram] repeated reply %s",
                     serverRequestId.c_str());
    return 0;
  }
  // No reply matches when no request is in flight.
  if (requestId_.empty() || serverRequestId != requestId_) {
    NET_DETECTOR_LOG(1, "[CNetDetector::OnRecvNetData] localReqID=%s,sever=%s",
                     requestId_.c_str(), serverRequestId.c_str());
    return kDetectRequestIdError;
  }
  complete = true;
  reply = std::move(decoded);
  // requestId_ stays set until the next BuildRequest; the list remembers the id beyond that. With
  // A answered and B in flight, a second A gives 0 as a datagram but 6100002 on a stream.
  answeredIds_.push_back(requestId_);
  return 0;
}

// Payloads not yet sent stay queued; SetPayloads is what replaces them.
void CNetDetector::Reset() {
  buffers_.ClearRecvData();
  buffers_.ClearSendData();
  requestId_.clear();
  answeredIds_.clear();
}

}  // namespace CONNECTION
}  // namespace MIVO
