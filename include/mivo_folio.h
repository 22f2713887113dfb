/*
 * MivoFolio: the document library's C interface.
 *
 * Every function may be called from any thread, also from inside a callback.
 * Text arguments are UTF-8, copied before the function returns; a null
 * pointer counts as the empty text.
 *
 * Asynchronous operations return a sequence number at once (numbers start
 * at 1 and increase) and report later through the callback registered for
 * them, with the same number. Every callback runs on the library's own
 * controller thread. Records handed to a callback are owned by the library
 * and valid only during the call: copy what you keep.
 *
 * The records below have fixed sizes and field offsets (x86-64, natural
 * alignment); text fields hold zero-terminated UTF-8 and are zero-filled
 * behind the text.
 */
#ifndef MIVO_FOLIO_H_
#define MIVO_FOLIO_H_

#include <stdbool.h>
#include <stdint.h>

#if defined(__GNUC__)
#define MIVO_FOLIO_API __attribute__((visibility("default")))
#else
#define MIVO_FOLIO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- enums */

/* Document types (source types follow the file extension). */
typedef enum MivoDocsType {
  kMivoDocsTypePresentation = 1,
  kMivoDocsTypeWord = 2,
  kMivoDocsTypeSpreadsheet = 4,
  kMivoDocsTypePdf = 8,
  kMivoDocsTypeImage = 16,
  kMivoDocsTypeText = 32,
  kMivoDocsTypeDynamicPresentation = 512,
  kMivoDocsTypeConverted1024 = 1024,
  kMivoDocsTypeConverted2048 = 2048
} MivoDocsType;

/* Stage of a page-image answer. */
typedef enum MivoDocsStatus {
  KMivoDocsDownloading = 0, /* the image follows in a later callback */
  MivoDocsRendering = 1     /* the image, or the error, is delivered */
} MivoDocsStatus;

/* Where the pixels of a page-image answer are. */
typedef enum MivoDocsImageSource {
  kMivoDocsImageMemory = 0,   /* pixels, width, height, data_length */
  kMivoDocsImageFile = 1,     /* image_path */
  kMivoDocsImageThumbnail = 2 /* image_path of an image document's thumbnail */
} MivoDocsImageSource;

/* The error argument of every callback; 0 is success. A non-zero code that
 * the document service reports is passed on unchanged. */
typedef enum MivoDocsErrorCode {
  kMivoDocsOk = 0,
  kMivoDocsInvalidArgument = -2,
  kMivoDocsFailed = -6,
  kMivoDocsTransferNotStarted = -100,
  kMivoDocsRequestFailed = -101,
  kMivoDocsNetworkFailed = -102,
  kMivoDocsBadReply = -103,
  kMivoDocsEmptyPath = -105,
  kMivoDocsNetworkResult = -107,
  kMivoDocsUnknownType = -108,
  kMivoDocsUploadFailed = -109,
  kMivoDocsNoBitmap = -111,
  kMivoDocsPageNotAvailable = -112,
  kMivoDocsRequestDropped = -113,
  kMivoDocsCacheFileFailed = -114,
  kMivoDocsLowDisk = -115,
  kMivoDocsInitFailed = -116,
  kMivoDocsTooLarge = -117,
  kMivoDocsUploadRunning = -119,
  kMivoDocsRenderTypeRefused = -120,
  kMivoDocsAlreadyInitialised = -122,
  kMivoDocsBadFile = -123
} MivoDocsErrorCode;

/* -------------------------------------------------------------- records */

/* Page request of mivo_docs_get_page_image (12 bytes). */
typedef struct MivoDocsPageRequest {
  uint32_t virtual_page; /* 1-based virtual page number */
  float rate;            /* scale factor, finite and above 0 (else -2) */
  uint32_t rotation;     /* rotation step (x 90 degrees), carried only */
} MivoDocsPageRequest;

/* Page image (1576 bytes). */
typedef struct MivoDocsPageReply {
  uint32_t virtual_page;
  int32_t width;        /* 0 unless pixels are delivered */
  int32_t height;
  uint32_t data_length; /* width * height * 4 */
  uint8_t reserved0[8];
  /* 32-bit pixels, top-down. Like every record of a callback, valid only
     during the page-image callback: the next page request, an unload or a
     shutdown reuses or frees them. Copy the pixels you keep. */
  const uint8_t* pixels;
  char file_id[512];
  char image_path[1024];
  /* with pixels: the rate they were drawn at, lower than asked when one
     image would pass the library's size limit; else the rate asked */
  float rate;
  uint8_t reserved1[4];
} MivoDocsPageReply;

