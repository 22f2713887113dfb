// The one lookup a try of the HTTP engine may have to wait for: the DNS
// front end's answer for a domain, for plain HTTP or for HTTPS. A plain
// value; tries waiting for equal lookups share one.
#ifndef MIVO_KERNEL_MIVO_HTTP_TARGET_LOOKUP_H_
#define MIVO_KERNEL_MIVO_HTTP_TARGET_LOOKUP_H_

#include <string>
#include <tuple>

namespace MIVO {
namespace CONNECTION {

struct HttpTargetLookup {
  std::string domain;
  bool isHttps = false;

  bool operator<(const HttpTargetLookup& other) const {
    return std::tie(domain, isHttps) < std::tie(other.domain, other.isHttps);
  }
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_HTTP_TARGET_LOOKUP_H_
