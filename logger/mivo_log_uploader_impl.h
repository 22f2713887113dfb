// The log uploader behind MivoLogUploader (see mivo_log_uploader.h for the
// contract owners rely on).
//
// Configuration is guarded by one lock, so setters and getters may be called
// from any thread; the upload steps copy a text callback under that lock and
// call it outside. An upload started while the configuration changes sees
// either the old or the new value of each item.
#ifndef MIVO_LOGGER_MIVO_LOG_UPLOADER_IMPL_H_
#define MIVO_LOGGER_MIVO_LOG_UPLOADER_IMPL_H_

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "logger/mivo_log_upload_job.h"
#include "logger/mivo_log_uploader.h"

namespace MIVO {
namespace LOGGER {

// A process-wide package id: time() % 4095 on first use, then incremented
// atomically for every package, so the first id of a process is 1..4095.
// Thread-safe.
int32_t NextPackageId();

class MivoLogUploaderImpl
    : public MivoLogUploader,
      public std::enable_shared_from_this<MivoLogUploaderImpl> {
 public:
  MivoLogUploaderImpl() = default;
  ~MivoLogUploaderImpl() override = default;

  MivoLogUploaderImpl(const MivoLogUploaderImpl&) = delete;
  MivoLogUploaderImpl& operator=(const MivoLogUploaderImpl&) = delete;

  void SetAppInfo(const std::string& appId, const std::string& appSign,
                  const std::string& appName,
                  const std::string& appVersion) override;
  void SetAppInfo(const MivoLogAppInfo& info) override;
  void UnInit() override;
  void SetDefaultCallbacks() override;
  void SetTestEnv(bool test) override;
  uint32_t AddLogWriters(const std::vector<std::string>& names) override;

  void UploadLogs(const std::vector<std::string>& writerNames,
                  MivoLogUploadCallback completion,
                  const void* userData) override;
  void UploadLogs(const std::string& writerName,
                  MivoLogUploadCallback completion,
                  const void* userData) override;
  void UploadLogs(MivoLogUploadCallback completion,
                  const void* userData) override;
  void UploadLogs(const std::vector<std::string>& writerNames) override;
  void UploadLogs(const std::string& writerName) override;
  void UploadLogs() override;
  void UploadFiles(const std::vector<std::string>& filePaths,
                   MivoLogUploadCallback completion,
                   const void* userData) override;
  void UploadFiles(const std::vector<std::string>& filePaths) override;

  int32_t SetZipNameCallback(MivoLogTextCallback callback,
                             const void* userData) override;
  int32_t SetFilePathCallback(MivoLogTextCallback callback,
                              const void* userData) override;
  int32_t SetExtraInfoCallback(MivoLogTextCallback callback,
                               const void* userData) override;

  void SetAppId(const std::string& appId) override;
  void SetAppSign(const std::string& appSign) override;
  void SetAppName(const std::string& appName) override;
  void SetAppVersion(const std::string& appVersion) override;
  std::string GetAppId() override;
  std::string GetAppSign() override;
  std::string GetAppName() override;
  std::string GetAppVersion() override;

  std::string MakeZipName(
      const std::shared_ptr<MivoLogUploadPkg>& package) override;
  std::string GetDefaultFilePath(
      const std::shared_ptr<MivoLogUploadPkg>& package) override;

  // For the upload steps: each calls its callback with the user data given
  // with it; an unset callback gives an empty text.
  std::string ExtraInfoText(const std::shared_ptr<MivoLogUploadPkg>& package);
  std::string FilePathText(const std::shared_ptr<MivoLogUploadPkg>& package);
  std::string ZipNameText(const std::shared_ptr<MivoLogUploadPkg>& package);
  bool IsTestEnv();
  bool IsInitialised();
  // Number of distinct writers added by AddLogWriters.
  size_t WriterCount();

 private:
  struct TextProvider {
    MivoLogTextCallback callback;
    const void* user_data = nullptr;
  };

  void SetDefaultCallbacksLocked();
  int32_t SetTextProvider(TextProvider* slot, MivoLogTextCallback callback,
                          const void* userData);
  std::string CallTextProvider(const TextProvider* slot,
                               const std::shared_ptr<MivoLogUploadPkg>& package);
  void SetText(std::string* slot, const std::string& text);
  std::string GetText(const std::string* slot);
  // A new package of this uploader, or null (completion dropped) while not
  // initialised.
  std::shared_ptr<MivoLogUploadPkg> NewPackage();
  void StartUpload(std::shared_ptr<MivoLogUploadPkg> package,
                   MivoLogUploadCallback completion, const void* userData,
                   MivoLogUploadStep firstStep);
  // Appends the registered writers among `names` to the package.
  static void AddNamedWriters(MivoLogUploadPkg* package,
                              const std::vector<std::string>& names);

  std::mutex lock_;
  TextProvider extra_info_;
  TextProvider file_path_;
  TextProvider zip_name_;
  std::string app_id_;
  std::string app_sign_;
  std::string app_name_;
  std::string app_version_;
  std::set<std::shared_ptr<MivoLogWriter>> writers_;
  bool initialised_ = false;
  bool test_env_ = false;
};

}  // namespace LOGGER
}  // namespace MIVO

#endif  // MIVO_LOGGER_MIVO_LOG_UPLOADER_IMPL_H_
