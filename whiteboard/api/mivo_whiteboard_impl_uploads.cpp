// The controller's document uploads: the upload export through the
// documents manager, the library's progress and conversion reports turned
// into the application's callbacks 12 (progress) and 13 (result), and the
// notes and thumbnail queries of document boards.
//
// Every upload ends with exactly one result. Its document sequence is
// remembered until then and marked ended afterwards (also when the session
// ends first and answers it), so a report the library sends after the end
// reaches nobody.
#include <cstring>
#include <utility>

#include "whiteboard/api/mivo_board_documents.h"
#include "whiteboard/api/mivo_controller_log.h"
#include "whiteboard/api/mivo_error_codes.h"
#include "whiteboard/api/mivo_whiteboard_impl.h"
#include "whiteboard/docs/mivo_docs_document.h"

namespace {

// Conversion statuses of the document library.
constexpr uint32_t kStatusQueued = 1;
constexpr uint32_t kStatusUploaded = 2;
constexpr uint32_t kStatusConverting = 4;
constexpr uint32_t kStatusConvertingPages = 8;
constexpr uint32_t kStatusConverted = 16;

// States of the progress callback.
constexpr int kStateUploading = 0;
constexpr int kStateConverting = 1;

// The result of a conversion that ended in a failure status: the statuses
// the error table knows by their own code, every other one as a failure.
int ConversionFailureCode(uint32_t status) {
  switch (status) {
    case 32:
    case 64:
    case 128:
    case 256:
    case 512:
      return ToWhiteboardErrorCode(static_cast<int>(status));
    default:
      return kMivoWhiteboardFailed;
  }
}

}  // namespace

void MivoWhiteboardImpl::Upload(uint32_t seq, std::string path,
                                int render_type) {
  RunOrRefuse([this, seq, path = std::move(path), render_type] {
    // Without the document library, or outside a session (its reports are
    // then connected to nothing), the upload could never end: it ends now.
    if (!docs_->IsLoaded() || !docs_connected_) {
      OnUploadCallback(seq,
                       docs_->IsLoaded() ? kMivoWhiteboardFailed
                                         : kMivoWhiteboardDocsNotLoaded,
                       nullptr);
      return;
    }
    const uint32_t docs_seq =
        docs_->Upload(path, static_cast<uint32_t>(render_type));
    // A library that took nothing reports nothing: the upload ends now,
    // and sequence 0 never stands for a request of ours.
    if (docs_seq == 0) {
      OnUploadCallback(seq, kMivoWhiteboardFailed, nullptr);
      return;
    }
    upload_requests_[docs_seq] = seq;
  }, [this, seq] { OnUploadCallback(seq, kMivoWhiteboardFailed, nullptr); });
}

void MivoWhiteboardImpl::EndUpload(uint32_t docs_seq, int error,
                                   const char* file_id) {
  if (ended_uploads_.count(docs_seq) != 0) return;
  uint32_t seq = 0;  // a document sequence of no request of ours
  auto request = upload_requests_.find(docs_seq);
  if (request != upload_requests_.end()) {
    seq = request->second;
    upload_requests_.erase(request);
  }
  ended_uploads_.insert(docs_seq);
  OnUploadCallback(seq, error, file_id);
}

void MivoWhiteboardImpl::EndAllUploads(
    const std::function<void(uint32_t seq)>& answer) {
  std::map<uint32_t, uint32_t> running;
  running.swap(upload_requests_);
  for (const auto& request : running) {
    ended_uploads_.insert(request.first);
    answer(request.second);
  }
}

void MivoWhiteboardImpl::OnUploadProgressEvent(
    uint32_t docs_seq, int error,
    const std::shared_ptr<MivoProgress>& progress) {
  if (ended_uploads_.count(docs_seq) != 0) return;
  if (error != 0 || !progress) {
    // A missing record without an error is no success either.
    EndUpload(docs_seq,
              error != 0 ? ToWhiteboardErrorCode(error) : kMivoWhiteboardFailed,
              nullptr);
    return;
  }
  auto request = upload_requests_.find(docs_seq);
  if (request == upload_requests_.end()) return;
  OnUploadProgressNotify(request->second, kStateUploading, progress->rate);
}

void MivoWhiteboardImpl::OnConvertStatusEvent(
    uint32_t docs_seq, int error,
    const std::shared_ptr<MivoDocsConvertInfo>& info) {
  if (ended_uploads_.count(docs_seq) != 0) return;
  if (error != 0 || !info) {
    EndUpload(docs_seq, kMivoWhiteboardFailed, nullptr);
    return;
  }
  // The record's text is read within its field.
  const std::string file_id(info->file_id,
                            strnlen(info->file_id, sizeof(info->file_id)));
  switch (info->status) {
    case kStatusQueued:
    case kStatusUploaded:
      return;
    case kStatusConverting:
    case kStatusConvertingPages: {
      auto request = upload_requests_.find(docs_seq);
      if (request != upload_requests_.end()) {
        OnUploadProgressNotify(request->second, kStateConverting, 0.0f);
      }
      return;
    }
    case kStatusConverted:
      EndUpload(docs_seq, kMivoWhiteboardOk, file_id.c_str());
      return;
    default:
      EndUpload(docs_seq, ConversionFailureCode(info->status),
                file_id.c_str());
      return;
  }
}

std::string MivoWhiteboardImpl::GetPptNotes(const std::string& file_id) {
  return DocumentText(file_id, &MivoDocsDocument::GetPptNotes);
}

std::string MivoWhiteboardImpl::GetThumbnailUrls(const std::string& file_id) {
  return DocumentText(file_id, &MivoDocsDocument::GetThumbnailUrls);
}

std::string MivoWhiteboardImpl::DocumentText(
    const std::string& file_id,
    std::string (MivoDocsDocument::*text)() const) {
  std::string answer;
  SyncOnUiThread([&] {
    if (auto document = FindBoardDocument(modules_, file_id)) {
      answer = ((*document).*text)();
    }
  });
  return answer;
}

// ---- the documents manager's slots ("docs_mt") ----

void MivoWhiteboardImpl::OnDocsUploading(
    uint32_t seq, int error, const std::string&,
    std::shared_ptr<MivoProgress> progress) {
  CTL_LOG("%s, seq: %u, errorCode: %d", "OnDocsUploading", seq, error);
  HandOver([this, seq, error, progress = std::move(progress)] {
    OnUploadProgressEvent(seq, error, progress);
  });
}

void MivoWhiteboardImpl::OnDocsConvertStatus(
    uint32_t seq, int error, std::shared_ptr<MivoDocsConvertInfo> info) {
  CTL_LOG("%s, seq: %u, errorCode: %d", "OnDocsConvertStatus", seq, error);
  HandOver([this, seq, error, info = std::move(info)] {
    OnConvertStatusEvent(seq, error, info);
  });
}
