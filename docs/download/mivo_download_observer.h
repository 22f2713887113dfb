// Download observers: one per request for a file. Several requests for the
// same file share one runner (mivo_download_runner.h), which calls each of
// its observers with the transfer's progress and its one final result.
//
// Thread rules: an observer is called by its runner with the runner's mutex
// held, on the HTTP engine's thread "hc", on "docs_mt" (a file already on
// disk) or on a download worker (a refused start). Its functions must not
// block; they may call the same runner again on their own thread.
#ifndef MIVO_DOCS_DOWNLOAD_MIVO_DOWNLOAD_OBSERVER_H_
#define MIVO_DOCS_DOWNLOAD_MIVO_DOWNLOAD_OBSERVER_H_

#include <functional>
#include <string>

#include "xplatform/common/mivodefs.h"

namespace MIVO {

// (file name, error code): 0, -101 (download failed) or -102 (network
// error), the last two as unsigned values.
typedef std::function<void(const std::string& fileName, u32 errorCode)>
    DownloadFinishCallback;
// (bytes since the previous report, bytes downloaded, bytes in all).
typedef std::function<void(int64 delta, int64 downloaded, int64 total)>
    DownloadProgressCallback;

enum DownloadObserverType : int32_t {
  kDownloadObserverBase = 0,   // a page file
  kDownloadObserverCache = 1,  // a converted-cache file
  kDownloadObserverURL = 2,    // a file saved from URLs
};

class BaseDownloadObserver {
 public:
  BaseDownloadObserver(DownloadFinishCallback finish,
                       DownloadProgressCallback progress, u32 seq);
  virtual ~BaseDownloadObserver() = default;

  BaseDownloadObserver(const BaseDownloadObserver&) = delete;
  BaseDownloadObserver& operator=(const BaseDownloadObserver&) = delete;

  // Each skipped when its function is empty.
  virtual void OnFinish(const std::string& fileName, int32_t errorCode);
  virtual void OnProgress(int64 delta, int64 downloaded, int64 total);

  DownloadObserverType type() const { return type_; }
  // The requester's sequence number; 0 when it has none.
  u32 seq() const { return seq_; }

 protected:
  BaseDownloadObserver(DownloadFinishCallback finish,
                       DownloadProgressCallback progress, u32 seq,
                       DownloadObserverType type);

 private:
  const DownloadFinishCallback finish_;
  const DownloadProgressCallback progress_;
  const DownloadObserverType type_;
  const u32 seq_;
};

class CacheDownloadObserver : public BaseDownloadObserver {
 public:
  CacheDownloadObserver(DownloadFinishCallback finish,
                        DownloadProgressCallback progress, u32 seq);
};

class URLDownloadObserver : public BaseDownloadObserver {
 public:
  URLDownloadObserver(DownloadFinishCallback finish, u32 seq);
};

}  // namespace MIVO

#endif  // MIVO_DOCS_DOWNLOAD_MIVO_DOWNLOAD_OBSERVER_H_
