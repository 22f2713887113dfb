// The controller's replaced document versions: once the service describes
// a document with a new hash, the old version's folder in the cache (its
// page files and any partial download of it) would never be read or resumed
// again, so it goes, unless something still uses it. Everything here runs
// on "docs_mt".
#include <functional>
#include <string>

#include "docs/api/log/mivo_docs_log.h"
#include "docs/api/mivo_docs_impl.h"
#include "docs/api/mivo_local_document.h"
#include "docs/content/mivo_data_operation.h"
#include "docs/content/mivo_docs_file.h"
#include "docs/content/mivo_document_folder.h"
#include "docs/content/mivo_pdf_cache_manager.h"
#include "docs/download/mivo_task_manager.h"
#include "utils/mivo_queue_runner.h"
#include "xplatform/common/mivotaskio.h"

namespace MIVO {
namespace {

// A withdrawn download ends its attempt soon (it stops at its next block);
// until then the removal is tried again this often, this many times.
constexpr u32 kReplacedVersionRetryMs = 500;
constexpr int kReplacedVersionTries = 40;

}  // namespace

void MivoDocsImpl::CheckReplacedVersion(const std::string& fileId,
                                        const std::string& newHash) {
  auto held = doc_records_.find(fileId);
  if (held != doc_records_.end() && !held->second.file_hash.empty() &&
      held->second.file_hash != newHash) {
    // Looked at once the id holds the new version (the caller records it
    // next). The old version is not open, or the load would have been
    // answered from it without the service.
    const std::string oldHash = held->second.file_hash;
    PostTask([this, oldHash] {
      if (tearing_down_) return;
      RemoveReplacedVersion(oldHash);
    });
  }
  // The version kept for an open without the service, also from an earlier
  // run of the library: read before the new description replaces it (the
  // store runs its calls in order).
  record_store_->LoadData(
      [this, fileId, newHash](bool found, const std::string& value) {
        if (!found) return;
        DocumentDescription kept;
        if (!DecodeDescription(value, &kept) || kept.file_hash.empty() ||
            kept.file_hash == newHash) {
          return;
        }
        const std::string oldHash = kept.file_hash;
        PostTask([this, oldHash] {
          if (tearing_down_) return;
          RemoveReplacedVersion(oldHash);
        });
      },
      DescriptionKey(fileId));
}

void MivoDocsImpl::RemoveReplacedVersion(const std::string& fileHash) {
  TryRemoveReplacedVersion(fileHash, kReplacedVersionTries);
}

void MivoDocsImpl::TryRemoveReplacedVersion(const std::string& fileHash,
                                            int triesLeft) {
  if (fileHash.empty()) return;
  // Another id holds the version (or was loaded with it again meanwhile),
  // or it is open: its pages are still drawn from that folder.
  for (const auto& entry : doc_records_) {
    if (entry.second.file_hash == fileHash) return;
  }
  if (pdf_cache_->FindPdf(fileHash)) return;
  const std::string cacheDirectory = GetDocsCacheDirectory();
  if (task_manager_->IsFetchingInto(fileHash)) {
    if (triesLeft <= 0) {
      MIVO_DOCS_LOG(kDocsLogWarning, kLogLocal,
                    "replaced version %s still downloading, folder kept",
                    fileHash.c_str());
      return;
    }
    std::function<void()> again = [this, fileHash, triesLeft,
                                   cacheDirectory] {
      // A shutdown, or another cache folder since: not this one's to clear.
      if (tearing_down_ || GetDocsCacheDirectory() != cacheDirectory) return;
      TryRemoveReplacedVersion(fileHash, triesLeft - 1);
    };
    queue_runner_->Post(again, docs_thread_, kReplacedVersionRetryMs, nullptr);
    return;
  }
  RemoveDocumentFolder(cacheDirectory, fileHash);
}

}  // namespace MIVO
