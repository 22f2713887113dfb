/*
 * Maps result codes to fixed message texts, with an empty text for success.
 */
#include "kernel/modules/dns/mivons_records.h"

namespace MIVO {
namespace CONNECTION {

std::string MivoNSErrorText(int32_t code) {
  switch (code) {
    case kMivoNSSuccess:
      return std::string();
    case kMivoNSDecodeError:
      return "Decode Error";
    case kMivoNSRequestIdMismatch:
      return "RequestId don't match";
    case kMivoNSEmptyRedirectIP:
      return "Empty Redirect IP";
    case kMivoNSRequestTimeout:
      return "request timeout";
    case kMivoNSConnectTimeout:
      return "connect timeout";
    // kMivoNSConnectionClosed (6100006) and kMivoNSSendFailed (7000003) end up here too, as does
    // any server code from 6200000 up.
    default:
      return "Unknown Error";
  }
}

}  // namespace CONNECTION
}  // namespace MIVO
