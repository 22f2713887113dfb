// Page images of three kinds of page through libMivoFolio's exports (request
// to callback, the document already loaded) beside bare pdfium loading,
// rendering and closing the same page at the same size and flags, in the
// same run:
//   fills  many small filled shapes, some half transparent
//   image  one large Flate-compressed image over the whole page
//   empty  nothing on it: what a request costs besides the drawing
// Every page is rendered in rounds; the medians and their ratio are printed
// per page, at the stated scale and at 10 times it (ten times the shapes,
// ten times the image's pixels).
//
// pdfium keeps per-thread state: the bare renders run on this thread while
// the library has pdfium stopped (before its first page request and after
// its shutdown), with the exports measured in between. The library is
// loaded by name, as applications do; nothing leaves the machine.
//
// Each exports figure is also split at the page-image callback: the time
// until the library answered (hand-off to its thread, the render, the
// answer) and the time until the waiting thread ran again.
//
//   folio_page_kinds_bench [--rounds N] [--scale S] [--only KIND] [--log off]
// (default: 15 rounds, scales 1 and 10, every kind, library log on)
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/folio_bench_answers.h"
#include "docs/api/mivo_folio_test_host.h"
#include "docs/content/mivo_content_testing.h"
#include "docs/content/mivo_docs_file.h"
#include "docs/content/mivo_pdfium_api.h"
#include "docs/content/mivo_record_db.h"
#include "include/mivo_folio.h"
#include "testing/pdf/mivo_test_pdf.h"

