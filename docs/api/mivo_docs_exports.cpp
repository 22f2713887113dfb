// The exported functions of the document library: each copies its
// arguments, logs its call and forwards to the controller.
//
// An exception thrown while the controller is created cannot cross the C
// interface: the export returns its neutral result (sequence number 0, no
// callback) and the next call tries to create the controller again.
#include <string.h>

#include <string>

#include "docs/api/mivo_docs_impl.h"
#include "docs/api/mivo_export_gate.h"
#include "docs/api/mivo_session_mark.h"
#include "docs/api/mivo_handed_texts.h"
#include "docs/api/log/mivo_docs_log.h"
#include "include/mivo_folio.h"

namespace {

using MIVO::MivoDocsImpl;

// Turns a NULL argument into an empty string, so behind this point NULL and "" cannot be told
// apart. The exports call it before they log or forward, and everything later works on the copy.
std::string Text(const char* text) { return text ? std::string(text) : ""; }

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

// Keys of the custom configuration that report the library's state.
bool IsReportingKey(const std::string& key) {
  // Two exports depend on this list: the setter refuses these keys and the getter sends them to
  // Reported. A key added here also needs its own branch in Reported, because whatever that
  // function does not recognise is answered with the cache directory.
  return key == MIVO_DOCS_STARTED_KEY || key == MIVO_DOCS_RGBA_TYPE_KEY ||
         key == MIVO_DOCS_SESSION_CALLER_KEY ||
         key == MIVO_DOCS_SESSION_MARK_KEY ||
         key == MIVO_DOCS_CACHE_DIRECTORY_KEY ||
         key == MIVO_DOCS_TEST_ENV_KEY || key == MIVO_DOCS_OWN_SESSION_KEY;
}

// What a reporting key answers; NULL stands for "not started" or "none".
const char* Reported(MivoDocsImpl* impl, const std::string& key) {
  if (key == MIVO_DOCS_STARTED_KEY) return impl->IsStarted() ? "true" : nullptr;
  if (key == MIVO_DOCS_SESSION_CALLER_KEY) {
    return MIVO::MivoCallbackOwners::ActingForSession() ? "true" : nullptr;
  }
  if (key == MIVO_DOCS_SESSION_MARK_KEY) {
    // Reading this key is more than a query: it calls HandOut, and the text obtained is what the
    // setter later compares with Matches or gives back with HandBack. An empty mark is reported as
    // NULL.
    const std::string mark = MIVO::MivoSessionMark::HandOut();
    // `mark` is destroyed when this function returns, so its characters cannot be handed out
    // directly. The pointer has to come from KeepHandedText instead.
    return mark.empty() ? nullptr : MIVO::KeepHandedText(mark);
  }
  if (key == MIVO_DOCS_OWN_SESSION_KEY) {
    return impl->sessions().OwnSessionRunning() ? "true" : nullptr;
  }
  // The application's settings, whatever a session of its own runs on.
  if (key == MIVO_DOCS_RGBA_TYPE_KEY) {
    // Unlike the keys above, this one and the test environment key have no NULL answer: a false
    // setting is reported as the text "false".
    return TrueFalse(impl->sessions().IsRgbaRevert());
  }
  if (key == MIVO_DOCS_TEST_ENV_KEY) {
    return TrueFalse(impl->sessions().IsTestEnv());
  }
  // The cache directory is the one reporting key without a test of its own. It is reached by
  // elimination, so the branches above must each return.
  const std::string directory = impl->sessions().GetCacheDirectory();
  return directory.empty() ? nullptr : MIVO::KeepHandedText(directory);
}

// Runs `body` with the controller; `fallback` when it cannot be created or
// the process is exiting (the exit tears the controller's parts down).
template <typename Result, typename Body>
Result WithController(Result fallback, Body body) {
  // The door is taken before the controller is touched and stays in scope until this function
  // returns, so it covers the whole run of `body`. Testing it first also means that a closed door
  // keeps GetInstance from being called during the exit.
  MIVO::ExportDoor door;
  if (!door.open()) return fallback;
  try {
    // The body runs on the calling thread and finishes before this function returns. That is why
    // the exports can let their lambdas capture local strings by reference, and why checks of the
    // thread's session mark inside a body see the caller's thread. An exception from the body
    // itself also ends in `fallback`.
    return body(MivoDocsImpl::GetInstance());
  } catch (...) {
    MIVO_DOCS_LOG(MIVO::kDocsLogError, MIVO::kLogLocal,
                  "the controller cannot be created");
    return fallback;
  }
}

// The overload for exports that return nothing, chosen because only one argument is passed. A
// closed door or an exception simply drops the call, and the caller gets no sign of it.
template <typename Body>
void WithController(Body body) {
  MIVO::ExportDoor door;
  if (!door.open()) return;
  try {
    body(MivoDocsImpl::GetInstance());
  } catch (...) {
    MIVO_DOCS_LOG(MIVO::kDocsLogError, MIVO::kLogLocal,
                  "the controller cannot be created");
  }
}

int Register(const char* function, int slot, void* callback, void* context) {
  // The export's name comes in as a parameter because __func__ would give "Register" here for each
  // of the registrations. The callback is logged as its address in decimal, so a NULL callback
  // appears as 0.
  MIVO::FormatDocsLog(MIVO::kDocsLogNotice, function, __LINE__,
                      MIVO::kLogDocApi, "%llu",
                      static_cast<unsigned long long>(
                          reinterpret_cast<uintptr_t>(callback)));
  return WithController(0, [&](MivoDocsImpl* impl) {
    // The slot number alone decides which callback is set. The pointer's type is already gone at
    // this point, so the slot has to match the type that the export declared.
    return impl->callbacks().SetCallback(slot, callback, context);
  });
}

#define MIVO_API_LOG(...) \
  MIVO_DOCS_LOG(MIVO::kDocsLogNotice, MIVO::kLogDocApi, __VA_ARGS__)
// A macro rather than a function, so that __func__ and __LINE__ are taken in the export that uses
// it. The entry receives nothing of the call's arguments.
#define MIVO_API_DEFAULT_LOG() \
  MIVO::WriteDocsDefaultEntry(__func__, __LINE__, MIVO::kLogDocApi)

}  // namespace

