#include "whiteboard/docs/mivo_docs_manager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "whiteboard/api/mivo_library_binding.h"
#include "whiteboard/docs/mivo_docs_page_bitmap.h"
#include "xplatform/mivowin/gdiplus.h"
#include "xplatform/mivowin/mwgdi.h"

namespace {

// The session keys' names after the library's prefix: its custom keys
// come after this one.
const std::string kConfigKey =
    std::string(MIVO_DOCS_SESSION_CONFIG_PREFIX)
        .substr(sizeof MIVO_DOCS_SESSION_KEY_PREFIX - 1);

MivoDocsManager* FromContext(void* context) {
  return static_cast<MivoDocsManager*>(context);
}

// A setting of the manager's own session (`name` after the library's
// session key prefix).
void SetSessionKey(const std::string& name, const std::string& value) {
  const std::string key = MIVO_DOCS_SESSION_KEY_PREFIX + name;
  g_mivo_docs.mivo_docs_set_custom_config(key.c_str(), value.c_str());
}

// The calls made while one lives are the manager's, the library's session
// user's (MIVO_DOCS_SESSION_CALLER_KEY): its registrations, requests and
// session keys, apart from the application's. Not nested.
class AsSessionUser {
 public:
  AsSessionUser() { Mark(DocsSessionMark()); }
  ~AsSessionUser() { Mark("false"); }
  AsSessionUser(const AsSessionUser&) = delete;
  AsSessionUser& operator=(const AsSessionUser&) = delete;

 private:
  static void Mark(const char* value) {
    g_mivo_docs.mivo_docs_set_custom_config(MIVO_DOCS_SESSION_CALLER_KEY,
                                            value);
  }
};

// As SetSessionKey, for a call that is not already marked as ours.
void SetSessionKeyAsOurs(const std::string& name, const std::string& value) {
  AsSessionUser ours;
  SetSessionKey(name, value);
}

// A read-only key of the library answers "true".
bool IsReported(const char* key) {
  const char* value = g_mivo_docs.mivo_docs_get_custom_config(key);
  return value != nullptr && std::strcmp(value, "true") == 0;
}

// Handlers of the callbacks the whiteboard does not use; registered so that
// the library's table is complete.
void OnIgnoredCancelUpload(unsigned, int, void*) {}
void OnIgnoredFileInfo(unsigned, int, const MivoDocsFileInfo*, void*) {}
void OnIgnoredSaveAs(unsigned, int, void*) {}
void OnIgnoredDownloadCache(unsigned, int, void*) {}
void OnIgnoredCacheExist(unsigned, int, bool, void*) {}
void OnIgnoredCancelCache(unsigned, int, void*) {}
void OnIgnoredDownloading(unsigned, int, const MivoProgress*, void*) {}

}  // namespace

MivoDocsManager::MivoDocsManager() {
  Gdiplus::GdiplusStartupInput input;
  Gdiplus::ULONG_PTR token = 0;
  if (Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok) {
    gdiplus_token_ = token;
  }
  loaded_ = LoadDocsSDK();
}

MivoDocsManager::~MivoDocsManager() {
  // Slots first, so nothing reaches a half-destroyed manager; a stop under
  // way ends, and a library left initialised is stopped, before its code
  // is unmapped. (The controller's UI thread has ended by now, so nothing
  // the library's thread may wait for waits for us.)
  disconnect_all();
  if (stopper_.joinable()) stopper_.join();
  if (OwnSessionRunning()) {
    StopRegistrations();
    g_mivo_docs.mivo_docs_uninit();
  }
  FreeDocsSDK();
  if (gdiplus_token_ != 0) Gdiplus::GdiplusShutdown(gdiplus_token_);
}

std::string MivoDocsManager::DecodeSign(const std::string& sign) {
  std::string bytes(kSignBytes, '\0');
  if (sign.size() == 2 * kSignBytes) {
    for (unsigned i = 0; i < kSignBytes; ++i) {
      const char pair[3] = {sign[2 * i], sign[2 * i + 1], '\0'};
      unsigned value = 0;
      if (sscanf(pair, "%x", &value) == 1) {
        bytes[i] = static_cast<char>(value & 0xFF);
      }
    }
    return bytes;
  }
  memcpy(&bytes[0], sign.data(), std::min<size_t>(sign.size(), kSignBytes));
  return bytes;
}

