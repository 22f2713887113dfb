// Conversions of the address lists that name-service answers carry into the
// client's records. Stateless; any thread may call them.
#ifndef MIVO_KERNEL_MODULES_DNS_MIVONS_ADDR_LISTS_H_
#define MIVO_KERNEL_MODULES_DNS_MIVONS_ADDR_LISTS_H_

#include <vector>

#include "kernel/modules/dns/mivons.pb.h"
#include "kernel/modules/dns/mivons_records.h"

namespace MIVO {
namespace CONNECTION {

// Appends one NameServiceAddress per address text of each entry, in order:
// the IPv4 texts (family 2) before the IPv6 ones (family 23), all with the
// entry's port, protocol TCP for a `tcp` member and UDP for a `udp` member.
// A port beyond 16 bits reads as 0 (none). An entry with no member adds
// nothing. `out` is never cleared.
void DecodeMivoNSAddrList(
    const google::protobuf::RepeatedPtrField<proto_mivons::MivoNSAddr>& list,
    std::vector<NameServiceAddress>& out);

// Folds a service list into up to three endpoints; a null target skips the
// entries of its kind. For each entry in order, the HTTP, HTTPS or QUIC
// target gets the entry's port (HTTP and HTTPS also its domain as host),
// replacing what an earlier entry set, and its IPv4 then IPv6 texts are
// appended to the target's ips. A QUIC entry leaves the host alone.
void DecodeServiceAddrList(
    const google::protobuf::RepeatedPtrField<proto_mivons::ServiceAddr>& list,
    MivoNSHostAddress* http, MivoNSHostAddress* https,
    MivoNSHostAddress* quic);

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MODULES_DNS_MIVONS_ADDR_LISTS_H_
