// Test-side access to docsim's control functions in a libMivoFolio.so that
// the process has opened (or opens here), resolved by name.
#ifndef MIVO_TESTING_DOCSIM_DOCSIM_CLIENT_H_
#define MIVO_TESTING_DOCSIM_DOCSIM_CLIENT_H_

#include <dlfcn.h>

#include <string>
#include <vector>

#include "testing/docsim/docsim_control.h"

struct DocsimClient {
#define DOCSIM_CONTROLS(X)                                                   \
  X(docsim_reset) X(docsim_set_init_error) X(docsim_wait_idle)                \
  X(docsim_call_log) X(docsim_delivered_count) X(docsim_add_document)         \
  X(docsim_page_color) X(docsim_script_upload) X(docsim_fail_next)            \
  X(docsim_set_hold) X(docsim_set_malformed)
#define DOCSIM_POINTER(name) decltype(&::name) name = nullptr;
  DOCSIM_CONTROLS(DOCSIM_POINTER)
#undef DOCSIM_POINTER

  // `file`: a path, or "libMivoFolio.so" with RTLD_NOLOAD for the copy the
  // process already holds. The handle stays open for the process.
  bool Open(const char* file, int flags = RTLD_NOW | RTLD_LOCAL) {
    void* handle = dlopen(file, flags);
    if (handle == nullptr) return false;
#define DOCSIM_RESOLVE(name) \
  name = reinterpret_cast<decltype(name)>(dlsym(handle, #name));
    DOCSIM_CONTROLS(DOCSIM_RESOLVE)
#undef DOCSIM_RESOLVE
    return docsim_reset != nullptr && docsim_set_malformed != nullptr;
  }
#undef DOCSIM_CONTROLS

  // The call log, one JSON object per element.
  std::vector<std::string> CallLog() const {
    std::string text(docsim_call_log(nullptr, 0) + 1, '\0');
    text.resize(docsim_call_log(&text[0], text.size()));
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }
};

#endif  // MIVO_TESTING_DOCSIM_DOCSIM_CLIENT_H_
