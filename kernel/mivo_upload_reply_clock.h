// UploadReplyClock: times only the answer to an upload (PUT, POST).
//
// A store or service that keeps its answer alive a byte at a time passes the
// stall guard, and a whole-transfer time-out would cut a large upload on a
// slow line, which cannot resume. This clock starts once the peer has
// acknowledged the last byte of the body: libcurl counts a byte as sent when
// the socket takes it, and a slow line may still hold megabytes of them in
// the socket's send queue.
//
// Fed from libcurl's progress callback (at least once a second, so it is
// read often enough however slowly the answer comes), on the transfer's own
// thread; not thread-safe.
#ifndef MIVO_KERNEL_MIVO_UPLOAD_REPLY_CLOCK_H_
#define MIVO_KERNEL_MIVO_UPLOAD_REPLY_CLOCK_H_

#include <curl/curl.h>

#include <chrono>

#include "xplatform/common/mivodefs.h"

namespace MIVO {
namespace CONNECTION {

class UploadReplyClock {
 public:
  // 0: the answer is not timed (the start value).
  void SetLimit(u32 ms) { limitMs_ = ms; }

  // True when the answer has run out of time: the progress callback then
  // returns non-zero and the transfer ends with CURLE_ABORTED_BY_CALLBACK.
  // A body not (yet) wholly sent, as at the start of every try, stops the
  // clock.
  bool RunOut(CURL* handle, curl_off_t uploadTotal, curl_off_t uploadNow);

  // Whether the last RunOut answered true (the try's end is a time-out).
  bool timedOut() const { return timedOut_; }

 private:
  u32 limitMs_ = 0;
  bool started_ = false;
  std::chrono::steady_clock::time_point startedAt_;
  bool timedOut_ = false;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_UPLOAD_REPLY_CLOCK_H_
