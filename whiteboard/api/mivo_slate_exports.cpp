// The exported C functions of libMivoSlate.so. Each logs one "[API]" line,
// copies its text arguments and hands over to the controller.
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "config/mivo_deployment.h"
#include "include/mivo_slate.h"
#include "whiteboard/api/mivo_process_exit.h"
#include "whiteboard/api/mivo_slate_version.h"
#include "whiteboard/api/mivo_whiteboard_impl.h"
#include "whiteboard/view/mivo_kept_at_exit.h"
#include "whiteboard/view/mivo_worker_pool.h"
#include "xplatform/common/mivolog.h"
#include "xplatform/mivowin/mivowin.h"
#include "xplatform/mivowin/mwhost.h"

// Turns the C calls of an application into calls on the one controller that Ctl() returns, on the
// caller's thread. Requests that are answered later draw a sequence number from the controller,
// pass it along and return it, so that the application can match the callback's answer to its
// call. Getters ask the controller directly and return its answer; texts stay readable through a
// per-thread store. Registrations lose their callback type in Untyped and land in the controller's
// callback table through Register. When the library goes, ReleaseController takes the controller
// down first, and what its threads used only after that.
#define API_LOG(...) \
  mivolog_write(1, MIVOLOG_NOTICE, "QueueRunner", __LINE__, __VA_ARGS__)

namespace {

MivoWhiteboardImpl& Ctl() { return MivoWhiteboardImpl::Instance(); }

// Null becomes the empty string, so the controller cannot tell the two apart, and neither
// std::string nor a %s ever gets a null pointer. Used inside a log call, the temporary lives until
// the whole call is done, so its c_str() stays valid while the line is written.
std::string Text(const char* text) { return text != nullptr ? text : ""; }

// The text answers of one export: one per calling thread, kept until that
// thread's next call of the export (a later thread with the same id takes
// over the entry). No thread storage with a destructor: that would keep
// the library loaded after the application unloads it.
class PerThreadText {
 public:
  // The pointer is used by the caller after the lock is released. That works because an entry is
  // rewritten only under its own thread id: if thread A keeps "a" and thread B then keeps "b", A's
  // pointer still reads "a" until A calls again.
  const char* Keep(std::string text) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Creates an empty entry on a thread's first call. Entries are not erased, so the table holds
    // one text per thread id seen.
    std::string& kept = texts_[std::this_thread::get_id()];
    kept = std::move(text);
    return kept.c_str();
  }

 private:
  std::mutex mutex_;
  // The map must keep its elements in place: an insertion for another thread leaves the existing
  // strings where they are, and the pointers given out by Keep rely on it. A container that moves
  // its elements would break them.
  std::map<std::thread::id, std::string> texts_;  // under mutex_
};

// The log's %llu needs exactly unsigned long long, while uint64_t may be unsigned long, and
// variadic arguments are not converted to what the format expects.
unsigned long long U64(uint64_t value) {
  return static_cast<unsigned long long>(value);
}

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

// Registers at `index`; the callback pointer is logged as an integer.
void Register(const char* name, int index, void (*callback)(), void* ctx) {
  API_LOG("[API] %s, %llu", name,
          U64(reinterpret_cast<uintptr_t>(callback)));
  // The table stores a callback without its real type. Whoever calls it must first cast it back to
  // the type registered for this index. The context is passed on as a bare pointer, so what it
  // points to remains the application's to keep alive.
  Ctl().callbacks().Set(index, callback, ctx);
}

// Gives callbacks of different signatures one common type for the table. The cast keeps the
// pointer's value, and null stays null, but calling through the untyped pointer without casting
// back is undefined behavior.
template <typename Fn>
void (*Untyped(Fn callback))() {
  return reinterpret_cast<void (*)()>(callback);
}

// The library goes with its controller: at dlclose or at exit. The window
// layer may outlive this library: it keeps no pointer into its code.
__attribute__((destructor)) void ReleaseController() {
  // The threads to stop live in the parent; a forked child leaves it all.
  if (mivo_process_exit::IsForkedChild()) return;
  // At exit, a UI thread that did not end in time keeps everything it may
  // use, the helpers and the configuration included.
  if (!MivoWhiteboardImpl::Destroy()) return;
  // The views are gone with the UI thread: the static objects they used
  // may go with the library (at an unload they go after this).
  MivoMarkUiTeardownDone();
  // No drawing is left: the renderers' helper threads end before the code
  // they run goes.
  MivoWorkerPool::StopShared();
  // Process-wide for this copy of the code, which ends here.
  MIVO::CONFIG::ReleaseDeployment();
}

}  // namespace

