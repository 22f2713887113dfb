// The settings of the document library: the application's identity, the
// environment and the service addresses derived from it, the preference
// document (fetched from the configuration host, kept as a local content
// file and applied at the next start), the custom configuration, and the
// bitmap and network flags.
//
// One recursive mutex guards every field. GetFileTypeSizeLimit,
// GetDocDomainHost, GetStorageHost and GetPreferenceUrl read without it:
// their fields change only in Init, ParsePreference and Reset, which run on
// "docs_mt" like their readers. Getters returning references hand out text
// that changes only through the setters and Reset.
#ifndef MIVO_DOCS_API_MIVO_SETTINGS_H_
#define MIVO_DOCS_API_MIVO_SETTINGS_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "docs/api/mivo_local_storage.h"
#include "xplatform/common/mivodefs.h"
#include "xplatform/common/mivostream.h"

namespace MIVO {

class MivoSettings {
 public:
  static constexpr u64 kDefaultMaxVirtualPageSize = 37748736;  // 36 MiB
  static constexpr u32 kDefaultVirtualPageCount = 3;
  static constexpr u32 kNetworkTypeAfterReset = 32;

  // `scheduler` runs the local storage's file writes (the controller gives
  // its "docs_mt" thread; null writes at once).
  explicit MivoSettings(MivoLocalStorage::WriteScheduler scheduler = nullptr);

  MivoSettings(const MivoSettings&) = delete;
  MivoSettings& operator=(const MivoSettings&) = delete;

  // Stores identity and folder, loads the stored preference document and
  // fills the addresses still empty from the deployment. Always true.
  bool Init(u32 appId, const void* sign, u32 signLength,
            std::string appFolder);
  // Forgets identity, custom configuration and the preference-derived
  // addresses; the folder, flags and preference values stay.
  void Reset();

  // real: as given; otherwise the effective value (the deployment's test
  // identity in the test environment).
  u32 GetAppID(bool real);
  u32 GetAppID() { return GetAppID(false); }
  mivo::stream GetAppSign(bool real);
  mivo::stream GetAppSign() { return GetAppSign(false); }
  void SetDeviceId(std::string id);
  const std::string& GetDeviceId();
  void SetUserId(std::string id);
  const std::string& GetUserId();
  int GetPlatform() const { return 1; }

  void SetTestEnv(bool test);
  bool IsTestEnv();
  // The custom key "set_alpha_env" holds exactly "true".
  bool IsAlphaEnv();
  // Base URL of the selected host + "/" + path.
  std::string GetDocDomainHost(const std::string& path);
  std::string GetStorageHost();
  std::string GetPreferenceUrl();
  std::string GetRootCertUrl();
  std::string GetRootCaPath();
  // Replaces the first "{appid}" after position 0 by appIdText (by the
  // decimal app id when empty); "" for a URL of 4 characters or fewer.
  std::string ReplaceAppId(const mivo::strutf8& url, std::string appIdText);

  std::string GetPreferencePath();
  // The application folder given to Init; empty before.
  std::string GetAppFolder();
  bool ParsePreference(const mivo::strutf8& json);
  bool SavePreference(std::shared_ptr<std::string> body);
  bool SaveRootCert(std::shared_ptr<std::string> body);
  bool LoadRootCert(mivo::strutf8& out);
  bool IsPreferenceLoaded();
  u64 GetFileTypeSizeLimit(u32 type);
  u64 GetMaxVirtualPageSize();
  u32 GetVirtualPageCount();
  bool IsSaveLocal();

  // False (nothing stored) for an empty key.
  bool SetCustomConfig(const std::string& key, const std::string& value);
  // The stored value, or a process-wide empty string. The reference stays
  // valid only until the key is set again or the settings are reset.
  const std::string& GetCustomConfig(const std::string& key);
  // A copy of the stored value ("" when none), safe to read on any thread
  // while another sets the key.
  std::string CustomConfigValue(const std::string& key);
  // The whole custom configuration, and putting one in its place (the
  // application's again after a session that ran on settings of its own).
  std::map<std::string, std::string> CustomConfigCopy();
  void ReplaceCustomConfig(std::map<std::string, std::string> config);

  void SetRgbaRevert(bool revert);
  bool IsRgbaRevert();
  // Sets the type and, with it, whether the network counts as connected
  // (any type but 0). True when the type changed.
  bool SetNetworkType(u32 type);
  u32 GetNetworkType();
  void SetNetworkConnected(bool connected);
  bool IsNetworkConnected();

  // The storage behind the preference and root-certificate files; null
  // before the first Init.
  std::shared_ptr<MivoLocalStorage> GetLocalStorage();

 private:
  MivoLocalStorage::Identity EffectiveIdentity();
  // Decodes a downloaded body into `decoded` (left empty when it does not
  // decode); the storage to save it with, or null for an empty body or
  // before Init.
  std::shared_ptr<MivoLocalStorage> DecodeDownload(
      const std::shared_ptr<std::string>& body, bool withAppKey,
      mivo::strutf8& decoded);

  std::recursive_mutex lock_;
  mivo::strutf8 app_folder_;
  u32 app_id_ = 0;
  std::string device_id_;
  std::string user_id_;
  std::string main_host_;
  std::string test_host_;
  std::string alpha_host_;
  std::string root_cert_url_;
  std::string storage_host_;
  std::string preference_url_;
  std::string root_ca_path_;
  mivo::stream app_sign_;
  u32 host_selector_ = 0;
  bool save_local_ = true;
  u64 max_virtual_page_size_ = kDefaultMaxVirtualPageSize;
  u32 virtual_page_count_ = kDefaultVirtualPageCount;
  bool preference_loaded_ = false;
  bool test_env_ = false;
  bool rgba_revert_ = true;
  bool connected_ = true;
  u32 network_type_ = 0;
  std::shared_ptr<MivoLocalStorage> local_storage_;
  std::map<u32, u64> size_limits_;
  std::map<std::string, std::string> custom_config_;
  const MivoLocalStorage::WriteScheduler scheduler_;
};

}  // namespace MIVO

#endif  // MIVO_DOCS_API_MIVO_SETTINGS_H_
