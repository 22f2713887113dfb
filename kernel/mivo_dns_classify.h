// How the HTTP engine grades the libcurl result of a finished transfer
// before it tells the DNS front end how the chosen address did: a TLS
// failure (feedback 2) when IsSSLError holds, else a network failure
// (feedback 1) when IsNetworkError holds, else reached (feedback 3).
#ifndef MIVO_KERNEL_MIVO_DNS_CLASSIFY_H_
#define MIVO_KERNEL_MIVO_DNS_CLASSIFY_H_

#include <string>

namespace MIVO {
namespace CONNECTION {

// libcurl codes 6 (host not resolved), 7 (connect failed), 28 (timed out),
// 52 (empty reply), 55 (send error) and 56 (receive error).
bool IsNetworkError(int curlCode);
// libcurl codes 35 (TLS connect error) and 60 (peer certificate not
// verified).
bool IsSSLError(int curlCode);
// libcurl's own text for the code.
std::string GetCurlErrorString(int curlCode);

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_DNS_CLASSIFY_H_