extern "C" {

void mivo_whiteboard_set_log_folder(const char* log_path) {
  // Written before the folder is handed over, so this line cannot depend on the new folder being
  // in use.
  API_LOG("[API] %s, log_path: %s", __func__, Text(log_path).c_str());
  Ctl().SetLogFolder(Text(log_path));
}

void mivo_whiteboard_set_cache_folder(const char* cache_path) {
  API_LOG("[API] %s, cache_path: %s", __func__, Text(cache_path).c_str());
  Ctl().SetCacheFolder(Text(cache_path));
}

void mivo_whiteboard_set_test_env(bool test_env) {
  API_LOG("[API] %s, isTese: %d", __func__, test_env ? 1 : 0);
  Ctl().SetTestEnv(test_env);
}

bool mivo_whiteboard_set_custom_config(const char* key, const char* value) {
  API_LOG("[API] %s, key: %s, value: %s", __func__, Text(key).c_str(),
          Text(value).c_str());
  Ctl().SetCustomConfig(Text(key), Text(value));
  // Does not depend on the key or value: the controller's call reports nothing back here.
  return true;
}

void mivo_whiteboard_initialize(uint32_t app_id, const char* app_sign,
                                uint32_t sign_len) {
  // Only the application id is logged; the signature is left out of the line.
  API_LOG("[API] %s, app_id: %u", __func__, app_id);
  std::string sign;
  // Copies exactly sign_len bytes, so the signature needs no terminator and may contain zero
  // bytes, but the caller must supply at least that many. With "slate" and 5, the five letters are
  // copied. A null pointer gives an empty signature whatever the length says.
  if (app_sign != nullptr) sign.assign(app_sign, sign_len);
  Ctl().Initialize(app_id, std::move(sign));
}

void mivo_whiteboard_uninitialize(void) {
  API_LOG("[API] %s", __func__);
  Ctl().Uninitialize();
}

const char* mivo_whiteboard_get_version(void) {
  API_LOG("[API] %s", __func__);
  // Called for reaching the controller alone; the version text returned below does not come from
  // it.
  Ctl();
  return kMivoSlateVersionText;
}

uint32_t mivo_whiteboard_get_whiteboard_list(void) {
  API_LOG("[API] %s", __func__);
  MivoWhiteboardImpl& ctl = Ctl();
  // Drawn before the request is handed over, so the request carries the same number the caller
  // gets back. Nothing here holds an answer back until the return, so a callback on another thread
  // may name a number its caller has not received yet. The other exports that return a sequence
  // number work the same way.
  const uint32_t seq = ctl.NextSequence();
  ctl.GetWhiteboardList(seq);
  return seq;
}

uint32_t mivo_whiteboard_create_view(HWND parent) {
  API_LOG("[API] %s, parent=0x%016llX", __func__,
          U64(reinterpret_cast<uintptr_t>(parent)));
  MivoWhiteboardImpl& ctl = Ctl();
  const uint32_t seq = ctl.NextSequence();
  ctl.CreateView(seq, parent);
  return seq;
}

uint32_t mivo_whiteboard_destroy_view(uint64_t view_id) {
  API_LOG("[API] %s, view_id: %llu", __func__, U64(view_id));
  MivoWhiteboardImpl& ctl = Ctl();
  const uint32_t seq = ctl.NextSequence();
  ctl.DestroyView(seq, view_id);
  return seq;
}

void mivo_whiteboard_show_view(uint64_t view_id, bool show) {
  API_LOG("[API] %s, view_id: %llu, %s", __func__, U64(view_id),
          show ? "show" : "hide");
  Ctl().ShowView(view_id, show);
}

HWND mivo_whiteboard_get_view_hwnd(uint64_t view_id) {
  API_LOG("[API] %s, view_id: %llu", __func__, U64(view_id));
  // A view's id is the numeric value of its window handle, so no lookup in the controller is
  // needed.
  HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(view_id));
  // An id whose window is gone gives nullptr instead of a dead handle.
  return mw::IsWindow(hwnd) ? hwnd : nullptr;
}

