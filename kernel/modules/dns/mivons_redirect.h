// Which address a transport moves to when a server redirects it.
#ifndef MIVO_KERNEL_MODULES_DNS_MIVONS_REDIRECT_H_
#define MIVO_KERNEL_MODULES_DNS_MIVONS_REDIRECT_H_

#include <cstdint>
#include <vector>

#include "kernel/modules/dns/mivons_records.h"

namespace MIVO {
namespace CONNECTION {

// Walks `addresses` in order; every entry with a host that is not of the
// other protocol (UDP for a TCP transport, TCP for a UDP one) replaces the
// choice, so the last such entry wins, even when its port is 0. Without such
// an entry the result has an empty host and port 0. The transport moves only
// to a choice with a host and a port. Stateless; any thread may call it.
NameServiceAddress ChooseRedirectAddress(
    const std::vector<NameServiceAddress>& addresses, int32_t ownProtocol);

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MODULES_DNS_MIVONS_REDIRECT_H_
