// Run-time binding of the two libraries the whiteboard library calls: the
// document library (libMivoFolio.so.N by its SONAME, else libMivoFolio.so)
// and the room library (libMivoStage.so, else libMivoLobby.so). Neither is
// linked; each is opened by plain file name, beside this library first,
// then in the system's search order, and every function is resolved by
// name into a process-wide table. A library is bound whole or not at all:
// a missing name logs one line, and the library is closed again.
//
// The document library's SONAME comes first: it is the name a runtime
// package installs (and the one an application linked against the library
// has loaded), where the unversioned name is only the development link.
//
// Every failure is logged on the whiteboard log channel (1) at error level
// with the module tag "unnamed"; the error text is dlerror()'s.
//
// Threads: the loaders and the Free functions are called by the managers on
// the thread that creates the controller and later on the UI thread, never
// at the same time; the tables are written only there. Readers use a table
// only while its library is loaded (the manager's loaded flag).
#ifndef MIVO_WHITEBOARD_API_MIVO_LIBRARY_BINDING_H_
#define MIVO_WHITEBOARD_API_MIVO_LIBRARY_BINDING_H_

#include <string>

#include "include/mivo_folio.h"
#include "whiteboard/api/mivo_room_library.h"

// File names opened by the loaders. The document library's SONAME, opened
// before MIVO_DOCS_LIBRARY_FILE, is given to the loader's source by the
// build (MIVO_DOCS_LIBRARY_SONAME, from the library's own target).
#define MIVO_DOCS_LIBRARY_FILE "libMivoFolio.so"
#define MIVO_STAGE_LIBRARY_FILE "libMivoStage.so"
#define MIVO_LOBBY_LIBRARY_FILE "libMivoLobby.so"

// The 34 document-library names, in binding order.
#define MIVO_DOCS_FUNCTIONS(X)              \
  X(mivo_docs_set_test_env)                 \
  X(mivo_docs_set_log_folder)               \
  X(mivo_docs_set_custom_config)            \
  X(mivo_docs_get_custom_config)            \
  X(mivo_docs_init)                         \
  X(mivo_docs_uninit)                       \
  X(mivo_docs_set_split_size)               \
  X(mivo_docs_upload)                       \
  X(mivo_docs_cancel_upload)                \
  X(mivo_docs_set_cache_directory)          \
  X(mivo_docs_load)                         \
  X(mivo_docs_get_page_image)               \
  X(mivo_docs_set_rgba_type)                \
  X(mivo_docs_unload)                       \
  X(mivo_docs_query_file_info)              \
  X(mivo_docs_set_display_type)             \
  X(mivo_docs_download_file)                \
  X(mivo_docs_cancel_download_file)         \
  X(mivo_docs_download_cache)               \
  X(mivo_docs_cancel_download_cache)        \
  X(mivo_docs_cache_exist)                  \
  X(mivo_docs_reg_init_notify)              \
  X(mivo_docs_reg_uploading_notify)         \
  X(mivo_docs_reg_convert_status_notify)    \
  X(mivo_docs_reg_cancel_upload_notify)     \
  X(mivo_docs_reg_load_notify)              \
  X(mivo_docs_reg_get_page_image_notify)    \
  X(mivo_docs_reg_query_file_info_notify)   \
  X(mivo_docs_reg_file_saveas_notify)       \
  X(mivo_docs_reg_cancel_saveas_notify)     \
  X(mivo_docs_reg_download_cache_notify)    \
  X(mivo_docs_reg_cache_exist_notify)       \
  X(mivo_docs_reg_cancel_cache_notify)      \
  X(mivo_docs_reg_downloading_notify)

#define MIVO_BINDING_POINTER(name) decltype(&::name) name = nullptr;

// One pointer per bound name, typed as the library declares it.
struct MivoDocsFunctions {
  MIVO_DOCS_FUNCTIONS(MIVO_BINDING_POINTER)
};
struct MivoRoomFunctions {
  MIVO_ROOM_FUNCTIONS(MIVO_BINDING_POINTER)
};

#undef MIVO_BINDING_POINTER

// The process-wide tables; all null until their library is bound.
extern MivoDocsFunctions g_mivo_docs;
extern MivoRoomFunctions g_mivo_room;

// True when the document library is open with all 34 names bound (also when
// it already was: then nothing is loaded and nothing is logged). The
// SONAME is tried before the unversioned name, beside this library when
// either is there, else through the loader's search.
bool LoadDocsSDK();
// Closes the document library when it is open; the table is cleared.
void FreeDocsSDK();
// The session mark the document library handed out when it was bound
// (MIVO_DOCS_SESSION_MARK_KEY): what marks the whiteboard's calls as its
// session user's. Empty when unbound, or when another caller holds the mark.
// Handed back by FreeDocsSDK.
const char* DocsSessionMark();
// As LoadDocsSDK for the room library: libMivoStage.so, and libMivoLobby.so
// only when the first cannot be opened; a Stage library that opens but lacks
// a name fails the whole call.
bool LoadWhiteboardSDK();
void FreeWhiteboardSDK();

#endif  // MIVO_WHITEBOARD_API_MIVO_LIBRARY_BINDING_H_