uint32_t mivo_whiteboard_create_whiteboard(
    const mivo_whiteboard_view_model* model) {
  // Zeroed first, so a null model still goes to the controller as an all-zero one and gets a
  // sequence number like any other request.
  mivo_whiteboard_view_model copy{};
  if (model != nullptr) std::memcpy(&copy, model, sizeof(copy));
  // The caller's arrays may be filled to the last byte. Ending both here, before the log reads
  // them with %s, keeps every later read inside the array; a text that fills its array loses its
  // last character.
  copy.name[sizeof(copy.name) - 1] = '\0';
  copy.file_id[sizeof(copy.file_id) - 1] = '\0';
  API_LOG("[API] %s, mode: %d, name: %s, aspect_width: %d, aspect_height: %d, "
          "page_count: %d, file_id: %s",
          __func__, copy.mode, copy.name, copy.aspect_width,
          copy.aspect_height, copy.page_count, copy.file_id);
  MivoWhiteboardImpl& ctl = Ctl();
  const uint32_t seq = ctl.NextSequence();
  ctl.CreateWhiteboard(seq, copy);
  return seq;
}

uint32_t mivo_whiteboard_destroy_whiteboard(uint64_t whiteboard_id) {
  API_LOG("[API] %s, whiteboard_id: %llu", __func__, U64(whiteboard_id));
  MivoWhiteboardImpl& ctl = Ctl();
  const uint32_t seq = ctl.NextSequence();
  ctl.DestroyWhiteboard(seq, whiteboard_id);
  return seq;
}

void mivo_whiteboard_set_current_whiteboard(uint64_t view_id,
                                            uint64_t whiteboard_id) {
  API_LOG("[API] %s, view_id: %llu, whiteboard_id: %llu", __func__,
          U64(view_id), U64(whiteboard_id));
  Ctl().SetCurrentWhiteboard(view_id, whiteboard_id);
}

uint64_t mivo_whiteboard_get_current_whiteboard(uint64_t view_id) {
  API_LOG("[API] %s, view_id: %llu", __func__, U64(view_id));
  // Held in a local so that the logged and the returned id are the same answer, even if another
  // thread changes the board in between.
  const uint64_t id = Ctl().GetCurrentWhiteboard(view_id);
  API_LOG("%s, whiteboard_id: %llu", __func__, U64(id));
  return id;
}

const mivo_whiteboard_view_model* mivo_whiteboard_get_whiteboard_view_model(
    uint64_t whiteboard_id) {
  API_LOG("[API] %s, whiteboard_id: %llu", __func__, U64(whiteboard_id));
  // One answer per calling thread; a trivial type, so that the thread's
  // storage does not keep the library loaded.
  static thread_local mivo_whiteboard_view_model answer;
  // Overwrites this thread's previous answer, whichever board that was for: a caller comparing two
  // boards has to copy the first model before asking for the second. The pointer also ends with
  // the thread.
  answer = Ctl().GetWhiteboardViewModel(whiteboard_id);
  return &answer;
}

// Generates exports that take a board id and return nothing. Inside the expansion __func__ is the
// generated function's name, so each logs under its own. The operation is a member function's bare
// name, placed after Ctl().
#define MIVO_POSTED_BY_ID(name, operation)                                  \
  void name(uint64_t whiteboard_id) {                                       \
    API_LOG("[API] %s, whiteboard_id: %llu", __func__, U64(whiteboard_id)); \
    Ctl().operation(whiteboard_id);                                         \
  }
MIVO_POSTED_BY_ID(mivo_whiteboard_next_page, NextPage)
MIVO_POSTED_BY_ID(mivo_whiteboard_previous_page, PreviousPage)
MIVO_POSTED_BY_ID(mivo_whiteboard_undo, Undo)
MIVO_POSTED_BY_ID(mivo_whiteboard_redo, Redo)
MIVO_POSTED_BY_ID(mivo_whiteboard_clear, Clear)
#undef MIVO_POSTED_BY_ID

void mivo_whiteboard_docs_next_step(uint64_t whiteboard_id) {
  API_LOG("[API] %s, whiteboard_id: %llu", __func__, U64(whiteboard_id));
  Ctl().NextStep(whiteboard_id);
}

