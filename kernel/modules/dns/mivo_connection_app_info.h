// The identity the network library sends with its service requests. The DNS
// resolver keeps one, and every name-service request, transport and detector
// copies it by value and hands it unchanged to the message encoders.
#ifndef MIVO_KERNEL_MODULES_DNS_MIVO_CONNECTION_APP_INFO_H_
#define MIVO_KERNEL_MODULES_DNS_MIVO_CONNECTION_APP_INFO_H_

#include <string>

#include "xplatform/common/mivodefs.h"

namespace MIVO {
namespace CONNECTION {

struct ConnectionAppInfo {
  u32 appId = 0;
  u32 bizType = 0;
  // 0 "test", 1 "online", 2 "alpha" (see GetEnvName).
  u32 env = 1;
  std::string idName;
  // A second identity text, passed through to the name-service requests.
  std::string extraId;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MODULES_DNS_MIVO_CONNECTION_APP_INFO_H_
