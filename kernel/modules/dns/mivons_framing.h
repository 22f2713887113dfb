// Cuts the byte stream of a name-service connection into packets. A packet
// is the 6-byte header followed by the body length L that header bytes 4-5
// give (big-endian), 6 + L bytes in all; the magic and the command are not
// looked at here.
//
// The receive buffer belongs to the caller (one per connection) and is used
// on the caller's thread only.
#ifndef MIVO_KERNEL_MODULES_DNS_MIVONS_FRAMING_H_
#define MIVO_KERNEL_MODULES_DNS_MIVONS_FRAMING_H_

#include <stddef.h>

#include <string>

#include "xplatform/common/mivodefs.h"

namespace MIVO {
namespace CONNECTION {

enum MivoNSFrameResult {
  kMivoNSFramePacket = 0,       // a whole packet was taken out
  kMivoNSFrameNeedHeader = 1,   // fewer than 6 bytes buffered
  kMivoNSFrameNeedBody = 2,     // a header, but fewer than 6 + L bytes
};

// Appends `size` bytes at `data` to `buffer` (nothing when size is 0), then
// moves the first whole packet from the front of `buffer` into `packet`
// (replacing its content); the bytes after it stay buffered. Without a whole
// packet, `packet` is left alone and the result says what is missing.
//
// Call it once with the bytes of a read and then with no bytes until it
// stops returning kMivoNSFramePacket: every whole packet of the read is
// handed out, and none waits for bytes that may never come.
MivoNSFrameResult TakeMivoNSPacket(std::string& buffer, const char* data,
                                   size_t size, std::string& packet);

// The command in header bytes 2-3 of a packet (big-endian); 0 for a packet
// shorter than 4 bytes.
u16 MivoNSPacketCommand(const char* packet, size_t size);

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MODULES_DNS_MIVONS_FRAMING_H_
