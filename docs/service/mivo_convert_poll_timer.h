// The timer that paces the status polls of conversions: one repeating timer
// (id 10087) on the "QueryConvertStatus" task thread, which does nothing but
// set, kill and fire it.
//
// Each firing stops the timer and calls `onTick` on "QueryConvertStatus";
// the owner re-posts the poll pass to "docs_mt", which arms the timer again
// while conversions remain. Start and Stop may be called from any thread:
// they run on "QueryConvertStatus" (at once there, posted otherwise), under
// the poll mutex with the running flag.
//
// The destructor stops the thread (waiting for it) and kills the timer; no
// tick is delivered once it has returned.
#ifndef MIVO_DOCS_SERVICE_MIVO_CONVERT_POLL_TIMER_H_
#define MIVO_DOCS_SERVICE_MIVO_CONVERT_POLL_TIMER_H_

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "utils/mivo_queue_runner.h"
#include "xplatform/common/mivotimer.h"

class CMIVOTaskBase;

namespace MIVO {

constexpr unsigned kPollTimerId = 10087;
constexpr unsigned kDefaultPollIntervalMs = 2000;

class ConvertPollTimer : public CMIVOTimer {
 public:
  // Starts the "QueryConvertStatus" thread; throws std::runtime_error when
  // it cannot start.
  explicit ConvertPollTimer(std::function<void()> onTick);
  ~ConvertPollTimer() override;

  void Start(unsigned intervalMs);
  void Stop();
  // True from Start until the next tick or Stop.
  bool IsRunning() const { return running_.load(); }

  void OnTimer(unsigned id) override;

 private:
  void RunOnTimerThread(std::function<void()> work);
  void StartNow(unsigned intervalMs);
  void StopNow();

  const std::function<void()> on_tick_;
  CMIVOTaskBase* thread_ = nullptr;  // one reference held
  std::unique_ptr<UTILS::CMivoQueueRunner> runner_;
  std::mutex poll_mutex_;
  std::atomic<bool> running_{false};
};

}  // namespace MIVO

#endif  // MIVO_DOCS_SERVICE_MIVO_CONVERT_POLL_TIMER_H_
