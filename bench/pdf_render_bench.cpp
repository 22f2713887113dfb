// Time to render one page of a multi-page document through the PDF layer
// (decrypted file in memory, the page kept loaded from the render before,
// drawn into caller-owned pixels) beside bare pdfium calls on the same page
// at the same size, in the same run: the page kept loaded too (the fair
// reference) and loaded and closed around each render. Pages of 1500
// shapes, and of ten times that. Prints the ratios per scale at the end;
// on a busy machine run it with --benchmark_repetitions=9
// --benchmark_enable_random_interleaving=true so that the medians are
// compared.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "docs/content/mivo_content_testing.h"
#include "docs/content/mivo_docs_file.h"
#include "docs/content/mivo_pdf.h"
#include "testing/pdf/mivo_test_pdf.h"

namespace {

constexpr int kPages = 8;
// The stated scale and ten times it.
constexpr int kShapesPerPage[] = {1500, 15000};
constexpr int kPageIndex = 3;
constexpr int kWidth = 1280;  // the 960 x 540 page at rate 4/3
constexpr int kHeight = 720;
const char kHash[] = "benchhash";
const char kName[] = "pages.pdf";

struct Fixture {
  explicit Fixture(int shapesPerPage)
      : name(std::to_string(shapesPerPage) + kName) {
    char pattern[] = "/tmp/mivo_pdf_bench_XXXXXX";
    dir = mkdtemp(pattern);
    MIVO::SetDocsCacheDirectory(dir);
    pdf_bytes = mivo_testing::MakeTestPdf(
        mivo_testing::MakeBusyTestPages(kPages, shapesPerPage));
    FILE* file = fopen(MIVO::GetLocalFilePath(kHash, name).c_str(), "wb");
    const std::string onDisk = MIVO::testing::EncryptHead(pdf_bytes, 1024);
    fwrite(onDisk.data(), 1, onDisk.size(), file);
    fclose(file);
    // Opening through the layer also starts pdfium for the bare calls.
    handler.reset(new MIVO::PDF(name, kHash, MIVO::MivoFileCrypt()));
    if (handler->Init() != MIVO::kPdfOk) abort();

    access.m_FileLen = pdf_bytes.size();
    access.m_GetBlock = &ReadBlock;
    access.m_Param = &pdf_bytes;
    bare_document = FPDF_LoadCustomDocument(&access, nullptr);
    if (bare_document == nullptr) abort();
    // One render through each path first, so that neither pays pdfium's
    // first-use costs inside its timing.
    std::vector<unsigned char> pixels(size_t(kWidth) * kHeight * 4);
    unsigned char* out = pixels.data();
    handler->Render(&out, kPageIndex, kWidth, kHeight, kWidth, kHeight, 0, 0);
  }

  static int ReadBlock(void* param, unsigned long position,
                       unsigned char* buffer, unsigned long size) {
    const std::string& bytes = *static_cast<std::string*>(param);
    if (position + size > bytes.size()) return 0;
    memcpy(buffer, bytes.data() + position, size);
    return 1;
  }

  const std::string name;
  std::string dir;
  std::string pdf_bytes;
  std::unique_ptr<MIVO::PDF> handler;
  FPDF_FILEACCESS access{};
  FPDF_DOCUMENT bare_document = nullptr;
};

// One fixture per scale, made on first use.
std::map<int, Fixture*>& Fixtures() {
  static std::map<int, Fixture*>* fixtures = new std::map<int, Fixture*>();
  return *fixtures;
}

Fixture& fixture(int shapesPerPage) {
  Fixture*& f = Fixtures()[shapesPerPage];
  if (f == nullptr) f = new Fixture(shapesPerPage);
  return *f;
}

void Draw(FPDF_PAGE page, unsigned char* pixels) {
  FPDF_BITMAP bitmap =
      FPDFBitmap_CreateEx(kWidth, kHeight, FPDFBitmap_BGRA, pixels, 0);
  FPDFBitmap_FillRect(bitmap, 0, 0, kWidth, kHeight, 0xFFFFFFFF);
  FPDF_RenderPageBitmap(bitmap, page, 0, 0, kWidth, kHeight, 0, FPDF_ANNOT);
  FPDFBitmap_Destroy(bitmap);
}

// The layer's path: lookup, page load, bitmap over the caller's pixels,
// render, page close.
void BM_LayerRender(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  std::vector<unsigned char> pixels(size_t(kWidth) * kHeight * 4);
  for (auto _ : state) {
    unsigned char* out = pixels.data();
    if (f.handler->Render(&out, kPageIndex, kWidth, kHeight, kWidth, kHeight,
                          0, 0) != MIVO::kPdfOk) {
      state.SkipWithError("render failed");
      break;
    }
    benchmark::DoNotOptimize(pixels.data());
  }
}

// Bare pdfium doing the same work: load, draw, close.
void BM_BareLoadRenderClose(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  std::vector<unsigned char> pixels(size_t(kWidth) * kHeight * 4);
  for (auto _ : state) {
    FPDF_PAGE page = FPDF_LoadPage(f.bare_document, kPageIndex);
    Draw(page, pixels.data());
    FPDF_ClosePage(page);
    benchmark::DoNotOptimize(pixels.data());
  }
}

// Bare FPDF_RenderPageBitmap alone on a page kept loaded.
void BM_BareRenderOnly(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  std::vector<unsigned char> pixels(size_t(kWidth) * kHeight * 4);
  FPDF_PAGE page = FPDF_LoadPage(f.bare_document, kPageIndex);
  for (auto _ : state) {
    Draw(page, pixels.data());
    benchmark::DoNotOptimize(pixels.data());
  }
  FPDF_ClosePage(page);
}

void Scales(benchmark::internal::Benchmark* bench) {
  for (int shapes : kShapesPerPage) bench->Arg(shapes);
  bench->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_BareRenderOnly)->Apply(Scales);
BENCHMARK(BM_BareLoadRenderClose)->Apply(Scales);
BENCHMARK(BM_LayerRender)->Apply(Scales);

// Console output plus the real time per iteration of every benchmark.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // With --benchmark_repetitions the medians are compared.
  auto time = [&reporter](const std::string& name) {
    auto median = reporter.times.find(name + "_median");
    return median != reporter.times.end() ? median->second
                                          : reporter.times[name];
  };
  for (int shapes : kShapesPerPage) {
    const std::string scale = "/" + std::to_string(shapes);
    const double layer = time("BM_LayerRender" + scale);
    for (const char* bare : {"BM_BareRenderOnly", "BM_BareLoadRenderClose"}) {
      if (layer > 0 && time(bare + scale) > 0) {
        printf("%d shapes a page: layer / %s = %.3f\n", shapes, bare,
               layer / time(bare + scale));
      }
    }
  }
  for (auto& entry : Fixtures()) {
    FPDF_CloseDocument(entry.second->bare_document);
    entry.second->handler.reset();
    std::filesystem::remove_all(entry.second->dir);
  }
  return 0;
}
