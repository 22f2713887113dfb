// A page image through libMivoFolio's exports (request to callback, the
// document already loaded) beside bare pdfium rendering the same page at the
// same size, in the same run; then the process's resident memory across
// 1,000 more requests (the slot memory is reused, so it stays flat). Then
// all of it at ten times the scale: a page of ten times the shapes, and
// 10,000 more requests.
// The bare renders run before the first request and after shutdown: pdfium
// keeps per-thread state, and the library runs it on its own thread.
// Prints medians and ratios per scale. The library is loaded by name, as
// applications do; nothing leaves the machine (the test host points every
// service at loopback, and the alpha environment fetches nothing).
//
// Usage: folio_page_image_bench [ROUNDS [REQUESTS]]
// (default: 60 timed rounds, 1,000 requests at the stated scale)
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/folio_bench_answers.h"
#include "bench/folio_bench_cache.h"
#include "docs/api/mivo_folio_test_host.h"
#include "docs/content/mivo_docs_file.h"
#include "docs/content/mivo_pdfium_api.h"
#include "include/mivo_folio.h"
#include "testing/pdf/mivo_test_pdf.h"

namespace {

using folio_bench::LastPageWidth;
using folio_bench::Median;
using folio_bench::Wait;

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 960;  // one page, one virtual page at rate 1
constexpr int kHeight = 540;
constexpr int kShapes = 1500;
constexpr int kScaleFactors[] = {1, 10};

// One scale's document (its page of kShapes x factor shapes, cached as
// page file "p.pdf" of hash "h<factor>" under file id "doc<factor>") and
// its figures.
struct Scale {
  explicit Scale(int f)
      : factor(f),
        id("doc" + std::to_string(f)),
        hash("h" + std::to_string(f)),
        pdf(mivo_testing::MakeTestPdf(
            mivo_testing::MakeBusyTestPages(1, kShapes * f), nullptr, 2048)) {}
  const int factor;
  const std::string id;
  const std::string hash;
  std::string pdf;
  std::vector<double> exportsMs, bareMs, renderOnlyMs;
  long before = 0, after = 0;
};

long ResidentKiB() {
  long pages = 0, resident = 0;
  FILE* file = fopen("/proc/self/statm", "r");
  if (file != nullptr) {
    if (fscanf(file, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(file);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(2, atoi(argv[1])) : 60;
  const int memoryRequests = argc > 2 ? std::max(1, atoi(argv[2])) : 1000;
  const folio_bench::BenchFolders folders =
      folio_bench::MakeBenchFolders("page_bench");
  const std::string &root = folders.root, &app = folders.app,
                    &cache = folders.cache;
  std::vector<Scale> scales(std::begin(kScaleFactors), std::end(kScaleFactors));
  for (const Scale& scale : scales) {
    if (!folio_bench::PlaceInCache(app, scale.id, scale.hash, "p.pdf",
                                   scale.pdf, {{kWidth, kHeight}})) {
      fprintf(stderr, "cannot place %s in the cache\n", scale.id.c_str());
      return 1;
    }
  }

  if (mivo_docs_testing::Library() == nullptr) {
    fprintf(stderr, "cannot load the library: %s\n", dlerror());
    return 1;
  }
  if (!folio_bench::StartLibrary(app, cache, "")) {
    fprintf(stderr, "start-up failed\n");
    return 1;
  }
  const MivoDocsPageRequest request{1, 1.0f, 0};
  auto viaExports = [&request](const Scale& scale) {
    const unsigned seq =
        FOLIO(mivo_docs_get_page_image)(scale.id.c_str(), &request);
    if (Wait(seq) != 0 || LastPageWidth() != kWidth) {
      fprintf(stderr, "page image failed\n");
      exit(1);
    }
  };

  // pdfium keeps per-thread state: the bare renders run on this thread
  // while the library has pdfium stopped (before its first page request and
  // after its shutdown), with the exports measured in between.
  std::vector<unsigned char> pixels(size_t(kWidth) * kHeight * 4);
  auto barePhase = [&](Scale& scale) {
    FPDF_FILEACCESS access;
    FPDF_DOCUMENT document = folio_bench::StartPdfiumOn(&scale.pdf, &access);
    auto draw = [&](FPDF_PAGE page) {
      FPDF_BITMAP bitmap = FPDFBitmap_CreateEx(kWidth, kHeight,
                                               FPDFBitmap_BGRA, pixels.data(), 0);
      FPDFBitmap_FillRect(bitmap, 0, 0, kWidth, kHeight, 0xFFFFFFFF);
      FPDF_RenderPageBitmap(bitmap, page, 0, 0, kWidth, kHeight, 0, FPDF_ANNOT);
      FPDFBitmap_Destroy(bitmap);
    };
    FPDF_PAGE kept = FPDF_LoadPage(document, 0);
    draw(kept);  // warm-up
    for (int i = 0; i < rounds / 2; ++i) {
      auto t0 = Clock::now();
      FPDF_PAGE page = FPDF_LoadPage(document, 0);
      draw(page);
      FPDF_ClosePage(page);
      auto t1 = Clock::now();
      draw(kept);
      auto t2 = Clock::now();
      scale.bareMs.push_back(
          std::chrono::duration<double, std::milli>(t1 - t0).count());
      scale.renderOnlyMs.push_back(
          std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    FPDF_ClosePage(kept);
    FPDF_CloseDocument(document);
    FPDF_DestroyLibrary();
  };

  for (Scale& scale : scales) barePhase(scale);
  for (Scale& scale : scales) {
    if (Wait(FOLIO(mivo_docs_load)(scale.id.c_str(), "")) != 0) {
      fprintf(stderr, "load failed\n");
      return 1;
    }
    viaExports(scale);  // warm-up
    for (int i = 0; i < rounds; ++i) {
      auto t0 = Clock::now();
      viaExports(scale);
      scale.exportsMs.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
  }
  // Memory across many requests, at each scale, of the stated page.
  for (Scale& scale : scales) {
    scale.before = ResidentKiB();
    for (int i = 0; i < memoryRequests * scale.factor; ++i) {
      viaExports(scales.front());
    }
    scale.after = ResidentKiB();
  }
  FOLIO(mivo_docs_uninit)();  // stops pdfium on the library's thread
  for (Scale& scale : scales) barePhase(scale);

  for (const Scale& scale : scales) {
    const double e = Median(scale.exportsMs), b = Median(scale.bareMs),
                 r = Median(scale.renderOnlyMs);
    printf("page %dx%d of %d shapes, medians of %d: exports %.2f ms, bare "
           "load+render+close %.2f ms, bare render only %.2f ms\n",
           kWidth, kHeight, kShapes * scale.factor, rounds, e, b, r);
    printf("  exports / bare render only = %.3f (the library keeps the page "
           "loaded)\n",
           e / r);
    printf("  exports / bare load+render+close = %.3f\n", e / b);
    printf("  resident memory: %ld KiB before, %ld KiB after %d requests "
           "(%+ld KiB)\n",
           scale.before, scale.after, memoryRequests * scale.factor,
           scale.after - scale.before);
  }
  std::filesystem::remove_all(root);
  return 0;
}