/* Transfer progress (16 bytes). */
typedef struct MivoProgress {
  float rate; /* 0.0 to 1.0 */
  uint8_t reserved[12];
} MivoProgress;

/* Conversion status (2072 bytes). */
typedef struct MivoDocsConvertInfo {
  uint32_t status;
  uint32_t file_size;
  double est_cvt_time;
  char file_name[1024];
  char file_id[512];
  char file_hash[512];
  uint32_t file_type;
  uint32_t expect_file_type;
} MivoDocsConvertInfo;

/* File information (2584 bytes). */
typedef struct MivoDocsFileInfo {
  int32_t file_type;
  int32_t expect_file_type;
  int32_t file_size;
  int32_t page_count;
  int32_t width;
  int32_t height;
  char file_name[1024];
  char file_url[1024];
  char file_hash[512];
} MivoDocsFileInfo;

/* One virtual page (12 bytes). */
typedef struct MivoDocsVirtualPage {
  int32_t virtual_page;
  int32_t width;
  int32_t height;
} MivoDocsVirtualPage;

/* One page of a loaded document (40992 bytes). */
typedef struct MivoDocsPageInfo {
  int32_t virtual_page_count;
  int32_t page_number; /* 1-based */
  int32_t width;
  int32_t height;
  int32_t split_value;
  uint8_t reserved[4];
  const MivoDocsVirtualPage* virtual_pages;
  char notes[20480];
  char thumbnail_url[20480];
} MivoDocsPageInfo;

/* One converted file of a loaded document (2064 bytes). */
typedef struct MivoDocsSplitFile {
  const MivoDocsPageInfo* pages;
  int32_t page_count;
  char name[1024];
  char url_list[1024];
  uint8_t reserved[4];
} MivoDocsSplitFile;

/* ------------------------------------------------------------ callbacks */

typedef void (*mivo_docs_init_notify)(unsigned seq, int error, void* context);
typedef void (*mivo_docs_uploading_notify)(unsigned seq, int error,
                                           const char* file_hash,
                                           const MivoProgress* progress,
                                           void* context);
typedef void (*mivo_docs_convert_status_notify)(
    unsigned seq, int error, const MivoDocsConvertInfo* info, void* context);
typedef void (*mivo_docs_cancel_upload_notify)(unsigned seq, int error,
                                               void* context);
typedef void (*mivo_docs_load_notify)(unsigned seq, int error, int doc_type,
                                      const char* file_name,
                                      const MivoDocsSplitFile* files,
                                      int file_count, void* context);
typedef void (*mivo_docs_get_page_image_notify)(unsigned seq, int error,
                                                MivoDocsStatus status,
                                                MivoDocsImageSource source,
                                                const MivoDocsPageReply* page,
                                                void* context);
typedef void (*mivo_docs_query_file_info_notify)(unsigned seq, int error,
                                                 const MivoDocsFileInfo* info,
                                                 void* context);
typedef void (*mivo_docs_file_saveas_notify)(unsigned seq, int error,
                                             void* context);
typedef void (*mivo_docs_download_cache_notify)(unsigned seq, int error,
                                                void* context);
typedef void (*mivo_docs_cache_exist_notify)(unsigned seq, int error,
                                             bool exists, void* context);
typedef void (*mivo_docs_cancel_cache_notify)(unsigned seq, int error,
                                              void* context);
typedef void (*mivo_docs_downloading_notify)(unsigned seq, int error,
                                             const MivoProgress* progress,
                                             void* context);
/* Never called: a save-as cannot be cancelled. */
typedef void (*mivo_docs_cancel_saveas_notify)(unsigned seq, int error,
                                               void* context);
/* A failure that belongs to no single request: a download of file_id failed
   (-102): each user whose request waited for it (the application, or the
   whiteboard library) hears it once, through its own registration; with no
   request waiting (a page file fetched ahead), each user holding file_id
   does. Or the library's pdfium cannot be loaded (-116, with the path of
   the file looked for in place of a file id, once a session). */
typedef void (*mivo_docs_error_notify)(const char* file_id, int error,
                                       void* context);

/* ------------------------------------------------------------ functions */

