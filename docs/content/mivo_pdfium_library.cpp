#include "docs/content/mivo_pdfium_library.h"

#include <dlfcn.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "docs/api/log/mivo_docs_log.h"

#ifndef MIVO_PDFIUM_SONAME
#error "MIVO_PDFIUM_SONAME names the library's pdfium (set by the build)"
#endif

namespace MIVO {

namespace {

// The path of the shared object this code is linked into, as it was
// loaded; "" when it is linked into the program itself (nothing of the
// library's is installed beside a program). A relative name the object was
// loaded under is taken against the working folder of that moment.
std::string PathOfThisObject() {
  Dl_info info;
  struct link_map* map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&PathOfThisObject), &info,
              reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
      map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0') {
    return std::string();
  }
  std::string path = map->l_name;
  if (path[0] != '/') {
    char* cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) return std::string();
    path = std::string(cwd) + "/" + path;
    free(cwd);
  }
  return path;
}

std::string FolderOf(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

struct OwnFolders {
  std::string loaded;  // the folder of the path the object was loaded under
  std::string real;    // the folder of the file behind it, when another
};

// Taken while the object loads, before the application can change its
// working folder.
const OwnFolders& Folders() {
  static const OwnFolders* const folders = [] {
    auto* found = new OwnFolders();
    const std::string path = PathOfThisObject();
    if (path.empty()) return found;
    found->loaded = FolderOf(path);
    char* real = realpath(path.c_str(), nullptr);
    if (real != nullptr) {
      const std::string realFolder = FolderOf(real);
      free(real);
      if (realFolder != found->loaded) found->real = realFolder;
    }
    return found;
  }();
  return *folders;
}
[[maybe_unused]] const OwnFolders& g_own_folders = Folders();

struct Attempt {
  void* handle = nullptr;
  PdfiumLoadFailure failure;
};

// Loads the copy: beside this object (as loaded, then as it really lies)
// when it is there, else by its SONAME.
Attempt OpenCopy() {
  const int flags = RTLD_NOW | RTLD_LOCAL;
  Attempt attempt;
  const OwnFolders& folders = Folders();
  for (const std::string* folder : {&folders.loaded, &folders.real}) {
    if (folder->empty()) continue;
    const std::string beside = *folder + "/" + MIVO_PDFIUM_SONAME;
    if (access(beside.c_str(), F_OK) != 0) continue;
    attempt.handle = dlopen(beside.c_str(), flags);
    if (attempt.handle == nullptr) {
      attempt.failure.looked_for = beside;
      attempt.failure.reason = dlerror();
    }
    return attempt;
  }
  attempt.handle = dlopen(MIVO_PDFIUM_SONAME, flags);
  if (attempt.handle == nullptr) {
    attempt.failure.reason = dlerror();
    // Where the library's install puts it.
    const std::string& home =
        !folders.real.empty() ? folders.real : folders.loaded;
    attempt.failure.looked_for =
        home.empty() ? std::string(MIVO_PDFIUM_SONAME)
                     : home + "/" + MIVO_PDFIUM_SONAME;
  }
  return attempt;
}

struct LoadedCopy {
  std::mutex lock;
  PdfiumFunctions functions;
  // Set once the table is complete; never cleared.
  std::atomic<bool> complete{false};
  PdfiumLoadFailure failure;  // under `lock`
  bool failure_logged = false;
};

LoadedCopy& Copy() {
  static LoadedCopy* const copy = new LoadedCopy();
  return *copy;
}

// With copy.lock held. The handle of a complete copy stays open for the
// rest of the process, as the library does.
void Load(LoadedCopy& copy) {
  Attempt attempt = OpenCopy();
  if (attempt.handle != nullptr) {
    PdfiumFunctions functions;
    std::string missing;
#define MIVO_PDFIUM_RESOLVE(name)                                        \
  functions.name =                                                       \
      reinterpret_cast<decltype(functions.name)>(dlsym(attempt.handle, #name)); \
  if (functions.name == nullptr && missing.empty()) missing = #name;
    MIVO_PDFIUM_FUNCTIONS(MIVO_PDFIUM_RESOLVE)
#undef MIVO_PDFIUM_RESOLVE
    if (missing.empty()) {
      copy.functions = functions;
      copy.failure = PdfiumLoadFailure();
      copy.complete.store(true);
      return;
    }
    struct link_map* map = nullptr;
    attempt.failure.looked_for =
        dlinfo(attempt.handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr &&
                map->l_name != nullptr
            ? std::string(map->l_name)
            : std::string(MIVO_PDFIUM_SONAME);
    attempt.failure.reason = "it lacks " + missing;
    dlclose(attempt.handle);
  }
  copy.failure = attempt.failure;
  if (!copy.failure_logged) {
    copy.failure_logged = true;
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal, "pdfium not loaded from %s: %s",
                  copy.failure.looked_for.c_str(),
                  copy.failure.reason.c_str());
  }
}

}  // namespace

const PdfiumFunctions* LoadPdfium() {
  LoadedCopy& copy = Copy();
  if (copy.complete.load()) return &copy.functions;
  std::lock_guard<std::mutex> hold(copy.lock);
  if (!copy.complete.load()) Load(copy);
  return copy.complete.load() ? &copy.functions : nullptr;
}

PdfiumLoadFailure PdfiumNotLoaded() {
  LoadedCopy& copy = Copy();
  if (copy.complete.load()) return PdfiumLoadFailure();
  std::lock_guard<std::mutex> hold(copy.lock);
  return copy.failure;
}

const PdfiumFunctions& Pdfium() {
  const PdfiumFunctions* table = LoadPdfium();
  if (table == nullptr) {
    fprintf(stderr, "pdfium used without a loaded copy\n");
    abort();
  }
  return *table;
}

}  // namespace MIVO
