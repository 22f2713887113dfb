// The HTTP engine's per-URL frequency control: a try to one URL key (the URL
// without its query) is refused when more than `threshold` earlier tries of
// that key were admitted within the last 60000 ms. Every try counts,
// retries included; a refused try is not recorded. Threshold 0 admits all.
//
// Times are the caller's milliseconds (the engine passes mivo_now_ms), so a
// test can step through a window without waiting for it.
//
// Not thread-safe: the engine keeps one on "hc" and touches it only there.
#ifndef MIVO_KERNEL_MIVO_HTTP_FREQUENCY_CONTROL_H_
#define MIVO_KERNEL_MIVO_HTTP_FREQUENCY_CONTROL_H_

#include <stddef.h>

#include <deque>
#include <map>
#include <memory>
#include <string>

#include "xplatform/common/mivodefs.h"

namespace MIVO {
namespace CONNECTION {

class HttpFrequencyControl {
 public:
  // Length of the window a threshold applies to.
  static const u64 kWindowMs = 60000;

  void SetThreshold(u32 threshold) { threshold_ = threshold; }
  u32 threshold() const { return threshold_; }

  // Whether a try of `url` at `nowMs` is refused; an admitted try is
  // recorded. An empty url is always admitted and never recorded.
  bool ShouldRefuse(const std::string& url, u64 nowMs);

  // Forgets every key.
  void Clear() { statistics_.clear(); }

  // URL keys the control holds a history for.
  size_t KeyCount() const { return statistics_.size(); }

 private:
  // Admission history of one URL key.
  struct RequestStatics {
    u64 creationTime = 0;
    std::deque<u64> times;  // admission times, oldest first
  };

  u32 threshold_ = 60;
  std::map<std::string, std::shared_ptr<RequestStatics>> statistics_;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_HTTP_FREQUENCY_CONTROL_H_