/* Start-up with the application id and signature (at most 1024 bytes; a
 * longer signature is refused through the init callback).
 *
 * What a start-up starts from: the byte order, the cache directory, the test
 * environment and the device id as they were last set, also before an
 * earlier mivo_docs_uninit (until set: RGBA, no cache directory, no test
 * environment, no device id); the custom configuration and the log folder
 * set since the last mivo_docs_uninit, which forgets the one and stops the
 * other; the callbacks as last registered. A session of its own (started
 * by the whiteboard library, MIVO_DOCS_SESSION_CALLER_KEY) starts from its
 * session keys on top, and the settings above are kept apart from it: what
 * the plain setters set while it runs is what the next session starts
 * from, and its end forgets none of them.
 *
 * A start-up that fails (-116: the preference data could not be fetched
 * and none was kept) leaves the library as mivo_docs_uninit does before
 * its callback comes: nothing stays started, and the next mivo_docs_init,
 * the application's or the whiteboard library's, starts it anew. */
MIVO_FOLIO_API unsigned mivo_docs_init(unsigned app_id,
                                       const unsigned char* sign,
                                       unsigned sign_len,
                                       const char* app_folder);
/* Start-up with a token of 256 hexadecimal characters. */
MIVO_FOLIO_API unsigned mivo_docs_init_with_token(const unsigned char* token,
                                                  const char* app_folder);
/* Shutdown; returns when it has run. A process that exits while the library
 * is initialised has it shut down from an exit handler, before the libraries
 * it uses clean up; requests still out then get no callback. In a child
 * forked from the process that started the library it does nothing (the
 * session and its threads are the parent's). */
MIVO_FOLIO_API void mivo_docs_uninit(void);

/* 0, or -105 for an empty path. level: 0 panic .. 4 debug. */
MIVO_FOLIO_API int mivo_docs_set_log_folder(const char* path, unsigned level);
MIVO_FOLIO_API void mivo_docs_set_log_headinfo(const char* text);
MIVO_FOLIO_API void mivo_docs_write_log(int level, const char* text);

MIVO_FOLIO_API void mivo_docs_set_test_env(bool is_test);
/* false for an empty key and for the read-only keys below
   (MIVO_DOCS_STARTED_KEY and the others), which are not stored. */
MIVO_FOLIO_API bool mivo_docs_set_custom_config(const char* key,
                                                const char* value);
/* The stored value, NULL when empty. The text is owned by the library and
   stays valid, unchanged, until the library is unloaded: setting the key
   again or mivo_docs_uninit does not free it.
   MIVO_DOCS_STARTED_KEY is read-only and answers whether the library has
   a user: "true" from a mivo_docs_init (or _with_token) that was taken up
   (not refused at once) until mivo_docs_uninit has run, also while the
   start-up is still under way or after it failed; NULL otherwise.

   One session at a time, two users: the application, and the whiteboard
   library (mivo_slate.h), which uses this library only when it starts it
   itself: when the application has started it first, the whiteboard's
   initialize answers 2030003 and leaves it, its registrations and its
   settings alone. While the whiteboard has it (from its initialize until
   its uninitialize), the application does not call mivo_docs_init or
   _uninit: it uses documents through the whiteboard. Each user owns its
   registrations and its settings: the application's callbacks answer only
   the application's own requests, never the whiteboard's, and stay
   registered through and after the whiteboard's session; what the
   application sets meanwhile does not reach the whiteboard's session,
   which runs on settings of its own (MIVO_DOCS_SESSION_KEY_PREFIX), and
   is what the application's next session starts from. */
#define MIVO_DOCS_STARTED_KEY "docs_started"
/* Further read-only keys, each reporting a setting as its setter left it
   (set_custom_config refuses them as well): "true" for RGBA or "false" for
   BGRA (mivo_docs_set_rgba_type); the cache directory, NULL when none was
   set; "true" or "false" for the test environment. */
#define MIVO_DOCS_RGBA_TYPE_KEY "docs_rgba_type"
#define MIVO_DOCS_CACHE_DIRECTORY_KEY "docs_cache_directory"
#define MIVO_DOCS_TEST_ENV_KEY "docs_test_env"
/* The calls of a user that starts the library for itself beside the
   application (the whiteboard library): the mark that user holds
   (MIVO_DOCS_SESSION_MARK_KEY) marks the calling thread's calls as that
   user's, "false" ends the mark; any other value is refused. Its
   registrations then are its own, apart from the application's: they
   answer its requests, and a session of its own forgets them when it ends.
   Its init starts a session of its own, and only its calls set the session
   keys below. */
