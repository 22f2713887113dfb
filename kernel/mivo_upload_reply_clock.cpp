#include "kernel/mivo_upload_reply_clock.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace MIVO {
namespace CONNECTION {
namespace {

// Whether the peer has acknowledged every byte given to the transfer's
// socket. Without a socket to ask, libcurl's own count has to do.
bool SendQueueAcknowledged(CURL* handle) {
  curl_socket_t socket = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK ||
      socket == CURL_SOCKET_BAD) {
    return true;
  }
  int unacknowledged = 0;
  if (ioctl(socket, SIOCOUTQ, &unacknowledged) != 0) return true;
  return unacknowledged == 0;
}

}  // namespace

bool UploadReplyClock::RunOut(CURL* handle, curl_off_t uploadTotal,
                              curl_off_t uploadNow) {
  timedOut_ = false;
  if (limitMs_ == 0 || uploadTotal <= 0 || uploadNow < uploadTotal) {
    started_ = false;
    return false;
  }
  if (!started_) {
    started_ = SendQueueAcknowledged(handle);
    startedAt_ = std::chrono::steady_clock::now();
    return false;
  }
  timedOut_ = std::chrono::steady_clock::now() - startedAt_ >
              std::chrono::milliseconds(limitMs_);
  return timedOut_;
}

}  // namespace CONNECTION
}  // namespace MIVO
