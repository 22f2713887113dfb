// The operating system's resolver as the DNS resolver uses it: one blocking
// lookup of a host name, answered as an ordered list of distinct addresses.
//
// The order puts at most two IPv6 addresses first, then every IPv4 address,
// then the remaining IPv6 addresses, so a connection attempt tries a little
// IPv6 before falling back to IPv4 without waiting through a long IPv6 list.
#ifndef MIVO_KERNEL_MIVO_LOCAL_DNS_H_
#define MIVO_KERNEL_MIVO_LOCAL_DNS_H_

#include <functional>
#include <string>

#include "kernel/mivo_dns_result.h"

namespace MIVO {
namespace CONNECTION {

// How many IPv6 addresses may come before the IPv4 ones.
const int kLocalDNSIPv6Limit = 2;

// What one system lookup returned: the addresses in the resolver's order
// (family tag 2 for IPv4, anything else counts as IPv6) and the resolver's
// error text, empty on success.
struct SystemResolverAnswer {
  DNSAddressList addresses;
  std::string error;
};

// The system lookup below ResolveLocalDNS: getaddrinfo with any family,
// stream sockets and only families the machine has an address of.
typedef std::function<SystemResolverAnswer(const std::string& domain)>
    SystemResolver;

// Resolves `domain` with the system resolver and orders the answer as
// described above, dropping empty and repeated address texts. An empty
// domain, or one starting with ".", gives an empty list without a lookup.
// A failed lookup gives an empty list too; its error text is logged (module
// "LocalDNS"). Blocks for as long as the lookup takes; any thread.
DNSAddressList ResolveLocalDNS(const std::string& domain);

// Replaces the system lookup for tests (ordering and de-duplication cannot
// be shown with getaddrinfo, which sorts its answers itself). An empty
// function restores the real one. Not to be called while lookups run.
void SetSystemResolverForTesting(SystemResolver resolver);

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_LOCAL_DNS_H_
