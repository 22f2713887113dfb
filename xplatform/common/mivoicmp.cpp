/*
 * Sends ICMP echo requests over a raw socket and tells a sink about packets that come in. Create
 * opens the socket and hands it to fe_ for read events, SendEcho builds and sends one packet, and
 * OnRecv reads one and passes on the sender's address and TTL. SendEcho and SetTTL fail while
 * socket_ is invalid, so Create has to come first and Close ends their use. The free functions
 * compute and verify the Internet checksum, and work on plain buffers without a socket.
 */
#include "xplatform/common/mivoicmp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include <vector>

#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivorandom.h"
#include "xplatform/common/mivosocket.h"

namespace {

const char kModule[] = "CFEventProxy";

// Echo request has a different type number in ICMP and ICMPv6.
const u8 kEchoRequestV4 = 8;
const u8 kEchoRequestV6 = 128;

// Largest packet mivosocket_recvfrom_icmp reads.
const int kReceiveSize = 512;
const int kAddressTextSize = 128;
// An IPv4 header without options; the ICMP message is expected right behind it.
const int kIpv4HeaderSize = 20;

// Sum of the big-endian 16-bit words, folded to 16 bits.
u32 FoldedSum(const void* data, int len) {
  const u8* p = static_cast<const u8*>(data);
  // Carries gather in the upper half, which has room for 65537 words of 0xFFFF, so up to 131074
  // bytes cannot overflow. Folding repeats because it can carry again: 0x1FFFF becomes 0x10000,
  // then 1.
  u32 sum = 0;
  int i = 0;
  for (; i + 1 < len; i += 2) sum += static_cast<u32>(p[i] << 8 | p[i + 1]);
  // The odd byte counts as the high half of a word: 01 02 03 gives 0x0102 + 0x0300 = 0x0402.
  if (i < len) sum += static_cast<u32>(p[i] << 8);  // zero pad byte
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return sum;
}

void PutBigEndian16(u8* out, u16 value) {
  out[0] = static_cast<u8>(value >> 8);
  out[1] = static_cast<u8>(value);
}

}  // namespace

u16 mivo_inet_checksum(const void* data, int len) {
  if (!data || len <= 0) return 0xFFFF;
  // The complement makes the data and its checksum add up to all ones: 0x0402 gives 0xFBFD.
  return static_cast<u16>(~FoldedSum(data, len) & 0xFFFF);
}

bool mivo_inet_checksum_ok(const void* data, int len) {
  if (!data || len <= 0) return false;
  // Expects the checksum field to be part of data: 0x0402 + 0xFBFD = 0xFFFF. Data of zeros only
  // sums to 0 and is refused.
  return FoldedSum(data, len) == 0xFFFF;
}

bool mivo_icmp_parse_ipv4_reply(const void* packet, int len, u32* source,
                                u32* destination) {
  if (!packet || len < kIpv4HeaderSize) return false;
  const u8* p = static_cast<const u8*>(packet);
  // A packet of exactly 20 bytes leaves a length of 0 here and is refused too.
  if (!mivo_inet_checksum_ok(p + kIpv4HeaderSize, len - kIpv4HeaderSize))
    return false;
  // The addresses stay in network byte order, and memcpy copes with an unaligned packet. Either
  // output may be null.
  if (source) memcpy(source, p + 12, 4);
  if (destination) memcpy(destination, p + 16, 4);
  return true;
}

int mivo_icmp_build_echo(int family, u16 identifier, u16 sequence,
                         int payload_len, u8* out, int out_size) {
  if (family != MIVONET_FAMILY_IPV4 && family != MIVONET_FAMILY_IPV6)
    return -1;
  if (payload_len < 0 || payload_len > MIVOICMP_MAX_PAYLOAD) return -1;
  const int len = MIVOICMP_HEADER_SIZE + payload_len;
  // All checks come before the first write, so a result of -1 leaves out untouched.
  if (!out || out_size < len) return -1;
  out[0] = family == MIVONET_FAMILY_IPV4 ? kEchoRequestV4 : kEchoRequestV6;
  out[1] = 0;  // code
  // The checksum covers its own field, which has to be zero while summing; the real value goes in
  // last, after header and payload are complete.
  PutBigEndian16(out + 2, 0);
  PutBigEndian16(out + 4, identifier);
  PutBigEndian16(out + 6, sequence);
  memset(out + MIVOICMP_HEADER_SIZE, MIVOICMP_PAYLOAD_BYTE,
         static_cast<size_t>(payload_len));
  // For ICMPv6 the kernel of a raw socket replaces this with the checksum
  // over its pseudo-header.
  PutBigEndian16(out + 2, mivo_inet_checksum(out, len));
  return len;
}

