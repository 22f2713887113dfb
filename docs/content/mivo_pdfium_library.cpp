#include "docs/content/mivo_pdfium_library.h"

#include <dlfcn.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "docs/api/log/mivo_docs_log.h"

#ifndef MIVO_PDFIUM_SONAME
#error "MIVO_PDFIUM_SONAME names the library's pdfium (set by the build)"
#endif

namespace MIVO {

namespace {

// The folder of the shared object this code is linked into, "" when it is
// linked into the program itself (nothing of the library's is installed
// beside a program). A relative name the object was loaded under is taken
// against the working folder of that moment.
std::string FolderOfThisObject() {
  Dl_info info;
  struct link_map* map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&FolderOfThisObject), &info,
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
  return path.substr(0, path.rfind('/'));
}

// Taken while the object loads, before the application can change its
// working folder.
const std::string& OwnFolder() {
  static const std::string* const folder =
      new std::string(FolderOfThisObject());
  return *folder;
}
[[maybe_unused]] const std::string& g_own_folder = OwnFolder();

// Loads the copy: beside this object when it is there, else by its SONAME.
void* OpenCopy(std::string* why) {
  const int flags = RTLD_NOW | RTLD_LOCAL;
  if (!OwnFolder().empty()) {
    const std::string beside = OwnFolder() + "/" + MIVO_PDFIUM_SONAME;
    if (access(beside.c_str(), F_OK) == 0) {
      void* handle = dlopen(beside.c_str(), flags);
      if (handle == nullptr) *why = dlerror();
      return handle;
    }
  }
  void* handle = dlopen(MIVO_PDFIUM_SONAME, flags);
  if (handle == nullptr) *why = dlerror();
  return handle;
}

struct LoadedCopy {
  PdfiumFunctions functions;
  bool complete = false;
};

// The handle stays open for the rest of the process, as the library does.
LoadedCopy Load() {
  LoadedCopy copy;
  std::string why;
  void* handle = OpenCopy(&why);
  if (handle == nullptr) {
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal, "pdfium not loaded: %s",
                  why.c_str());
    return copy;
  }
  copy.complete = true;
#define MIVO_PDFIUM_RESOLVE(name)                                       \
  copy.functions.name = reinterpret_cast<decltype(copy.functions.name)>( \
      dlsym(handle, #name));                                            \
  if (copy.functions.name == nullptr) {                                 \
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal, "pdfium lacks %s", #name);  \
    copy.complete = false;                                              \
  }
  MIVO_PDFIUM_FUNCTIONS(MIVO_PDFIUM_RESOLVE)
#undef MIVO_PDFIUM_RESOLVE
  return copy;
}

}  // namespace

const PdfiumFunctions* LoadPdfium() {
  static const LoadedCopy copy = Load();
  return copy.complete ? &copy.functions : nullptr;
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
