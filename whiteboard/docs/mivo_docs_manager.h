// MivoDocsManager: the whiteboard library's only gateway to the document
// library (libMivoFolio.so). It holds the run-time binding, starts and stops
// the library, forwards requests and configuration through the bound
// functions, and turns the library's callbacks into six signals.
//
// The library's callback records are valid only during the callback, so
// every handler copies what it passes on: records into shared objects, the
// file records of a loaded document into a MivoDocsDocument, and page pixels
// or page image files into a bitmap made here. The bitmap goes to whoever
// the page signal reaches, who owns it from then on; when the signal reaches
// nobody the manager deletes it.
//
// One session at a time: the manager uses the library only when it starts
// it itself. When the application has started it (MIVO_DOCS_STARTED_KEY),
// Init touches nothing of it and says so. The manager's calls are marked
// as the library's session user's (MIVO_DOCS_SESSION_CALLER_KEY), so its
// registrations, requests and session keys are its own: the application's
// callbacks never hear the manager's traffic, and stay registered
// through and after its session. The manager's session runs on settings
// of its own, given as the library's session keys
// (MIVO_DOCS_SESSION_KEY_PREFIX): the byte order
// the bitmaps are made in, the high-definition slides and what the setters
// keep. The application's own settings stay apart from them, so whatever
// it sets meanwhile neither reaches the boards nor is undone by Stop.
// Stop stops only the session the manager started: one the application
// started after ours ended is left alone. A start of ours that failed
// (the network down) has ended by itself, and the next Init starts again.
//
// Threads: Init, Stop, Load, Upload and GetPageImage run on the UI thread;
// the setters on application threads (the settings are kept under a lock,
// so a folder set before Init is the one Init passes). The handlers,
// and so the signals' slots, run on the library's "docs_mt" thread; the
// signals lock (multi_threaded_local), so after a slot is disconnected it is
// not called again. Without the library every operation returns at once
// (0 where it returns a value) and no signal is ever emitted.
//
// Lifetime: one per controller. The library's uninit runs on a thread of
// the manager's (Stop), never on the UI thread. The destructor waits for
// that thread and stops the library when a session of ours still runs,
// then unloads it.
#ifndef MIVO_WHITEBOARD_DOCS_MIVO_DOCS_MANAGER_H_
#define MIVO_WHITEBOARD_DOCS_MIVO_DOCS_MANAGER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "include/mivo_folio.h"
#include "whiteboard/docs/mivo_docs_document.h"
#include "xplatform/mivowin/mivowin.h"
#include "xplatform/sigslot/sigslot.h"

