// A small application for the tests of processes sharing one cache folder:
// it loads libMivoFolio.so, starts it on the cache folder it is given, loads
// one document and asks for its first virtual page at rate 1, then shuts the
// library down.
//
// Usage: mivo_folio_page_child LIBRARY CACHE_FOLDER APP_FOLDER APP_ID SIGN
//                              FILE_ID
//   SIGN: the application's 32-byte signature, as text.
// Standard output, one line each: "started" once the page is asked for,
// then "page ERROR WIDTH HEIGHT HASH" with the page's final answer (HASH:
// FNV-1a of its pixels, in hex). Exit status 0 once a page answer came;
// 3 when the library cannot be loaded, 4 when it does not start, 5 when
// the document does not load, 6 when no page answer comes within a minute.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "include/mivo_folio.h"

namespace {

constexpr int kWaitSeconds = 60;

std::atomic<int> g_init_error{1};
std::atomic<int> g_load_error{1};
std::atomic<bool> g_page_answered{false};
std::mutex g_page_lock;
std::string g_page_line;

void Say(const std::string& line) {
  const std::string text = line + "\n";
  if (write(1, text.data(), text.size()) < 0) {
  }
}

void OnInit(unsigned, int error, void*) { g_init_error.store(error); }
void OnLoad(unsigned, int error, int, const char*, const MivoDocsSplitFile*,
            int, void*) {
  g_load_error.store(error);
}
// The final answer is an error, or the page delivered; the callbacks
// before it report the download.
void OnPageImage(unsigned, int error, MivoDocsStatus status,
                 MivoDocsImageSource, const MivoDocsPageReply* page, void*) {
  if (error == 0 && status != MivoDocsRendering) return;
  unsigned long long hash = 14695981039346656037ull;
  for (uint32_t i = 0; page->pixels != nullptr && i < page->data_length; ++i) {
    hash ^= page->pixels[i];
    hash *= 1099511628211ull;
  }
  char line[128];
  snprintf(line, sizeof(line), "page %d %d %d %016llx", error, page->width,
           page->height, hash);
  std::lock_guard<std::mutex> hold(g_page_lock);
  if (g_page_answered.load()) return;
  g_page_line = line;
  g_page_answered.store(true);
}

template <typename Done>
bool WaitUntil(Done done) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7 || strlen(argv[5]) != 32) return 2;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    fprintf(stderr, "%s\n", dlerror());
    return 3;
  }
#define FOLIO(name) reinterpret_cast<decltype(&name)>(dlsym(library, #name))
  FOLIO(mivo_docs_reg_init_notify)(OnInit, nullptr);
  FOLIO(mivo_docs_reg_load_notify)(OnLoad, nullptr);
  FOLIO(mivo_docs_reg_get_page_image_notify)(OnPageImage, nullptr);
  FOLIO(mivo_docs_set_cache_directory)(argv[2]);
  FOLIO(mivo_docs_init)(static_cast<unsigned>(atoi(argv[4])),
                        reinterpret_cast<const unsigned char*>(argv[5]), 32,
                        argv[3]);
  int status = 0;
  if (!WaitUntil([] { return g_init_error.load() == 0; })) {
    status = 4;
  } else {
    FOLIO(mivo_docs_load)(argv[6], "");
    if (!WaitUntil([] { return g_load_error.load() == 0; })) {
      status = 5;
    } else {
      const MivoDocsPageRequest request{1, 1.0f, 0};
      FOLIO(mivo_docs_get_page_image)(argv[6], &request);
      Say("started");
      if (WaitUntil([] { return g_page_answered.load(); })) {
        std::lock_guard<std::mutex> hold(g_page_lock);
        Say(g_page_line);
      } else {
        status = 6;
      }
    }
  }
  FOLIO(mivo_docs_uninit)();
  return status;
}
