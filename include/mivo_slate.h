/*
 * MivoSlate: the whiteboard library's C interface.
 *
 * The records below have fixed sizes and field offsets (x86-64, natural
 * alignment, little-endian); text fields hold zero-terminated UTF-8. The
 * library always copies a record whole and never keeps the caller's
 * pointer.
 */
#ifndef MIVO_SLATE_H_
#define MIVO_SLATE_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "mivo_window_handle.h"

#define MIVO_SLATE_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Tools as the application chooses them. Ellipse and rectangle are
 * numbered the other way round than the item kinds the room library
 * reports. Any value not listed selects and moves items. */
typedef enum MivoWhiteboardToolType {
  kMivoWhiteboardToolNone = 0, /* drags (pans) the board */
  kMivoWhiteboardToolPen = 1,
  kMivoWhiteboardToolText = 2,
  kMivoWhiteboardToolLine = 4,
  kMivoWhiteboardToolEllipse = 8,
  kMivoWhiteboardToolRectangle = 16,
  kMivoWhiteboardToolSelector = 32,
  kMivoWhiteboardToolEraser = 64,
  kMivoWhiteboardToolLaser = 128,
  kMivoWhiteboardToolMouseThrough = 256 /* views let the mouse through */
} MivoWhiteboardToolType;

/* One whiteboard (1184 bytes). */
typedef struct mivo_whiteboard_view_model {
  int32_t mode;          /* 0 plain whiteboard, otherwise a document one */
  char reserved0[256];   /* copied whole, never read */
  char name[128];
  int32_t aspect_width;  /* the board's aspect ratio */
  int32_t aspect_height;
  int32_t page_count;
  uint64_t create_time;  /* as the room library reports it */
  char file_id[256];     /* document whiteboards */
  char file_name[256];   /* for one sheet of a spreadsheet, its name */
  char reserved1[256];
  int32_t file_type;     /* document type; 512 a dynamic presentation */
  int32_t reserved2;
} mivo_whiteboard_view_model;


/* Results passed to the callbacks. */
typedef enum MivoWhiteboardErrorCode {
  kMivoWhiteboardOk = 0,
  kMivoWhiteboardDocsNotLoaded = 10,
  kMivoWhiteboardRoomNotLoaded = 11,
  kMivoWhiteboardNoLibrary = 12,
  kMivoWhiteboardDocsInitFailed = 2030003, /* also: the application had
                                              started the document library */
  kMivoWhiteboardFailed = 3000001,
  kMivoWhiteboardNoSuchWhiteboard = 3000002,
  kMivoWhiteboardRequestRefused = 3010001,
  kMivoWhiteboardNoSuchView = 3020001,
  kMivoWhiteboardViewNotCreated = 3020002,
  kMivoWhiteboardNotCreated = 3040003,
  kMivoWhiteboardViewEmpty = 3040005
} MivoWhiteboardErrorCode;

/* Callbacks run on the library's UI thread. Pointer arguments are valid
 * only during the call; `ctx` is the pointer given at registration.
 * Every request that has a callback is answered exactly once. One still
 * waiting for the room or the document library when its session ends
 * (an initialize not answered yet, a list, a whiteboard creation or
 * destruction, an upload) is answered kMivoWhiteboardFailed then: at
 * uninitialize, on the UI thread before uninitialize's own answer; at
 * unload, on the UI thread before the unload returns. An answer of those
 * libraries that arrives later is ignored.
 * Without its UI thread (it could not be started, or the library is being
 * unloaded) the library does nothing: a request that has a callback is
 * answered kMivoWhiteboardFailed at once, on the calling thread, before
 * its function returns (initialize and uninitialize included); queries
 * answer as for an unknown id; other requests and room changes are
 * dropped.
 * A callback may call any function of this interface but must not unload
 * the library: the UI thread returns into the library's code after it.
 * Drawing also uses helper threads, one fewer than the cores the process
 * may run on when the first board is drawn (at most 7): the UI thread
 * hands them items to draw and waits for them. They are started when
 * first needed, end when the library is unloaded and never run
 * callbacks. */
typedef void (*mivo_whiteboard_error_notify)(int error, void* ctx);
typedef void (*mivo_whiteboard_initialize_callback)(int error, void* ctx);
typedef void (*mivo_whiteboard_uninitialize_callback)(int error, void* ctx);
typedef void (*mivo_whiteboard_get_whiteboard_list_callback)(
    uint32_t seq, int error, const uint64_t* whiteboard_ids, uint32_t count,
    void* ctx);
