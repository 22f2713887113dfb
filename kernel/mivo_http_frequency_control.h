// The HTTP engine's per-URL frequency control: a try to one URL key (the URL
// without its query) is refused when more than `threshold` earlier tries of
// that key were admitted within the last 60000 ms. Every try counts,
// retries included; a refused try is not recorded. Threshold 0 admits all.
//
// The history of a key goes once its latest try is more than a window old:
// the control holds only the keys tried within the last window, however many
// URLs a long session fetches. Each call costs the same whatever the count
// of keys, but for dropping the keys whose window has passed since.
//
// Times are the caller's milliseconds on a monotonic clock (the engine
// passes mivo_tick64): a system clock set back or forward must neither keep
// old tries in the window nor drop recent ones. A test can step through a
// window without waiting for it, or shorten the window of every control.
//
// Not thread-safe: the engine keeps one on "hc" and touches it only there.
// The window's length is read and set from any thread.
#ifndef MIVO_KERNEL_MIVO_HTTP_FREQUENCY_CONTROL_H_
#define MIVO_KERNEL_MIVO_HTTP_FREQUENCY_CONTROL_H_

#include <stddef.h>

#include <deque>
#include <list>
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

  // The window of every control, kWindowMs unless a test shortened it.
  static u64 WindowMs();
  // Tests that need whole windows to pass shorten them; 0 restores
  // kWindowMs.
  static void SetWindowMsForTesting(u64 ms);

  void SetThreshold(u32 threshold) { threshold_ = threshold; }
  u32 threshold() const { return threshold_; }

  // Whether a try of `url` at `nowMs` is refused; an admitted try is
  // recorded. An empty url is always admitted and never recorded.
  bool ShouldRefuse(const std::string& url, u64 nowMs);

  // The earliest time, `nowMs` or later, at which a try of `url` would be
  // admitted as far as the tries admitted so far tell (tries admitted
  // meanwhile may take that room first).
  u64 RoomAt(const std::string& url, u64 nowMs) const;

  // Forgets every key.
  void Clear() {
    byAge_.clear();
    statistics_.clear();
  }

  // URL keys the control holds a history for.
  size_t KeyCount() const { return statistics_.size(); }

 private:
  struct RequestStatics;
  typedef std::map<std::string, std::shared_ptr<RequestStatics>> Table;
  // Admission history of one URL key.
  struct RequestStatics {
    u64 creationTime = 0;
    std::deque<u64> times;  // admission times, oldest first
    std::list<Table::iterator>::iterator age;  // its place in byAge_
  };

  // Drops the keys whose latest try is more than a window before `nowMs`.
  void DropKeysPastTheWindow(u64 nowMs);

  u32 threshold_ = 60;
  Table statistics_;
  // Every key, by its latest admitted try, oldest first.
  std::list<Table::iterator> byAge_;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_HTTP_FREQUENCY_CONTROL_H_
