/*
 * Runs the document library through its exports as a list of stages sharing one DemoContext and
 * one event store. A stage that asks the library for something keeps the returned sequence number
 * and blocks in WaitFor until an event under that number ends the request. The conversion stage
 * asks for nothing: it waits on the number the upload left in g_upload_seq. Each result feeds a
 * later stage, the file id going to load and render and the page numbers to render, so the order
 * is fixed. A flag set at init makes the shutdown run once.
 */
#include "tools/mivo-demo/mivo_demo_documents.h"

#include <stdio.h>

#include <chrono>

#include "config/mivo_deployment.h"
#include "mivo_folio.h"
#include "testing/pdf/mivo_test_pdf.h"
#include "tools/mivo-demo/mivo_demo_events.h"
#include "tools/mivo-demo/mivo_demo_png.h"

namespace mivo_demo {
namespace {

// Bounds of the waits: generous for a loaded machine, finite for a stuck
// service.
constexpr std::chrono::seconds kShortWait(60);
constexpr std::chrono::seconds kTransferWait(180);

// Allocated once and never deleted, so the pointer that Register hands to the library stays valid
// until the process ends, even for a callback that arrives late.
DemoEvents& Events() {
  static DemoEvents* events = new DemoEvents();
  return *events;
}

// True from the moment mivo_docs_init has been called until ShutDownDocuments runs, whether or not
// the init event came.
bool g_initialised = false;
// Carries the upload's sequence number from Upload to WaitForConversion.
unsigned g_upload_seq = 0;

bool IsKind(const DemoEvent& event, EventKind kind) {
  return event.kind == kind;
}

// A document of three pages when none was given: two landscape pages and
// one taller than a virtual page, so that it renders in two strips.
bool WriteGeneratedPdf(const std::string& path) {
  using mivo_testing::MakeRect;
  std::vector<mivo_testing::TestPdfPage> pages(3);
  pages[0] = {400, 300, {MakeRect(20, 20, 200, 120, {200, 40, 40}),
                         MakeRect(180, 140, 200, 140, {40, 90, 200})}};
  pages[1] = {400, 300, {MakeRect(40, 40, 320, 60, {40, 160, 60}),
                         MakeRect(40, 160, 320, 100, {230, 180, 30})}};
  pages[2] = {300, 1200, {MakeRect(20, 20, 260, 500, {120, 40, 160}),
                          MakeRect(20, 700, 260, 480, {30, 150, 150})}};
  const std::string pdf = mivo_testing::MakeTestPdf(pages, nullptr, 4096);
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  // fwrite may leave bytes in the stream's buffer, so a full disk can show only at fclose. fclose
  // stands first in the return expression so that the file is closed even after a short write.
  const bool written = fwrite(pdf.data(), 1, pdf.size(), file) == pdf.size();
  return fclose(file) == 0 && written;
}

int InitDocuments(DemoContext& context, std::string* line) {
  // The callbacks go in before mivo_docs_init, because its result comes back through one of them.
  Events().Register();
  const std::string cache = context.out_dir + "/cache";
  if (mivo_docs_set_cache_directory(cache.c_str()) != 0) {
    *line = "cache folder " + cache;
    return 1;
  }
  mivo_docs_set_log_folder((context.out_dir + "/log").c_str(), 4);
  mivo_docs_set_test_env(true);
  // Pages in BGRA, the byte order the PNG writer reads.
  mivo_docs_set_rgba_type(false);
  const MIVO::CONFIG::Deployment& deployment = MIVO::CONFIG::GetDeployment();
  const std::string app = context.out_dir + "/app";
  const unsigned seq = mivo_docs_init(
      deployment.test_app_id,
      reinterpret_cast<const unsigned char*>(deployment.test_app_sign.data()),
      static_cast<unsigned>(deployment.test_app_sign.size()), app.c_str());
  // Set before the wait, so an init that times out or reports an error is still shut down by
  // main's final ShutDownDocuments.
  g_initialised = true;
  DemoEvent event;
  if (!Events().WaitFor(
          seq, [](const DemoEvent& e) { return IsKind(e, EventKind::kInit); },
          kShortWait, &event)) {
    return kTimedOut;
  }
  if (event.error != 0) return event.error;
  *line = "document library ready (test application " +
          std::to_string(deployment.test_app_id) + ")";
  return 0;
}

int Upload(DemoContext& context, std::string* line) {
  if (context.pdf_path.empty()) {
    context.pdf_path = context.out_dir + "/generated.pdf";
    if (!WriteGeneratedPdf(context.pdf_path)) {
      *line = "could not write " + context.pdf_path;
      return 1;
    }
  }
  // Kept in a global because the conversion events arrive under this same number.
  g_upload_seq = mivo_docs_upload(context.pdf_path.c_str(), 1, "");
  DemoEvent event;
  const bool ended = Events().WaitFor(
      g_upload_seq,
      [](const DemoEvent& e) {
        // Progress below 1.0 is passed over. A final conversion status also ends the wait, since a
        // file that needs no transfer may never report full progress. A failed conversion, say
        // status 64 with error 0, counts as success here and is reported by the next stage.
        return (IsKind(e, EventKind::kUploading) &&
                (e.error != 0 || e.rate >= 1.0f)) ||
               (IsKind(e, EventKind::kConvertStatus) &&
                (e.error != 0 || e.status >= 16));
      },
      kTransferWait, &event);
  if (!ended) return kTimedOut;
  if (event.error != 0) return event.error;
  // A file the service already had converts without an upload.
  *line = context.pdf_path + " uploaded: 100%";
  return 0;
}

int WaitForConversion(DemoContext& context, std::string* line) {
  DemoEvent event;
  // Stored events are not used up by a wait: if Upload already stopped at the final conversion
  // event, this search finds the same one again and returns at once.
  const bool ended = Events().WaitFor(
      g_upload_seq,
      [](const DemoEvent& e) {
        return e.error != 0 || (IsKind(e, EventKind::kConvertStatus) &&
                                e.status >= 16);
      },
      kTransferWait, &event);
  if (!ended) return kTimedOut;
  if (event.error != 0) return event.error;
  // Any other final status becomes the stage's code, so 64 makes main print "conversion failed:
  // 64".
  if (event.status != 16) return event.status;  // 64 and up: it failed
  context.file_id = event.file_id;
  *line = "conversion status 16, file id " + context.file_id;
  return 0;
}

int Load(DemoContext& context, std::string* line) {
  const unsigned seq = mivo_docs_load(context.file_id.c_str(), "");
  DemoEvent event;
  if (!Events().WaitFor(
          seq, [](const DemoEvent& e) { return IsKind(e, EventKind::kLoad); },
          kShortWait, &event)) {
    return kTimedOut;
  }
  if (event.error != 0) return event.error;
  // Without this check Render would loop over nothing and report success with zero images.
  if (event.virtual_pages.empty()) {
    *line = "the document has no pages";
    return 1;
  }
  context.virtual_pages = event.virtual_pages;
  *line = "loaded " + context.file_id + ": " +
          std::to_string(event.virtual_pages.size()) + " virtual pages";
  return 0;
}

int Render(DemoContext& context, std::string* line) {
  for (int number : context.virtual_pages) {
    const MivoDocsPageRequest request = {static_cast<uint32_t>(number), 1.0f,
                                         0};
    const unsigned seq =
        mivo_docs_get_page_image(context.file_id.c_str(), &request);
    DemoEvent event;
    const bool ended = Events().WaitFor(
        seq,
        [](const DemoEvent& e) {
          // A page may report several stages under one number; those without an error whose status
          // is not MivoDocsRendering are skipped and the wait goes on.
          return IsKind(e, EventKind::kPageImage) &&
                 (e.error != 0 || e.status == MivoDocsRendering);
        },
        kTransferWait, &event);
    // The page's events are done with: a long document must not keep
    // every image in memory until the end.
    Events().Forget(seq);
    // WaitFor filled `event` with a copy, so the checks and the PNG below still have the page
    // after Forget dropped the stored one.
    if (!ended) return kTimedOut;
    if (event.error != 0) return event.error;
    const std::string path = context.out_dir + "/" + PageImageName(number);
    // OnPageImage leaves the pixels empty when the reply held no usable image; that ends here as a
    // failed write.
    if (event.pixels.empty() ||
        !WritePageImagePng(path, &event.pixels, event.width, event.height)) {
      *line = "could not write " + path;
      return 1;
    }
    if (context.images.empty()) {
      // The first page is there: say so at once, so that a user of a long
      // document sees it coming.
      printf("[render] first page written: %s\n", path.c_str());
      fflush(stdout);
    }
    context.images.push_back(path);
  }
  *line = std::to_string(context.images.size()) +
          " virtual pages rendered as PNG files in " +
          context.out_dir;
  return 0;
}

int UninitDocuments(DemoContext&, std::string* line) {
  ShutDownDocuments();
  *line = "document library shut down";
  return 0;
}

}  // namespace

// main runs these in list order, stops at the first non-zero code and prints the names in its
// progress and failure lines.
std::vector<DemoStage> DocumentStages() {
  return {{"documents init", &InitDocuments},
          {"upload", &Upload},
          {"conversion", &WaitForConversion},
          {"load", &Load},
          {"render", &Render},
          {"documents uninit", &UninitDocuments}};
}

void ShutDownDocuments() {
  // main calls this after the stages in every case; following a completed "documents uninit" the
  // flag is already clear and the call does nothing.
  if (!g_initialised) return;
  g_initialised = false;
  mivo_docs_uninit();
}

std::string PageImageName(int number) {
  char name[32];
  // Three digits are a minimum width, not a limit: 7 gives page-007.png and 1234 gives
  // page-1234.png. Even the longest int fits the 32 bytes.
  snprintf(name, sizeof(name), "page-%03d.png", number);
  return name;
}

}  // namespace mivo_demo
