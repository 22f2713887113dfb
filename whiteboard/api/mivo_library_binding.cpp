#include "whiteboard/api/mivo_library_binding.h"

#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include "xplatform/common/mivofile.h"
#include "xplatform/common/mivolog.h"

MivoDocsFunctions g_mivo_docs;
MivoRoomFunctions g_mivo_room;

namespace {

void* g_docs_handle = nullptr;
void* g_room_handle = nullptr;

const char* LastLoadError() {
  const char* error = dlerror();
  return error != nullptr ? error : "unknown error";
}

// Resolves one name into `slot`; logs and answers false when it is missing.
template <class Pointer>
bool Bind(void* handle, const char* loader, const char* name, Pointer* slot) {
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    mivolog_write(1, MIVOLOG_ERROR, "unnamed", __LINE__,
                  "%s, GetProcAddress %s error!!!", loader, name);
    *slot = nullptr;
    return false;
  }
  *slot = reinterpret_cast<Pointer>(symbol);
  return true;
}

// Every name is tried, so that each missing one is logged.
bool BindDocs(void* handle) {
  bool all = true;
#define MIVO_BIND_DOCS(name) \
  all = Bind(handle, "LoadDocsSDK", #name, &g_mivo_docs.name) && all;
  MIVO_DOCS_FUNCTIONS(MIVO_BIND_DOCS)
#undef MIVO_BIND_DOCS
  return all;
}

bool BindRoom(void* handle) {
  bool all = true;
#define MIVO_BIND_ROOM(name) \
  all = Bind(handle, "LoadWhiteboardSDK", #name, &g_mivo_room.name) && all;
  MIVO_ROOM_FUNCTIONS(MIVO_BIND_ROOM)
#undef MIVO_BIND_ROOM
  return all;
}

// A library beside this one is taken first. The loader's own search (the
// RUNPATH "$ORIGIN", the library path) follows; it is not enough alone,
// because a sanitizer's dlopen interceptor makes the runtime, not this
// library, the caller whose RUNPATH is searched.
void* Open(const char* file) {
  if (const char* folder = mivofile_getmodulepath()) {
    const std::string beside = std::string(folder) + file;
    if (access(beside.c_str(), F_OK) == 0) {
      return dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
  }
  return dlopen(file, RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

bool LoadDocsSDK() {
  if (g_docs_handle != nullptr) return true;
  void* handle = Open(MIVO_DOCS_LIBRARY_FILE);
  if (handle == nullptr) {
    mivolog_write(1, MIVOLOG_ERROR, "unnamed", __LINE__,
                  "%s, load  " MIVO_DOCS_LIBRARY_FILE " error, %s!!!",
                  "LoadDocsSDK", LastLoadError());
    return false;
  }
  if (!BindDocs(handle)) {
    g_mivo_docs = MivoDocsFunctions();
    dlclose(handle);
    return false;
  }
  g_docs_handle = handle;
  return true;
}

void FreeDocsSDK() {
  if (g_docs_handle == nullptr) return;
  g_mivo_docs = MivoDocsFunctions();
  dlclose(g_docs_handle);
  g_docs_handle = nullptr;
}

bool LoadWhiteboardSDK() {
  if (g_room_handle != nullptr) return true;
  void* handle = Open(MIVO_STAGE_LIBRARY_FILE);
  if (handle == nullptr) {
    mivolog_write(1, MIVOLOG_ERROR, "unnamed", __LINE__,
                  "%s, load " MIVO_STAGE_LIBRARY_FILE
                  " error!!!, %s, start load " MIVO_LOBBY_LIBRARY_FILE,
                  "LoadWhiteboardSDK", LastLoadError());
    handle = Open(MIVO_LOBBY_LIBRARY_FILE);
    if (handle == nullptr) {
      mivolog_write(1, MIVOLOG_ERROR, "unnamed", __LINE__,
                    "%s, load " MIVO_LOBBY_LIBRARY_FILE " error!!!, %s",
                    "LoadWhiteboardSDK", LastLoadError());
      return false;
    }
  }
  if (!BindRoom(handle)) {
    g_mivo_room = MivoRoomFunctions();
    dlclose(handle);
    return false;
  }
  g_room_handle = handle;
  return true;
}

void FreeWhiteboardSDK() {
  if (g_room_handle == nullptr) return;
  g_mivo_room = MivoRoomFunctions();
  dlclose(g_room_handle);
  g_room_handle = nullptr;
}
