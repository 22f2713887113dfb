/*
 * Translates between detect packets and protobuf messages with a raw payload behind them. Encoding
 * serialises the request, checks the size limit, then joins header, message and payload. Decoding
 * goes the other way: it checks the lengths the header announces, then the type, and only then
 * parses the message. Both directions change the caller's output strings only after their checks
 * have passed.
 */
#include "kernel/modules/net-detect/mivo_detect_packet.h"

#include "kernel/mivo_connection_util.h"
#include "kernel/modules/net-detect/mivodetect.pb.h"
#include "xplatform/common/mivolog.h"

#define DETECT_PACKET_LOG(fmt, ...)                                   \
  mivolog_write(1, MIVOLOG_ERROR, "network_trace", __LINE__, fmt, \
                ##__VA_ARGS__)

namespace MIVO {
namespace CONNECTION {
namespace {

void PutBigEndian16(size_t value, char* at) {
  // High byte first: 300 is 0x012C and is written as 01 2C.
  at[0] = static_cast<char>((value >> 8) & 0xFF);
  at[1] = static_cast<char>(value & 0xFF);
}

size_t BigEndian16(const char* at) {
  // Through plain char, a byte from 0x80 up could be sign-extended and spoil the sum.
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(at);
  return (static_cast<size_t>(bytes[0]) << 8) | bytes[1];
}

}  // namespace

bool CMivoDetectPacket::EncodeDetectPackage(const std::string& requestId,
                                            const std::string& payload,
                                            u32 payloadTag,
                                            const ConnectionAppInfo& appInfo,
                                            std::string& packet) {
  proto_detect::DetectRequest request;
  request.set_app_id(appInfo.appId);
  request.set_biz_type(appInfo.bizType);
  request.set_env(GetEnvName(static_cast<int>(appInfo.env)));
  request.set_request_id(requestId);
  request.set_payload_tag(payloadTag);

  std::string body;
  if (!request.SerializeToString(&body)) return false;
  // This must precede the header writes: below 2048 each length fits its 16-bit field, while
  // PutBigEndian16 would silently cut off higher bits.
  if (body.size() + payload.size() >= kDetectMaxBodySize) return false;
  char header[kDetectHeaderSize] = {'\xAF', '\x00'};
  PutBigEndian16(body.size(), header + 2);
  PutBigEndian16(payload.size(), header + 4);
  PutBigEndian16(kDetectTypeRequest, header + 6);

  // Assembled aside and swapped in last, so no failure return leaves a half-built packet with the
  // caller.
  std::string out;
  out.reserve(kDetectHeaderSize + body.size() + payload.size());
  out.append(header, kDetectHeaderSize);
  out.append(body);
  out.append(payload);
  packet.swap(out);
  return true;
}

bool CMivoDetectPacket::DecodeDetectPackage(const char* packet, size_t size,
                                            std::string& serverRequestId,
                                            DetectReply& reply) {
  if (!packet || size < kDetectHeaderSize) {
    DETECT_PACKET_LOG("[CMivoDetectPacket::DecodeDetectPackage] short packet "
                      "size =%zu", size);
    return false;
  }
  const size_t messageLength = BigEndian16(packet + 2);
  const size_t payloadLength = BigEndian16(packet + 4);
  // The header check above keeps this subtraction from wrapping. A 16-byte packet with L = 5 and P
  // = 3 just passes, as 8 is not less than 8. Surplus bytes are accepted and ignored.
  if (size - kDetectHeaderSize < messageLength + payloadLength) {
    DETECT_PACKET_LOG("[CMivoDetectPacket::DecodeDetectPackage] short packet "
                      "size =%zu", size);
    return false;
  }
  const unsigned type = static_cast<unsigned>(BigEndian16(packet + 6));
  if (type != kDetectTypeResponse) {
    DETECT_PACKET_LOG(
        "[CMivoDetectPacket::DecodeDetectPackage] response error uType =%u",
        type);
    return false;
  }
  proto_detect::DetectResponse response;
  const char* message = packet + kDetectHeaderSize;
  // The parser sees only the L message bytes, so payload bytes are never taken for protobuf
  // fields.
  if (response.ParseFromArray(message, static_cast<int>(messageLength))) {
    serverRequestId = response.request_id();
    reply.extra = response.extra();
    reply.payload.assign(message + messageLength, payloadLength);
  }
  return true;
}

}  // namespace CONNECTION
}  // namespace MIVO
