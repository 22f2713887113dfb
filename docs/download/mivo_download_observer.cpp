/*
 * Hands a runner's progress and final result to the functions given by whoever asked for the file.
 * The derived classes add only their type and which callbacks they take; forwarding is done in the
 * base.
 */
#include "docs/download/mivo_download_observer.h"

#include <utility>

namespace MIVO {

BaseDownloadObserver::BaseDownloadObserver(DownloadFinishCallback finish,
                                           DownloadProgressCallback progress,
                                           u32 seq)
    : BaseDownloadObserver(std::move(finish), std::move(progress), seq,
                           kDownloadObserverBase) {}

// Every other constructor ends here with its own type. The fields are const, so they can be read
// from different threads without a lock.
BaseDownloadObserver::BaseDownloadObserver(DownloadFinishCallback finish,
                                           DownloadProgressCallback progress,
                                           u32 seq, DownloadObserverType type)
    : finish_(std::move(finish)),
      progress_(std::move(progress)),
      type_(type),
      seq_(seq) {}

void BaseDownloadObserver::OnFinish(const std::string& fileName,
                                    int32_t errorCode) {
  // The cast keeps the bits: -101 arrives as 4294967195.
  if (finish_) finish_(fileName, static_cast<u32>(errorCode));
}

void BaseDownloadObserver::OnProgress(int64 delta, int64 downloaded,
                                      int64 total) {
  if (progress_) progress_(delta, downloaded, total);
}

CacheDownloadObserver::CacheDownloadObserver(DownloadFinishCallback finish,
                                             DownloadProgressCallback progress,
                                             u32 seq)
    : BaseDownloadObserver(std::move(finish), std::move(progress), seq,
                           kDownloadObserverCache) {}

// The null progress function becomes an empty one, which OnProgress skips.
URLDownloadObserver::URLDownloadObserver(DownloadFinishCallback finish,
                                         u32 seq)
    : BaseDownloadObserver(std::move(finish), nullptr, seq,
                           kDownloadObserverURL) {}

}  // namespace MIVO