MivoDocsManager::Start MivoDocsManager::Init(uint32_t app_id,
                                             const std::string& sign) {
  loaded_ = LoadDocsSDK();
  if (!loaded_) return Start::kNotBound;
  if (stopper_.joinable()) stopper_.join();  // it has called back: ended
  const std::string bytes = DecodeSign(sign);
  std::string folder;
  AsSessionUser ours;
  {
    std::lock_guard<std::mutex> hold(settings_mutex_);
    // The application's own session: its registrations, settings and
    // shutdown stay its own, so nothing of the library is touched.
    if (IsReported(MIVO_DOCS_STARTED_KEY)) return Start::kTakenByApplication;
    // Another caller took the session mark first: our calls could not be
    // told from the application's, so we do not start beside it.
    if (DocsSessionMark()[0] == '\0') return Start::kTakenByApplication;
    PassSessionSettingsLocked();
    Register(true);
    folder = settings_.cache_directory;
    initialised_ = true;
  }
  g_mivo_docs.mivo_docs_init(
      app_id, reinterpret_cast<const unsigned char*>(bytes.data()), kSignBytes,
      folder.c_str());
  return Start::kStarted;
}

void MivoDocsManager::PassSessionSettingsLocked() {
  SetSessionKey("rgba_type", "false");  // BGRA, as a DIB holds it
  SetSessionKey(kConfigKey + "dynamicPPT_HD", "true");
  if (settings_.test_env_set) {
    SetSessionKey("test_env", settings_.test_env ? "true" : "false");
  }
  if (!settings_.cache_directory.empty()) {
    SetSessionKey("cache_directory", settings_.cache_directory);
  }
  if (!settings_.log_folder.empty()) {
    SetSessionKey("log_folder", settings_.log_folder);
  }
  for (const auto& [key, value] : settings_.custom_config) {
    SetSessionKey(kConfigKey + key, value);
  }
}

bool MivoDocsManager::OwnSessionRunning() {
  if (!loaded_) return false;
  std::lock_guard<std::mutex> hold(settings_mutex_);
  // Ours unless it ended by itself (a failed start-up) and another started
  // in its place (the application's, against its header).
  return initialised_ && IsReported(MIVO_DOCS_OWN_SESSION_KEY);
}

void MivoDocsManager::StopRegistrations() {
  std::lock_guard<std::mutex> hold(settings_mutex_);
  initialised_ = false;
  AsSessionUser ours;
  Register(false);  // only ours: the application's are its own
}

bool MivoDocsManager::Stop(std::function<void()> stopped) {
  {
    std::lock_guard<std::mutex> hold(settings_mutex_);
    if (!loaded_ || !initialised_) return false;  // nothing of ours to stop
  }
  if (!OwnSessionRunning()) {
    // A session another started in place of ours is left whole; with none
    // running, our registrations go.
    if (!IsReported(MIVO_DOCS_STARTED_KEY)) StopRegistrations();
    std::lock_guard<std::mutex> hold(settings_mutex_);
    initialised_ = false;
    return false;
  }
  StopRegistrations();
  if (stopper_.joinable()) stopper_.join();  // it has called back: ended
  // The library's uninit waits for its thread, which may be in a callback
  // waiting for the UI thread (a whiteboard getter called there): waited
  // for here, the two would wait for each other for good.
  stopper_ = std::thread([stopped = std::move(stopped)] {
    g_mivo_docs.mivo_docs_uninit();
    stopped();
  });
  return true;
}

