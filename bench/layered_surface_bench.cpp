// Cost of pushing a full-HD frame into a layered window and of reading it
// back, beside a plain copy of the same bytes in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "xplatform/mivowin/mivowin.h"
#include "xplatform/mivowin/mwgdi.h"
#include "xplatform/mivowin/mwhost.h"

namespace {

using namespace mw;  // NOLINT: the layer's names read as the platform's

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// The cast comes before the multiplication, so the product is computed as size_t: 1920 x 1080 =
// 2,073,600 pixels, or 8,294,400 bytes at four bytes each.
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;

LRESULT BenchProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  return DefWindowProcW(hwnd, message, w, l);
}

// A layered window and a full-HD DIB section in a memory DC, made once.
struct Frame {
  Frame() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = BenchProc;
    wc.lpszClassName = u"MivoLayeredBench";
    RegisterClassExW(&wc);
    hwnd = CreateWindowExW(WS_EX_LAYERED, u"MivoLayeredBench", u"", WS_POPUP,
                           0, 0, kWidth, kHeight, nullptr, nullptr, nullptr,
                           nullptr);
    BITMAPINFO info{};
    // The negative height makes the section top-down, first row first. At 32 bits a pixel the rows
    // need no padding, so kPixels * 4 covers the whole buffer.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), kWidth, -kHeight, 1, 32,
                      BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr,
                              0);
    std::memset(bits, 0x7F, kPixels * 4);
    dc = CreateCompatibleDC(nullptr);
    // Push hands over only the DC, so the bitmap must be selected into it for its pixels to be the
    // source.
    SelectObject(dc, bitmap);
    pixels = static_cast<uint32_t*>(bits);
  }
  void Push() {
    const SIZE size{kWidth, kHeight};
    UpdateLayeredWindow(hwnd, nullptr, nullptr, &size, dc, nullptr, 0,
                        nullptr, ULW_ALPHA);
  }
  HWND hwnd;
  HBITMAP bitmap;
  HDC dc;
  uint32_t* pixels;
};

Frame& frame() {
  // Built on the first call and never deleted, so both window benchmarks share one window and DC
  // until the process ends.
  static Frame* f = new Frame;
  return *f;
}

void BM_MemcpyBaseline(benchmark::State& state) {
  std::vector<uint32_t> from(kPixels, 0x7F7F7F7F), to(kPixels);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kPixels * 4);
    // Together with ClobberMemory this keeps the compiler from dropping a copy whose result nobody
    // reads.
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kPixels * 4);
}

void BM_UpdateLayeredWindow(benchmark::State& state) {
  // Fetched before the loop, so creating the window stays out of the timing.
  Frame& f = frame();
  for (auto _ : state) f.Push();
  state.SetBytesProcessed(state.iterations() * kPixels * 4);
}

void BM_ReadSurface(benchmark::State& state) {
  Frame& f = frame();
  // One untimed push first, so that the loop reads back a full frame.
  f.Push();
  std::vector<uint32_t> out(kPixels);
  int width, height;
  unsigned long long frames;
  for (auto _ : state) {
    // The capacity passed is out.size(), which counts pixels, not bytes.
    mwhost_read_surface(f.hwnd, out.data(), out.size(), &width, &height,
                        &frames);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * kPixels * 4);
}

BENCHMARK(BM_MemcpyBaseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdateLayeredWindow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadSurface)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
