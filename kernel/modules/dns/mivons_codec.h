// The packet codec of the name-service client: the encoders that turn a
// request into a packet and the decoders that turn a received packet into a
// result record.
//
// A packet is a 6-byte header followed by one serialised message:
//   bytes 0-1  magic AF 00 (0x00AF, least significant byte first)
//   bytes 2-3  command, a proto_mivons::MsgType value, big-endian
//   bytes 4-5  body length L, big-endian
//   bytes 6..  the L body bytes; nothing pads or ends the packet.
//
// The codec keeps no state and takes no lock: any thread may call it, and
// each call writes only to the outputs it is given.
#ifndef MIVO_KERNEL_MODULES_DNS_MIVONS_CODEC_H_
#define MIVO_KERNEL_MODULES_DNS_MIVONS_CODEC_H_

#include <stddef.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/modules/dns/mivo_connection_app_info.h"
#include "kernel/modules/dns/mivons_impl.h"
#include "kernel/modules/dns/mivons_records.h"
#include "xplatform/common/mivodefs.h"

namespace MIVO {
namespace CONNECTION {

const size_t kMivoNSHeaderSize = 6;
// Largest body of a packet this client builds.
const size_t kMivoNSMaxBodySize = 2048;

// Commands this client sends and receives.
const u16 kMivoNSCmdGetEntrancesRequest = 1;
const u16 kMivoNSCmdGetEntrancesResponse = 2;
const u16 kMivoNSCmdRedirect = 3;
const u16 kMivoNSCmdResolveDomainRequest = 6;
const u16 kMivoNSCmdResolveDomainResponse = 7;
const u16 kMivoNSCmdGetDetectConfigAddrRequest = 10;
const u16 kMivoNSCmdGetDetectConfigAddrResponse = 11;
const u16 kMivoNSCmdGetNtpAddrsRequest = 12;
const u16 kMivoNSCmdGetNtpAddrsResponse = 13;

// Encoders. Each returns the whole packet (header and body), or an empty
// text when the message could not be serialised into a body of at most
// kMivoNSMaxBodySize bytes. Every identity field, the request id, and the
// domain or service flags are written even when 0 or empty; an environment
// number without a name sends an empty `env`.

// service_flags = 1 when flags[0] is non-zero, plus 2 when flags[1] is.
std::string EncodeGetEntrancesRequest(const std::string& requestId,
                                      const MivoNSServiceFlags& flags,
                                      const ConnectionAppInfo& appInfo);
std::string EncodeResolveDomainRequest(const std::string& requestId,
                                       const std::string& domain,
                                       const ConnectionAppInfo& appInfo);
std::string EncodeGetDetectConfigAddrRequest(const std::string& requestId,
                                             const ConnectionAppInfo& appInfo);
std::string EncodeGetNtpAddrsRequest(const std::string& requestId,
                                     const ConnectionAppInfo& appInfo);

// Decoders. Each takes a whole received packet (header included; `size`
// bytes at `packet`, never read beyond) and fills the record it is given;
// the outcome is the record's code:
//   6100001 "Decode Error"  no packet, 6 bytes or fewer, fewer body bytes
//                           than the header announces, a body that does not
//                           parse, or a server code n for which
//                           6200000 + n leaves the 32-bit range or is 0
//                           (which would read as success);
//   6200000 + n             the server answered with code n != 0; the
//                           message is the server's;
//   0                       success, message emptied.
// Neither the magic nor the command is checked: the caller picks the decoder
// by the command. `requestId` is written whenever the body parses (with a
// server code too, so that the caller can match the answer to its request
// first); otherwise it keeps what the caller passed. Lists are appended to.
// The entrances decoder takes the data only on success; the others take it
// whatever the server's code. An answer without data reads as empty data.
// TTLs are the answer's seconds times 1000, clamped to [0, 2147483647] ms.
void DecodeGetEntrancesResponse(const char* packet, size_t size,
                                std::string& requestId,
                                MivoNSInitResult& result);
void DecodeRedirect(const char* packet, size_t size, std::string& requestId,
                    int32_t& code, std::string& message,
                    std::vector<NameServiceAddress>& addresses);
void DecodeResolveDomainResponse(const char* packet, size_t size,
                                 std::string& requestId,
                                 MivoNSDomainResolveResult& result);
void DecodeGetDetectConfigAddrResponse(const char* packet, size_t size,
                                       std::string& requestId,
                                       MivoNSNetworkTraceConfigResult& result);
void DecodeGetNtpAddrsResponse(const char* packet, size_t size,
                               std::string& requestId,
                               MivoNSNtpServerConfigResult& result);

// The validity of a TTL of `seconds` in milliseconds, clamped to
// [0, 2147483647] so that it neither wraps nor goes negative.
u32 MivoNSTtlToMs(int32_t seconds);

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MODULES_DNS_MIVONS_CODEC_H_
