// What the page benchmarks of libMivoFolio share: the library's answers to
// start-up, load and page-image requests, waited for by sequence number on
// the benchmark's thread, bare pdfium started on a document in memory, and
// the median of their figures.
//
// Thread rules: the callbacks run on the library's thread; Wait and
// LastPageWidth on the benchmark's one thread.
#ifndef MIVO_BENCH_FOLIO_BENCH_ANSWERS_H_
#define MIVO_BENCH_FOLIO_BENCH_ANSWERS_H_

#include <string.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "docs/api/mivo_folio_test_host.h"
#include "docs/content/mivo_pdfium_api.h"
#include "include/mivo_folio.h"

namespace folio_bench {

struct Answers {
  std::mutex lock;
  std::condition_variable changed;
  unsigned answered = 0;  // sequence number of the latest answer
  int error = 0;
  int width = 0;  // of the latest page image
  // When the callback of the latest answer ran (on the library's thread):
  // splits a request's time into the library's part and the wake-up of the
  // waiting thread.
  std::chrono::steady_clock::time_point answered_at;
};

inline Answers& TheAnswers() {
  static Answers* const answers = new Answers();
  return *answers;
}

// The waiting thread is woken after the lock is released: woken under it,
// it would at once block on the lock and need a second wake-up.
inline void OnInit(unsigned seq, int error, void*) {
  Answers& a = TheAnswers();
  {
    std::lock_guard<std::mutex> hold(a.lock);
    a.answered = seq;
    a.error = error;
  }
  a.changed.notify_all();
}

inline void OnLoad(unsigned seq, int error, int, const char*,
                   const MivoDocsSplitFile*, int, void*) {
  OnInit(seq, error, nullptr);
}

inline void OnPage(unsigned seq, int error, MivoDocsStatus,
                   MivoDocsImageSource, const MivoDocsPageReply* page, void*) {
  Answers& a = TheAnswers();
  {
    std::lock_guard<std::mutex> hold(a.lock);
    a.answered = seq;
    a.error = error;
    a.width = page != nullptr ? page->width : 0;
    a.answered_at = std::chrono::steady_clock::now();
  }
  a.changed.notify_all();
}

// Waits for the answer to request `seq`; its error code.
inline int Wait(unsigned seq) {
  Answers& a = TheAnswers();
  std::unique_lock<std::mutex> hold(a.lock);
  a.changed.wait(hold, [&a, seq] { return a.answered == seq; });
  return a.error;
}

inline int LastPageWidth() {
  Answers& a = TheAnswers();
  std::lock_guard<std::mutex> hold(a.lock);
  return a.width;
}

inline std::chrono::steady_clock::time_point LastAnswerTime() {
  Answers& a = TheAnswers();
  std::lock_guard<std::mutex> hold(a.lock);
  return a.answered_at;
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Waits until the library's thread has done what it does after its last
// answer (a request without a page of document `fileId` is answered after
// that), so that none of its work runs during what the bench times next.
inline void LetTheLibraryRest(const std::string& fileId) {
  const MivoDocsPageRequest none{0, 1.0f, 0};
  Wait(FOLIO(mivo_docs_get_page_image)(fileId.c_str(), &none));
}

// pdfium's block reader over the bytes of a std::string (its m_Param).
inline int ReadStringBlock(void* param, unsigned long position,
                           unsigned char* buffer, unsigned long size) {
  const std::string& bytes = *static_cast<std::string*>(param);
  if (position + size > bytes.size()) return 0;
  memcpy(buffer, bytes.data() + position, size);
  return 1;
}

// Starts pdfium on this thread and opens `pdf` through `access`, which
// must outlive the document; null when it does not open.
inline FPDF_DOCUMENT StartPdfiumOn(std::string* pdf, FPDF_FILEACCESS* access) {
  FPDF_LIBRARY_CONFIG config{};
  config.version = 2;
  FPDF_InitLibraryWithConfig(&config);
  *access = FPDF_FILEACCESS{};
  access->m_FileLen = pdf->size();
  access->m_GetBlock = &ReadStringBlock;
  access->m_Param = pdf;
  return FPDF_LoadCustomDocument(access, nullptr);
}

// Registers the answers above, points the library (loaded by name) at the
// `cache` folder, the alpha environment (which fetches nothing) and BGRA
// pixels, logs into `log` at level 3 unless it is empty, and starts it with
// application folder `app`; false when the start-up fails.
inline bool StartLibrary(const std::string& app, const std::string& cache,
                         const std::string& log) {
  FOLIO(mivo_docs_reg_init_notify)(OnInit, nullptr);
  FOLIO(mivo_docs_reg_load_notify)(OnLoad, nullptr);
  FOLIO(mivo_docs_reg_get_page_image_notify)(OnPage, nullptr);
  FOLIO(mivo_docs_set_custom_config)("set_alpha_env", "true");
  FOLIO(mivo_docs_set_rgba_type)(false);
  FOLIO(mivo_docs_set_cache_directory)(cache.c_str());
  if (!log.empty()) FOLIO(mivo_docs_set_log_folder)(log.c_str(), 3);
  const std::string sign(32, 's');
  return Wait(FOLIO(mivo_docs_init)(
             7, reinterpret_cast<const unsigned char*>(sign.data()), 32,
             app.c_str())) == 0;
}

}  // namespace folio_bench

#endif  // MIVO_BENCH_FOLIO_BENCH_ANSWERS_H_
