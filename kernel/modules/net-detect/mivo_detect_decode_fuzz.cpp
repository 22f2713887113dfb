// libFuzzer entry: decodes arbitrary bytes as a detect reply and checks that
// the decoder accepts exactly the packets of at least 8 + L + P bytes with
// type 2, and then hands out the payload that follows the message when the
// message parses. The same bytes, split into a request id and a payload,
// also go through the encoder, whose packet must read back as sent, and
// through the detectors' datagram check, which takes only whole packets.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "kernel/modules/net-detect/mivo_detect_packet.h"
#include "kernel/modules/net-detect/mivo_net_detector.h"
#include "kernel/modules/net-detect/mivodetect.pb.h"

namespace {

using namespace MIVO::CONNECTION;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

size_t Field16(const uint8_t* at) {
  return (static_cast<size_t>(at[0]) << 8) | at[1];
}

void CheckDecode(const uint8_t* data, size_t size) {
  std::string serverId = "\x01untouched";
  DetectReply reply;
  const bool accepted = CMivoDetectPacket::DecodeDetectPackage(
      reinterpret_cast<const char*>(data), size, serverId, reply);
  const bool whole =
      size >= 8 && size - 8 >= Field16(data + 2) + Field16(data + 4);
  Require(accepted == (whole && Field16(data + 6) == kDetectTypeResponse));
  if (!accepted) return;

  const size_t messageLength = Field16(data + 2);
  proto_detect::DetectResponse response;
  if (response.ParseFromArray(data + 8, static_cast<int>(messageLength))) {
    Require(serverId == response.request_id());
    Require(reply.extra == response.extra());
    Require(reply.payload ==
            std::string(reinterpret_cast<const char*>(data + 8 + messageLength),
                        Field16(data + 4)));
  } else {
    Require(serverId == "\x01untouched" && reply.payload.empty());
  }
}

void CheckEncode(const uint8_t* data, size_t size) {
  const size_t idLength = size == 0 ? 0 : data[0] % 16;
  if (size < 1 + idLength) return;
  const std::string requestId(reinterpret_cast<const char*>(data + 1),
                              idLength);
  const std::string payload(reinterpret_cast<const char*>(data + 1 + idLength),
                            size - 1 - idLength);
  ConnectionAppInfo identity;
  identity.appId = static_cast<u32>(size);
  std::string packet;
  if (!CMivoDetectPacket::EncodeDetectPackage(requestId, payload,
                                              static_cast<u32>(size), identity,
                                              packet)) {
    Require(packet.empty());
    return;
  }
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(packet.data());
  const size_t messageLength = Field16(bytes + 2);
  Require(packet.size() == 8 + messageLength + payload.size());
  Require(messageLength + payload.size() < 2048);
  Require(Field16(bytes + 4) == payload.size());
  Require(Field16(bytes + 6) == kDetectTypeRequest);
  proto_detect::DetectRequest request;
  Require(request.ParseFromArray(bytes + 8, static_cast<int>(messageLength)));
  Require(request.request_id() == requestId);
  Require(request.payload_tag() == size && request.app_id() == size);
  Require(packet.compare(8 + messageLength, std::string::npos, payload) == 0);
}

// With no request in flight nothing completes; a datagram shorter than its
// header says is dropped silently.
void CheckDatagram(const uint8_t* data, size_t size) {
  CNetDetector net((DetectDnsResolve()));
  bool complete = false;
  DetectReply reply;
  const int code = net.OnRecvDatagram(reinterpret_cast<const char*>(data),
                                      size, complete, reply);
  const bool whole =
      size >= 8 && size - 8 >= Field16(data + 2) + Field16(data + 4);
  Require(code == 0 || code == kDetectDecodeError ||
          code == kDetectRequestIdError);
  Require(!complete);
  if (!whole) Require(code == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckDecode(data, size);
  CheckEncode(data, size);
  CheckDatagram(data, size);
  return 0;
}
