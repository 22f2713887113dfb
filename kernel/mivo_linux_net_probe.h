// What the Linux network monitor reads of the system.
#ifndef MIVO_KERNEL_MIVO_LINUX_NET_PROBE_H_
#define MIVO_KERNEL_MIVO_LINUX_NET_PROBE_H_

#include <string>
#include <vector>

namespace MIVO {
namespace CONNECTION {

extern const char kResolvConfPath[];  // "/etc/resolv.conf"

// True when some interface that is not loopback is up and running and has an
// IPv4 address or an IPv6 address that is not link-local.
bool IsNetworkAlive();

// Appends the addresses of the "nameserver" lines of the resolver
// configuration at `path`, in file order, or one empty entry when it names no
// server. False (and `list` unchanged) when the file cannot be read.
bool ReadNameServers(const std::string& path, std::vector<std::string>* list);

// The same for the text of such a file.
void ParseNameServers(const std::string& text, std::vector<std::string>* list);

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_LINUX_NET_PROBE_H_
