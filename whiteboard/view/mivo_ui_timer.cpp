#include "whiteboard/view/mivo_ui_timer.h"

#include <algorithm>
#include <utility>

bool MivoUiTimer::Start(int delay_ms, std::function<void()> task) {
  Stop();
  // Hidden and ownerless: it is never drawn and takes no input.
  if (hwnd() == nullptr &&
      !Create(kClassName, u"", 0, 0, 0, 0, 0, 0, nullptr)) {
    return false;
  }
  if (mw::SetTimer(hwnd(), kTimerId,
                   static_cast<mw::UINT>(std::max(delay_ms, 0)),
                   nullptr) == 0) {
    return false;
  }
  task_ = std::move(task);
  return true;
}

void MivoUiTimer::Stop() {
  task_ = nullptr;
  if (hwnd() != nullptr) mw::KillTimer(hwnd(), kTimerId);
}

MivoWindowBase::MessageMap& MivoUiTimer::GetMessageMap() {
  if (message_map_.empty()) {
    message_map_[mw::WM_TIMER] = [this](mw::WPARAM wparam, mw::LPARAM lparam) {
      return OnTimer(wparam, lparam);
    };
  }
  return message_map_;
}

void MivoUiTimer::RunNow() {
  // Once: the timer would tick again. The task may start the timer anew or
  // destroy this object, so it runs from a copy, last.
  std::function<void()> task = std::move(task_);
  Stop();
  if (task) task();
}

mw::LRESULT MivoUiTimer::OnTimer(mw::WPARAM wparam, mw::LPARAM) {
  if (wparam != kTimerId) return 0;
  RunNow();
  return 0;
}
