// A small application for the tests of applications sharing one cache
// folder, each with an application folder of its own: it loads
// libMivoFolio.so, starts it on the cache folder and application folder it
// is given, runs the steps it is given one after the other, each once the
// one before has its answer, then shuts the library down.
//
// Usage: mivo_folio_steps_child LIBRARY CACHE_FOLDER APP_FOLDER APP_ID SIGN
//                               STEP...
//   SIGN: the application's 32-byte signature, as text.
//   STEP: load:FILE_ID         mivo_docs_load
//         page:FILE_ID:N       virtual page N at rate 1, its final answer
//         save:FILE_ID         mivo_docs_download_cache
//         exist:FILE_ID        mivo_docs_cache_exist
// Standard output, one line per step with its answer:
//   "load FILE_ID ERROR", "page FILE_ID N ERROR WIDTH HEIGHT HASH" (HASH:
//   FNV-1a of the pixels, in hex), "save FILE_ID ERROR",
//   "exist FILE_ID ERROR EXISTS".
// Exit status 0 once every step was answered (whatever the answer); 2 for
// a wrong command line, 3 when the library cannot be loaded, 4 when it does
// not start, 6 when a step gets no answer within a minute.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "include/mivo_folio.h"

namespace {

constexpr int kWaitSeconds = 60;

std::mutex g_lock;
std::condition_variable g_answered;
std::map<unsigned, std::string> g_answers;  // by seq, guarded by g_lock
int g_init_error = 1;                       // guarded by g_lock
bool g_init_answered = false;               // guarded by g_lock

void Answer(unsigned seq, const std::string& text) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_answers.emplace(seq, text);
  g_answered.notify_all();
}

void OnInit(unsigned, int error, void*) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_init_error = error;
  g_init_answered = true;
  g_answered.notify_all();
}
void OnLoad(unsigned seq, int error, int, const char*, const MivoDocsSplitFile*,
            int, void*) {
  Answer(seq, std::to_string(error));
}
// The final answer is an error, or the page delivered; the answers before
// it report the download.
void OnPageImage(unsigned seq, int error, MivoDocsStatus status,
                 MivoDocsImageSource, const MivoDocsPageReply* page, void*) {
  if (error == 0 && status != MivoDocsRendering) return;
  unsigned long long hash = 14695981039346656037ull;
  for (uint32_t i = 0; page->pixels != nullptr && i < page->data_length; ++i) {
    hash ^= page->pixels[i];
    hash *= 1099511628211ull;
  }
  char text[96];
  snprintf(text, sizeof(text), "%d %d %d %016llx", error, page->width,
           page->height, hash);
  Answer(seq, text);
}
void OnCacheSave(unsigned seq, int error, void*) {
  Answer(seq, std::to_string(error));
}
void OnCacheExist(unsigned seq, int error, bool exists, void*) {
  Answer(seq, std::to_string(error) + " " + (exists ? "1" : "0"));
}

// The answer of `seq`; false when none came within the wait.
bool WaitFor(unsigned seq, std::string* answer) {
  std::unique_lock<std::mutex> hold(g_lock);
  if (!g_answered.wait_for(hold, std::chrono::seconds(kWaitSeconds),
                           [seq] { return g_answers.count(seq) != 0; })) {
    return false;
  }
  *answer = g_answers[seq];
  return true;
}

void Say(const std::string& line) {
  const std::string text = line + "\n";
  if (write(1, text.data(), text.size()) < 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7 || strlen(argv[5]) != 32) return 2;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    fprintf(stderr, "%s\n", dlerror());
    return 3;
  }
#define FOLIO(name) reinterpret_cast<decltype(&name)>(dlsym(library, #name))
  FOLIO(mivo_docs_reg_init_notify)(OnInit, nullptr);
  FOLIO(mivo_docs_reg_load_notify)(OnLoad, nullptr);
  FOLIO(mivo_docs_reg_get_page_image_notify)(OnPageImage, nullptr);
  FOLIO(mivo_docs_reg_download_cache_notify)(OnCacheSave, nullptr);
  FOLIO(mivo_docs_reg_cache_exist_notify)(OnCacheExist, nullptr);
  FOLIO(mivo_docs_set_cache_directory)(argv[2]);
  FOLIO(mivo_docs_init)(static_cast<unsigned>(atoi(argv[4])),
                        reinterpret_cast<const unsigned char*>(argv[5]), 32,
                        argv[3]);
  int status = 0;
  {
    std::unique_lock<std::mutex> hold(g_lock);
    if (!g_answered.wait_for(hold, std::chrono::seconds(kWaitSeconds),
                             [] { return g_init_answered; }) ||
        g_init_error != 0) {
      status = 4;
    }
  }
  for (int i = 6; status == 0 && i < argc; ++i) {
    const std::string step = argv[i];
    const size_t colon = step.find(':');
    const std::string kind = step.substr(0, colon);
    std::string fileId =
        colon == std::string::npos ? std::string() : step.substr(colon + 1);
    unsigned page = 0;
    if (kind == "page") {
      const size_t last = fileId.rfind(':');
      if (last == std::string::npos) return 2;
      page = static_cast<unsigned>(atoi(fileId.c_str() + last + 1));
      fileId.resize(last);
    }
    unsigned seq;
    if (kind == "load") {
      seq = FOLIO(mivo_docs_load)(fileId.c_str(), "");
    } else if (kind == "page") {
      const MivoDocsPageRequest request{page, 1.0f, 0};
      seq = FOLIO(mivo_docs_get_page_image)(fileId.c_str(), &request);
    } else if (kind == "save") {
      seq = FOLIO(mivo_docs_download_cache)(fileId.c_str(), "");
    } else if (kind == "exist") {
      seq = FOLIO(mivo_docs_cache_exist)(fileId.c_str(), "");
    } else {
      status = 2;
      break;
    }
    std::string answer;
    if (!WaitFor(seq, &answer)) {
      status = 6;
      break;
    }
    Say(kind + " " + fileId + (kind == "page" ? " " + std::to_string(page) : "") +
        " " + answer);
  }
  FOLIO(mivo_docs_uninit)();
  return status;
}