CMIVOUDPSocketICMP::CMIVOUDPSocketICMP()
    : socket_(MIVOSOCKET_INVALID), family_(MIVONET_FAMILY_IPV4) {
  fe_.SetSink(this);
  fe_.SetPeekOnRead(false);
}

CMIVOUDPSocketICMP::~CMIVOUDPSocketICMP() = default;

// The first argument is ignored. Members change only after the socket is open, so a failed call
// leaves the earlier state.
bool CMIVOUDPSocketICMP::Create(int, int family) {
  if (family != MIVONET_FAMILY_IPV4 && family != MIVONET_FAMILY_IPV6)
    return false;
  const int socket = mivosocket_create_raw(family);
  if (!mivosocket_isvalid(socket)) return false;
  fe_.Attach(socket);
  socket_ = socket;
  family_ = family;
  fe_.SelectEvent(MIVOFE_READ, false);
  mivolog_report(MIVOLOG_NOTICE, kModule, __LINE__,
                 "CMIVOUDPSocketICMP::Create");
  return true;
}

int CMIVOUDPSocketICMP::SendEcho(const char* ip, u16 port, int payload_len) {
  if (family_ != MIVONET_FAMILY_IPV4 && family_ != MIVONET_FAMILY_IPV6)
    return -1;
  if (payload_len < 0 || payload_len > MIVOICMP_MAX_PAYLOAD) return -1;
  std::vector<u8> packet(MIVOICMP_HEADER_SIZE +
                         static_cast<size_t>(payload_len));
  // A new identifier is drawn for each packet and not stored, so replies cannot be matched by it
  // later.
  const u16 identifier = static_cast<u16>(mivo_rand());
  const int len =
      mivo_icmp_build_echo(family_, identifier, static_cast<u16>(sequence_),
                           payload_len, packet.data(),
                           static_cast<int>(packet.size()));
  // Advances before the socket and address checks, so a call that fails there still uses up a
  // number. The packet carries only the low 16 bits.
  ++sequence_;
  if (!mivosocket_isvalid(socket_) || !ip) return -1;

  if (family_ == MIVONET_FAMILY_IPV4) {
    struct sockaddr_in to;
    memset(&to, 0, sizeof(to));
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    // Strict parsing: text that is no address must not become a broadcast.
    if (inet_pton(AF_INET, ip, &to.sin_addr) != 1) return -1;
    return static_cast<int>(sendto(socket_, packet.data(),
                                   static_cast<size_t>(len), MSG_NOSIGNAL,
                                   reinterpret_cast<struct sockaddr*>(&to),
                                   sizeof(to)));
  }
  struct sockaddr_in6 to;
  memset(&to, 0, sizeof(to));
  to.sin6_family = AF_INET6;
  // A raw ICMPv6 socket takes the port field as the protocol: it stays 0.
  if (inet_pton(AF_INET6, ip, &to.sin6_addr) != 1) return -1;
  return static_cast<int>(sendto(socket_, packet.data(),
                                 static_cast<size_t>(len), MSG_NOSIGNAL,
                                 reinterpret_cast<struct sockaddr*>(&to),
                                 sizeof(to)));
}

bool CMIVOUDPSocketICMP::SetTTL(int ttl) {
  return mivosocket_isvalid(socket_) && mivosocket_set_ttl(socket_, ttl);
}

void CMIVOUDPSocketICMP::Close() {
  // Makes later SendEcho and SetTTL calls fail; the descriptor itself is left to fe_, which
  // received it in Create.
  socket_ = MIVOSOCKET_INVALID;
  fe_.Close();
}

void CMIVOUDPSocketICMP::OnRecv() {
  if (!sink_) return;
  u8 buffer[kReceiveSize];
  char from_ip[kAddressTextSize];
  memset(buffer, 0, sizeof(buffer));
  // Zeroed so that an empty text after the read means that no address was supplied.
  memset(from_ip, 0, sizeof(from_ip));
  u16 from_port = 0;
  int ttl = 0;
  const int r = mivosocket_recvfrom_icmp(socket_, buffer, from_ip, &from_port,
                                         &ttl, family_);
  mivolog_report(MIVOLOG_NOTICE, kModule, __LINE__,
                 "[CMIVOUDPSocketICMP::OnRecv]recv buf r =%d uFromIP =%s "
                 "uFromPort=%u ttl=%d",
                 r, from_ip, static_cast<unsigned>(from_port), ttl);
  if (r <= 0) return;
  if (from_ip[0] == '\0') {
    mivolog_report(MIVOLOG_NOTICE, kModule, __LINE__,
                   "[CMIVOUDPSocketICMP::OnRecv] no ip and port");
    return;
  }
  // ICMP has no ports, so the sink gets 0 whatever was read. The packet's bytes are not passed on.
  sink_->OnRecv(from_ip, 0, ttl, this);
}
