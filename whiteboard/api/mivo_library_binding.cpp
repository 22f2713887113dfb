#include "whiteboard/api/mivo_library_binding.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "xplatform/common/mivofile.h"
#include "xplatform/common/mivolog.h"

#ifndef MIVO_DOCS_LIBRARY_SONAME
#error "the build defines MIVO_DOCS_LIBRARY_SONAME"
#endif

MivoDocsFunctions g_mivo_docs;
MivoRoomFunctions g_mivo_room;

namespace {

void* g_docs_handle = nullptr;
// The session mark the document library handed out; a plain array, which
// no exit or unload destroys. Empty: none held.
char g_docs_mark[128] = "";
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

// The path of `file` beside this library when there is one there.
// The path of `file` beside this library; false when no such file is there.
bool Beside(const char* file, std::string* path) {
  const char* folder = mivofile_getmodulepath();
  if (folder == nullptr) return false;
  *path = std::string(folder) + file;
  return access(path->c_str(), F_OK) == 0;
}

// A library beside this one is taken first. The loader's own search (the
// RUNPATH "$ORIGIN", the library path) follows; it is not enough alone,
// because a sanitizer's dlopen interceptor makes the runtime, not this
// library, the caller whose RUNPATH is searched.
void* Open(const char* file) {
  std::string beside;
  if (Beside(file, &beside)) {
    return dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  return dlopen(file, RTLD_NOW | RTLD_LOCAL);
}

// The first of `files` that opens, each tried in turn: beside this library
// when any of them is there (as Open), else through the loader's search.
// Null when none opens, with `error` giving each one's failure.
void* OpenFirst(std::initializer_list<const char*> files, std::string* error) {
  std::vector<std::string> tries;
  for (const char* file : files) {
    std::string path;
    if (Beside(file, &path)) tries.push_back(path);
  }
  if (tries.empty()) tries.assign(files.begin(), files.end());
  error->clear();
  for (const std::string& each : tries) {
    if (void* handle = dlopen(each.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      return handle;
    }
    if (!error->empty()) *error += "; ";
    *error += LastLoadError();
  }
  return nullptr;
}

}  // namespace

bool LoadDocsSDK() {
  if (g_docs_handle != nullptr) return true;
  std::string error;
  void* handle =
      OpenFirst({MIVO_DOCS_LIBRARY_SONAME, MIVO_DOCS_LIBRARY_FILE}, &error);
  if (handle == nullptr) {
    mivolog_write(1, MIVOLOG_ERROR, "unnamed", __LINE__,
                  "%s, load  " MIVO_DOCS_LIBRARY_SONAME
                  " or " MIVO_DOCS_LIBRARY_FILE " error, %s!!!",
                  "LoadDocsSDK", error.c_str());
    return false;
  }
  if (!BindDocs(handle)) {
    g_mivo_docs = MivoDocsFunctions();
    dlclose(handle);
    return false;
  }
  g_docs_handle = handle;
  const char* mark =
      g_mivo_docs.mivo_docs_get_custom_config(MIVO_DOCS_SESSION_MARK_KEY);
  g_docs_mark[0] = '\0';
  if (mark != nullptr && std::strlen(mark) < sizeof g_docs_mark) {
    std::strcpy(g_docs_mark, mark);
  }
  if (g_docs_mark[0] == '\0') {
    mivolog_write(1, MIVOLOG_ERROR, "unnamed", __LINE__,
                  "%s, the session mark is held by another caller",
                  "LoadDocsSDK");
  }
  return true;
}

const char* DocsSessionMark() { return g_docs_mark; }

void FreeDocsSDK() {
  if (g_docs_handle == nullptr) return;
  if (g_docs_mark[0] != '\0') {
    g_mivo_docs.mivo_docs_set_custom_config(MIVO_DOCS_SESSION_MARK_KEY,
                                            g_docs_mark);
    g_docs_mark[0] = '\0';
  }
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
