// A page cut into strips, asked for strip by strip through libMivoFolio's
// exports (request to callback, the document already loaded), beside one
// whole render of the same page at the same rate in the same run: bare
// pdfium loading, rendering and closing it (the baseline the target is
// judged by), and the library drawing it as one virtual page (the same page
// in a document loaded with a split size that does not cut it).
//
// The page is 640 x 2520 points, which the library's default split size
// cuts into three strips of 640 x 840 at every rate. Two kinds of page:
//   fills  many small filled shapes, some half transparent
//   image  one large Flate-compressed image over the whole page
// at the stated scale and at 10 times it (ten times the shapes, ten times
// the image's pixels), each at rates 1 and 2.
//
// Each page is timed two ways:
//   first view   every round a copy of the page not drawn before, each with
//                objects of its own
//   asked again  the strips of the page drawn last asked for again
// Bare and library requests alternate, which goes first changing every
// round; after every library request the bench waits until the library's
// thread has nothing left to do (a request without a page), so that no
// side's work runs during the other's. All threads are kept on the core the
// bench starts on (`--cpus all` leaves them where the system puts them),
// as in folio_page_kinds_bench, whose conventions this bench follows.
//
// Target: the strips of a page cost at most 1.2 times one whole render of
// it by bare pdfium, both ways.
//
//   folio_page_strips_bench [--table quick|full] [--rounds N] [--scale S]
//                           [--only KIND] [--log off] [--cpus one|all]
//                           [--goal check|report]
// (default: the quick table, 3 rounds at scale 1, which ends within two
// minutes; `--table full` is 15 rounds at scales 1 and 10, some minutes on
// a quiet machine; `--rounds` and `--scale` choose either figure for
// themselves. Both kinds, library log on, one core, and exit status 3 when
// a page misses the target; `--goal report` only prints it.) Each row is
// printed as soon as it is measured.
#include <dlfcn.h>
#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench/folio_bench_answers.h"
#include "bench/folio_bench_cache.h"
#include "bench/folio_bench_options.h"
#include "bench/folio_bench_process.h"
#include "docs/api/mivo_folio_test_host.h"
#include "docs/content/mivo_docs_file.h"
#include "docs/content/mivo_pdfium_api.h"
#include "include/mivo_folio.h"
#include "testing/pdf/mivo_test_pdf.h"

namespace {

using folio_bench::KeepToThisCore;
using folio_bench::LetTheLibraryRest;
using folio_bench::Median;
using folio_bench::ProcessCpuMs;
using folio_bench::ProcessPageFaults;
using folio_bench::Wait;

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 640;    // points; the default split size's width
constexpr int kHeight = 2520;  // three times its height
constexpr int kStrips = 3;
constexpr double kMaxRatio = 1.2;
const float kRates[] = {1.0f, 2.0f};

double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Wall time, CPU time and page faults of one way of drawing a page.
struct Samples {
  std::vector<double> ms, cpu, faults;
};

class Meter {
 public:
  Meter()
      : faults_(ProcessPageFaults()),
        cpu_(ProcessCpuMs()),
        start_(Clock::now()) {}
  void AddTo(Samples* samples) const {
    samples->ms.push_back(Ms(start_, Clock::now()));
    samples->cpu.push_back(ProcessCpuMs() - cpu_);
    samples->faults.push_back(ProcessPageFaults() - faults_);
  }

