// A 1920 x 1080 page reply in memory made a bitmap by the documents manager
// (checks, a new DIB section filled with one block copy, the reply copied,
// the page signal emitted to a slot that deletes the bitmap) beside a memcpy
// of the same bytes into a newly allocated buffer, in the same run. Goal: the
// manager takes at most 1.2x the baseline's time (ratio >= 0.83). On a busy
// machine, --benchmark_enable_random_interleaving=true spreads the load over
// both alike.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/ratio_reporter.h"
#include "whiteboard/docs/mivo_docs_manager.h"
#include "xplatform/mivowin/mwgdi.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr size_t kBytes = static_cast<size_t>(kWidth) * kHeight * 4;

// Pixels of a rendered page: not all one value, so nothing is skipped.
const std::vector<uint8_t>& Pixels() {
  static const std::vector<uint8_t>* pixels = [] {
    auto* bytes = new std::vector<uint8_t>(kBytes);
    for (size_t i = 0; i < kBytes; ++i) (*bytes)[i] = static_cast<uint8_t>(i * 31);
    return bytes;
  }();
  return *pixels;
}

class DeletingReceiver : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  void OnPage(uint32_t, int, MivoDocsStatus, MivoDocsImageSource,
              std::shared_ptr<MivoDocsPageReply>, HBITMAP bitmap) {
    ++pages;
    mw::DeleteObject(bitmap);
  }
  int64_t pages = 0;
};

void BM_ManagerPageBitmap(benchmark::State& state) {
  MivoDocsManager manager;  // no document library: only its handlers run
  DeletingReceiver receiver;
  manager.SignalPageImage.connect(&receiver, &DeletingReceiver::OnPage);
  MivoDocsPageReply reply;
  memset(&reply, 0, sizeof reply);
  reply.virtual_page = 1;
  reply.width = kWidth;
  reply.height = kHeight;
  reply.data_length = static_cast<uint32_t>(kBytes);
  reply.pixels = Pixels().data();
  for (auto _ : state) {
    MivoDocsManager::OnGetPageImageNotify(1, 0, MivoDocsRendering,
                                          kMivoDocsImageMemory, &reply,
                                          &manager);
  }
  if (receiver.pages != state.iterations()) state.SkipWithError("page lost");
  state.SetItemsProcessed(state.iterations());
}

void BM_MemcpyBaseline(benchmark::State& state) {
  for (auto _ : state) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[kBytes]);
    memcpy(copy.get(), Pixels().data(), kBytes);
    benchmark::DoNotOptimize(copy.get());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// A zeroed new section (calloc, as a plain new DIB section is) and then the
// same copy: what the page path cost while it made its bitmap that way.
void BM_ZeroedMemcpyBaseline(benchmark::State& state) {
  for (auto _ : state) {
    void* copy = calloc(kBytes, 1);
    memcpy(copy, Pixels().data(), kBytes);
    benchmark::DoNotOptimize(copy);
    benchmark::ClobberMemory();
    free(copy);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ManagerPageBitmap)->UseRealTime();
BENCHMARK(BM_MemcpyBaseline)->UseRealTime();
BENCHMARK(BM_ZeroedMemcpyBaseline)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return mivo_bench::RunWithRatios(
      argc, argv,
      {{"BM_ManagerPageBitmap/real_time", "BM_MemcpyBaseline/real_time"},
       {"BM_ManagerPageBitmap/real_time", "BM_ZeroedMemcpyBaseline/real_time"}});
}
