// The time from mivo_whiteboard_docs_next_step to the new step's colour on
// the screen, through the exports of libMivoSlate.so: docsim describes a
// presentation whose address is the test page, roomsim is the room, and the
// library's embedded browser plays the page from the loopback test server.
// The whole path is measured: export, UI thread, page call, page change,
// browser frame into the host window, composition under the view.
//
// Needs the browser program (chromium, or $MIVO_BROWSER). Usage:
// web_step_export_bench [samples, default 12]
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "include/mivo_slate.h"
#include "testing/docsim/docsim_client.h"
#include "testing/http/mivo_test_http_server.h"
#include "testing/presentation/mivo_test_presentation.h"
#include "xplatform/mivowin/mivowin.h"
#include "xplatform/mivowin/mwhost.h"
#include "xplatform/mivowin/mwhost_input.h"

namespace {

using Clock = std::chrono::steady_clock;

// The view of a 16:9 board in the application window below.
constexpr int kAppX = 100, kAppY = 50, kAppWidth = 850, kAppHeight = 450;
constexpr int kViewX = 125, kViewY = 50;

bool WaitUntil(int ms, const std::function<bool()>& done) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The screen's pixel at a point of the view, away from the page's element.
uint32_t ScreenPixel() {
  static std::vector<uint32_t> pixels;
  int width = 0, height = 0;
  mwhost_compose(nullptr, 0, &width, &height);
  pixels.resize(static_cast<size_t>(width) * height);
  if (mwhost_compose(pixels.data(), pixels.size(), &width, &height) != 1) {
    return 0;
  }
  return pixels[static_cast<size_t>(kViewY + 420) * width + kViewX + 760];
}

// Channels apart by at most 3 (the view's clear fill lies over the page).
bool Near(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 24; shift += 8) {
    if (abs(static_cast<int>((a >> shift) & 0xFF) -
            static_cast<int>((b >> shift) & 0xFF)) > 3) {
      return false;
    }
  }
  return true;
}

std::atomic<uint64_t> g_view{0};
std::atomic<uint64_t> g_board{0};
std::atomic<int> g_inits{0};

template <typename T>
T Resolve(void* library, const char* name) {
  return reinterpret_cast<T>(dlsym(library, name));
}

}  // namespace

int main(int argc, char** argv) {
  const int samples = argc > 1 ? std::max(3, atoi(argv[1])) : 12;
  mivo_testing::TestHttpServer server("127.0.0.1");
  const std::string url = mivo_testing::ServeTestPresentation(server);

  DocsimClient docsim;
  if (!docsim.Open(DOCSIM_FOLIO_DIR "/libMivoFolio.so") ||
      dlopen(ROOMSIM_STAGE_DIR "/libMivoStage.so", RTLD_NOW | RTLD_LOCAL) ==
          nullptr) {
    fprintf(stderr, "docsim or roomsim missing: %s\n", dlerror());
    return 1;
  }
  std::string pages;
  for (int page = 1; page <= 4; ++page) {
    if (page > 1) pages += ",";
    pages += "{\"page\":" + std::to_string(page) +
             ",\"width\":1600,\"height\":900}";
  }
  docsim.docsim_add_document(
      ("{\"file_id\":\"web-1\",\"type\":512,\"name\":\"deck\",\"records\":[{"
       "\"name\":\"S1\",\"urls\":\"" + url + "\",\"pages\":[" + pages + "]}]}")
          .c_str());

  void* slate = dlopen(MIVO_SLATE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (slate == nullptr) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
#define SLATE(name) auto name = Resolve<decltype(&::name)>(slate, #name);
  SLATE(mivo_whiteboard_reg_initialize_callback)
  SLATE(mivo_whiteboard_reg_create_view_callback)
  SLATE(mivo_whiteboard_reg_create_whiteboard_callback)
  SLATE(mivo_whiteboard_initialize)
  SLATE(mivo_whiteboard_uninitialize)
  SLATE(mivo_whiteboard_create_view)
  SLATE(mivo_whiteboard_create_whiteboard)
  SLATE(mivo_whiteboard_set_current_whiteboard)
  SLATE(mivo_whiteboard_flip_page)
  SLATE(mivo_whiteboard_docs_next_step)
#undef SLATE
  mivo_whiteboard_reg_initialize_callback(
      [](int error, void*) {
        if (error == 0) ++g_inits;
      },
      nullptr);
  mivo_whiteboard_reg_create_view_callback(
      [](uint32_t, int, uint64_t id, void*) { g_view = id; }, nullptr);
  mivo_whiteboard_reg_create_whiteboard_callback(
      [](uint32_t, int, const uint64_t* ids, uint32_t count, void*) {
        if (count == 1) g_board = ids[0];
      },
      nullptr);
  mw::HWND app = mwhost_create_app_window(kAppX, kAppY, kAppWidth, kAppHeight,
                                          0xFF204060);
  mivo_whiteboard_initialize(1, "sign", 4);
  mivo_whiteboard_create_view(app);
  mivo_whiteboard_view_model model;
  std::memset(&model, 0, sizeof(model));
  model.mode = 1;
  std::strcpy(model.file_id, "web-1");
  if (!WaitUntil(10000, [] { return g_inits > 0 && g_view != 0; })) {
    fprintf(stderr, "no view\n");
    return 1;
  }
  mivo_whiteboard_create_whiteboard(&model);
  if (!WaitUntil(10000, [] { return g_board != 0; })) {
    fprintf(stderr, "no board\n");
    return 1;
  }
  const uint64_t board = g_board;
  mivo_whiteboard_set_current_whiteboard(g_view, board);
  if (!WaitUntil(60000, [] {
        return Near(ScreenPixel(), mivo_testing::TestPresentationColour(0, 0));
      })) {
    fprintf(stderr, "the presentation did not start (browser missing?)\n");
    return 1;
  }

  // Page 2 (index 1) has four steps: 0 -> 1 -> 2 -> 3, again and again.
  std::vector<double> latencies;
  for (int sample = 0; sample < samples; ++sample) {
    const int step = sample % 3;
    if (step == 0) {
      // Going to the page again starts it at its first step.
      mivo_whiteboard_flip_page(board, 2);
      if (!WaitUntil(10000, [] {
            return Near(ScreenPixel(),
                        mivo_testing::TestPresentationColour(1, 0));
          })) {
        fprintf(stderr, "page 2 never showed\n");
        return 1;
      }
    }
    const uint32_t next = mivo_testing::TestPresentationColour(1, step + 1);
    const auto start = Clock::now();
    mivo_whiteboard_docs_next_step(board);
    if (!WaitUntil(10000, [&] { return Near(ScreenPixel(), next); })) {
      fprintf(stderr, "step %d never showed\n", step + 2);
      return 1;
    }
    latencies.push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(latencies.begin(), latencies.end());
  double total = 0;
  for (double l : latencies) total += l;
  printf("docs_next_step to the new colour on the screen, %zu samples: "
         "median %.1f ms, mean %.1f ms, min %.1f ms, max %.1f ms\n",
         latencies.size(), latencies[latencies.size() / 2],
         total / latencies.size(), latencies.front(), latencies.back());

  mivo_whiteboard_uninitialize();
  mw::DestroyWindow(app);
  return 0;
}