void MivoDocsManager::Register(bool on) {
  void* context = on ? this : nullptr;
  const MivoDocsFunctions& f = g_mivo_docs;
#define MIVO_REGISTER(reg, type, handler) \
  f.reg(on ? static_cast<type>(handler) : nullptr, context)
  MIVO_REGISTER(mivo_docs_reg_init_notify, mivo_docs_init_notify, &OnInitNotify);
  MIVO_REGISTER(mivo_docs_reg_uploading_notify, mivo_docs_uploading_notify,
                &OnUploadingNotify);
  MIVO_REGISTER(mivo_docs_reg_convert_status_notify,
                mivo_docs_convert_status_notify, &OnConvertStatusNotify);
  MIVO_REGISTER(mivo_docs_reg_cancel_upload_notify,
                mivo_docs_cancel_upload_notify,
                &OnIgnoredCancelUpload);
  MIVO_REGISTER(mivo_docs_reg_load_notify, mivo_docs_load_notify, &OnLoadNotify);
  MIVO_REGISTER(mivo_docs_reg_get_page_image_notify,
                mivo_docs_get_page_image_notify, &OnGetPageImageNotify);
  MIVO_REGISTER(mivo_docs_reg_query_file_info_notify,
                mivo_docs_query_file_info_notify,
                &OnIgnoredFileInfo);
  MIVO_REGISTER(mivo_docs_reg_file_saveas_notify, mivo_docs_file_saveas_notify,
                &OnIgnoredSaveAs);
  MIVO_REGISTER(mivo_docs_reg_download_cache_notify,
                mivo_docs_download_cache_notify,
                &OnIgnoredDownloadCache);
  MIVO_REGISTER(mivo_docs_reg_cache_exist_notify, mivo_docs_cache_exist_notify,
                &OnIgnoredCacheExist);
  MIVO_REGISTER(mivo_docs_reg_cancel_cache_notify,
                mivo_docs_cancel_cache_notify,
                &OnIgnoredCancelCache);
  MIVO_REGISTER(mivo_docs_reg_downloading_notify, mivo_docs_downloading_notify,
                &OnIgnoredDownloading);
#undef MIVO_REGISTER
}

uint32_t MivoDocsManager::Load(const std::string& file_id,
                               const std::string& auth_key) {
  if (!loaded_) return 0;
  AsSessionUser ours;
  return g_mivo_docs.mivo_docs_load(file_id.c_str(), auth_key.c_str());
}

uint32_t MivoDocsManager::Unload(const std::string& file_id) {
  if (!loaded_) return 0;
  AsSessionUser ours;
  return g_mivo_docs.mivo_docs_unload(file_id.c_str());
}

uint32_t MivoDocsManager::GetPageImage(std::string file_id,
                                       uint32_t virtual_page, float rate) {
  if (!loaded_) return 0;
  const MivoDocsPageRequest request = {virtual_page, rate, 0};
  AsSessionUser ours;
  return g_mivo_docs.mivo_docs_get_page_image(file_id.c_str(), &request);
}

uint32_t MivoDocsManager::Upload(const std::string& path, uint32_t render_type) {
  if (!loaded_) return 0;
  AsSessionUser ours;
  return g_mivo_docs.mivo_docs_upload(path.c_str(), render_type, "");
}

void MivoDocsManager::SetCacheDirectory(const std::string& path) {
  if (!loaded_) return;
  std::lock_guard<std::mutex> hold(settings_mutex_);
  settings_.cache_directory = path;
  if (initialised_) SetSessionKeyAsOurs("cache_directory", path);
}

void MivoDocsManager::SetCustomConfig(const std::string& key,
                                      const std::string& value) {
  if (!loaded_) return;
  std::lock_guard<std::mutex> hold(settings_mutex_);
  settings_.custom_config[key] = value;
  if (initialised_) SetSessionKeyAsOurs(kConfigKey + key, value);
}

void MivoDocsManager::SetLogFolder(const std::string& path) {
  if (!loaded_) return;
  std::lock_guard<std::mutex> hold(settings_mutex_);
  settings_.log_folder = path;
  if (initialised_) SetSessionKeyAsOurs("log_folder", path);
}

void MivoDocsManager::SetTestEnv(bool test) {
  if (!loaded_) return;
  std::lock_guard<std::mutex> hold(settings_mutex_);
  settings_.test_env_set = true;
  settings_.test_env = test;
  if (initialised_) SetSessionKeyAsOurs("test_env", test ? "true" : "false");
}

