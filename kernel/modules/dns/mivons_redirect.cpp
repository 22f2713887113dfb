/*
 * Reduces a redirect's address list to a single entry in one pass, overwriting the choice as it
 * goes.
 */
#include "kernel/modules/dns/mivons_redirect.h"

namespace MIVO {
namespace CONNECTION {

NameServiceAddress ChooseRedirectAddress(
    const std::vector<NameServiceAddress>& addresses, int32_t ownProtocol) {
  const int32_t otherProtocol = ownProtocol == kMivoNSProtocolUDP
                                    ? kMivoNSProtocolTCP
                                    : kMivoNSProtocolUDP;
  NameServiceAddress choice;
  choice.protocol = ownProtocol;
  for (const NameServiceAddress& address : addresses) {
    // A third protocol value passes this test too, since only the opposite one is refused.
    if (address.protocol == otherProtocol || address.host.empty()) continue;
    choice = address;
  }
  return choice;
}

}  // namespace CONNECTION
}  // namespace MIVO
