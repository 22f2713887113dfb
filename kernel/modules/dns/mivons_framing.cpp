/*
 * Cuts length-prefixed packets off the front of a caller's buffer, one per call, and reads the
 * command out of a packet.
 */
#include "kernel/modules/dns/mivons_framing.h"

#include "kernel/modules/dns/mivons_codec.h"

namespace MIVO {
namespace CONNECTION {
namespace {

// Goes through unsigned char because a plain char may be signed, and bytes from 0x80 up would then
// turn negative.
u16 BigEndian16(const char* at) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(at);
  return static_cast<u16>((bytes[0] << 8) | bytes[1]);
}

}  // namespace

MivoNSFrameResult TakeMivoNSPacket(std::string& buffer, const char* data,
                                   size_t size, std::string& packet) {
  if (data && size > 0) buffer.append(data, size);
  if (buffer.size() < kMivoNSHeaderSize) return kMivoNSFrameNeedHeader;
  // Length bytes 00 03 give 6 + 3 = 9; the 16-bit field limits a packet to 6 + 65535 = 65541
  // bytes.
  const size_t length = kMivoNSHeaderSize + BigEndian16(buffer.data() + 4);
  if (buffer.size() < length) return kMivoNSFrameNeedBody;
  packet.assign(buffer, 0, length);
  buffer.erase(0, length);
  return kMivoNSFramePacket;
}

u16 MivoNSPacketCommand(const char* packet, size_t size) {
  if (!packet || size < 4) return 0;
  return BigEndian16(packet + 2);
}

}  // namespace CONNECTION
}  // namespace MIVO
