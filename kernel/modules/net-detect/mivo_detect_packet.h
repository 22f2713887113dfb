// The detect packet of the TCP and UDP detections:
//   bytes 0-1  marker AF 00 (0x00AF, least significant byte first); ignored
//              on receipt
//   bytes 2-3  L, length of the protobuf message, big-endian
//   bytes 4-5  P, length of the payload, big-endian
//   bytes 6-7  type: 1 request, 2 response, big-endian
//   then the L message bytes (proto_detect::DetectRequest going out,
//   proto_detect::DetectResponse coming back) and the P payload bytes, raw.
//
// Stateless; any thread may call it.
#ifndef MIVO_KERNEL_MODULES_NET_DETECT_MIVO_DETECT_PACKET_H_
#define MIVO_KERNEL_MODULES_NET_DETECT_MIVO_DETECT_PACKET_H_

#include <stddef.h>

#include <string>

#include "kernel/modules/dns/mivo_connection_app_info.h"
#include "xplatform/common/mivodefs.h"

namespace MIVO {
namespace CONNECTION {

const size_t kDetectHeaderSize = 8;
// An outgoing packet carries fewer message and payload bytes than this.
const size_t kDetectMaxBodySize = 2048;
const u16 kDetectTypeRequest = 1;
const u16 kDetectTypeResponse = 2;

// What a reply carries for the detector.
struct DetectReply {
  std::string payload;  // the P payload bytes
  std::string extra;    // the response's `extra`, not used further
};

class CMivoDetectPacket {
 public:
  // Builds the request packet for one payload: app id, business type and
  // environment name of `appInfo`, the request id and the payload tag are
  // always written. False, with `packet` untouched, when the message cannot
  // be serialised or message and payload reach kDetectMaxBodySize bytes.
  static bool EncodeDetectPackage(const std::string& requestId,
                                  const std::string& payload, u32 payloadTag,
                                  const ConnectionAppInfo& appInfo,
                                  std::string& packet);

  // Reads a reply packet of `size` bytes, never beyond them. False for no
  // packet, fewer than 8 bytes, fewer than 8 + L + P bytes, or a type other
  // than 2 (logged); the marker is not looked at. True otherwise: when the
  // message parses, `serverRequestId` gets its request id and `reply` its
  // extra text and the payload; when it does not, both are left as passed,
  // so the caller sees a request id that does not match.
  static bool DecodeDetectPackage(const char* packet, size_t size,
                                  std::string& serverRequestId,
                                  DetectReply& reply);
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MODULES_NET_DETECT_MIVO_DETECT_PACKET_H_