#define MIVO_DOCS_SESSION_CALLER_KEY "docs_session_caller"
/* get_custom_config hands the mark out once, to the first caller while
   nobody holds it (the whiteboard library, as it binds the library), and
   NULL to every later caller; set_custom_config with the mark as its value
   hands it back. Never stored as custom configuration. */
#define MIVO_DOCS_SESSION_MARK_KEY "docs_session_mark"
/* Settings of a session of its own, set only by that user's calls
   (MIVO_DOCS_SESSION_CALLER_KEY; set_custom_config answers false to any
   other). Keys with this prefix are never stored as custom configuration.
   Set before
   that user's mivo_docs_init, they are the session's it starts, a
   session of its own: it starts from the settings as the plain setters left them, with these
   on top, and nothing the plain setters set while it runs reaches it (the
   read-only keys and get_custom_config answer the plain setters' values).
   Set while such a session runs, they change that session at once. Its
   mivo_docs_uninit forgets them and puts the plain setters' settings
   (custom configuration and log folder included) back in force.
     MIVO_DOCS_SESSION_KEY_PREFIX "rgba_type"        "true" RGBA, "false" BGRA
     MIVO_DOCS_SESSION_KEY_PREFIX "test_env"         "true" or "false"
     MIVO_DOCS_SESSION_KEY_PREFIX "cache_directory"  a folder
     MIVO_DOCS_SESSION_KEY_PREFIX "log_folder"       a folder, logged at
                                                     level 4; without one
                                                     the session is not
                                                     logged
     MIVO_DOCS_SESSION_CONFIG_PREFIX key             a custom key
   set_custom_config answers false for another key of the prefix and for an
   empty or unnamed value. */
#define MIVO_DOCS_SESSION_KEY_PREFIX "docs_session."
#define MIVO_DOCS_SESSION_CONFIG_PREFIX "docs_session.config."
/* Read-only: "true" while a session of its own runs (from the init that
   started it until its mivo_docs_uninit has run), NULL otherwise. */
#define MIVO_DOCS_OWN_SESSION_KEY "docs_own_session"
MIVO_FOLIO_API const char* mivo_docs_get_custom_config(const char* key);
MIVO_FOLIO_API void mivo_docs_set_device_id(const char* device_id);
/* true: page pixels in RGBA byte order; false: BGRA. */
MIVO_FOLIO_API void mivo_docs_set_rgba_type(bool revert);
/* The size documents loaded from now on are cut into virtual pages at
   (until mivo_docs_uninit); a loaded document keeps its virtual pages. A
   size with a zero side is ignored. Like the display type below, it is
   the application's, as the settings above are: a session of its own (the
   whiteboard library's) cuts at the start-up's size with display type 0,
   and what the application sets before or while it runs is in force again
   when it ends. */
MIVO_FOLIO_API void mivo_docs_set_split_size(unsigned width, unsigned height);
MIVO_FOLIO_API void mivo_docs_set_display_type(unsigned display_type);
/* 0, or -105 for an empty directory. */
MIVO_FOLIO_API int mivo_docs_set_cache_directory(const char* directory);

MIVO_FOLIO_API unsigned mivo_docs_upload(const char* path,
                                         unsigned render_type,
                                         const char* extra);
MIVO_FOLIO_API unsigned mivo_docs_cancel_upload(unsigned upload_seq);
/* A load is held per user (the application, or the whiteboard library):
 * from its answer until that user's mivo_docs_unload of file_id or the
 * session's end. Only a user holding file_id gets its pages; loading it
 * again holds nothing more. */
MIVO_FOLIO_API unsigned mivo_docs_load(const char* file_id,
                                       const char* auth_key);
/* Ends the calling user's hold on file_id: its page requests of file_id
 * still queued or waiting for their page files are answered -112. What the
 * other user holds stays: its pages, and the document itself, its page
 * model and its page downloads, which go only when no user holds file_id.
 * A document loaded under other ids as well stays loaded for them. An
 * unload while the caller's own load of file_id is still out ends nothing
 * that load will hold. */
