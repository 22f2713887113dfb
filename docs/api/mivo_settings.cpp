/*
 * Holds the settings of the document library and derives hosts, URLs and file paths from them.
 * Init takes the identity and folder, reads the stored preference document and then fills what is
 * still empty from the deployment's defaults. A downloaded preference passes through
 * SavePreference, which decodes it, parses it if start-up found none, and stores it for the next
 * Init. Reset empties the identity, the custom keys and several addresses, so that the next Init
 * derives them anew. The lock is recursive because members call one another while holding it.
 */
#include "docs/api/mivo_settings.h"

#include <utility>

#include "config/mivo_deployment.h"
#include "docs/api/log/mivo_docs_log.h"
#include "docs/service/mivo_service_requests.h"
#include "utils/mivojson.h"
#include "xplatform/common/mivofile.h"

namespace MIVO {
namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

const char kAlphaKey[] = "set_alpha_env";
const char kRootCertPath[] = "/root/cert.2017";
const char kTestPreferencePath[] = "/test/live/test/doc_init.html";
// The placeholder is filled in by ReplaceAppId; the test path above has none and is used as it
// stands.
const char kPreferencePath[] = "/online/live/{appid}/doc_init.html";

// Used for types the preference document gives no limit for. The numbers are 100, 10 and 2 times
// 1024 * 1024. Only single values match, so a combination such as 3 gets 0.
u64 DefaultSizeLimit(u32 type) {
  switch (type) {
    case 1:
    case 2:
    case 8:
    case 16:
      return 104857600;
    case 4:
      return 10485760;
    case 32:
      return 2097152;
    default:
      return 0;
  }
}

// Bytes of a preference text that its log lines show.
constexpr size_t kLoggedPreferenceHead = 64;

// What a log line shows of a preference text: its first bytes and its size.
// The text may be as long as a whole reply (32 MiB) and holds addresses and
// limits that no log needs to keep.
std::string LoggedHead(const mivo::strutf8& text) {
  const size_t length = static_cast<size_t>(text.length());
  // A text of exactly 64 bytes is shown whole; one of 100 bytes shows its first 64 followed by
  // "... (100 bytes)".
  if (length <= kLoggedPreferenceHead) return std::string(text.c_str(), length);
  return std::string(text.c_str(), kLoggedPreferenceHead) + "... (" +
         std::to_string(length) + " bytes)";
}

// Lives until the process ends, so GetCustomConfig can return a reference to it for a missing key;
// a local string would be gone by then.
const std::string& EmptyText() {
  static const std::string* const empty = new std::string();
  return *empty;
}

std::string FromStrutf8(const mivo::strutf8& text) {
  // Copies by length, so a zero byte inside the text does not cut it short.
  return std::string(text.c_str(), text.length());
}

}  // namespace

MivoSettings::MivoSettings(MivoLocalStorage::WriteScheduler scheduler)
    : scheduler_(std::move(scheduler)) {}

// The identity in force: with the test environment on, both getters answer with the deployment's
// test identity instead of the application's.
MivoLocalStorage::Identity MivoSettings::EffectiveIdentity() {
  MivoLocalStorage::Identity identity;
  identity.app_id = GetAppID(false);
  const mivo::stream sign = GetAppSign(false);
  // A null pointer must not reach std::string::assign, so an empty sign is passed as "".
  identity.sign.assign(sign.data() ? sign.data() : "", sign.length());
  return identity;
}