 private:
  double faults_, cpu_;
  Clock::time_point start_;
};

// One way of asking for a page, on each side.
struct Figures {
  Samples strips, whole, bare;
};

struct PageKind {
  PageKind(const char* kindName, mivo_testing::TestPdfPage drawn)
      : name(kindName), page(std::move(drawn)) {}
  const char* name;
  mivo_testing::TestPdfPage page;
  int first = 0;  // index of its first copy in the document
  // Per rate: copy 0 asked again, copies not drawn before.
  Figures again[2], first_view[2];
};

// Copy 0 of each kind is asked again (and warms up); copies 1 .. rounds
// per rate are seen once each.
int Copies(int rounds) { return 1 + 2 * rounds; }

std::vector<PageKind> MakeKinds(int scale) {
  std::vector<PageKind> kinds;
  mivo_testing::TestPdfPage fills =
      mivo_testing::MakeBusyTestPages(1, 3000 * scale)[0];
  // The busy page's shapes spread over its own size: stretched over the
  // tall page, so that every strip has its share.
  const double sx = kWidth / fills.width, sy = kHeight / fills.height;
  for (mivo_testing::TestPdfShape& shape : fills.shapes) {
    for (auto& point : shape.points) {
      point.first *= sx;
      point.second *= sy;
    }
  }
  fills.width = kWidth;
  fills.height = kHeight;
  kinds.emplace_back("fills", fills);
  mivo_testing::TestPdfPage image{kWidth, kHeight, {}, {}};
  // 400 x 1575 pixels, and sqrt(10) times that on each side at scale 10
  // (every copy holds its own image: the document of 31 copies at scale 10
  // takes some 400 MB).
  const double side = std::sqrt(static_cast<double>(scale));
  image.images.push_back({0, 0, kWidth, kHeight, static_cast<int>(400 * side),
                          static_cast<int>(1575 * side)});
  kinds.emplace_back("image", image);
  return kinds;
}

// A document as the library's cache and bare pdfium both hold it, loaded
// twice into the library: cut into strips, and whole.
struct Run {
  int scale = 1;
  std::vector<PageKind> kinds;
  std::string pdf, strips_id, whole_id;
  FPDF_FILEACCESS access{};
  FPDF_DOCUMENT bare = nullptr;
};

std::string GeneratedDocument(int rounds, std::vector<PageKind>* kinds) {
  std::vector<mivo_testing::TestPdfPage> pages;
  for (PageKind& kind : *kinds) {
    kind.first = static_cast<int>(pages.size());
    pages.insert(pages.end(), static_cast<size_t>(Copies(rounds)), kind.page);
  }
  return mivo_testing::MakeTestPdf(pages, nullptr, 2048);
}

int Px(float rate, int units) { return static_cast<int>(units * rate); }

// Bare pdfium on this thread: load page `index`, render it whole into one
// reused bitmap, close it.
void BareWhole(FPDF_DOCUMENT document, int index, float rate,
               std::vector<unsigned char>* pixels) {
  const int w = Px(rate, kWidth), h = Px(rate, kHeight);
  pixels->resize(size_t(w) * h * 4);
  FPDF_PAGE page = FPDF_LoadPage(document, index);
  if (page == nullptr) {
    fprintf(stderr, "pdfium cannot load page %d\n", index + 1);
    exit(1);
  }
  FPDF_BITMAP bitmap =
      FPDFBitmap_CreateEx(w, h, FPDFBitmap_BGRA, pixels->data(), 0);
  FPDFBitmap_FillRect(bitmap, 0, 0, w, h,
                      FPDFPage_HasTransparency(page) ? 0 : 0xFFFFFFFF);
  FPDF_RenderPageBitmap(bitmap, page, 0, 0, w, h, 0, FPDF_ANNOT);
  FPDFBitmap_Destroy(bitmap);
  FPDF_ClosePage(page);
}

// Virtual page `number` of `fileId` through the exports; exits unless it
// comes `width` pixels wide.
void Ask(const std::string& fileId, int number, float rate, int width) {
  const MivoDocsPageRequest request{static_cast<uint32_t>(number), rate, 0};
  if (Wait(FOLIO(mivo_docs_get_page_image)(fileId.c_str(), &request)) != 0 ||
      folio_bench::LastPageWidth() != width) {
    fprintf(stderr, "page image %d of %s failed\n", number, fileId.c_str());
    exit(1);
  }
}

// Page `index` (0-based) three ways, in an order that `round` changes:
// its strips, the library's whole page and bare pdfium's whole page.
void AllThree(Run& run, int index, float rate, int round, Figures* figures,
              std::vector<unsigned char>* pixels) {
  for (int step = 0; step < 3; ++step) {
    switch ((step + round) % 3) {
      case 0: {
        Meter meter;
        for (int strip = 1; strip <= kStrips; ++strip) {
          Ask(run.strips_id, index * kStrips + strip, rate, Px(rate, kWidth));
        }
        if (figures != nullptr) meter.AddTo(&figures->strips);
        LetTheLibraryRest(run.strips_id);
        break;
      }
      case 1: {
        Meter meter;
        Ask(run.whole_id, index + 1, rate, Px(rate, kWidth));
        if (figures != nullptr) meter.AddTo(&figures->whole);
        LetTheLibraryRest(run.whole_id);
        break;
      }
      default: {
        Meter meter;
        BareWhole(run.bare, index, rate, pixels);
        if (figures != nullptr) meter.AddTo(&figures->bare);
      }
    }
  }
}

// Prints one way's figures; false when the strips are above kMaxRatio
// times bare pdfium's whole page.
bool Report(const char* way, const Figures& figures, const Run& run,
            const PageKind& kind, float rate) {
  const double s = Median(figures.strips.ms), w = Median(figures.whole.ms),
               b = Median(figures.bare.ms);
  const bool within = s / b <= kMaxRatio;
  printf("  scale %2d  %-5s rate %.0f  %-11s strips %8.3f ms  whole %8.3f ms"
         "  bare %8.3f ms  strips/bare %.2f%s  strips/whole %.2f\n"
         "      CPU %.3f, %.3f and %.3f ms; page faults %.0f, %.0f and %.0f"
         " (medians)\n",
         run.scale, kind.name, static_cast<double>(rate), way, s, w, b, s / b,
         within ? "" : " (above 1.2)", s / w, Median(figures.strips.cpu),
         Median(figures.whole.cpu), Median(figures.bare.cpu),
         Median(figures.strips.faults), Median(figures.whole.faults),
         Median(figures.bare.faults));
  return within;
}

// Times every page of `run`, printing each row as soon as it is measured;
// false when some page's strips are above the target.
bool TimeRun(Run& run, int rounds) {
  bool within = true;
  std::vector<unsigned char> pixels;
  for (PageKind& kind : run.kinds) {
    for (int r = 0; r < 2; ++r) {
      const float rate = kRates[r];
      // The library's requests first: pdfium runs once the library holds
      // an open page file.
      for (int strip = 1; strip <= kStrips; ++strip) {
        Ask(run.strips_id, kind.first * kStrips + strip, rate,
            Px(rate, kWidth));
      }
      Ask(run.whole_id, kind.first + 1, rate, Px(rate, kWidth));
      if (run.bare == nullptr) {
        run.access.m_FileLen = run.pdf.size();
        run.access.m_GetBlock = &folio_bench::ReadStringBlock;
        run.access.m_Param = &run.pdf;
        run.bare = FPDF_LoadCustomDocument(&run.access, nullptr);
        if (run.bare == nullptr) {
          fprintf(stderr, "pdfium cannot open the document\n");
          exit(1);
        }
      }
      BareWhole(run.bare, kind.first, rate, &pixels);
      for (int round = 0; round < rounds; ++round) {
        AllThree(run, kind.first, rate, round, &kind.again[r], &pixels);
      }
      for (int round = 0; round < rounds; ++round) {
        AllThree(run, kind.first + 1 + r * rounds + round, rate, round,
                 &kind.first_view[r], &pixels);
      }
      within = Report("first view", kind.first_view[r], run, kind, rate) &&
               within;
      within = Report("asked again", kind.again[r], run, kind, rate) && within;
      fflush(stdout);
    }
  }
  return within;
}

// Closes the run's document on both sides before the next run opens its
// own (see folio_page_kinds_bench); the library's last, since closing it
// may stop pdfium.
void CloseRun(Run& run) {
  if (run.bare != nullptr) FPDF_CloseDocument(run.bare);
  run.bare = nullptr;
  FOLIO(mivo_docs_unload)(run.strips_id.c_str());
  FOLIO(mivo_docs_unload)(run.whole_id.c_str());
}

}  // namespace

