/*
 * Answers two questions from the live system: whether an interface offers a usable address, taken
 * from one getifaddrs snapshot, and which name servers the resolver configuration lists. The file
 * reader hands its whole text to the parser, so both entry points follow the same line rules;
 * nothing is cached between calls.
 */
#include "kernel/mivo_linux_net_probe.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <fstream>
#include <sstream>

namespace MIVO {
namespace CONNECTION {

const char kResolvConfPath[] = "/etc/resolv.conf";

namespace {

bool IsUsableAddress(const sockaddr* address) {
  // getifaddrs gives a null ifa_addr for an interface without an address.
  if (address == nullptr) return false;
  if (address->sa_family == AF_INET) return true;
  if (address->sa_family != AF_INET6) return false;
  const in6_addr& a6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  return !IN6_IS_ADDR_LINKLOCAL(&a6);
}

}  // namespace

bool IsNetworkAlive() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool alive = false;
  for (ifaddrs* entry = list; entry != nullptr && !alive;
       entry = entry->ifa_next) {
    const unsigned flags = entry->ifa_flags;
    alive = (flags & IFF_UP) && (flags & IFF_RUNNING) &&
            !(flags & IFF_LOOPBACK) && IsUsableAddress(entry->ifa_addr);
  }
  freeifaddrs(list);
  return alive;
}

void ParseNameServers(const std::string& text, std::vector<std::string>* list) {
  std::istringstream lines(text);
  std::string line;
  // Entries the caller already had do not count as servers found.
  size_t before = list->size();
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string keyword, address;
    if (words >> keyword >> address && keyword == "nameserver") {
      list->push_back(address);
    }
  }
  // Like a system that has no server configured: one empty entry.
  if (list->size() == before) list->push_back(std::string());
}

bool ReadNameServers(const std::string& path, std::vector<std::string>* list) {
  std::ifstream in(path);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  ParseNameServers(text.str(), list);
  return true;
}

}  // namespace CONNECTION
}  // namespace MIVO