// Returns true even when the preference document is missing or cannot be read; the defaults
// further down then apply. The order matters: identity and folder first, since the preference path
// is built from them, then the document, then the defaults.
bool MivoSettings::Init(u32 appId, const void* sign, u32 signLength,
                        std::string appFolder) {
  const CONFIG::Deployment& config = CONFIG::GetDeployment();
  Lock hold(lock_);
  app_id_ = appId;
  // A null sign or one shorter than 32 bytes is ignored and the start-up goes on. The bytes are
  // added to what app_sign_ holds, which Reset empties.
  if (sign != nullptr && signLength > 31) app_sign_.append(sign, signLength);

  if (!appFolder.empty() && !mivofolder_exists(appFolder.c_str())) {
    mivofile_mkdirs(appFolder.c_str());
  }
  // Later paths add their own "/", so "/data/app/" is kept as "/data/app". A folder of just "/"
  // ends up empty and counts as no folder.
  if (!appFolder.empty() &&
      (appFolder.back() == '\\' || appFolder.back() == '/')) {
    appFolder.pop_back();
  }
  app_folder_.assign(appFolder.data(), static_cast<int>(appFolder.size()));
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "appfolder path:%s",
                app_folder_.c_str());
  // Without a folder there is no place for the file (not the file system's
  // root).
  root_ca_path_ = appFolder.empty()
                      ? std::string()
                      : appFolder + "/" + Md5Hex(std::string("docs_root_ca"));

  // Made once and kept over later start-ups. It gets a function rather than a fixed identity, so a
  // new app id or environment needs no new storage. The function holds `this`, so whoever keeps
  // the storage must not use it after this object is gone.
  if (!local_storage_) {
    local_storage_ = std::make_shared<MivoLocalStorage>(
        mivo::strutf8(""), [this] { return EffectiveIdentity(); }, scheduler_);
  }

  // Whether this start-up found a document in its own folder; one kept by
  // an earlier start-up (another folder or identity) does not count.
  preference_loaded_ = false;
  const std::string preferencePath = GetPreferencePath();
  if (!preferencePath.empty() && mivofile_exists(preferencePath.c_str())) {
    mivo::strutf8 content;
    if (local_storage_->LoadContent(preferencePath.c_str(), content, true)) {
      // A document that does not parse counts as not loaded, so SavePreference will parse the next
      // download at once.
      preference_loaded_ = ParsePreference(content);
    } else {
      MIVO_DOCS_LOG(kDocsLogError, kLogLocal,
                    "load preference content failed, path: %s",
                    preferencePath.c_str());
    }
  } else {
    MIVO_DOCS_LOG(kDocsLogWarning, kLogLocal,
                  "preference file is NOT exists, path: %s",
                  preferencePath.c_str());
  }

  // Only empty values are filled from here on: a host read from the preference document wins over
  // the default. The test environment is asked first and so outranks the alpha one.
  if (main_host_.empty()) {
    if (test_env_) {
      main_host_ = config.service_test_url;
    } else if (IsAlphaEnv()) {
      main_host_ = config.service_alpha_url;
    } else {
      main_host_ = ReplaceAppId(config.service_url.c_str(), "");
    }
    MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "use default docs main host: %s",
                  main_host_.c_str());
  }
  if (test_host_.empty()) {
    test_host_ = ReplaceAppId(config.dev_service_url.c_str(), "");
    MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "use default docs test host: %s",
                  test_host_.c_str());
  }
  if (alpha_host_.empty()) {
    alpha_host_ = ReplaceAppId(config.alpha_backend_url.c_str(), "");
    MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "use default docs alpha host: %s",
                  alpha_host_.c_str());
  }
  // Outside the test environment there is no default, so the storage host stays empty until a
  // preference document names a domain.
  if (storage_host_.empty() && test_env_) {
    storage_host_ = config.storage_test_url;
  }
  // Anything under 5 characters, the empty text included, counts as not set.
  if (root_cert_url_.size() < 5) {
    root_cert_url_ = "https://" + config.config_host + kRootCertPath;
  }
  if (preference_url_.size() < 5) {
    if (test_env_) {
      preference_url_ = "http://" + config.config_host + kTestPreferencePath;
    } else {
      // The empty second argument makes ReplaceAppId use app_id_: with 1400 the path becomes
      // "/online/live/1400/doc_init.html".
      preference_url_ = ReplaceAppId(
          ("http://" + config.config_host + kPreferencePath).c_str(), "");
    }
    MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "use default preference host: %s",
                  preference_url_.c_str());
  }
  return true;
}

// The test environment flag, the folder, the local storage and the values read from the preference
// document for sizes and page counts are kept. The alpha environment does end here, because it is
// one of the custom keys.
void MivoSettings::Reset() {
  Lock hold(lock_);
  app_id_ = 0;
  app_sign_ = mivo::stream();
  custom_config_.clear();
  network_type_ = kNetworkTypeAfterReset;
  // Init fills these only when they are empty or too short; left in place, they would carry the
  // old app id or environment into the next start-up.
  main_host_.clear();
  storage_host_.clear();
  root_cert_url_.clear();
  preference_url_.clear();
}

// With `real` the application's own id is returned whatever the environment; without it the test
// environment substitutes the deployment's id. GetAppSign follows the same rule, so pass both the
// same flag to get a matching pair.
u32 MivoSettings::GetAppID(bool real) {
  Lock hold(lock_);
  if (!real && test_env_) return CONFIG::GetDeployment().test_app_id;
  return app_id_;
}

