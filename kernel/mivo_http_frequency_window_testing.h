// Shortens the window of every frequency control for the life of the
// object, so that a test can see windows pass in seconds rather than
// minutes; the real window comes back when it goes.
#ifndef MIVO_KERNEL_MIVO_HTTP_FREQUENCY_WINDOW_TESTING_H_
#define MIVO_KERNEL_MIVO_HTTP_FREQUENCY_WINDOW_TESTING_H_

#include "kernel/mivo_http_frequency_control.h"

namespace MIVO {
namespace CONNECTION {

class ScopedFrequencyWindow {
 public:
  explicit ScopedFrequencyWindow(u64 ms) {
    HttpFrequencyControl::SetWindowMsForTesting(ms);
  }
  ~ScopedFrequencyWindow() { HttpFrequencyControl::SetWindowMsForTesting(0); }

  ScopedFrequencyWindow(const ScopedFrequencyWindow&) = delete;
  ScopedFrequencyWindow& operator=(const ScopedFrequencyWindow&) = delete;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_HTTP_FREQUENCY_WINDOW_TESTING_H_