typedef void (*mivo_whiteboard_create_view_callback)(uint32_t seq, int error,
                                                     uint64_t view_id,
                                                     void* ctx);
typedef void (*mivo_whiteboard_destroy_view_callback)(uint32_t seq, int error,
                                                      uint64_t view_id,
                                                      void* ctx);
typedef void (*mivo_whiteboard_create_whiteboard_callback)(
    uint32_t seq, int error, const uint64_t* whiteboard_ids, uint32_t count,
    void* ctx);
typedef void (*mivo_whiteboard_destroy_whiteboard_callback)(
    uint32_t seq, int error, uint64_t whiteboard_id, void* ctx);
typedef void (*mivo_whiteboard_added_whiteboard_notify)(
    const uint64_t* whiteboard_ids, uint32_t count, void* ctx);
typedef void (*mivo_whiteboard_removed_whiteboard_notify)(
    uint64_t whiteboard_id, void* ctx);
/* page is 1-based. */
typedef void (*mivo_whiteboard_scroll_changed_notify)(uint64_t whiteboard_id,
                                                      float horizontal,
                                                      float vertical,
                                                      uint32_t page,
                                                      void* ctx);
/* page and step are 1-based. */
typedef void (*mivo_whiteboard_docs_step_changed_notify)(
    uint64_t whiteboard_id, float horizontal, float vertical, uint32_t page,
    int step, void* ctx);
/* state: 0 uploading, 1 converting. */
typedef void (*mivo_whiteboard_docs_upload_progress_notify)(uint32_t seq,
                                                            int state,
                                                            float percent,
                                                            void* ctx);
/* The one result of an upload; nothing of that upload follows it. error 0:
 * converted, file_id the converted document's id. Otherwise the failure:
 * file_id null when the upload or the request failed, the document's id when
 * its conversion ended in a failure status. file_id is valid only during the
 * call. */
typedef void (*mivo_whiteboard_docs_upload_callback)(uint32_t seq, int error,
                                                     const char* file_id,
                                                     void* ctx);

/* The document library (mivo_folio.h) serves one user at a time, and the
 * whiteboard uses it only when it starts it itself, at initialize:
 * - When the application has started the document library already
 *   (mivo_docs_get_custom_config(MIVO_DOCS_STARTED_KEY) is "true"),
 *   initialize answers kMivoWhiteboardDocsInitFailed and leaves it alone:
 *   the application's callbacks, settings and session stay as they were, and
 *   the whiteboard's uninitialize does not stop it. The rest of that start
 *   (the room library) ends at uninitialize, as after any failed initialize.
 * - Otherwise the whiteboard starts it and has it until its uninitialize
 *   has answered, which stops it. Meanwhile the application uses documents
 *   through the whiteboard (document whiteboards, the upload below) and
 *   does not call mivo_docs_init or mivo_docs_uninit. The uninitialize
 *   answers once the document library is down; after that answer the
 *   application may start it itself.
 * The cache folder, test environment, custom configuration and the log
 * folder given here are the settings of the whiteboard's own session of the
 * document library (MIVO_DOCS_SESSION_KEY_PREFIX, mivo_folio.h), and so is
 * its byte order: what the application sets through mivo_docs_* meanwhile
 * does not reach the whiteboard's documents, and its stop changes none of
 * the application's settings. The whiteboard's registrations with the
 * document library are its own too: the application's mivo_docs_reg_*
 * callbacks never hear the whiteboard's documents and stay registered
 * through and after its session. A start of the document library that
 * failed (2030003, the network down) leaves it down, and an initialize
 * after it starts it again. Any callback of either library may call
 * mivo_whiteboard_uninitialize and then any function here: the
 * whiteboard's threads never wait for the document library's. */

/* Configuration; the log folder only before initialize. */
MIVO_SLATE_API void mivo_whiteboard_set_log_folder(const char* log_path);
MIVO_SLATE_API void mivo_whiteboard_set_cache_folder(const char* cache_path);
MIVO_SLATE_API void mivo_whiteboard_set_test_env(bool test_env);
MIVO_SLATE_API bool mivo_whiteboard_set_custom_config(const char* key,
                                                      const char* value);
/* The first sign_len bytes of app_sign are the sign. */
MIVO_SLATE_API void mivo_whiteboard_initialize(uint32_t app_id,
                                               const char* app_sign,
                                               uint32_t sign_len);