// Reachable from inside the library only: not in the export list.
extern "C" void mivo_docs_set_user_id(const char* user_id) {
  const std::string id = Text(user_id);
  MIVO_API_LOG("%s", id.c_str());
  // Goes to the settings directly, whereas the exports for the test environment, the RGBA type and
  // the custom configuration go through sessions().
  WithController([&](MivoDocsImpl* impl) { impl->settings()->SetUserId(id); });
}

extern "C" {

// The number returned is the one the init callback later receives as its seq, which lets a caller
// match the answer to this call. A result of 0 from a closed door or a failed creation has no
// callback to wait for.
unsigned mivo_docs_init(unsigned app_id, const unsigned char* sign,
                        unsigned sign_len, const char* app_folder) {
  const std::string folder = Text(app_folder);
  MIVO_API_DEFAULT_LOG();
  return WithController(0u, [&](MivoDocsImpl* impl) {
    // A NULL signature is passed on with length 0 whatever `sign_len` says, so pointer and length
    // agree. The signature is forwarded as the caller's own pointer, not as a copy made here.
    return impl->Init(app_id, sign, sign == nullptr ? 0 : sign_len, folder);
  });
}

unsigned mivo_docs_init_with_token(const unsigned char* token,
                                   const char* app_folder) {
  // The token is 256 characters; a shorter text ends at its zero byte.
  const std::string tokenText =
      token ? std::string(reinterpret_cast<const char*>(token),
                          strnlen(reinterpret_cast<const char*>(token), 256))
            : std::string();
  const std::string folder = Text(app_folder);
  MIVO_API_DEFAULT_LOG();
  return WithController(0u, [&](MivoDocsImpl* impl) {
    return impl->InitWithToken(tokenText, folder);
  });
}

void mivo_docs_uninit(void) {
  MIVO_API_DEFAULT_LOG();
  WithController([](MivoDocsImpl* impl) { impl->Uninit(); });
}

int mivo_docs_set_log_folder(const char* path, unsigned level) {
  const std::string folder = Text(path);
  MIVO_API_LOG("log_path=%s,level=%u", folder.c_str(), level);
  return WithController(0, [&](MivoDocsImpl* impl) {
    return impl->SetLogFolder(folder, level);
  });
}

void mivo_docs_set_log_headinfo(const char* text) {
  const std::string head = Text(text);
  MIVO_API_LOG("%s", head.c_str());
  WithController([&](MivoDocsImpl* impl) { impl->SetLogHeadInfo(head); });
}

// Writes no entry about the call itself: the application's line is all that is passed on.
void mivo_docs_write_log(int level, const char* text) {
  const std::string line = Text(text);
  WithController([&](MivoDocsImpl* impl) { impl->WriteLog(level, line); });
}

void mivo_docs_set_test_env(bool is_test) {
  MIVO_API_LOG("isTest=%s", TrueFalse(is_test));
  WithController([&](MivoDocsImpl* impl) {
    // Set through the same sessions() object that Reported reads for MIVO_DOCS_TEST_ENV_KEY, so
    // the setting and its report stay together.
    impl->sessions().SetTestEnv(is_test);
  });
}

// The order of the tests matters. The session caller and session mark keys are reporting keys too,
// so they have to be handled before IsReportingKey, which would refuse them. Both are also
// answered without the controller, and so do not depend on its creation.
bool mivo_docs_set_custom_config(const char* key, const char* value) {
  const std::string k = Text(key);
  const std::string v = Text(value);
  // Marks the calls of this thread, around each of the session user's:
  // not logged, as it brackets calls that are.
  // Only the holder of the session mark marks its calls; anyone ends the
  // mark of its own thread.
  if (k == MIVO_DOCS_SESSION_CALLER_KEY) {
    if (v == "false") {
      MIVO::MivoCallbackOwners::SetActingForSession(false);
      return true;
    }
    // Any value other than the exact text "false" is taken as a mark, so "true" does not switch
    // the thread on. A mismatch returns before the thread's state is touched, leaving an earlier
    // mark in force.
    if (!MIVO::MivoSessionMark::Matches(v)) return false;
    MIVO::MivoCallbackOwners::SetActingForSession(true);
    return true;
  }
  // Here the value is the mark being given back. Returning before the log line below keeps its
  // text out of that entry.
  if (k == MIVO_DOCS_SESSION_MARK_KEY) return MIVO::MivoSessionMark::HandBack(v);
  MIVO_API_LOG("k=%s,v=%s", k.c_str(), v.c_str());
  // The read-only keys report the library's state: they are never stored.
  if (IsReportingKey(k)) return false;
  return WithController(false, [&](MivoDocsImpl* impl) {
    // Session keys are separated from the application's before anything is stored. A thread that
    // has not first marked itself through MIVO_DOCS_SESSION_CALLER_KEY gets false, and the value
    // does not fall through to the ordinary configuration.
    if (MIVO::MivoSessionSettings::IsSessionKey(k)) {
      // Only the session user sets its session's keys.
      if (!MIVO::MivoCallbackOwners::ActingForSession()) return false;
      return impl->sessions().SetSessionKey(k, v);
    }
    return impl->sessions().SetCustomConfig(k, v);
  });
}

const char* mivo_docs_get_custom_config(const char* key) {
  const std::string k = Text(key);
  MIVO_API_DEFAULT_LOG();
  // The cast fixes the result type, which is deduced from this argument. A bare nullptr would
  // deduce std::nullptr_t, to which the body's const char* cannot convert. For the same reason
  // other exports pass 0u or false.
  return WithController(static_cast<const char*>(nullptr),
                        [&](MivoDocsImpl* impl) -> const char* {
                          if (IsReportingKey(k)) return Reported(impl, k);
                          // An empty value is answered with NULL, so a caller cannot tell a key
                          // stored as "" from one without a value. Other values go through
                          // KeepHandedText, because this local string ends with the lambda.
                          const std::string value =
                              impl->sessions().CustomConfigValue(k);
                          return value.empty() ? nullptr
                                               : MIVO::KeepHandedText(value);
                        });
}

void mivo_docs_set_device_id(const char* device_id) {
  const std::string id = Text(device_id);
  MIVO_API_LOG("%s", id.c_str());
  WithController([&](MivoDocsImpl* impl) { impl->SetDeviceId(id); });
}

void mivo_docs_set_rgba_type(bool revert) {
  MIVO_API_LOG("revert=%s", TrueFalse(revert));
  WithController(
      [&](MivoDocsImpl* impl) { impl->sessions().SetRgbaRevert(revert); });
}

void mivo_docs_set_split_size(unsigned width, unsigned height) {
  MIVO_API_LOG("w=%u,h=%u", width, height);
  WithController(
      [&](MivoDocsImpl* impl) { impl->SetSplitSize(width, height); });
}

void mivo_docs_set_display_type(unsigned display_type) {
  // The log knows two names while the controller gets the number itself: 0 is logged as "Adjust",
  // and both 1 and 7 as "Origin", with 7 still forwarded as 7.
  MIVO_API_LOG("type=%s", display_type != 0 ? "Origin" : "Adjust");
  WithController(
      [&](MivoDocsImpl* impl) { impl->SetDisplayType(display_type); });
}

int mivo_docs_set_cache_directory(const char* directory) {
  const std::string dir = Text(directory);
  MIVO_API_LOG("dir=%s", dir.c_str());
  return WithController(0, [&](MivoDocsImpl* impl) {
    return impl->SetCacheDirectory(dir);
  });
}

unsigned mivo_docs_upload(const char* path, unsigned render_type,
                          const char* extra) {
  const std::string file = Text(path);
  const std::string third = Text(extra);
  MIVO_API_LOG("file=%s,typ=%d,p=%s", file.c_str(),
               static_cast<int>(render_type), third.c_str());
  return WithController(0u, [&](MivoDocsImpl* impl) {
    return impl->Upload(file, render_type);
  });
}

unsigned mivo_docs_cancel_upload(unsigned upload_seq) {
  MIVO_API_LOG("seq=%u", upload_seq);
  return WithController(0u, [&](MivoDocsImpl* impl) {
    return impl->CancelUpload(upload_seq);
  });
}

unsigned mivo_docs_load(const char* file_id, const char* auth_key) {
  const std::string id = Text(file_id);
  const std::string auth = Text(auth_key);
  // The entry names only the file. The auth key is forwarded to LoadPdf without appearing in this
  // line, and the two cache exports that take one do the same.
  MIVO_API_LOG("fileid=%s", id.c_str());
  return WithController(
      0u, [&](MivoDocsImpl* impl) { return impl->LoadPdf(id, auth); });
}

unsigned mivo_docs_unload(const char* file_id) {
  const std::string id = Text(file_id);
  MIVO_API_LOG("fileid=%s", id.c_str());
  return WithController(0u,
                        [&](MivoDocsImpl* impl) { return impl->UnloadPdf(id); });
}

unsigned mivo_docs_get_page_image(const char* file_id,
                                  const MivoDocsPageRequest* request) {
  const std::string id = Text(file_id);
  MivoDocsPageRequest copy;
  // With a NULL request the zeroed copy is what gets logged and forwarded, so the controller sees
  // page 0, rate 0 and rotation 0 instead of a null pointer.
  memset(&copy, 0, sizeof(copy));
  if (request != nullptr) copy = *request;
  // The rotation is multiplied by 90 for the log only: a request with rotation 3 shows rot=270,
  // while the copy passed on still holds 3.
  MIVO_API_LOG("fid=%s,vnum=%u,rate=%f,rot=%u", id.c_str(), copy.virtual_page,
               static_cast<double>(copy.rate), copy.rotation * 90u);
  return WithController(0u, [&](MivoDocsImpl* impl) {
    return impl->GetPdfPageImage(id, copy);
  });
}

unsigned mivo_docs_query_file_info(const char* file_id) {
  const std::string id = Text(file_id);
  MIVO_API_LOG("fileid=%s", id.c_str());
  return WithController(
      0u, [&](MivoDocsImpl* impl) { return impl->QueryFileInfo(id); });
}

unsigned mivo_docs_download_file(const char* file_id, const char* save_text,
                                 const char* third_text) {
  const std::string id = Text(file_id);
  const std::string save = Text(save_text);
  MIVO_API_LOG("fileid=%s", id.c_str());
  return WithController(
      0u, [&](MivoDocsImpl* impl) { return impl->FileSaveAS(id, save); });
}

unsigned mivo_docs_cancel_download_file(unsigned seq) {
  MIVO_API_LOG("seq=");
  return 0;
}

unsigned mivo_docs_download_cache(const char* file_id, const char* auth_key) {
  const std::string id = Text(file_id);
  const std::string auth = Text(auth_key);
  MIVO_API_LOG("fileid=%s", id.c_str());
  return WithController(
      0u, [&](MivoDocsImpl* impl) { return impl->FileCacheSave(id, auth); });
}

unsigned mivo_docs_cancel_download_cache(unsigned cache_seq) {
  MIVO_API_LOG("seq=%u", cache_seq);
  return WithController(
      0u, [&](MivoDocsImpl* impl) { return impl->CancelCache(cache_seq); });
}

unsigned mivo_docs_cache_exist(const char* file_id, const char* auth_key) {
  const std::string id = Text(file_id);
  const std::string auth = Text(auth_key);
  MIVO_API_LOG("fileid=%s", id.c_str());
  return WithController(0u, [&](MivoDocsImpl* impl) {
    return impl->QueryCahceExist(id, auth);
  });
}

}  // extern "C"