class MivoDocsManager
    : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  using Policy = sigslot::multi_threaded_local;

  // Sign bytes handed to the library's init: always this many.
  static constexpr unsigned kSignBytes = 32;

  // Binds the library (LoadDocsSDK).
  MivoDocsManager();
  ~MivoDocsManager() override;
  MivoDocsManager(const MivoDocsManager&) = delete;
  MivoDocsManager& operator=(const MivoDocsManager&) = delete;

  // Errors are the library's codes, passed on unchanged.
  // (error) result of the library's initialisation.
  sigslot::signal<Policy, int> SignalInit;
  // (seq, error, file hash, progress): on error "" and no progress.
  sigslot::signal<Policy, uint32_t, int, const std::string&,
                  std::shared_ptr<MivoProgress>>
      SignalUpload;
  // (seq, error, status record; none on error).
  sigslot::signal<Policy, uint32_t, int, std::shared_ptr<MivoDocsConvertInfo>>
      SignalConvert;
  // (seq, error, document; none on error).
  sigslot::signal<Policy, uint32_t, int, std::shared_ptr<MivoDocsDocument>>
      SignalLoad;
  // (seq, 0, status, source, reply copy, bitmap): only rendered pages.
  sigslot::signal<Policy, uint32_t, int, MivoDocsStatus, MivoDocsImageSource,
                  std::shared_ptr<MivoDocsPageReply>, HBITMAP>
      SignalPageImage;
  // (seq, error): the final answer of a page request brought no image: the
  // library's error, or kMivoDocsNoBitmap for a rendered page of which no
  // bitmap could be made. Answers still to be followed by another
  // (downloading) and thumbnails give neither signal.
  sigslot::signal<Policy, uint32_t, int> SignalPageFailed;

  enum class Start {
    kStarted,             // the result comes through SignalInit
    kNotBound,            // no library: nothing is emitted
    kTakenByApplication,  // the application started it: nothing is emitted
  };
  // Binds the library again when needed. A session of ours still running
  // (a start that failed) is stopped first. When the application has
  // started the library, touches nothing more. Otherwise gives the session
  // its settings (the kept ones, BGRA pixels, high-definition dynamic
  // slides), registers the twelve handlers and starts the library with the
  // sign decoded to 32 bytes (DecodeSign).
  Start Init(uint32_t app_id, const std::string& sign);
  // Clears the manager's registrations. When the session this manager
  // started still runs, stops it on a thread of its own and calls
  // `stopped` there once the library is down; true then. Otherwise
  // nothing more is touched and `stopped` is not called. The library's
  // uninit waits for its thread, which may be in a callback waiting for
  // the UI thread: waited for there, the two would wait for each other.
  // Not called again before `stopped` has run.
  bool Stop(std::function<void()> stopped);
  // The session this manager started runs.
  bool OwnSessionRunning();
  bool IsLoaded() const { return loaded_; }

  // The library's sequence numbers; 0 without the library.
  uint32_t Load(const std::string& file_id, const std::string& auth_key);
  // Ends the manager's hold on a document it loaded; the application's
  // hold on the same file, if any, stays.
  uint32_t Unload(const std::string& file_id);
  uint32_t GetPageImage(std::string file_id, uint32_t virtual_page, float rate);
  uint32_t Upload(const std::string& path, uint32_t render_type);

  // Kept, and given to the manager's running session at once.
  void SetCacheDirectory(const std::string& path);
  void SetCustomConfig(const std::string& key, const std::string& value);
  void SetLogFolder(const std::string& path);
  void SetTestEnv(bool test);

  // The 32 bytes passed for `sign`: 64 characters are read as 32 pairs,
  // each scanned as "%x" (a pair without hex digits gives 0) whose low byte
  // is kept; any other sign passes its own bytes, cut at or zero-padded to
  // 32.
  static std::string DecodeSign(const std::string& sign);

  // ---- the library's callbacks; `context` is the manager ----
  static void OnInitNotify(unsigned seq, int error, void* context);
  static void OnUploadingNotify(unsigned seq, int error, const char* file_hash,
                                const MivoProgress* progress, void* context);
  static void OnConvertStatusNotify(unsigned seq, int error,
                                    const MivoDocsConvertInfo* info,
                                    void* context);
  static void OnLoadNotify(unsigned seq, int error, int type, const char* name,
                           const MivoDocsSplitFile* files, int count,
                           void* context);
  static void OnGetPageImageNotify(unsigned seq, int error,
                                   MivoDocsStatus status,
                                   MivoDocsImageSource source,
                                   const MivoDocsPageReply* reply,
                                   void* context);

 private:
  void Register(bool on);
  // Not ours any more: our registrations go.
  void StopRegistrations();
  // Gives the library the session's settings as session keys. Under
  // settings_mutex_.
  void PassSessionSettingsLocked();
  void EmitPageImage(uint32_t seq, MivoDocsStatus status,
                     MivoDocsImageSource source,
                     std::shared_ptr<MivoDocsPageReply> reply, HBITMAP bitmap);

  // Image-file replies are read through GDI+, held for the manager's life
  // (start-ups nest with the controller's own).
  uintptr_t gdiplus_token_ = 0;
  // Settings for the library, passed on while it is the manager's.
  struct Settings {
    std::string cache_directory;
    std::string log_folder;
    std::map<std::string, std::string> custom_config;
    bool test_env_set = false;
    bool test_env = false;
  };

  std::atomic<bool> loaded_{false};
  std::mutex settings_mutex_;
  // The manager started the library and has not stopped it; written under
  // settings_mutex_.
  std::atomic<bool> initialised_{false};
  Settings settings_;  // under settings_mutex_
  // Runs the library's uninit for Stop; UI thread (and destructor) only.
  std::thread stopper_;
};

#endif  // MIVO_WHITEBOARD_DOCS_MIVO_DOCS_MANAGER_H_
