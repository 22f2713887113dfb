/*
 * Holds an uploader's configuration and turns each upload request into a package that is handed to
 * the upload steps. The upload overloads converge on NewPackage, which yields nothing unless
 * SetAppInfo has run, then fill in writers or files and pass a first step to StartUpload. The
 * steps later come back for the configured texts, which are produced by callbacks copied out under
 * the lock. One non-recursive mutex guards the texts, callbacks, writer set and flags, so no
 * method may call another locking method while holding it.
 */
#include "logger/mivo_log_uploader_impl.h"

#include <time.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "logger/mivo_log_pack_steps.h"
#include "logger/mivo_log_zip.h"
#include "logger/mivo_logger.h"

namespace MIVO {
namespace LOGGER {
namespace {

const char kDefaultExtraInfo[] = "default Extra info";

// Gives the overloads without a completion something callable to pass on, since calling an empty
// std::function would throw.
void DoNothing(const std::shared_ptr<MivoLogUploadPkg>&, MivoLogErrorCode,
               const void*) {}

}  // namespace

int32_t NextPackageId() {
  // The function-local static is seeded once, even when several threads make the first call
  // together. If the remainder is 10, the first package gets 11 and the next gets 12.
  static std::atomic<int32_t> counter(static_cast<int32_t>(time(nullptr) % 4095));
  return counter.fetch_add(1) + 1;
}

// Everything happens under one lock and the flag is set last, so an upload is not accepted before
// the worker start, the texts and the callbacks are in place. Texts or callbacks set earlier are
// overwritten: SetAppId("7") followed by an empty appId here leaves "0".
void MivoLogUploaderImpl::SetAppInfo(const std::string& appId,
                                     const std::string& appSign,
                                     const std::string& appName,
                                     const std::string& appVersion) {
  std::lock_guard<std::mutex> lock(lock_);
  if (initialised_) return;
  StartLoggerWorker();
  app_id_ = appId.empty() ? "0" : appId;
  app_sign_ = appSign.empty() ? "0" : appSign;
  app_name_ = appName.empty() ? "unknown" : appName;
  app_version_ = appVersion.empty() ? "0.0.0" : appVersion;
  SetDefaultCallbacksLocked();
  initialised_ = true;
}

void MivoLogUploaderImpl::SetAppInfo(const MivoLogAppInfo& info) {
  SetAppInfo(info.appId, info.appSign, info.appName, info.appVersion);
}

// Clearing the flag first makes new uploads drop out in NewPackage before the worker is stopped.
// The texts, the test setting and the writer set are kept, so writers added earlier still count
// after the next SetAppInfo.
void MivoLogUploaderImpl::UnInit() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (!initialised_) return;
    initialised_ = false;
  }
  // Outside the lock: stopping runs the queued steps, which read the
  // configuration.
  StopLoggerWorker();
}

void MivoLogUploaderImpl::SetDefaultCallbacks() {
  std::lock_guard<std::mutex> lock(lock_);
  SetDefaultCallbacksLocked();
}

// The caller must already hold lock_; locking again here would deadlock.
void MivoLogUploaderImpl::SetDefaultCallbacksLocked() {
  extra_info_ = {[](const std::shared_ptr<MivoLogUploadPkg>&, const void*) {
                   return std::string(kDefaultExtraInfo);
                 },
                 nullptr};
  // The lambda captures nothing and reaches the uploader through the package's weak owner, so the
  // stored callback does not keep its own uploader alive. If the owner is gone, the name is empty.
  zip_name_ = {[](const std::shared_ptr<MivoLogUploadPkg>& package,
                  const void*) {
                 std::shared_ptr<MivoLogUploaderImpl> owner =
                     package->owner.lock();
                 return owner ? owner->MakeZipName(package) : std::string();
               },
               nullptr};
  file_path_ = {[](const std::shared_ptr<MivoLogUploadPkg>& package,
                   const void*) {
                  std::shared_ptr<MivoLogUploaderImpl> owner =
                      package->owner.lock();
                  return owner ? owner->GetDefaultFilePath(package)
                               : std::string();
                },
                nullptr};
}

void MivoLogUploaderImpl::SetTestEnv(bool test) {
  std::lock_guard<std::mutex> lock(lock_);
  test_env_ = test;
}