MIVO_FOLIO_API unsigned mivo_docs_unload(const char* file_id);
/* Every request gets one final answer. One still waiting for the library's
 * thread when a request for the same page and rate comes, or the oldest of
 * 5 waiting for one document, is answered -113 instead of being drawn.
 *
 * A page whose file is not in the cache is answered twice: status
 * KMivoDocsDownloading with error 0, then the final answer. A document
 * opened without the service (as it was last described) fetches a missing
 * page file once the service can be reached, asking it for the file's
 * links itself. What each error asks of the application:
 *   -2    the request names no size (rate not finite, or not above 0):
 *         correct the request;
 *   -101, -102, -103, -107 (status KMivoDocsDownloading): the page file or
 *         its links could not be fetched (the network or the service is
 *         down); the document stays loaded: ask for the page again later,
 *         without loading the document again;
 *   -111  the page could not be drawn; a page file whose bytes are no
 *         document has been removed from the cache: asking again fetches
 *         it anew (one that could not be read for a passing reason, such
 *         as no file descriptor left, stays). A page past
 *         the document's end answers -111 for good, however often it is
 *         asked (a page number kept across the -112 of a document whose new
 *         version is shorter, too): ask only for the pages the last load
 *         listed;
 *   -112  the caller holds no document under file_id (never loaded by it,
 *         unloaded by it, shut down, its links expired, or the service
 *         describes it otherwise now): load it again with mivo_docs_load,
 *         then ask;
 *   -113  dropped for a newer request or by mivo_docs_uninit: ask again only
 *         if the page is still wanted;
 *   -116  no page can be drawn: the library's pdfium (libmivopdfium.so.0,
 *         installed beside the library) cannot be loaded. The cache is
 *         kept. The error notification names the file looked for, once a
 *         session: install it there. */
MIVO_FOLIO_API unsigned mivo_docs_get_page_image(
    const char* file_id, const MivoDocsPageRequest* request);
MIVO_FOLIO_API unsigned mivo_docs_query_file_info(const char* file_id);
MIVO_FOLIO_API unsigned mivo_docs_download_file(const char* file_id,
                                                const char* save_text,
                                                const char* third_text);
/* Always 0; a save-as cannot be cancelled. */
MIVO_FOLIO_API unsigned mivo_docs_cancel_download_file(unsigned seq);
MIVO_FOLIO_API unsigned mivo_docs_download_cache(const char* file_id,
                                                 const char* auth_key);
MIVO_FOLIO_API unsigned mivo_docs_cancel_download_cache(unsigned cache_seq);
MIVO_FOLIO_API unsigned mivo_docs_cache_exist(const char* file_id,
                                              const char* auth_key);

/* Registration: a null callback clears the slot. Each returns 0. */
MIVO_FOLIO_API int mivo_docs_reg_init_notify(mivo_docs_init_notify cb,
                                             void* context);
MIVO_FOLIO_API int mivo_docs_reg_uploading_notify(
    mivo_docs_uploading_notify cb, void* context);
MIVO_FOLIO_API int mivo_docs_reg_convert_status_notify(
    mivo_docs_convert_status_notify cb, void* context);
MIVO_FOLIO_API int mivo_docs_reg_cancel_upload_notify(
    mivo_docs_cancel_upload_notify cb, void* context);
MIVO_FOLIO_API int mivo_docs_reg_load_notify(mivo_docs_load_notify cb,
                                             void* context);
MIVO_FOLIO_API int mivo_docs_reg_get_page_image_notify(
    mivo_docs_get_page_image_notify cb, void* context);
MIVO_FOLIO_API int mivo_docs_reg_query_file_info_notify(
    mivo_docs_query_file_info_notify cb, void* context);
MIVO_FOLIO_API int mivo_docs_reg_file_saveas_notify(
    mivo_docs_file_saveas_notify cb, void* context);
MIVO_FOLIO_API int mivo_docs_reg_download_cache_notify(
    mivo_docs_download_cache_notify cb, void* context);
MIVO_FOLIO_API int mivo_docs_reg_cache_exist_notify(
    mivo_docs_cache_exist_notify cb, void* context);
MIVO_FOLIO_API int mivo_docs_reg_cancel_cache_notify(
    mivo_docs_cancel_cache_notify cb, void* context);
MIVO_FOLIO_API int mivo_docs_reg_downloading_notify(
    mivo_docs_downloading_notify cb, void* context);
MIVO_FOLIO_API int mivo_docs_reg_cancel_saveas_notify(
    mivo_docs_cancel_saveas_notify cb, void* context);
MIVO_FOLIO_API int mivo_docs_reg_error_notify(mivo_docs_error_notify cb,
                                              void* context);

#ifdef __cplusplus
}
#endif

#endif /* MIVO_FOLIO_H_ */
