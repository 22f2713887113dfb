#include "kernel/modules/dns/mivons_addr_lists.h"

#include <string>

namespace MIVO {
namespace CONNECTION {
namespace {

typedef google::protobuf::RepeatedPtrField<std::string> TextList;

void AppendServers(int32_t protocol, const TextList& texts, int32_t family,
                   uint32_t port, std::vector<NameServiceAddress>& out) {
  for (const std::string& text : texts) {
    NameServiceAddress address;
    address.protocol = protocol;
    address.host = text;
    address.family = family;
    // A number beyond 16 bits is no port: it reads as none, so the entry is
    // passed over rather than truncated into some other port or a negative
    // one that no reply could ever come from.
    address.port = port <= 0xFFFF ? static_cast<int32_t>(port) : 0;
    out.push_back(address);
  }
}

// IPv4 servers before IPv6 ones, all on the entry's port.
template <typename Servers>
void AppendServerEntry(int32_t protocol, const Servers& servers,
                       std::vector<NameServiceAddress>& out) {
  AppendServers(protocol, servers.ipv4_addrs(), kMivoNSFamilyIPv4,
                servers.port(), out);
  AppendServers(protocol, servers.ipv6_addrs(), kMivoNSFamilyIPv6,
                servers.port(), out);
}

void AppendIps(const TextList& ipv4, const TextList& ipv6,
               MivoNSHostAddress& target) {
  for (const std::string& text : ipv4) {
    target.ips.push_back(MivoNSIPInfo{text, kMivoNSFamilyIPv4});
  }
  for (const std::string& text : ipv6) {
    target.ips.push_back(MivoNSIPInfo{text, kMivoNSFamilyIPv6});
  }
}

// HTTP and HTTPS endpoints have the same fields.
template <typename Endpoint>
void FoldWebEndpoint(const Endpoint& endpoint, MivoNSHostAddress& target) {
  target.port = endpoint.port();
  target.host = endpoint.domain();
  AppendIps(endpoint.ipv4_addrs(), endpoint.ipv6_addrs(), target);
}

}  // namespace

void DecodeMivoNSAddrList(
    const google::protobuf::RepeatedPtrField<proto_mivons::MivoNSAddr>& list,
    std::vector<NameServiceAddress>& out) {
  for (const proto_mivons::MivoNSAddr& entry : list) {
    switch (entry.addr_case()) {
      case proto_mivons::MivoNSAddr::kTcp:
        AppendServerEntry(kMivoNSProtocolTCP, entry.tcp(), out);
        break;
      case proto_mivons::MivoNSAddr::kUdp:
        AppendServerEntry(kMivoNSProtocolUDP, entry.udp(), out);
        break;
      default:
        break;
    }
  }
}

void DecodeServiceAddrList(
    const google::protobuf::RepeatedPtrField<proto_mivons::ServiceAddr>& list,
    MivoNSHostAddress* http, MivoNSHostAddress* https,
    MivoNSHostAddress* quic) {
  for (const proto_mivons::ServiceAddr& entry : list) {
    switch (entry.addr_case()) {
      case proto_mivons::ServiceAddr::kHttp:
        if (http) FoldWebEndpoint(entry.http(), *http);
        break;
      case proto_mivons::ServiceAddr::kHttps:
        if (https) FoldWebEndpoint(entry.https(), *https);
        break;
      case proto_mivons::ServiceAddr::kQuic:
        if (quic) {
          quic->port = entry.quic().port();
          AppendIps(entry.quic().ipv4_addrs(), entry.quic().ipv6_addrs(),
                    *quic);
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace CONNECTION
}  // namespace MIVO
