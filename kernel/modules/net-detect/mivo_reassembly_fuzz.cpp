// libFuzzer entry: feeds a byte stream in chunks to the name-service framing
// step and to the detect connection buffer, draining every whole packet
// after each chunk, and checks that:
//   - each name-service packet is 6 + L bytes and each detect packet
//     8 + L + P bytes, as its own header says;
//   - the packets, in order, followed by what stays buffered, are the
//     stream itself;
//   - after draining, no whole packet is left waiting.
// Input: byte 0 gives how many chunk sizes follow (1 to 4); those bytes are
// the chunk sizes, used in turn (a 0 is a call without new bytes); the rest
// is the stream.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "kernel/modules/dns/mivons_framing.h"
#include "kernel/modules/net-detect/mivo_detect_buf.h"

namespace {

using namespace MIVO::CONNECTION;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

size_t Field16(const std::string& bytes, size_t at) {
  return (static_cast<unsigned char>(bytes[at]) << 8) |
         static_cast<unsigned char>(bytes[at + 1]);
}

size_t NSPacketLength(const std::string& bytes) {
  return 6 + Field16(bytes, 4);
}

size_t DetectPacketLength(const std::string& bytes) {
  return 8 + Field16(bytes, 2) + Field16(bytes, 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t sizeCount = data[0] % 4 + 1;
  if (size < 1 + sizeCount) return 0;
  const uint8_t* sizes = data + 1;
  bool advances = false;
  for (size_t i = 0; i < sizeCount; ++i) advances |= sizes[i] != 0;
  if (!advances) return 0;
  const std::string stream(reinterpret_cast<const char*>(data + 1 + sizeCount),
                           size - 1 - sizeCount);

  std::string nsBuffer;
  std::string nsJoined;
  CDetectBuf detectBuf;
  std::string detectJoined;
  size_t offset = 0;
  for (size_t turn = 0; offset < stream.size(); ++turn) {
    size_t chunk = sizes[turn % sizeCount];
    if (chunk > stream.size() - offset) chunk = stream.size() - offset;
    const char* piece = stream.data() + offset;
    offset += chunk;

    std::string packet;
    MivoNSFrameResult result = TakeMivoNSPacket(nsBuffer, piece, chunk, packet);
    while (result == kMivoNSFramePacket) {
      Require(packet.size() >= 6 && packet.size() == NSPacketLength(packet));
      nsJoined += packet;
      result = TakeMivoNSPacket(nsBuffer, nullptr, 0, packet);
    }
    if (result == kMivoNSFrameNeedHeader) {
      Require(nsBuffer.size() < 6);
    } else {
      Require(nsBuffer.size() >= 6 && nsBuffer.size() < NSPacketLength(nsBuffer));
    }
    Require(nsJoined + nsBuffer == stream.substr(0, offset));

    bool got = detectBuf.GetPacket(piece, chunk, packet);
    while (got) {
      Require(packet.size() >= 8 && packet.size() == DetectPacketLength(packet));
      detectJoined += packet;
      got = detectBuf.GetPacket(nullptr, 0, packet);
    }
    Require(stream.compare(0, detectJoined.size(), detectJoined) == 0);
    const std::string rest =
        stream.substr(detectJoined.size(), offset - detectJoined.size());
    Require(rest.size() < 8 || rest.size() < DetectPacketLength(rest));
  }
  return 0;
}