MIVO_SLATE_API void mivo_whiteboard_uninitialize(void);
MIVO_SLATE_API const char* mivo_whiteboard_get_version(void);

/* Views and whiteboards. Functions returning a sequence number report
 * through their callback with the same number. */
MIVO_SLATE_API uint32_t mivo_whiteboard_get_whiteboard_list(void);
MIVO_SLATE_API uint32_t mivo_whiteboard_create_view(mivo_window_handle parent);
MIVO_SLATE_API uint32_t mivo_whiteboard_destroy_view(uint64_t view_id);
MIVO_SLATE_API void mivo_whiteboard_show_view(uint64_t view_id, bool show);
MIVO_SLATE_API mivo_window_handle
mivo_whiteboard_get_view_hwnd(uint64_t view_id);
MIVO_SLATE_API uint32_t mivo_whiteboard_create_whiteboard(
    const mivo_whiteboard_view_model* model);
MIVO_SLATE_API uint32_t mivo_whiteboard_destroy_whiteboard(
    uint64_t whiteboard_id);
MIVO_SLATE_API void mivo_whiteboard_set_current_whiteboard(
    uint64_t view_id, uint64_t whiteboard_id);
MIVO_SLATE_API uint64_t mivo_whiteboard_get_current_whiteboard(
    uint64_t view_id);
/* Valid until this thread's next call of this function. */
MIVO_SLATE_API const mivo_whiteboard_view_model*
mivo_whiteboard_get_whiteboard_view_model(uint64_t whiteboard_id);

/* Pages, scrolling and tools. Pages are 1-based. */
MIVO_SLATE_API void mivo_whiteboard_enable(uint64_t whiteboard_id,
                                           bool enable);
MIVO_SLATE_API bool mivo_whiteboard_is_enable(uint64_t whiteboard_id);
MIVO_SLATE_API void mivo_whiteboard_flip_page(uint64_t whiteboard_id,
                                              uint32_t page);
MIVO_SLATE_API void mivo_whiteboard_next_page(uint64_t whiteboard_id);
MIVO_SLATE_API void mivo_whiteboard_previous_page(uint64_t whiteboard_id);
MIVO_SLATE_API uint32_t mivo_whiteboard_get_current_page(
    uint64_t whiteboard_id);
MIVO_SLATE_API uint32_t mivo_whiteboard_get_page_count(
    uint64_t whiteboard_id);
MIVO_SLATE_API void mivo_whiteboard_scroll(uint64_t whiteboard_id,
                                           float horizontal, float vertical);
MIVO_SLATE_API void mivo_whiteboard_get_current_scroll_percent(
    uint64_t whiteboard_id, float* horizontal, float* vertical);
MIVO_SLATE_API void mivo_whiteboard_set_scale_factor(uint64_t whiteboard_id,
                                                     float factor);
MIVO_SLATE_API float mivo_whiteboard_get_scale_factor(uint64_t whiteboard_id);
MIVO_SLATE_API void mivo_whiteboard_set_tool_type(int type);
MIVO_SLATE_API int mivo_whiteboard_get_tool_type(void);
MIVO_SLATE_API void mivo_whiteboard_set_brush_color(uint32_t color);
MIVO_SLATE_API uint32_t mivo_whiteboard_get_brush_color(void);
MIVO_SLATE_API void mivo_whiteboard_set_brush_size(uint32_t size);
MIVO_SLATE_API uint32_t mivo_whiteboard_get_brush_size(void);
MIVO_SLATE_API void mivo_whiteboard_set_text_size(uint32_t size);
MIVO_SLATE_API uint32_t mivo_whiteboard_get_text_size(void);
MIVO_SLATE_API void mivo_whiteboard_set_text_bold(bool bold);
MIVO_SLATE_API bool mivo_whiteboard_get_text_bold(void);
MIVO_SLATE_API void mivo_whiteboard_set_text_italic(bool italic);
MIVO_SLATE_API bool mivo_whiteboard_get_text_italic(void);
MIVO_SLATE_API void mivo_whiteboard_set_background_color(
    uint64_t whiteboard_id, uint32_t argb);
MIVO_SLATE_API uint32_t mivo_whiteboard_get_background_color(
    uint64_t whiteboard_id);
MIVO_SLATE_API void mivo_whiteboard_undo(uint64_t whiteboard_id);
MIVO_SLATE_API void mivo_whiteboard_redo(uint64_t whiteboard_id);
MIVO_SLATE_API void mivo_whiteboard_clear(uint64_t whiteboard_id);

