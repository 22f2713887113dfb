// Folder of the module that holds this library.
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "xplatform/common/mivofile.h"
#include "xplatform/common/mivofile_internal.h"
#include "xplatform/common/mivolog.h"

namespace {

const size_t kModulePathCapacity = 1024;

// Full path of the library (or of the program it is linked into). dladdr
// names the module as it was loaded, which may be relative; realpath makes
// it absolute. The program itself may have no name of its own there.
char* ModuleFilePath() {
  Dl_info info;
  const char* name = nullptr;
  if (dladdr(reinterpret_cast<void*>(&mivofile_getmodulepath), &info) != 0)
    name = info.dli_fname;
  if (name == nullptr || *name == 0) name = "/proc/self/exe";
  char* resolved = realpath(name, nullptr);
  if (resolved == nullptr && strcmp(name, "/proc/self/exe") != 0)
    resolved = strdup(name);
  return resolved;
}

// Fills cache with the folder, '/' at its end. False when there is none.
bool FindModuleFolder(char* cache) {
  char* path = ModuleFilePath();
  if (path == nullptr) {
    mivolog_report(MIVOLOG_ERROR, MIVOFILE_MODULE, __LINE__,
                   "failed to convert encoding of filename '%s' from utf8 to "
                   "utf16!",
                   "(utf16)");
    errno = ENOMEM;
    return false;
  }
  size_t length = strlen(path);
  bool fits = length < kModulePathCapacity;
  if (fits) memcpy(cache, path, length + 1);
  free(path);
  if (!fits) {
    errno = ENAMETOOLONG;
    return false;
  }
  for (char* p = cache; *p != 0; ++p) {
    if (*p == '\\') *p = '/';
  }
  char* last_slash = strrchr(cache, '/');
  if (last_slash == nullptr) {
    cache[0] = 0;
    return false;
  }
  last_slash[1] = 0;
  return true;
}

struct ModuleFolder {
  ModuleFolder() { found = FindModuleFolder(text); }
  char text[kModulePathCapacity] = {};
  bool found;
};

}  // namespace

const char* mivofile_getmodulepath(void) {
  // Filled once; the static's guard keeps concurrent first calls safe.
  static const ModuleFolder folder;
  return folder.found ? folder.text : nullptr;
}