namespace {

using folio_bench::LastAnswerTime;
using folio_bench::LastPageWidth;
using folio_bench::Median;
using folio_bench::Wait;

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 960;  // each page one virtual page at rate 1
constexpr int kHeight = 540;
constexpr double kMaxRatio = 1.2;

struct PageKind {
  const char* name;
  mivo_testing::TestPdfPage page;
};

std::vector<PageKind> MakePages(int scale, const std::string& only) {
  std::vector<PageKind> kinds;
  PageKind fills{"fills", mivo_testing::MakeBusyTestPages(1, 3000 * scale)[0]};
  kinds.push_back(fills);
  PageKind image{"image", {kWidth, kHeight, {}, {}}};
  // 1600 x 900 pixels, and sqrt(10) times that on each side at scale 10.
  const double side = std::sqrt(static_cast<double>(scale));
  image.page.images.push_back(
      {0, 0, kWidth, kHeight, static_cast<int>(1600 * side),
       static_cast<int>(900 * side)});
  kinds.push_back(image);
  kinds.push_back({"empty", {kWidth, kHeight, {}, {}}});
  if (!only.empty()) {
    kinds.erase(std::remove_if(kinds.begin(), kinds.end(),
                               [&only](const PageKind& kind) {
                                 return only != kind.name;
                               }),
                kinds.end());
  }
  return kinds;
}

// Pages that render in microseconds get a hundred times the rounds, so that
// their medians are not those of a few requests on a busy machine.
int RoundsOf(const PageKind& kind, int rounds) {
  return kind.page.shapes.empty() && kind.page.images.empty() ? rounds * 100
                                                              : rounds;
}


double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Bare pdfium on this thread: per page, one warm-up and then `rounds` of
// load, render into one reused bitmap, close; milliseconds per round.
std::vector<std::vector<double>> BarePhase(std::string& pdf,
                                           const std::vector<PageKind>& kinds,
                                           int rounds) {
  const int pages = static_cast<int>(kinds.size());
  FPDF_FILEACCESS access;
  FPDF_DOCUMENT document = folio_bench::StartPdfiumOn(&pdf, &access);
  if (document == nullptr) {
    fprintf(stderr, "pdfium cannot open the document\n");
    exit(1);
  }
  std::vector<unsigned char> pixels(size_t(kWidth) * kHeight * 4);
  std::vector<std::vector<double>> times(static_cast<size_t>(pages));
  for (int index = 0; index < pages; ++index) {
    for (int round = -1; round < RoundsOf(kinds[index], rounds); ++round) {
      const Clock::time_point start = Clock::now();
      FPDF_PAGE page = FPDF_LoadPage(document, index);
      FPDF_BITMAP bitmap = FPDFBitmap_CreateEx(
          kWidth, kHeight, FPDFBitmap_BGRA, pixels.data(), 0);
      FPDFBitmap_FillRect(bitmap, 0, 0, kWidth, kHeight,
                          FPDFPage_HasTransparency(page) ? 0 : 0xFFFFFFFF);
      FPDF_RenderPageBitmap(bitmap, page, 0, 0, kWidth, kHeight, 0,
                            FPDF_ANNOT);
      FPDFBitmap_Destroy(bitmap);
      FPDF_ClosePage(page);
      if (round >= 0) {
        times[static_cast<size_t>(index)].push_back(Ms(start, Clock::now()));
      }
    }
  }
  FPDF_CloseDocument(document);
  FPDF_DestroyLibrary();
  return times;
}

// The document of `kinds` as the library's cache holds it, under file id
// `fileId`: one page file, its head encrypted, and the history record that
// lets the library load it without the document service.
void PlaceInCache(const std::string& app, const std::string& fileId,
                  const std::string& hash, const std::string& pdf) {
  const std::string name = hash + ".pdf";
  FILE* file = fopen(MIVO::GetLocalFilePath(hash, name).c_str(), "wb");
  const std::string onDisk = MIVO::testing::EncryptHead(pdf, 1024);
  fwrite(onDisk.data(), 1, onDisk.size(), file);
  fclose(file);
  MIVO::DocsRecordDB db(MIVO::kRecordStoreKey);
  db.OpenDB(app + "/38702f204fd2060ff0eac01d2287888a");  // MD5 of "smivodocsdc"
  db.AddData(fileId, hash + ":" + name + ";");
}

// Milliseconds per request: from the request to the waiting thread running
// again (`total`), and to the callback (`answered`).
struct RequestTimes {
  std::vector<double> total, answered;
  void Add(Clock::time_point start) {
    const Clock::time_point woken = Clock::now();
    total.push_back(Ms(start, woken));
    answered.push_back(Ms(start, LastAnswerTime()));
  }
};

// Through the exports: per page, one warm-up and then `rounds` requests.
std::vector<RequestTimes> ExportsPhase(const std::string& fileId,
                                       const std::vector<PageKind>& kinds,
                                       int rounds) {
  const int pages = static_cast<int>(kinds.size());
  if (Wait(FOLIO(mivo_docs_load)(fileId.c_str(), "")) != 0) {
    fprintf(stderr, "load of %s failed\n", fileId.c_str());
    exit(1);
  }
  std::vector<RequestTimes> times(static_cast<size_t>(pages));
  for (int index = 0; index < pages; ++index) {
    const MivoDocsPageRequest request{static_cast<uint32_t>(index + 1), 1.0f,
                                      0};
    for (int round = -1; round < RoundsOf(kinds[index], rounds); ++round) {
      const Clock::time_point start = Clock::now();
      const unsigned seq =
          FOLIO(mivo_docs_get_page_image)(fileId.c_str(), &request);
      if (Wait(seq) != 0 || LastPageWidth() != kWidth) {
        fprintf(stderr, "page image %d failed\n", index + 1);
        exit(1);
      }
      if (round >= 0) times[static_cast<size_t>(index)].Add(start);
    }
  }
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 15;
  std::vector<int> scales = {1, 10};
  std::string only;
  bool log = true;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--log") == 0) log = strcmp(argv[i + 1], "off") != 0;
    if (strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, atoi(argv[i + 1]));
    if (strcmp(argv[i], "--scale") == 0) scales = {std::max(1, atoi(argv[i + 1]))};
    if (strcmp(argv[i], "--only") == 0) only = argv[i + 1];
  }

