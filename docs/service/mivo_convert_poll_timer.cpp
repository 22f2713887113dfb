/*
 * Runs a timer on a thread of its own. Start and Stop hand their work to that thread, where the
 * firing happens too. A firing stops the timer before it calls the owner, who must call Start
 * again for another tick.
 */
#include "docs/service/mivo_convert_poll_timer.h"

#include <stdexcept>
#include <utility>

#include "xplatform/common/mivotask.h"

namespace MIVO {
namespace {

constexpr int kTimerThreadIdleMs = 10;
constexpr int kTimerThreadPriority = 1;

}  // namespace

ConvertPollTimer::ConvertPollTimer(std::function<void()> onTick)
    : CMIVOTimer(true),
      on_tick_(std::move(onTick)),
      runner_(std::make_unique<UTILS::CMivoQueueRunner>()) {
  thread_ = new CMIVOTaskBase("QueryConvertStatus", kTimerThreadIdleMs,
                              kTimerThreadPriority);
  if (!thread_->Start()) {
    // No destructor runs after a throwing constructor, so the reference is given back here.
    thread_->Release();
    throw std::runtime_error("the poll timer thread cannot be started");
  }
  SetTask(thread_);
}

ConvertPollTimer::~ConvertPollTimer() {
  // The thread ends first, so no tick or posted work meets the members released below.
  thread_->Stop();
  runner_.reset();
  SetTask(nullptr);
  running_.store(false);
  thread_->Release();
}

void ConvertPollTimer::Start(unsigned intervalMs) {
  // Counts as running from the arming on, so that a second arming before
  // the timer thread has run the first is not asked for.
  running_.store(true);
  RunOnTimerThread([this, intervalMs] { StartNow(intervalMs); });
}

void ConvertPollTimer::Stop() {
  RunOnTimerThread([this] { StopNow(); });
}

void ConvertPollTimer::OnTimer(unsigned id) {
  if (id != kPollTimerId) return;
  // Stopped before the callback, so that a Start made from it is not undone.
  StopNow();
  on_tick_();
}

void ConvertPollTimer::RunOnTimerThread(std::function<void()> work) {
  runner_->RunOrPost(work, thread_);
}

void ConvertPollTimer::StartNow(unsigned intervalMs) {
  std::lock_guard<std::mutex> hold(poll_mutex_);
  SetTimer(intervalMs, kPollTimerId, false);
  // Set again, as a tick or Stop since Start may have cleared it.
  running_.store(true);
}

void ConvertPollTimer::StopNow() {
  std::lock_guard<std::mutex> hold(poll_mutex_);
  KillTimer(kPollTimerId);
  running_.store(false);
}

}  // namespace MIVO