mivo::stream MivoSettings::GetAppSign(bool real) {
  Lock hold(lock_);
  if (!real && test_env_) {
    const std::string& sign = CONFIG::GetDeployment().test_app_sign;
    return mivo::stream(sign.data(), static_cast<int>(sign.size()));
  }
  return app_sign_;
}

void MivoSettings::SetDeviceId(std::string id) {
  Lock hold(lock_);
  device_id_ = std::move(id);
}

const std::string& MivoSettings::GetDeviceId() {
  Lock hold(lock_);
  return device_id_;
}

void MivoSettings::SetUserId(std::string id) {
  Lock hold(lock_);
  user_id_ = std::move(id);
}

const std::string& MivoSettings::GetUserId() {
  Lock hold(lock_);
  return user_id_;
}

void MivoSettings::SetTestEnv(bool test) {
  Lock hold(lock_);
  test_env_ = test;
}

bool MivoSettings::IsTestEnv() {
  Lock hold(lock_);
  return test_env_;
}

bool MivoSettings::IsAlphaEnv() {
  Lock hold(lock_);
  auto found = custom_config_.find(kAlphaKey);
  // Only the exact text "true" switches it on; "1" or "True" does not.
  return found != custom_config_.end() && found->second == "true";
}

std::string MivoSettings::GetDocDomainHost(const std::string& path) {
  std::string base = host_selector_ == 1   ? test_host_
                     : host_selector_ == 2 ? alpha_host_
                                           : main_host_;
  // Makes sure that the host ends in one "/", so `path` should come without a leading one: "v1/x"
  // gives host + "/v1/x".
  if (base.empty() || base.back() != '/') base += "/";
  const std::string result = base + path;
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "domain:%s", result.c_str());
  return result;
}

std::string MivoSettings::GetStorageHost() { return storage_host_; }
std::string MivoSettings::GetPreferenceUrl() { return preference_url_; }

std::string MivoSettings::GetRootCertUrl() {
  Lock hold(lock_);
  return root_cert_url_;
}

std::string MivoSettings::GetRootCaPath() {
  Lock hold(lock_);
  return root_ca_path_;
}

// Puts the given text, or app_id_ when it is empty, in place of the first "{appid}". A URL without
// the placeholder comes back unchanged.
std::string MivoSettings::ReplaceAppId(const mivo::strutf8& url,
                                       std::string appIdText) {
  // Four characters or fewer are no usable URL; the empty result leaves a host unset in Init.
  if (url.length() <= 4) return std::string();
  std::string result = FromStrutf8(url);
  const size_t at = result.find("{appid}");
  // A placeholder at the very start is left as it is.
  if (at != std::string::npos && at > 0) {
    if (appIdText.empty()) {
      Lock hold(lock_);
      appIdText = std::to_string(app_id_);
    }
    // 7 is the length of "{appid}".
    result.replace(at, 7, appIdText);
  }
  return result;
}

std::string MivoSettings::GetAppFolder() {
  Lock hold(lock_);
  return FromStrutf8(app_folder_);
}

std::string MivoSettings::GetPreferencePath() {
  Lock hold(lock_);
  if (app_folder_.empty()) return std::string();
  // Test and alpha share one file name without the app id, while other runs get one per app, such
  // as "1400docspreference" before hashing. A change of environment therefore does not pick up the
  // document of the normal one.
  const std::string name = test_env_ || IsAlphaEnv()
                               ? std::string("docspreference")
                               : std::to_string(app_id_) + "docspreference";
  return FromStrutf8(app_folder_) + "/" + Md5Hex(name);
}