  char pattern[] = "/tmp/mivo_page_kinds_bench_XXXXXX";
  const std::string root = mkdtemp(pattern);
  const std::string app = root + "/app", cache = root + "/cache";
  MIVO::SetDocsCacheDirectory(cache);
  mkdir(app.c_str(), 0700);

  // One document per scale, its pages in the order of MakePages.
  struct Run {
    int scale;
    std::vector<PageKind> kinds;
    std::string pdf, file_id;
    std::vector<std::vector<double>> bare;
    std::vector<RequestTimes> exports;
  };
  std::vector<Run> runs;
  for (int scale : scales) {
    Run run;
    run.scale = scale;
    run.kinds = MakePages(scale, only);
    if (run.kinds.empty()) {
      fprintf(stderr, "no page kind %s (fills, image, empty)\n", only.c_str());
      return 2;
    }
    std::vector<mivo_testing::TestPdfPage> pages;
    for (const PageKind& kind : run.kinds) pages.push_back(kind.page);
    run.pdf = mivo_testing::MakeTestPdf(pages, nullptr, 2048);
    run.file_id = "kinds" + std::to_string(scale);
    PlaceInCache(app, run.file_id, "hash" + std::to_string(scale), run.pdf);
    runs.push_back(std::move(run));
  }

  if (mivo_docs_testing::Library() == nullptr) {
    fprintf(stderr, "cannot load the library: %s\n", dlerror());
    return 1;
  }
  for (Run& run : runs) {
    run.bare = BarePhase(run.pdf, run.kinds, rounds);
  }
  // Applications log, as the library asks them to; `--log off` shows what
  // the log costs.
  if (!folio_bench::StartLibrary(app, cache, log ? root + "/log" : "")) {
    fprintf(stderr, "start-up failed\n");
    return 1;
  }
  for (Run& run : runs) {
    run.exports = ExportsPhase(run.file_id, run.kinds, rounds);
  }
  // The floor of any request: virtual page 0 is answered at once, without
  // a render, after the same hand-offs to the library's thread and back.
  RequestTimes floor;
  for (int round = 0; round < rounds * 100; ++round) {
    const MivoDocsPageRequest none{0, 1.0f, 0};
    const Clock::time_point start = Clock::now();
    Wait(FOLIO(mivo_docs_get_page_image)(runs.front().file_id.c_str(), &none));
    floor.Add(start);
  }
  FOLIO(mivo_docs_uninit)();  // stops pdfium on the library's thread
  // A second bare phase after the library's: neither side always goes first.
  for (Run& run : runs) {
    std::vector<std::vector<double>> again =
        BarePhase(run.pdf, run.kinds, rounds);
    for (size_t i = 0; i < again.size(); ++i) {
      run.bare[i].insert(run.bare[i].end(), again[i].begin(), again[i].end());
    }
  }

  bool within = true;
  printf("page %dx%d at rate 1, medians (exports: %d rounds, the empty page "
         "100 x; bare pdfium load+render+close: twice that; library log %s)\n",
         kWidth, kHeight, rounds, log ? "on" : "off");
  for (const Run& run : runs) {
    for (size_t i = 0; i < run.kinds.size(); ++i) {
      const double e = Median(run.exports[i].total), b = Median(run.bare[i]);
      const double ratio = e / b;
      within = within && ratio <= kMaxRatio;
      printf("  scale %2d  %-6s exports %9.3f ms   bare %9.3f ms   ratio %.2f%s\n"
             "                   (answered after %.3f ms)\n",
             run.scale, run.kinds[i].name, e, b, ratio,
             ratio <= kMaxRatio ? "" : "  (above 1.2)",
             Median(run.exports[i].answered));
    }
  }
  printf("  a request without a page (virtual page 0): %.3f ms "
         "(answered after %.3f ms)\n",
         Median(floor.total), Median(floor.answered));
  printf("%s\n", within ? "every page within 1.2 x bare pdfium"
                        : "some page above 1.2 x bare pdfium");
  std::filesystem::remove_all(root);
  return within ? 0 : 3;
}