// ---- handlers, on the library's "docs_mt" thread ----

void MivoDocsManager::OnInitNotify(unsigned, int error, void* context) {
  if (context == nullptr) return;
  FromContext(context)->SignalInit(error);
}

void MivoDocsManager::OnUploadingNotify(unsigned seq, int error,
                                        const char* file_hash,
                                        const MivoProgress* progress,
                                        void* context) {
  if (context == nullptr) return;
  MivoDocsManager* manager = FromContext(context);
  if (error != 0) {
    manager->SignalUpload(seq, error, std::string(), nullptr);
    return;
  }
  std::shared_ptr<MivoProgress> copy;
  if (progress != nullptr) copy = std::make_shared<MivoProgress>(*progress);
  manager->SignalUpload(seq, 0, file_hash != nullptr ? file_hash : "",
                        std::move(copy));
}

void MivoDocsManager::OnConvertStatusNotify(unsigned seq, int error,
                                            const MivoDocsConvertInfo* info,
                                            void* context) {
  if (context == nullptr) return;
  MivoDocsManager* manager = FromContext(context);
  if (error != 0) {
    manager->SignalConvert(seq, error, nullptr);
    return;
  }
  std::shared_ptr<MivoDocsConvertInfo> copy;
  if (info != nullptr) copy = std::make_shared<MivoDocsConvertInfo>(*info);
  manager->SignalConvert(seq, 0, std::move(copy));
}

void MivoDocsManager::OnLoadNotify(unsigned seq, int error, int type,
                                   const char* name,
                                   const MivoDocsSplitFile* files, int count,
                                   void* context) {
  if (context == nullptr) return;
  MivoDocsManager* manager = FromContext(context);
  if (error != 0) {
    manager->SignalLoad(seq, error, nullptr);
    return;
  }
  manager->SignalLoad(seq, 0,
                      std::make_shared<MivoDocsDocument>(type, name, files, count));
}

void MivoDocsManager::OnGetPageImageNotify(unsigned seq, int error,
                                           MivoDocsStatus status,
                                           MivoDocsImageSource source,
                                           const MivoDocsPageReply* reply,
                                           void* context) {
  if (context == nullptr) return;
  MivoDocsManager* manager = FromContext(context);
  // The page that asked would otherwise wait for good: an error is the
  // request's last word, whatever the stage it names.
  if (error != 0) {
    manager->SignalPageFailed(seq, error);
    return;
  }
  if (status != MivoDocsRendering) return;
  if (reply == nullptr) {
    manager->SignalPageFailed(seq, kMivoDocsNoBitmap);
    return;
  }
  if (source == kMivoDocsImageMemory) {
    HBITMAP bitmap = MakePageBitmap(*reply);
    if (bitmap == nullptr) {
      manager->SignalPageFailed(seq, kMivoDocsNoBitmap);
      return;
    }
    manager->EmitPageImage(seq, status, source,
                           std::make_shared<MivoDocsPageReply>(*reply), bitmap);
    return;
  }
  if (source == kMivoDocsImageThumbnail) return;
  int32_t width = 0;
  int32_t height = 0;
  HBITMAP bitmap = LoadPageImageFile(*reply, &width, &height);
  if (bitmap == nullptr) {
    manager->SignalPageFailed(seq, kMivoDocsNoBitmap);
    return;
  }
  auto copy = std::make_shared<MivoDocsPageReply>(*reply);
  copy->width = width;
  copy->height = height;
  manager->EmitPageImage(seq, MivoDocsRendering, source, std::move(copy),
                         bitmap);
}

void MivoDocsManager::EmitPageImage(uint32_t seq, MivoDocsStatus status,
                                    MivoDocsImageSource source,
                                    std::shared_ptr<MivoDocsPageReply> reply,
                                    HBITMAP bitmap) {
  // The bitmap belongs to the receivers; with none it is still ours.
  if (!SignalPageImage.emit(seq, 0, status, source, std::move(reply), bitmap)) {
    mw::DeleteObject(bitmap);
  }
}