// Registration exports: one slot each.
#define MIVO_DEFINE_REGISTRATION(export_name, callback_type, slot)           \
  extern "C" int export_name(callback_type cb, void* context) {              \
    return Register(#export_name, MIVO::slot, reinterpret_cast<void*>(cb),   \
                    context);                                                \
  }

// Each use defines one export. This one becomes a function that calls Register with the text
// "mivo_docs_reg_init_notify" and MIVO::kSlotInit. The signature is the last place where the
// compiler checks the callback's type, since the cast to void* follows, so type and slot must be
// paired correctly in each of these lines.
MIVO_DEFINE_REGISTRATION(mivo_docs_reg_init_notify, mivo_docs_init_notify,
                         kSlotInit)
MIVO_DEFINE_REGISTRATION(mivo_docs_reg_uploading_notify,
                         mivo_docs_uploading_notify, kSlotUploading)
MIVO_DEFINE_REGISTRATION(mivo_docs_reg_convert_status_notify,
                         mivo_docs_convert_status_notify, kSlotConvertStatus)
MIVO_DEFINE_REGISTRATION(mivo_docs_reg_cancel_upload_notify,
                         mivo_docs_cancel_upload_notify, kSlotCancelUpload)
MIVO_DEFINE_REGISTRATION(mivo_docs_reg_load_notify, mivo_docs_load_notify,
                         kSlotLoad)