void mivo_whiteboard_docs_previous_step(uint64_t whiteboard_id) {
  API_LOG("[API] %s, whiteboard_id: %llu", __func__, U64(whiteboard_id));
  Ctl().PreviousStep(whiteboard_id);
}

void mivo_whiteboard_enable(uint64_t whiteboard_id, bool enable) {
  API_LOG("[API] %s, whiteboard_id: %llu, enable: %s", __func__,
          U64(whiteboard_id), TrueFalse(enable));
  Ctl().Enable(whiteboard_id, enable);
}

bool mivo_whiteboard_is_enable(uint64_t whiteboard_id) {
  API_LOG("[API] %s, whiteboard_id: %llu", __func__, U64(whiteboard_id));
  const bool enabled = Ctl().IsEnable(whiteboard_id);
  API_LOG("%s, enable: %s", __func__, TrueFalse(enabled));
  return enabled;
}

void mivo_whiteboard_flip_page(uint64_t whiteboard_id, uint32_t page) {
  API_LOG("[API] %s, whiteboard_id: %llu, page: %u", __func__,
          U64(whiteboard_id), page);
  // The page goes on as given; no range is checked here.
  Ctl().FlipPage(whiteboard_id, page);
}

// Generates getters that ask once, then log and return that one value. The current page uses it
// too, so in that export's log line "count" is the page.
#define MIVO_COUNT_BY_ID(name, operation)                                   \
  uint32_t name(uint64_t whiteboard_id) {                                   \
    API_LOG("[API] %s, whiteboard_id: %llu", __func__, U64(whiteboard_id)); \
    const uint32_t count = Ctl().operation(whiteboard_id);                  \
    API_LOG("%s, count: %u", __func__, count);                              \
    return count;                                                           \
  }
MIVO_COUNT_BY_ID(mivo_whiteboard_get_current_page, GetCurrentPage)
MIVO_COUNT_BY_ID(mivo_whiteboard_get_page_count, GetPageCount)
#undef MIVO_COUNT_BY_ID

void mivo_whiteboard_scroll(uint64_t whiteboard_id, float horizontal,
                            float vertical) {
  API_LOG("[API] %s,whiteboard_id: %llu, horizontal_percent: %f, "
          "vertical_percent: %f",
          __func__, U64(whiteboard_id), horizontal, vertical);
  Ctl().Scroll(whiteboard_id, horizontal, vertical);
}

void mivo_whiteboard_get_current_scroll_percent(uint64_t whiteboard_id,
                                                float* horizontal,
                                                float* vertical) {
  API_LOG("[API] %s, whiteboard_id: %llu", __func__, U64(whiteboard_id));
  Ctl().GetCurrentScrollPercent(whiteboard_id, horizontal, vertical);
  // Reads the caller's variables back, so it must follow the controller's call. A null pointer is
  // logged as 0.0, which looks the same as a real zero.
  API_LOG("%s, horizontal_percent: %f, vertical_percent: %f", __func__,
          horizontal != nullptr ? static_cast<double>(*horizontal) : 0.0,
          vertical != nullptr ? static_cast<double>(*vertical) : 0.0);
}

void mivo_whiteboard_set_scale_factor(uint64_t whiteboard_id, float factor) {
  API_LOG("[API] %s, whiteboard_id: %llu, factor: %f", __func__,
          U64(whiteboard_id), factor);
  Ctl().SetScaleFactor(whiteboard_id, factor);
}

float mivo_whiteboard_get_scale_factor(uint64_t whiteboard_id) {
  API_LOG("[API] %s, whiteboard_id: %llu", __func__, U64(whiteboard_id));
  return Ctl().GetScaleFactor(whiteboard_id);
}

void mivo_whiteboard_set_tool_type(int type) {
  API_LOG("[API] %s, type: %d", __func__, type);
  // The tool, like the brush and text settings below, comes with no board id: it is set on the
  // controller, not on a single board.
  Ctl().SetToolType(type);
}

int mivo_whiteboard_get_tool_type(void) {
  API_LOG("[API] %s", __func__);
  const int type = Ctl().GetToolType();
  API_LOG("%s, type: %d", __func__, type);
  return type;
}

