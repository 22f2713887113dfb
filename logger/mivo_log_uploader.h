// A log uploader packs log files into one zip archive and uploads it, then
// tells its owner the outcome through a completion callback.
//
// Uploaders are handed out by name by the logger facade (mivo_logger.h) and
// live until the process ends. Configure one (app info, callbacks, writers)
// before starting uploads; configuration may be called from any thread.
//
// Threads: an upload call does its first step on the caller's thread; every
// later step, every text callback and the completion run on the logger
// worker thread "MivoLoggerWorkerMain" (on the caller's thread instead when
// that worker is not running). Each upload is one package; every package
// started ends in exactly one completion call, after which its zip archive
// is removed.
#ifndef MIVO_LOGGER_MIVO_LOG_UPLOADER_H_
#define MIVO_LOGGER_MIVO_LOG_UPLOADER_H_

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace MIVO {
namespace LOGGER {

class MivoLogUploaderImpl;
class MivoLogWriter;

// Result codes handed to the completion.
enum MivoLogErrorCode : int32_t {
  kMivoLogUploadOk = 0,
  kMivoLogNoFile = -3,          // nothing to pack, or nothing could be packed
  kMivoLogEmptyZipName = -4,    // the zip-name callback gave an empty text
  kMivoLogNoWriter = -5,        // a writer-based upload has no writer
  kMivoLogZipCreateFailed = -6,  // the archive could not be written
  kMivoLogZipCheckFailed = -9,   // archive missing, empty or too large
  kMivoLogEmptyRequestBody = -10,
  kMivoLogEmptyRequestUrl = -11,   // no https credential service URL
  kMivoLogRequestNotSent = -12,    // logger or HTTP engine not running
  kMivoLogRequestFailed = -13,     // credential request failed or unusable
  kMivoLogPutFailed = -14,         // the storage PUT did not end with 200
};

// One upload: what it packs, where, and how it ended. Owned by shared
// pointers held by the upload steps; the callbacks may read it during their
// call. The fields are written only by the upload steps, one at a time.
class MivoLogUploadPkg {
 public:
  int32_t GetId() const { return id; }
  // Seconds since 1970 at creation.
  int64_t GetTimestamp() const { return timestamp; }
  std::string GetFileName() const { return file_name; }
  std::string GetFilePath() const { return file_path; }
  // The storage URL once the package has been uploaded; empty before.
  std::string GetUrl() const { return uploaded ? url : std::string(); }

  std::weak_ptr<MivoLogUploaderImpl> owner;
  int32_t id = 0;
  int64_t timestamp = 0;
  std::string file_path;  // from the file-path callback
  std::string file_name;  // the zip's file name, ending in ".zip"
  std::vector<std::shared_ptr<MivoLogWriter>> writers;
  std::string zip_path;   // folder + file_name, once the zip is being made
  std::vector<std::string> files;
  std::string folder;     // where the zip is made
  std::string url;
  int32_t uploaded = 0;
};

using MivoLogUploadCallback =
    std::function<void(const std::shared_ptr<MivoLogUploadPkg>& package,
                       MivoLogErrorCode code, const void* userData)>;
// Gives a text for a package; always called with the user data that was
// registered with it.
using MivoLogTextCallback = std::function<std::string(
    const std::shared_ptr<MivoLogUploadPkg>& package, const void* userData)>;

struct MivoLogAppInfo {
  std::string appId;
  std::string appSign;
  std::string appName;
  std::string appVersion;
};

class MivoLogUploader {
 public:
  virtual ~MivoLogUploader() = default;

  // First call: starts the logger worker, stores the four texts ("0", "0",
  // "unknown" and "0.0.0" stand in for empty ones), installs the default
  // text callbacks and marks the uploader initialised. Ignored while
  // initialised.
  virtual void SetAppInfo(const std::string& appId, const std::string& appSign,
                          const std::string& appName,
                          const std::string& appVersion) = 0;
  virtual void SetAppInfo(const MivoLogAppInfo& info) = 0;
  // When initialised: no longer initialised, and the logger worker stops
  // (process-wide: it is shared with every writer and uploader).
  virtual void UnInit() = 0;
  // Extra info "default Extra info"; zip name MakeZipName; file path
  // GetDefaultFilePath; each with null user data.
  virtual void SetDefaultCallbacks() = 0;
  // Whether uploads go to the test credential service.
  virtual void SetTestEnv(bool test) = 0;
  // Adds the registered writers among `names` to the writer set; returns how
  // many names were registered (a name given twice counts twice, the set
  // keeps its writer once). Unregistered names are skipped.
  virtual uint32_t AddLogWriters(const std::vector<std::string>& names) = 0;

  // Upload the ring files of the named writers (unregistered names are
  // skipped; none left ends with -5), of one named writer, or of every
  // writer of the set. Dropped, without a completion, while not initialised.
  virtual void UploadLogs(const std::vector<std::string>& writerNames,
                          MivoLogUploadCallback completion,
                          const void* userData) = 0;
  virtual void UploadLogs(const std::string& writerName,
                          MivoLogUploadCallback completion,
                          const void* userData) = 0;
  virtual void UploadLogs(MivoLogUploadCallback completion,
                          const void* userData) = 0;
  // The same with a completion that does nothing.
  virtual void UploadLogs(const std::vector<std::string>& writerNames) = 0;
  virtual void UploadLogs(const std::string& writerName) = 0;
  virtual void UploadLogs() = 0;
  // Upload the named files ("\" counts as "/"; empty paths are skipped). The
  // zip is made in the folder of the first path.
  virtual void UploadFiles(const std::vector<std::string>& filePaths,
                           MivoLogUploadCallback completion,
                           const void* userData) = 0;
  virtual void UploadFiles(const std::vector<std::string>& filePaths) = 0;

  // Text callbacks: -1 and no change for an empty callback, else 0. They
  // work whether or not the uploader is initialised, but SetAppInfo replaces
  // all three by the defaults.
  virtual int32_t SetZipNameCallback(MivoLogTextCallback callback,
                                     const void* userData) = 0;
  virtual int32_t SetFilePathCallback(MivoLogTextCallback callback,
                                      const void* userData) = 0;
  virtual int32_t SetExtraInfoCallback(MivoLogTextCallback callback,
                                       const void* userData) = 0;

  // Replace one app text; an empty text is ignored.
  virtual void SetAppId(const std::string& appId) = 0;
  virtual void SetAppSign(const std::string& appSign) = 0;
  virtual void SetAppName(const std::string& appName) = 0;
  virtual void SetAppVersion(const std::string& appVersion) = 0;
  virtual std::string GetAppId() = 0;
  virtual std::string GetAppSign() = 0;
  virtual std::string GetAppName() = 0;
  virtual std::string GetAppVersion() = 0;

  // "<local time %Y%m%d%H%M%S>_<id>_win.zip".
  virtual std::string MakeZipName(
      const std::shared_ptr<MivoLogUploadPkg>& package) = 0;
  // Always empty.
  virtual std::string GetDefaultFilePath(
      const std::shared_ptr<MivoLogUploadPkg>& package) = 0;
};

}  // namespace LOGGER
}  // namespace MIVO

#endif  // MIVO_LOGGER_MIVO_LOG_UPLOADER_H_
