// Tries a page load that failed again until one succeeds: after a growing
// wait (a MivoRetryTimer doubling from kFirstWaitMs up to kLongestWaitMs),
// and at once whenever the network monitor reports the network up after it
// was seen away, which also starts the waits afresh. So a page asked for
// while the network was down loads as soon as it is back, however long it
// was away, and a page whose server stays away is asked for seldom, never
// in a tight loop.
//
// Threads: made on any thread; used and destroyed on the UI thread, which
// pumps its messages. The first failure makes a hidden window there, which
// the monitor's reports reach: `retry` runs from the message loop, never
// inside one of this object's calls. The monitor
// reports on its own thread and only posts to that window; it is no longer
// asked once the load succeeded or this object is gone.
#ifndef MIVO_WHITEBOARD_DOCS_MIVO_LOAD_RETRY_H_
#define MIVO_WHITEBOARD_DOCS_MIVO_LOAD_RETRY_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "kernel/mivo_net_monitor.h"
#include "whiteboard/view/mivo_retry_timer.h"
#include "whiteboard/view/mivo_window_base.h"

class MivoLoadRetry : private MivoWindowBase {
 public:
  static constexpr int64_t kFirstWaitMs = 1000;
  static constexpr int64_t kLongestWaitMs = 30000;

  explicit MivoLoadRetry(std::function<void()> retry);
  ~MivoLoadRetry();
  MivoLoadRetry(const MivoLoadRetry&) = delete;
  MivoLoadRetry& operator=(const MivoLoadRetry&) = delete;

  // The load failed: `retry` runs after the next wait, or sooner when the
  // network comes up. False when no window could be made (nothing is tried
  // again then).
  bool Failed();
  // The load succeeded, or another starts afresh: nothing is due, the
  // waits start from the first again and the monitor is let go.
  void Reset();

  // A try is due (the wait runs).
  bool waiting() const { return timer_.pending(); }
  // Failures since the last Reset or the network's last return.
  int failures() const { return timer_.failures(); }
  // The wait that the last failure started, in ms; 0 before any.
  int64_t wait_ms() const { return timer_.wait_ms(); }

  // For tests: the first and the longest wait of the objects made from now
  // on; 0 for either restores its default.
  static void SetWaitsForTesting(int64_t first_ms, int64_t longest_ms);

 private:
  MessageMap& GetMessageMap() override;
  bool EnsureWindow();
  void WatchNetwork();
  void StopWatchingNetwork();
  mw::LRESULT OnNetworkUp(mw::WPARAM, mw::LPARAM);

  const std::function<void()> retry_;
  MivoRetryTimer timer_;
  std::shared_ptr<MIVO::CONNECTION::MivoConnectionMonitor> monitor_;
  uint32_t monitor_delegate_ = 0;
};

#endif  // MIVO_WHITEBOARD_DOCS_MIVO_LOAD_RETRY_H_
