#include "kernel/mivo_dns_classify.h"

#include <curl/curl.h>

namespace MIVO {
namespace CONNECTION {

bool IsNetworkError(int curlCode) {
  switch (curlCode) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return true;
    default:
      return false;
  }
}

bool IsSSLError(int curlCode) {
  // 60 is CURLE_PEER_FAILED_VERIFICATION in current libcurl (it used to be
  // CURLE_SSL_CACERT); the number is what counts.
  return curlCode == CURLE_SSL_CONNECT_ERROR || curlCode == 60;
}

std::string GetCurlErrorString(int curlCode) {
  const char* text = curl_easy_strerror(static_cast<CURLcode>(curlCode));
  return text ? text : "";
}

}  // namespace CONNECTION
}  // namespace MIVO