// The figures of the quick table, the default: a run within two minutes.
constexpr int kQuickRounds = 3;
constexpr int kQuickScale = 1;

int main(int argc, char** argv) {
  folio_bench::PageBenchOptions options =
      folio_bench::ParsePageBenchOptions(argc, argv);
  bool fullTable = false, roundsGiven = false, scaleGiven = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--table") == 0) {
      fullTable = strcmp(argv[i + 1], "full") == 0;
    }
    roundsGiven = roundsGiven || strcmp(argv[i], "--rounds") == 0;
    scaleGiven = scaleGiven || strcmp(argv[i], "--scale") == 0;
  }
  if (!fullTable) {
    if (!roundsGiven) options.rounds = kQuickRounds;
    if (!scaleGiven) options.scales = {kQuickScale};
  }
  const int rounds = options.rounds;
  const std::vector<int>& scales = options.scales;
  const std::string& only = options.only;
  const bool oneCore = options.one_core;
  const bool checkGoal = options.check_goal;
  // Before any thread starts: the library's threads inherit the mask.
  if (oneCore && !KeepToThisCore()) return 1;

  const folio_bench::BenchFolders folders =
      folio_bench::MakeBenchFolders("page_strips_bench");
  const std::string &root = folders.root, &app = folders.app,
                    &cache = folders.cache;

  // The documents are built with pdfium of this thread, which stops again
  // before the library starts it (see folio_page_kinds_bench).
  FPDF_LIBRARY_CONFIG config{};
  config.version = 2;
  FPDF_InitLibraryWithConfig(&config);
  std::vector<Run> runs;
  for (int scale : scales) {
    Run run;
    run.scale = scale;
    run.kinds = MakeKinds(scale);
    if (!only.empty()) {
      run.kinds.erase(std::remove_if(run.kinds.begin(), run.kinds.end(),
                                     [&only](const PageKind& kind) {
                                       return only != kind.name;
                                     }),
                      run.kinds.end());
    }
    if (run.kinds.empty()) {
      fprintf(stderr, "no page kind %s (fills, image)\n", only.c_str());
      return 2;
    }
    run.pdf = GeneratedDocument(rounds, &run.kinds);
    const size_t i = runs.size();
    run.strips_id = "strips" + std::to_string(i);
    run.whole_id = "whole" + std::to_string(i);
    const std::vector<std::pair<int, int>> sizes(
        run.kinds.size() * static_cast<size_t>(Copies(rounds)),
        {kWidth, kHeight});
    const std::string hash = "hash" + std::to_string(i);
    // Both loads find the same page file under their own hash.
    if (!folio_bench::PlaceInCache(app, run.strips_id, hash + "s", "pages.pdf",
                                   run.pdf, sizes) ||
        !folio_bench::PlaceInCache(app, run.whole_id, hash + "w", "pages.pdf",
                                   run.pdf, sizes)) {
      fprintf(stderr, "cannot place run %zu in the cache\n", i);
      return 1;
    }
    runs.push_back(std::move(run));
  }
  FPDF_DestroyLibrary();

  if (mivo_docs_testing::Library() == nullptr) {
    fprintf(stderr, "cannot load the library: %s\n", dlerror());
    return 1;
  }
  if (!folio_bench::StartLibrary(app, cache,
                                 options.log ? root + "/log" : "")) {
    fprintf(stderr, "start-up failed\n");
    return 1;
  }
  printf("a %dx%d page in %d strips against it drawn whole, medians of %d "
         "rounds (strips: all %d requests; whole: the library's one request; "
         "bare: pdfium load+render+close)%s\n",
         kWidth, kHeight, kStrips, rounds, kStrips,
         fullTable ? "" : "; the quick table (--table full for all of it)");
  fflush(stdout);
  bool within = true;
  for (Run& run : runs) {
    // The strips' document at the default split size, the whole page's at
    // one that holds the page whole; each load keeps the size it met.
    const std::pair<const std::string*, unsigned> loads[] = {
        {&run.strips_id, 840}, {&run.whole_id, kHeight}};
    for (const auto& load : loads) {
      FOLIO(mivo_docs_set_split_size)(kWidth, load.second);
      if (Wait(FOLIO(mivo_docs_load)(load.first->c_str(), "")) != 0) {
        fprintf(stderr, "load of %s failed\n", load.first->c_str());
        return 1;
      }
    }
    within = TimeRun(run, rounds) && within;
    CloseRun(run);
  }
  FOLIO(mivo_docs_uninit)();  // stops pdfium
  printf("%s page's strips %s 1.2 x bare pdfium's whole page\n",
         within ? "every" : "some", within ? "within" : "above");
  std::filesystem::remove_all(root);
  return within || !checkGoal ? 0 : 3;
}
