// Internal helpers of the socket layer: the one place where the base
// library's family tags (2 IPv4, 23 IPv6) meet the system's address-family
// constants, and the decoding of IPv4 addresses carried in IPv6 ones.
#ifndef MIVO_XPLATFORM_COMMON_MIVONETFAMILY_H_
#define MIVO_XPLATFORM_COMMON_MIVONETFAMILY_H_

#include <sys/socket.h>

#include "xplatform/common/mivosocket.h"

// AF_INET or AF_INET6 for a family tag; AF_UNSPEC for any other tag.
inline int mivonet_system_family(int tag) {
  switch (tag) {
    case MIVONET_FAMILY_IPV4:
      return AF_INET;
    case MIVONET_FAMILY_IPV6:
      return AF_INET6;
    default:
      return AF_UNSPEC;
  }
}

// The family tag of a system family; 0 for families other than IPv4 / IPv6.
inline int mivonet_family_tag(int system_family) {
  switch (system_family) {
    case AF_INET:
      return MIVONET_FAMILY_IPV4;
    case AF_INET6:
      return MIVONET_FAMILY_IPV6;
    default:
      return 0;
  }
}

// The NAT64 well-known prefix 64:ff9b::/96 (first 12 bytes).
constexpr u8 kMivoNat64Prefix[12] = {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0,
                                     0,    0,    0,    0};

// When the 16-byte IPv6 address `in6` carries an IPv4 address, as a mapped
// (::ffff:a.b.c.d) or NAT64 (64:ff9b::a.b.c.d) address, copies those 4 bytes
// to `in4` and returns true.
bool mivonet_embedded_ipv4(const void* in6, void* in4);

#endif  // MIVO_XPLATFORM_COMMON_MIVONETFAMILY_H_