/* Document whiteboards. Steps are 1-based. The notes and thumbnail texts
 * ("|" after each page's text; "" when no board of exactly that file id shows
 * a loaded document) are owned by the library and stay valid until this
 * thread's next call of the same function, at most until the library is
 * unloaded.
 * The upload answers on callback 12 while uploading and converting and with
 * exactly one callback 13; without the document library (error 10) or
 * outside an initialized session (3000001) callback 13 comes at once. An
 * uninitialize ends every upload in flight with callback 13 (3000001, file_id
 * null). */
MIVO_SLATE_API void mivo_whiteboard_docs_next_step(uint64_t whiteboard_id);
MIVO_SLATE_API void mivo_whiteboard_docs_previous_step(uint64_t whiteboard_id);
MIVO_SLATE_API int mivo_whiteboard_docs_get_current_step(
    uint64_t whiteboard_id);
MIVO_SLATE_API int mivo_whiteboard_docs_get_step_count(uint64_t whiteboard_id);
MIVO_SLATE_API const char* mivo_whiteboard_docs_get_ppt_notes(
    const char* file_id);
MIVO_SLATE_API const char* mivo_whiteboard_docs_get_thumbnail_url(
    const char* file_id);
MIVO_SLATE_API uint32_t mivo_whiteboard_docs_upload(const char* file_path,
                                                    int render_type,
                                                    const char* password);

/* Registrations: each replaces the previous pair; null unregisters. */
MIVO_SLATE_API void mivo_whiteboard_reg_error_notify(
    mivo_whiteboard_error_notify callback, void* ctx);
MIVO_SLATE_API void mivo_whiteboard_reg_initialize_callback(
    mivo_whiteboard_initialize_callback callback, void* ctx);
MIVO_SLATE_API void mivo_whiteboard_reg_uninitialize_callback(
    mivo_whiteboard_uninitialize_callback callback, void* ctx);
MIVO_SLATE_API void mivo_whiteboard_reg_get_whiteboard_list_callback(
    mivo_whiteboard_get_whiteboard_list_callback callback, void* ctx);
MIVO_SLATE_API void mivo_whiteboard_reg_create_view_callback(
    mivo_whiteboard_create_view_callback callback, void* ctx);
MIVO_SLATE_API void mivo_whiteboard_reg_destroy_view_callback(
    mivo_whiteboard_destroy_view_callback callback, void* ctx);
MIVO_SLATE_API void mivo_whiteboard_reg_create_whiteboard_callback(
    mivo_whiteboard_create_whiteboard_callback callback, void* ctx);
MIVO_SLATE_API void mivo_whiteboard_reg_destroy_whiteboard_callback(
    mivo_whiteboard_destroy_whiteboard_callback callback, void* ctx);
MIVO_SLATE_API void mivo_whiteboard_reg_added_whiteboard_notify(
    mivo_whiteboard_added_whiteboard_notify callback, void* ctx);
MIVO_SLATE_API void mivo_whiteboard_reg_removed_whiteboard_notify(
    mivo_whiteboard_removed_whiteboard_notify callback, void* ctx);
MIVO_SLATE_API void mivo_whiteboard_reg_scroll_changed_notify(
    mivo_whiteboard_scroll_changed_notify callback, void* ctx);
MIVO_SLATE_API void mivo_whiteboard_docs_reg_step_changed_notify(
    mivo_whiteboard_docs_step_changed_notify callback, void* ctx);
MIVO_SLATE_API void mivo_whiteboard_docs_reg_upload_progress_notify(
    mivo_whiteboard_docs_upload_progress_notify callback, void* ctx);
MIVO_SLATE_API void mivo_whiteboard_docs_reg_upload_callback(
    mivo_whiteboard_docs_upload_callback callback, void* ctx);

#ifdef __cplusplus
}  /* extern "C" */

static_assert(sizeof(mivo_whiteboard_view_model) == 1184,
              "the record's size is fixed");
static_assert(offsetof(mivo_whiteboard_view_model, aspect_width) == 388 &&
                  offsetof(mivo_whiteboard_view_model, page_count) == 396 &&
                  offsetof(mivo_whiteboard_view_model, file_id) == 408 &&
                  offsetof(mivo_whiteboard_view_model, file_type) == 1176,
              "the record's offsets are fixed");
#endif

#endif /* MIVO_SLATE_H_ */
