/*
 * docsim: a stand-in document library for tests. It is a libMivoFolio.so
 * that exports the 34 document functions the whiteboard library binds
 * (include/mivo_folio.h), and mivo_docs_init_with_token for an application
 * that starts it with a token, and answers from memory: documents described
 * in JSON, page images made of one colour per virtual page (or an image
 * file), scripted uploads and conversions. It keeps the settings as the
 * library does (the custom configuration until uninit) and reports them
 * through the read-only keys of mivo_docs_get_custom_config.
 *
 * Every callback runs on docsim's own "docs_mt" thread, started by
 * mivo_docs_init and stopped by mivo_docs_uninit (answers still queued then
 * are dropped), never on the caller's thread. mivo_docs_uninit called on
 * "docs_mt" returns at once and the thread ends after the running callback.
 *
 * A process started with the environment variable DOCSIM_DOCUMENT set to a
 * document's JSON (as docsim_add_document takes it) has that document from
 * its first mivo_docs_init on.
 *
 * The control functions below may be called from any thread, also from
 * inside a callback (docsim_wait_idle then returns at once).
 */
#ifndef MIVO_TESTING_DOCSIM_DOCSIM_CONTROL_H_
#define MIVO_TESTING_DOCSIM_DOCSIM_CONTROL_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define DOCSIM_API __attribute__((visibility("default")))
#else
#define DOCSIM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Stops "docs_mt" (as uninit) and forgets everything: registrations,
 * settings, documents, scripts, failures, the hold, malformed fields,
 * counters and the call log. */
DOCSIM_API void docsim_reset(void);
/* The error every later mivo_docs_init reports (0 by default). A start-up
 * answered with an error other than -122 has failed: as in the library,
 * it is down (as after uninit) when its answer comes. */
DOCSIM_API void docsim_set_init_error(int error);
/* Returns when no answer is queued (or all are held) and none is running;
 * at once on "docs_mt". */
DOCSIM_API void docsim_wait_idle(void);
/* Every call, one JSON object per line, e.g.
 *   {"fn":"mivo_docs_init","app_id":7,"sign":"00ff..","sign_len":32,
 *    "folder":"/tmp/c"}
 * Texts are JSON strings; the sign is the hex of the sign_len bytes given.
 * Copies at most size - 1 bytes and a zero; returns the full length. */
DOCSIM_API size_t docsim_call_log(char* buffer, size_t size);
/* Callbacks delivered since the last reset. */
DOCSIM_API uint64_t docsim_delivered_count(void);

/* A document that mivo_docs_load answers for; false when the JSON does not
 * describe one. Shape:
 *   {"file_id":"f1","type":8,"name":"deck.pdf","image":"memory",
 *    "records":[{"name":"S1","urls":"a;b","pages":[
 *       {"page":1,"width":1280,"height":720,"split":0,"notes":"x",
 *        "thumbnail":"t","virtual":[{"page":1,"width":1280,"height":720}]}]}]}
 * "image" is "memory" (the default) or the path of an image file that every
 * page reply names (source 1). A page reply in memory of virtual page v at
 * rate r is int(width * r) x int(height * r) pixels of docsim_page_color(v),
 * the size taken from the virtual-page entry, else from the page numbered v.
 * Unknown file ids load with error -112. */
DOCSIM_API bool docsim_add_document(const char* json);
/* 32-bit pixel value of virtual page v, bytes B, G, R, A in memory order. */
DOCSIM_API uint32_t docsim_page_color(uint32_t virtual_page);

/* The answers of the next mivo_docs_upload (one script per upload, in the
 * order given); false for JSON that is no script. A script is an array of
 * steps, each one callback:
 *   {"progress":0.5}               uploading (seq, 0, hash, progress)
 *   {"upload_error":-105}          uploading (seq, error, null, null)
 *   {"status":16,"file_id":"F"}    convert status (seq, 0, info)
 *   {"convert_error":-101}         convert status (seq, error, null)
 *   {"refused":true}               the call returns sequence 0 and the
 *                                  script reports nothing (a library that
 *                                  could not take the upload)
 * Without a script an upload reports progress 1.0, then status 16 with the
 * file id "docsim-<seq>". */
DOCSIM_API bool docsim_script_upload(const char* json);
/* The next call of `fn` (mivo_docs_load, mivo_docs_get_page_image,
 * mivo_docs_init) answers with `error` and no record. */
DOCSIM_API void docsim_fail_next(const char* fn, int error);
/* While held, answers queue up undelivered; releasing delivers them in
 * order. */
DOCSIM_API void docsim_set_hold(bool hold);
/* Malformed answers, each until switched off:
 *   "page_length"    page replies carry data_length + 4
 *   "page_negative"  page replies carry a negative height
 *   "page_null"      page replies carry a null pixel pointer
 *   "page_status0"   page replies report status 0 (downloading)
 *   "page_source2"   page replies report source 2 with the image path
 *   "load_unterminated"  names, lists, notes and thumbnails fill their
 *                        fields with no terminating zero
 *   "load_negative"  records and pages report negative counts */
DOCSIM_API void docsim_set_malformed(const char* field, bool on);

#ifdef __cplusplus
}
#endif

#endif /* MIVO_TESTING_DOCSIM_DOCSIM_CONTROL_H_ */