uint32_t MivoLogUploaderImpl::AddLogWriters(
    const std::vector<std::string>& names) {
  uint32_t count = 0;
  for (const std::string& name : names) {
    // Checked first because GetLogWriter registers a name it does not know, and a mistyped name
    // must not create a writer.
    if (!HasLogWriter(name)) continue;
    std::shared_ptr<MivoLogWriter> writer = GetLogWriter(name);
    std::lock_guard<std::mutex> lock(lock_);
    // The set compares pointers, so with only "a" registered, the names "a", "a", "b" return 2 but
    // leave one writer in the set.
    writers_.insert(std::move(writer));
    ++count;
  }
  return count;
}

// Keeps the order of the names and does not merge repeats: a registered name given twice appends
// its writer twice. An empty result is left for the first step to report.
void MivoLogUploaderImpl::AddNamedWriters(
    MivoLogUploadPkg* package, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (HasLogWriter(name)) package->writers.push_back(GetLogWriter(name));
  }
}

void MivoLogUploaderImpl::UploadLogs(const std::vector<std::string>& writerNames,
                                     MivoLogUploadCallback completion,
                                     const void* userData) {
  std::shared_ptr<MivoLogUploadPkg> package = NewPackage();
  if (!package) return;
  AddNamedWriters(package.get(), writerNames);
  StartUpload(std::move(package), std::move(completion), userData,
              CollectWriterFiles);
}

void MivoLogUploaderImpl::UploadLogs(const std::string& writerName,
                                     MivoLogUploadCallback completion,
                                     const void* userData) {
  // The vector type is spelled out because a bare braced name could also match the string
  // overload, which is this very method.
  UploadLogs(std::vector<std::string>{writerName}, std::move(completion),
             userData);
}

void MivoLogUploaderImpl::UploadLogs(MivoLogUploadCallback completion,
                                     const void* userData) {
  std::shared_ptr<MivoLogUploadPkg> package = NewPackage();
  if (!package) return;
  {
    // Takes a snapshot, so writers added after this point do not join the running upload. Their
    // order follows pointer values, not the order of adding.
    std::lock_guard<std::mutex> lock(lock_);
    package->writers.assign(writers_.begin(), writers_.end());
  }
  StartUpload(std::move(package), std::move(completion), userData,
              CollectWriterFiles);
}

void MivoLogUploaderImpl::UploadLogs(
    const std::vector<std::string>& writerNames) {
  UploadLogs(writerNames, DoNothing, nullptr);
}

void MivoLogUploaderImpl::UploadLogs(const std::string& writerName) {
  UploadLogs(writerName, DoNothing, nullptr);
}

void MivoLogUploaderImpl::UploadLogs() { UploadLogs(DoNothing, nullptr); }

void MivoLogUploaderImpl::UploadFiles(const std::vector<std::string>& filePaths,
                                      MivoLogUploadCallback completion,
                                      const void* userData) {
  std::shared_ptr<MivoLogUploadPkg> package = NewPackage();
  if (!package) return;
  for (const std::string& path : filePaths) {
    // Given "" and "a.log", only "a.log" is kept; if nothing remains, the upload still starts and
    // ends with kMivoLogNoFile.
    if (!path.empty()) package->files.push_back(path);
  }
  StartUpload(std::move(package), std::move(completion), userData,
              NormaliseFiles);
}

void MivoLogUploaderImpl::UploadFiles(const std::vector<std::string>& filePaths) {
  UploadFiles(filePaths, DoNothing, nullptr);
}

// The initialised check is made once, here, so a later UnInit does not cancel a package already
// created. A dropped request uses up no id. The owner link works only if a shared_ptr holds the
// uploader; otherwise it stays empty and the default zip name comes out empty.
std::shared_ptr<MivoLogUploadPkg> MivoLogUploaderImpl::NewPackage() {
  if (!IsInitialised()) return nullptr;
  auto package = std::make_shared<MivoLogUploadPkg>();
  package->owner = weak_from_this();
  package->id = NextPackageId();
  package->timestamp = static_cast<int64_t>(time(nullptr));
  return package;
}

void MivoLogUploaderImpl::StartUpload(std::shared_ptr<MivoLogUploadPkg> package,
                                      MivoLogUploadCallback completion,
                                      const void* userData,
                                      MivoLogUploadStep firstStep) {
  MivoLogUploadJob job;
  job.package = std::move(package);
  job.completion = std::move(completion);
  job.user_data = userData;
  // A plain pointer that does not extend the uploader's life, so the uploader must outlive the
  // steps of its jobs.
  job.uploader = this;
  HandOnUploadStep(std::move(job), firstStep);
}