void mivo_whiteboard_set_brush_color(uint32_t color) {
  // Logged in decimal: 0xFFFF0000 appears as 4294901760. The value itself goes on unchanged, with
  // no channel reordered.
  API_LOG("[API] %s, rgba: %u", __func__, color);
  Ctl().SetBrushColor(color);
}

uint32_t mivo_whiteboard_get_brush_color(void) {
  API_LOG("[API] %s", __func__);
  const uint32_t color = Ctl().GetBrushColor();
  API_LOG("%s, rgba: %u", __func__, color);
  return color;
}

// Generates a setter and getter pair. The setter logs the size as signed, so 4294967295 shows as
// -1, while the controller still receives the unsigned value.
#define MIVO_SIZE_SETTING(set_name, get_name, setter, getter)          \
  void set_name(uint32_t size) {                                       \
    API_LOG("[API] %s, size: %d", __func__, static_cast<int>(size));   \
    Ctl().setter(size);                                                \
  }                                                                    \
  uint32_t get_name(void) {                                            \
    API_LOG("[API] %s", __func__);                                     \
    const uint32_t size = static_cast<uint32_t>(Ctl().getter());       \
    API_LOG("%s, size: %u", __func__, size);                           \
    return size;                                                       \
  }
MIVO_SIZE_SETTING(mivo_whiteboard_set_brush_size,
                  mivo_whiteboard_get_brush_size, SetBrushSize, GetBrushSize)
MIVO_SIZE_SETTING(mivo_whiteboard_set_text_size, mivo_whiteboard_get_text_size,
                  SetTextSize, GetTextSize)
#undef MIVO_SIZE_SETTING

#define MIVO_FLAG_SETTING(set_name, get_name, word, setter, getter)    \
  void set_name(bool value) {                                          \
    API_LOG("[API] %s, " word ": %s", __func__, TrueFalse(value));     \
    Ctl().setter(value);                                               \
  }                                                                    \
  bool get_name(void) {                                                \
    API_LOG("[API] %s", __func__);                                     \
    return Ctl().getter();                                             \
  }
MIVO_FLAG_SETTING(mivo_whiteboard_set_text_bold, mivo_whiteboard_get_text_bold,
                  "bold", SetTextBold, GetTextBold)
MIVO_FLAG_SETTING(mivo_whiteboard_set_text_italic,
                  mivo_whiteboard_get_text_italic, "italic", SetTextItalic,
                  GetTextItalic)
#undef MIVO_FLAG_SETTING

void mivo_whiteboard_set_background_color(uint64_t whiteboard_id,
                                          uint32_t argb) {
  API_LOG("[API] %s, whiteboard_id: %llu, argb: %u", __func__,
          U64(whiteboard_id), argb);
  Ctl().SetBackgroundColor(whiteboard_id, argb);
}

uint32_t mivo_whiteboard_get_background_color(uint64_t whiteboard_id) {
  API_LOG("[API] %s, whiteboard_id: %llu", __func__, U64(whiteboard_id));
  const uint32_t argb = Ctl().GetBackgroundColor(whiteboard_id);
  API_LOG("%s, rgba: %u", __func__, argb);
  return argb;
}

int mivo_whiteboard_docs_get_current_step(uint64_t whiteboard_id) {
  API_LOG("[API] %s, whiteboard_id: %llu", __func__, U64(whiteboard_id));
  const int step = Ctl().GetCurrentStep(whiteboard_id);
  API_LOG("%s, step: %d", __func__, step);
  return step;
}

int mivo_whiteboard_docs_get_step_count(uint64_t whiteboard_id) {
  API_LOG("[API] %s, whiteboard_id: %llu", __func__, U64(whiteboard_id));
  const int count = Ctl().GetStepCount(whiteboard_id);
  API_LOG("%s, count: %d", __func__, count);
  return count;
}

const char* mivo_whiteboard_docs_get_ppt_notes(const char* file_id) {
  API_LOG("[API] %s, file_id: %s", __func__, Text(file_id).c_str());
  // A table of this export's own, so a thread's notes are not overwritten when it asks for
  // thumbnails. It is destroyed with the library, and pointers returned from it end then too.
  static PerThreadText answers;
  // The controller finishes its lookup before Keep takes the lock, so a slow answer for one thread
  // does not hold up others storing theirs.
  return answers.Keep(Ctl().GetPptNotes(Text(file_id)));
}

