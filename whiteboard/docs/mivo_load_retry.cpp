#include "whiteboard/docs/mivo_load_retry.h"

#include <atomic>
#include <utility>

#include "whiteboard/docs/mivo_growing_wait.h"

namespace {

using MIVO::CONNECTION::MivoConnectionMonitor;
using MIVO::CONNECTION::MivoConnectionNetType;

constexpr mw::WCHAR kClassName[] = u"MivoLoadRetry";
// Posted by the monitor's thread: the network is up.
constexpr mw::UINT kNetworkUpMessage = mw::WM_APP + 0x2D41;

std::atomic<int64_t> g_first_wait_ms{0};
std::atomic<int64_t> g_longest_wait_ms{0};

int64_t Configured(const std::atomic<int64_t>& value, int64_t fallback) {
  const int64_t ms = value.load();
  return ms > 0 ? ms : fallback;
}

MivoGrowingWaitPolicy LoadRetryPolicy() {
  MivoGrowingWaitPolicy policy;
  policy.first_wait_ms =
      Configured(g_first_wait_ms, MivoLoadRetry::kFirstWaitMs);
  policy.factor = 2;
  policy.longest_wait_ms =
      Configured(g_longest_wait_ms, MivoLoadRetry::kLongestWaitMs);
  return policy;
}

}  // namespace

MivoLoadRetry::MivoLoadRetry(std::function<void()> retry)
    : retry_(std::move(retry)), timer_(LoadRetryPolicy()) {}

MivoLoadRetry::~MivoLoadRetry() {
  // Before the window goes: a report then finds nobody to post to.
  StopWatchingNetwork();
}

void MivoLoadRetry::SetWaitsForTesting(int64_t first_ms, int64_t longest_ms) {
  g_first_wait_ms.store(first_ms);
  g_longest_wait_ms.store(longest_ms);
}

bool MivoLoadRetry::Failed() {
  if (!EnsureWindow()) return false;
  // The monitor stays while the tries go on: one may fail again while the
  // network is away.
  if (timer_.Failed(retry_) < 0) return false;
  WatchNetwork();
  return true;
}

void MivoLoadRetry::Reset() {
  timer_.Reset();
  StopWatchingNetwork();
}

MivoWindowBase::MessageMap& MivoLoadRetry::GetMessageMap() {
  if (message_map_.empty()) {
    message_map_[kNetworkUpMessage] = [this](mw::WPARAM w, mw::LPARAM l) {
      return OnNetworkUp(w, l);
    };
  }
  return message_map_;
}

bool MivoLoadRetry::EnsureWindow() {
  if (hwnd() != nullptr) return true;
  // Hidden and owned by nobody: it only takes the timer and the posts.
  return Create(kClassName, u"", 0, mw::WS_POPUP, 0, 0, 0, 0, nullptr);
}

void MivoLoadRetry::WatchNetwork() {
  if (monitor_delegate_ != 0) return;
  // Held, so that the monitor outlives this object's registration also
  // while the process's static objects go.
  monitor_ = MivoConnectionMonitor::GetInstance();
  const mw::HWND window = hwnd();
  // Only a network seen away and then up came back. The process's first
  // delegate also hears the present state, up on an ordinary machine: taken
  // for a return, it would try the page again at once and start the waits
  // afresh at every first failure. The flag is shared, as the monitor calls
  // copies of the delegate.
  auto away = std::make_shared<std::atomic<bool>>(
      monitor_->GetNetType() == MIVO::CONNECTION::kNetTypeNone);
  // Reports come under the monitor's lock: a post is all they do.
  monitor_delegate_ = monitor_->RegisterMonitorDelegate(
      [window, away](MivoConnectionNetType type) {
        if (type == MIVO::CONNECTION::kNetTypeNone) {
          away->store(true);
          return;
        }
        if (away->exchange(false)) {
          mw::PostMessageW(window, kNetworkUpMessage, 0, 0);
        }
      });
}

void MivoLoadRetry::StopWatchingNetwork() {
  // Once removed, the delegate is not running and never runs again.
  if (monitor_delegate_ != 0) monitor_->RemoveMonitorDelegate(monitor_delegate_);
  monitor_delegate_ = 0;
  monitor_.reset();
}

mw::LRESULT MivoLoadRetry::OnNetworkUp(mw::WPARAM, mw::LPARAM) {
  // The network is back: whatever failed while it was away may load now,
  // and a failure from here on is a first one again.
  timer_.Succeeded();
  timer_.RunNow();
  return 0;
}
