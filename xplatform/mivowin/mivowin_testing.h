// Test helpers of the window layer: a thread that pumps its queue, and a
// window class whose procedure forwards to a handler that the test owns.
#ifndef MIVO_XPLATFORM_MIVOWIN_MIVOWIN_TESTING_H_
#define MIVO_XPLATFORM_MIVOWIN_MIVOWIN_TESTING_H_

#include <functional>
#include <future>
#include <thread>

#include "xplatform/mivowin/mivowin.h"

namespace mivowin_testing {

using Handler = std::function<mw::LRESULT(mw::HWND, mw::UINT, mw::WPARAM,
                                          mw::LPARAM)>;

// Thread messages of PumpThread, far from anything the tests post.
constexpr mw::UINT kRunMessage = mw::WM_APP + 0x3F00;
constexpr mw::UINT kStopMessage = mw::WM_APP + 0x3F01;

// A thread running a GetMessageW loop that dispatches every message until
// Stop. Call runs a function there and returns after it ran.
class PumpThread {
 public:
  PumpThread() {
    std::promise<mw::DWORD> started;
    std::future<mw::DWORD> id = started.get_future();
    thread_ = std::thread([&started] {
      mw::MSG msg;
      mw::PeekMessageW(&msg, nullptr, 0, 0, mw::PM_NOREMOVE);
      started.set_value(mw::GetCurrentThreadId());
      Loop();
    });
    id_ = id.get();
  }
  ~PumpThread() { Stop(); }
  PumpThread(const PumpThread&) = delete;
  PumpThread& operator=(const PumpThread&) = delete;

  mw::DWORD id() const { return id_; }

  // False when the post failed (the function is then not run).
  bool Post(std::function<void()> fn) {
    auto* task = new std::function<void()>(std::move(fn));
    if (mw::PostThreadMessageW(id_, kRunMessage,
                               reinterpret_cast<mw::WPARAM>(task), 0)) {
      return true;
    }
    delete task;
    return false;
  }

  void Call(std::function<void()> fn) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    if (!Post([&] {
          fn();
          done.set_value();
        })) {
      return;
    }
    finished.wait();
  }

  void Stop() {
    if (!thread_.joinable()) return;
    mw::PostThreadMessageW(id_, kStopMessage, 0, 0);
    thread_.join();
  }

 private:
  static void Loop() {
    mw::MSG msg;
    for (;;) {
      if (mw::GetMessageW(&msg, nullptr, 0, 0) == -1) return;
      if (msg.hwnd == nullptr && msg.message == kRunMessage) {
        auto* task = reinterpret_cast<std::function<void()>*>(msg.wParam);
        (*task)();
        delete task;
        continue;
      }
      if (msg.hwnd == nullptr && msg.message == kStopMessage) return;
      mw::DispatchMessageW(&msg);
    }
  }

  std::thread thread_;
  mw::DWORD id_ = 0;
};

// Procedure of the test class: the handler comes in through the creation
// parameter and is kept in GWLP_USERDATA; without one, DefWindowProcW.
inline mw::LRESULT TestWindowProc(mw::HWND hwnd, mw::UINT message,
                                  mw::WPARAM wparam, mw::LPARAM lparam) {
  if (message == mw::WM_NCCREATE) {
    auto* create = reinterpret_cast<mw::CREATESTRUCTW*>(lparam);
    mw::SetWindowLongPtrW(
        hwnd, mw::GWLP_USERDATA,
        reinterpret_cast<mw::LONG_PTR>(create->lpCreateParams));
  }
  auto* handler = reinterpret_cast<Handler*>(
      mw::GetWindowLongPtrW(hwnd, mw::GWLP_USERDATA));
  if (handler != nullptr && *handler) {
    return (*handler)(hwnd, message, wparam, lparam);
  }
  return mw::DefWindowProcW(hwnd, message, wparam, lparam);
}

constexpr const char16_t* kTestClass = u"MivoTestWindow";
constexpr int kTestClassExtra = 16;

// Registers the test class once per process.
inline void RegisterTestClass() {
  static const bool registered = [] {
    mw::WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = TestWindowProc;
    wc.cbWndExtra = kTestClassExtra;
    wc.lpszClassName = kTestClass;
    return mw::RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
}

// A 100 x 100 window of the test class on the calling thread.
inline mw::HWND CreateTestWindow(Handler* handler, mw::HWND parent = nullptr,
                                 mw::DWORD style = 0) {
  RegisterTestClass();
  return mw::CreateWindowExW(0, kTestClass, u"", style, 0, 0, 100, 100,
                             parent, nullptr, nullptr, handler);
}

// Runs `fn` on a new thread and waits for the thread to end.
inline void OnFreshThread(const std::function<void()>& fn) {
  std::thread(fn).join();
}

}  // namespace mivowin_testing

#endif  // MIVO_XPLATFORM_MIVOWIN_MIVOWIN_TESTING_H_
