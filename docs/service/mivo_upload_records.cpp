/*
 * Links the end of an upload to the conversion waiting for it. The manager reports each new upload
 * task through the recorder installed here, which stores its seq and hash; when an upload ends
 * without error, the first record with that hash is removed and its seq is converted.
 */
#include "docs/service/mivo_upload_records.h"

#include <algorithm>

#include "docs/api/log/mivo_docs_log.h"
#include "docs/service/mivo_conversion_replies.h"
#include "docs/service/mivo_doc_conver_manager.h"

namespace MIVO {
namespace {

constexpr int kConvertNoHash = -2;

}  // namespace

void UploadRecords::Add(u32 seq, const std::string& fileHash) {
  records_.push_back({seq, fileHash});
}

void UploadRecords::ForgetSeq(u32 seq) {
  auto found = std::find_if(records_.begin(), records_.end(),
                            [seq](const Record& r) { return r.seq == seq; });
  if (found != records_.end()) records_.erase(found);
}

void UploadRecords::OnUploadFinished(const std::string& fileHash, int error,
                                     MivoDocConverManager* manager) {
  if (error != 0) return;
  auto found = std::find_if(
      records_.begin(), records_.end(),
      [&fileHash](const Record& r) { return r.file_hash == fileHash; });
  if (found == records_.end()) {
    MIVO_DOCS_LOG(kDocsLogError, kLogUpload, "empty iter, hash = null");
    return;
  }
  // The seq is copied first because erasing the record invalidates the iterator.
  const u32 seq = found->seq;
  records_.erase(found);
  // An empty hash can still match a record that was added with one. Its conversion is not started;
  // the status callback, if set, gets -2 for that seq instead.
  if (fileHash.empty()) {
    MIVO_DOCS_LOG(kDocsLogWarning, kLogUpload, "Convert end, hash = null");
    DocConverManagerCallback& callbacks = manager->callbacks();
    if (callbacks.OnConvertStatus) {
      callbacks.OnConvertStatus(seq, kConvertNoHash, nullptr);
    }
    return;
  }
  MIVO_DOCS_LOG(kDocsLogNotice, kLogUpload, "start, uSeq = %u hash = %s", seq,
                fileHash.c_str());
  manager->ConvertDocument(seq);
  MIVO_DOCS_LOG(kDocsLogNotice, kLogUpload, "Convert end");
}

void ConnectConversionStatus(MivoDocConverManager* manager,
                             UploadRecords* records) {
  InstallConversionReplies(manager);
  // The lambda keeps the bare pointer and does not own the records.
  manager->SetUploadRecorder([records](u32 seq, const std::string& fileHash) {
    records->Add(seq, fileHash);
  });
}

}  // namespace MIVO