MIVO_DEFINE_REGISTRATION(mivo_docs_reg_get_page_image_notify,
                         mivo_docs_get_page_image_notify, kSlotPageImage)
MIVO_DEFINE_REGISTRATION(mivo_docs_reg_query_file_info_notify,
                         mivo_docs_query_file_info_notify, kSlotQueryFileInfo)
MIVO_DEFINE_REGISTRATION(mivo_docs_reg_file_saveas_notify,
                         mivo_docs_file_saveas_notify, kSlotFileSaveAs)
MIVO_DEFINE_REGISTRATION(mivo_docs_reg_download_cache_notify,
                         mivo_docs_download_cache_notify, kSlotDownloadCache)
MIVO_DEFINE_REGISTRATION(mivo_docs_reg_cache_exist_notify,
                         mivo_docs_cache_exist_notify, kSlotCacheExist)
MIVO_DEFINE_REGISTRATION(mivo_docs_reg_cancel_cache_notify,
                         mivo_docs_cancel_cache_notify, kSlotCancelCache)
MIVO_DEFINE_REGISTRATION(mivo_docs_reg_downloading_notify,
                         mivo_docs_downloading_notify, kSlotDownloading)
MIVO_DEFINE_REGISTRATION(mivo_docs_reg_cancel_saveas_notify,
                         mivo_docs_cancel_saveas_notify, kSlotCancelSaveAs)
MIVO_DEFINE_REGISTRATION(mivo_docs_reg_error_notify, mivo_docs_error_notify,
                         kSlotError)