// Callback and user data change together under the lock, so a step cannot pair a new callback with
// old user data.
int32_t MivoLogUploaderImpl::SetTextProvider(TextProvider* slot,
                                             MivoLogTextCallback callback,
                                             const void* userData) {
  if (!callback) return -1;
  std::lock_guard<std::mutex> lock(lock_);
  slot->callback = std::move(callback);
  slot->user_data = userData;
  return 0;
}

int32_t MivoLogUploaderImpl::SetZipNameCallback(MivoLogTextCallback callback,
                                                const void* userData) {
  return SetTextProvider(&zip_name_, std::move(callback), userData);
}

int32_t MivoLogUploaderImpl::SetFilePathCallback(MivoLogTextCallback callback,
                                                 const void* userData) {
  return SetTextProvider(&file_path_, std::move(callback), userData);
}

int32_t MivoLogUploaderImpl::SetExtraInfoCallback(MivoLogTextCallback callback,
                                                  const void* userData) {
  return SetTextProvider(&extra_info_, std::move(callback), userData);
}

// Calling the copy after the lock is released lets a callback use this uploader's getters and
// setters without deadlocking; the default zip name also calls back into the uploader.
std::string MivoLogUploaderImpl::CallTextProvider(
    const TextProvider* slot, const std::shared_ptr<MivoLogUploadPkg>& package) {
  TextProvider copy;
  {
    std::lock_guard<std::mutex> lock(lock_);
    copy = *slot;
  }
  return copy.callback ? copy.callback(package, copy.user_data) : std::string();
}

std::string MivoLogUploaderImpl::ExtraInfoText(
    const std::shared_ptr<MivoLogUploadPkg>& package) {
  return CallTextProvider(&extra_info_, package);
}

std::string MivoLogUploaderImpl::FilePathText(
    const std::shared_ptr<MivoLogUploadPkg>& package) {
  return CallTextProvider(&file_path_, package);
}

std::string MivoLogUploaderImpl::ZipNameText(
    const std::shared_ptr<MivoLogUploadPkg>& package) {
  return CallTextProvider(&zip_name_, package);
}

void MivoLogUploaderImpl::SetText(std::string* slot, const std::string& text) {
  // Returning early keeps the previous text, so a default filled in by SetAppInfo cannot be
  // blanked.
  if (text.empty()) return;
  std::lock_guard<std::mutex> lock(lock_);
  *slot = text;
}

std::string MivoLogUploaderImpl::GetText(const std::string* slot) {
  std::lock_guard<std::mutex> lock(lock_);
  // The returned copy is made before the lock is released, so a concurrent setter cannot change it
  // midway.
  return *slot;
}

void MivoLogUploaderImpl::SetAppId(const std::string& appId) {
  SetText(&app_id_, appId);
}
void MivoLogUploaderImpl::SetAppSign(const std::string& appSign) {
  SetText(&app_sign_, appSign);
}
void MivoLogUploaderImpl::SetAppName(const std::string& appName) {
  SetText(&app_name_, appName);
}
void MivoLogUploaderImpl::SetAppVersion(const std::string& appVersion) {
  SetText(&app_version_, appVersion);
}
std::string MivoLogUploaderImpl::GetAppId() { return GetText(&app_id_); }
std::string MivoLogUploaderImpl::GetAppSign() { return GetText(&app_sign_); }
std::string MivoLogUploaderImpl::GetAppName() { return GetText(&app_name_); }
std::string MivoLogUploaderImpl::GetAppVersion() {
  return GetText(&app_version_);
}

// The package is dereferenced, so it must not be null.
std::string MivoLogUploaderImpl::MakeZipName(
    const std::shared_ptr<MivoLogUploadPkg>& package) {
  return MakeDefaultZipName(*package);
}

std::string MivoLogUploaderImpl::GetDefaultFilePath(
    const std::shared_ptr<MivoLogUploadPkg>&) {
  return std::string();
}

bool MivoLogUploaderImpl::IsTestEnv() {
  std::lock_guard<std::mutex> lock(lock_);
  return test_env_;
}

bool MivoLogUploaderImpl::IsInitialised() {
  std::lock_guard<std::mutex> lock(lock_);
  return initialised_;
}

size_t MivoLogUploaderImpl::WriterCount() {
  std::lock_guard<std::mutex> lock(lock_);
  return writers_.size();
}

}  // namespace LOGGER
}  // namespace MIVO
