// A web board playing the test presentation in the embedded browser over an
// application window of its own, for the web benchmarks. Everything runs on
// the calling thread, which pumps the window messages.
#ifndef MIVO_BENCH_BENCH_WEB_BOARD_H_
#define MIVO_BENCH_BENCH_WEB_BOARD_H_

#include <stdint.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "whiteboard/docs/mivo_web_render_host.h"
#include "whiteboard/view/mivo_module_web.h"
#include "whiteboard/view/mivo_module_web_testing.h"
#include "xplatform/browser/mivo_browser_tab.h"
#include "xplatform/mivowin/mivowin.h"
#include "xplatform/mivowin/mwhost.h"

namespace bench_web {

// Dispatches the thread's messages until `until` holds (true) or `ms`
// passed (false).
inline bool Pump(int ms, const std::function<bool()>& until) {
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    mw::MSG msg;
    while (mw::PeekMessageW(&msg, nullptr, 0, 0, mw::PM_REMOVE)) {
      mw::DispatchMessageW(&msg);
    }
    if (until()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    mw::MsgWaitForEvent(nullptr, 1);
  }
}

struct WebBoard {
  mw::HWND app = nullptr;       // 640 x 480, the board's window
  MivoWebHost* host = nullptr;  // the browser host the board made
  web_testing::FakeDocuments documents;
  web_testing::WebRecorder recorder;
  std::unique_ptr<MivoModuleWeb> module;
};

// Makes the window (of class `window_class`), has boards make browser hosts
// and lays out a board of the 4-page presentation at `url` in `board`.
// True once the board told the page's first position after its start
// (within a minute): one report, its page and first step together. The caller ends the board, sets the host factory back
// (MivoSetWebHostFactory(nullptr)) and destroys the window.
inline bool StartWebBoard(const mw::WCHAR* window_class, const std::string& url,
                          WebBoard* board) {
  mw::WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = mw::DefWindowProcW;
  wc.lpszClassName = window_class;
  mw::RegisterClassExW(&wc);
  board->app = mw::CreateWindowExW(0, window_class, u"",
                                   mw::WS_POPUP | mw::WS_VISIBLE, 0, 0, 640,
                                   480, nullptr, nullptr, nullptr, nullptr);
  MivoSetWebHostFactory([board](mw::HWND parent, const mw::RECT& rect,
                                MIVO::BROWSER::BrowserTabCallbacks callbacks) {
    std::unique_ptr<MivoWebHost> made =
        MivoCreateBrowserWebHost(parent, rect, std::move(callbacks));
    board->host = made.get();
    return made;
  });
  board->module =
      std::make_unique<MivoModuleWeb>(1, web_testing::WebModel());
  board->module->SetDocument(board->documents.Make(4, url));
  board->module->Layout(nullptr, board->app);
  return board->host != nullptr && Pump(60000, [board] {
           return !board->recorder.Only("OnViewWindowScroll").empty();
         });
}

// The host window's pixel near its bottom-right corner, away from the
// page's elements; 0 before a frame arrived. A read fails when the surface
// changed its size since the size was asked for, and is tried again.
inline uint32_t BackgroundPixel(mw::HWND window) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    int width = 0;
    int height = 0;
    mwhost_read_surface(window, nullptr, 0, &width, &height, nullptr);
    if (width < 8 || height < 8) return 0;
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    if (mwhost_read_surface(window, pixels.data(), pixels.size(), &width,
                            &height, nullptr) == 1) {
      return pixels[static_cast<size_t>(height - 4) * width + (width - 4)];
    }
  }
  return 0;
}

}  // namespace bench_web

#endif  // MIVO_BENCH_BENCH_WEB_BOARD_H_