// Only a text that cannot be parsed returns false. A refused address is logged and skipped, the
// other fields still apply, and the result is true.
bool MivoSettings::ParsePreference(const mivo::strutf8& json) {
  const CONFIG::Deployment& config = CONFIG::GetDeployment();
  UTILS::JsonNode root;
  if (!root.ParseReply(json.c_str())) {
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal, "pref content is invalid: %s",
                  LoggedHead(json).c_str());
    return false;
  }
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "pref content is valid: %s",
                LoggedHead(json).c_str());
  Lock hold(lock_);
  const std::string main =
      root.GetMember("host").GetMember("main").AsStdString();
  // Every service request goes to this host and the root certificate is
  // fetched from "ca_root": a URL given for either must be a web URL, not
  // a local file or another protocol of the transfer library.
  const bool mainIsUrl = main.find("http") != std::string::npos;
  // "http" anywhere in the text makes it count as a URL, which then has to pass IsWebUrl. On
  // refusal the hosts keep the values they had.
  if (mainIsUrl && !IsWebUrl(main)) {
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal, "main domain refused: %s",
                  main.c_str());
  } else if (!main.empty()) {
    if (test_env_) {
      main_host_ = "https://" + config.service_test_label + ".";
      storage_host_ = "https://" + config.storage_test_label + ".";
    } else {
      main_host_ = ReplaceAppId(
          ("https://" + config.service_label + ".").c_str(), "");
      storage_host_ = ReplaceAppId(
          ("https://" + config.storage_label + ".").c_str(), "");
    }
    if (!mainIsUrl) {
      main_host_ += main;
      storage_host_ += main;
    } else {
      main_host_ = main;
    }
    MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "main domain: %s",
                  main_host_.c_str());
    MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "storage domain: %s",
                  storage_host_.c_str());
  }
  const std::string caRoot = root.GetMember("ca_root").AsStdString();
  // A refused or missing entry leaves root_cert_url_ alone, so during start-up Init can still fill
  // in the default.
  if (!caRoot.empty() && !IsWebUrl(caRoot)) {
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal, "root domain refused: %s",
                  caRoot.c_str());
  } else if (!caRoot.empty()) {
    root_cert_url_ = caRoot;
    MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "root domain: %s",
                  root_cert_url_.c_str());
  }
  // Presence is tested for this and the next fields so that a document without them leaves the
  // values already held.
  if (root.HasMember("save_local")) {
    save_local_ = root.GetMember("save_local").AsBool();
    MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "is save to local: %d",
                  save_local_ ? 1 : 0);
  }
  if (root.HasMember("max_virtual_page_size")) {
    max_virtual_page_size_ =
        root.GetMember("max_virtual_page_size").AsUInt64();
    MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "max virtual page size: %u",
                  static_cast<unsigned>(max_virtual_page_size_));
  }
  if (root.HasMember("virtual_page_count")) {
    virtual_page_count_ = root.GetMember("virtual_page_count").AsUInt();
    MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "virtual page count: %u",
                  virtual_page_count_);
  }
  if (root.HasMember("file_type_size_limit")) {
    const UTILS::JsonNode limits = root.GetMember("file_type_size_limit");
    for (unsigned i = 0; i < limits.Size(); ++i) {
      const UTILS::JsonNode pair = limits.GetAt(i);
      // Each entry is a pair of type and limit: [4, 5000000] replaces the default 10485760 for
      // type 4 and leaves the other types alone. A type listed twice keeps the last limit, and
      // limits from an earlier document stay unless they are listed again.
      size_limits_[static_cast<u32>(pair.GetAt(0).AsInt())] =
          pair.GetAt(1).AsUInt64();
    }
  }
  return true;
}

// Null means there was nothing to decode or no storage yet, as before the first Init. A returned
// storage does not mean success: the callers still have to check `decoded` for being empty.
std::shared_ptr<MivoLocalStorage> MivoSettings::DecodeDownload(
    const std::shared_ptr<std::string>& body, bool withAppKey,
    mivo::strutf8& decoded) {
  if (!body || body->empty()) return nullptr;
  std::shared_ptr<MivoLocalStorage> storage = GetLocalStorage();
  if (!storage) return nullptr;
  storage->DecodeContent(
      mivo::strutf8(body->data(), static_cast<int>(body->size())), decoded,
      withAppKey);
  return storage;
}

bool MivoSettings::SavePreference(std::shared_ptr<std::string> body) {
  mivo::strutf8 decoded;
  std::shared_ptr<MivoLocalStorage> storage =
      DecodeDownload(body, true, decoded);
  if (!storage) return false;
  if (decoded.empty()) {
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal, "decrypt preference failed");
    return false;
  }
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "length: %u", decoded.length());
  // If start-up loaded a document, the new one is only stored and takes effect at the next Init,
  // so the hosts do not change in mid-run. Otherwise it is parsed now, replacing the defaults Init
  // chose, and it is stored only if that works.
  if (!IsPreferenceLoaded() && !ParsePreference(decoded)) {
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal, "parse preference is failed");
    return false;
  }
  return storage->SaveContent(decoded, GetPreferencePath().c_str(), true);
}