const char* mivo_whiteboard_docs_get_thumbnail_url(const char* file_id) {
  API_LOG("[API] %s, file_id: %s", __func__, Text(file_id).c_str());
  static PerThreadText answers;
  return answers.Keep(Ctl().GetThumbnailUrls(Text(file_id)));
}

uint32_t mivo_whiteboard_docs_upload(const char* file_path, int render_type,
                                     const char* password) {
  // Whether a password was given, never the password itself; the upload
  // has no use for it.
  API_LOG("[API] %s, file_path: %s, password: %s", __func__,
          Text(file_path).c_str(),
          password != nullptr && *password != '\0' ? "(set)" : "(none)");
  MivoWhiteboardImpl& ctl = Ctl();
  const uint32_t seq = ctl.NextSequence();
  // A null path arrives as an empty text and still has its sequence number; the upload callback
  // reports the result under that number.
  ctl.Upload(seq, Text(file_path), render_type);
  return seq;
}

// The typed parameter lets the compiler check the application's callback before Untyped drops its
// signature. From there on only the index tells which type it was.
#define MIVO_REGISTRATION(name, type, index)         \
  void name(type callback, void* ctx) {              \
    Register(__func__, index, Untyped(callback), ctx); \
  }
// Each line ties a callback type to its slot. A wrong index would still compile, yet the callback
// would later be called with another signature; two exports sharing an index would address the
// same slot.
MIVO_REGISTRATION(mivo_whiteboard_reg_error_notify,
                  mivo_whiteboard_error_notify, CallbackTable::kErrorNotify)
MIVO_REGISTRATION(mivo_whiteboard_reg_initialize_callback,
                  mivo_whiteboard_initialize_callback,
                  CallbackTable::kInitialize)
MIVO_REGISTRATION(mivo_whiteboard_reg_uninitialize_callback,
                  mivo_whiteboard_uninitialize_callback,
                  CallbackTable::kUninitialize)
MIVO_REGISTRATION(mivo_whiteboard_reg_get_whiteboard_list_callback,
                  mivo_whiteboard_get_whiteboard_list_callback,
                  CallbackTable::kGetList)
MIVO_REGISTRATION(mivo_whiteboard_reg_create_view_callback,
                  mivo_whiteboard_create_view_callback,
                  CallbackTable::kCreateView)
MIVO_REGISTRATION(mivo_whiteboard_reg_destroy_view_callback,
                  mivo_whiteboard_destroy_view_callback,
                  CallbackTable::kDestroyView)
MIVO_REGISTRATION(mivo_whiteboard_reg_create_whiteboard_callback,
                  mivo_whiteboard_create_whiteboard_callback,
                  CallbackTable::kCreateWhiteboard)
MIVO_REGISTRATION(mivo_whiteboard_reg_destroy_whiteboard_callback,
                  mivo_whiteboard_destroy_whiteboard_callback,
                  CallbackTable::kDestroyWhiteboard)
MIVO_REGISTRATION(mivo_whiteboard_reg_added_whiteboard_notify,
                  mivo_whiteboard_added_whiteboard_notify,
                  CallbackTable::kAddedNotify)
MIVO_REGISTRATION(mivo_whiteboard_reg_removed_whiteboard_notify,
                  mivo_whiteboard_removed_whiteboard_notify,
                  CallbackTable::kRemovedNotify)
MIVO_REGISTRATION(mivo_whiteboard_reg_scroll_changed_notify,
                  mivo_whiteboard_scroll_changed_notify,
                  CallbackTable::kScrollNotify)
MIVO_REGISTRATION(mivo_whiteboard_docs_reg_step_changed_notify,
                  mivo_whiteboard_docs_step_changed_notify,
                  CallbackTable::kStepNotify)
MIVO_REGISTRATION(mivo_whiteboard_docs_reg_upload_progress_notify,
                  mivo_whiteboard_docs_upload_progress_notify,
                  CallbackTable::kUploadProgress)
MIVO_REGISTRATION(mivo_whiteboard_docs_reg_upload_callback,
                  mivo_whiteboard_docs_upload_callback, CallbackTable::kUpload)
#undef MIVO_REGISTRATION

}  // extern "C"