bool MivoSettings::SaveRootCert(std::shared_ptr<std::string> body) {
  mivo::strutf8 decoded;
  std::shared_ptr<MivoLocalStorage> storage =
      DecodeDownload(body, false, decoded);
  if (!storage) return false;
  if (decoded.empty()) {
    MIVO_DOCS_LOG(kDocsLogWarning, kLogLocal, "decrypt root cert failed");
    return false;
  }
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "length: %u", decoded.length());
  // The last argument has to stay the same as in LoadRootCert; the preference document uses true
  // for both its save and its load.
  return storage->SaveContent(decoded, GetRootCaPath().c_str(), false);
}

bool MivoSettings::LoadRootCert(mivo::strutf8& out) {
  // Emptied first, so a failed call does not leave the caller an old certificate.
  out = mivo::strutf8();
  std::shared_ptr<MivoLocalStorage> storage = GetLocalStorage();
  const std::string path = GetRootCaPath();
  if (!storage || path.empty()) return false;
  storage->LoadContent(path.c_str(), out, false);
  // What was read decides the result, so an empty file counts as a failure too.
  return !out.empty();
}

// Tells what the last Init found. SavePreference does not set it, so further downloads in the same
// run are parsed as well.
bool MivoSettings::IsPreferenceLoaded() {
  Lock hold(lock_);
  return preference_loaded_;
}

u64 MivoSettings::GetFileTypeSizeLimit(u32 type) {
  auto found = size_limits_.find(type);
  // A limit from the preference document wins even when it is 0.
  return found != size_limits_.end() ? found->second : DefaultSizeLimit(type);
}

u64 MivoSettings::GetMaxVirtualPageSize() {
  Lock hold(lock_);
  return max_virtual_page_size_;
}

u32 MivoSettings::GetVirtualPageCount() {
  Lock hold(lock_);
  return virtual_page_count_;
}

bool MivoSettings::IsSaveLocal() {
  Lock hold(lock_);
  return save_local_;
}

bool MivoSettings::SetCustomConfig(const std::string& key,
                                   const std::string& value) {
  if (key.empty()) return false;
  Lock hold(lock_);
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "key: %s, value: %s", key.c_str(),
                value.c_str());
  custom_config_[key] = value;
  return true;
}

// The reference points into the map and holds only while the entry does: Reset and
// ReplaceCustomConfig drop it, and SetCustomConfig changes the text behind it. CustomConfigValue
// returns a copy instead.
const std::string& MivoSettings::GetCustomConfig(const std::string& key) {
  Lock hold(lock_);
  auto found = custom_config_.find(key);
  return found != custom_config_.end() ? found->second : EmptyText();
}

std::string MivoSettings::CustomConfigValue(const std::string& key) {
  Lock hold(lock_);
  auto found = custom_config_.find(key);
  return found != custom_config_.end() ? found->second : std::string();
}

std::map<std::string, std::string> MivoSettings::CustomConfigCopy() {
  Lock hold(lock_);
  return custom_config_;
}

// Keys missing from `config` are gone afterwards, the alpha switch among them.
void MivoSettings::ReplaceCustomConfig(
    std::map<std::string, std::string> config) {
  Lock hold(lock_);
  custom_config_ = std::move(config);
}

void MivoSettings::SetRgbaRevert(bool revert) {
  Lock hold(lock_);
  rgba_revert_ = revert;
}

bool MivoSettings::IsRgbaRevert() {
  Lock hold(lock_);
  return rgba_revert_;
}

// True only when the type changed. The connection is set either way: after
// SetNetworkConnected(false), a call with the unchanged type 1 returns false yet marks the network
// connected again.
bool MivoSettings::SetNetworkType(u32 type) {
  Lock hold(lock_);
  // The connection follows the type under the same lock: a reader on
  // another thread never sees the one changed and the other not yet.
  connected_ = type != 0;
  if (type == network_type_) return false;
  network_type_ = type;
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "type: %d", static_cast<int>(type));
  return true;
}

u32 MivoSettings::GetNetworkType() {
  Lock hold(lock_);
  return network_type_;
}

// Changes the connection without touching the type; the next SetNetworkType overrides it.
void MivoSettings::SetNetworkConnected(bool connected) {
  Lock hold(lock_);
  connected_ = connected;
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "connected: %d", connected ? 1 : 0);
}

bool MivoSettings::IsNetworkConnected() {
  Lock hold(lock_);
  return connected_;
}

// Null until the first Init has made the storage.
std::shared_ptr<MivoLocalStorage> MivoSettings::GetLocalStorage() {
  Lock hold(lock_);
  return local_storage_;
}

}  // namespace MIVO
