// The controller's document load and page-image tasks.
//
// Every page-image request is answered exactly once (see
// mivo_page_requests.h): dropped and replaced requests get -113, requests of
// an unloaded document -112, a page of a document at a rate that names no
// size -2, and every other one the result of its task.
#include <string.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "docs/api/log/mivo_docs_log.h"
#include "docs/api/mivo_docs_impl.h"
#include "docs/api/mivo_docs_load_result.h"
#include "docs/api/mivo_local_document.h"
#include "docs/content/mivo_data_operation.h"
#include "docs/content/mivo_pdf.h"
#include "docs/content/mivo_pdf_cache_manager.h"
#include "docs/content/mivo_pdfium_library.h"
#include "docs/download/mivo_task_manager.h"
#include "docs/service/mivo_doc_conver_manager.h"
#include "utils/mivo_queue_runner.h"
#include "xplatform/common/mivotaskio.h"

namespace MIVO {
namespace {

constexpr int kTypeImage = kMivoDocsTypeImage;

}  // namespace

u32 MivoDocsImpl::LoadPdf(std::string fileId, std::string authKey) {
  const u32 seq = TakeRequestSeq();
  const DocsUser user = MivoCallbackOwners::CallingUser();
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "start, uSeq = %u fileId = %s", seq,
                fileId.c_str());
  RunTask([this, seq, user, fileId, authKey] {
    if (fileId.empty()) {
      MIVO_DOCS_LOG(kDocsLogWarning, kLogLocal,
                    "CancelConvert end, LoadPdf = null");
      OnLoadError(seq, kMivoDocsInvalidArgument);
      return;
    }
    // What the service is asked with when a page file needs its links.
    auth_keys_[fileId] = authKey;
    auto record = doc_records_.find(fileId);
    if (record != doc_records_.end() &&
        IsPagedDocumentType(record->second.file_type)) {
      std::shared_ptr<MivoPdf> pdf =
          pdf_cache_->FindPdf(record->second.file_hash);
      if (pdf) {
        HoldDocument(fileId, user);
        OnLoad(seq, 0, pdf->GetFileType(), pdf->document_name(),
               pdf->GetFileHash(), pdf->GetPages(), pdf->split_file_count(),
               false);
        return;
      }
    }
    if (record != doc_records_.end() && record->second.file_type == kTypeImage &&
        !record->second.file_hash.empty()) {
      auto held = image_pages_.find(fileId);
      if (held != image_pages_.end() && !held->second.empty()) {
        HoldDocument(fileId, user);
        OnLoad(seq, 0, kTypeImage, held->second.front().sheet_name,
               record->second.file_hash, held->second, 1, false);
        return;
      }
    }
    LoadFromService(seq, user, fileId, authKey);
    MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "LoadPdf end");
  });
  return seq;
}

void MivoDocsImpl::LoadFromService(u32 seq, DocsUser user,
                                   const std::string& fileId,
                                   const std::string& authKey) {
  service_loads_[seq] = ServiceLoad{fileId, user};
  conver_manager_->LoadDocument(seq, fileId, authKey);
}

void MivoDocsImpl::OpenAsLastDescribed(u32 seq, DocsUser user,
                                       const std::string& fileId,
                                       int serviceError) {
  MIVO_DOCS_LOG(kDocsLogWarning, kLogLocal,
                "service not reached (%d), fileId = %s, uSeq = %u",
                serviceError, fileId.c_str(), seq);
  reading_loads_.insert(seq);
  record_store_->LoadData(
      [this, seq, user, fileId, serviceError](bool found,
                                              const std::string& value) {
        PostTask([this, seq, user, fileId, serviceError, found, value] {
          // Answered by a shutdown while the description was read.
          if (reading_loads_.erase(seq) == 0) return;
          DocumentDescription doc;
          // Only documents drawn from page files are kept (a damaged
          // store may hand back another kind).
          if (!found || !DecodeDescription(value, &doc) ||
              !IsPagedDocumentType(doc.type)) {
            MIVO_DOCS_LOG(kDocsLogWarning, kLogLocal,
                          "no description kept, cannot open without the "
                          "service, fileId = %s, uSeq = %u",
                          fileId.c_str(), seq);
            OnLoadError(seq, serviceError);
            return;
          }
          MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal,
                        "opened as last described, fileId = %s, uSeq = %u",
                        fileId.c_str(), seq);
          DescribeDocument(fileId, doc.file_hash, doc.type);
          HoldDocument(fileId, user);
          OnLoad(seq, 0, doc.type, doc.file_name, doc.file_hash, doc.pages,
                 doc.split_count, false);
        });
      },
      DescriptionKey(fileId));
}

void MivoDocsImpl::OnUnreachedLoad(u32 seq, int code) {
  auto asked = service_loads_.find(seq);
  // A shutdown's answers are final.
  if (asked == service_loads_.end() || tearing_down_) {
    OnLoad(seq, code, 0, "", "", {}, 1, false);
    return;
  }
  const ServiceLoad load = asked->second;
  service_loads_.erase(asked);
  OpenAsLastDescribed(seq, load.user, load.file_id, code);
}

void MivoDocsImpl::OnLoad(u32 seq, int error, int type,
                          const std::string& fileName,
                          const std::string& fileHash,
                          const std::vector<PdfPage>& pages,
                          int splitFileCount, bool lowDisk) {
  if (!IsOnDocsThread()) {
    PostTask([=] {
      OnLoad(seq, error, type, fileName, fileHash, pages, splitFileCount,
             lowDisk);
    });
    return;
  }
  // Asked by the library itself for the links of an open document.
  if (OnLinksAnswer(seq, error, type, fileName, fileHash, pages,
                    splitFileCount)) {
    return;
  }
  // Answered: a load the service could not be reached for came through
  // OnUnreachedLoad.
  service_loads_.erase(seq);
  FormatDocsLog(kDocsLogNotice, "OnLoad", __LINE__, kLogLocal,
                "%s uSeq = %d, ec=%d, expectDocType=%d, file_name=%u, hash=%u",
                "Load_Callback", static_cast<int>(seq), error, type,
                static_cast<unsigned>(fileName.size()),
                static_cast<unsigned>(fileHash.size()));
  // The document is bound (made current, its pages cut) whether or not the
  // application listens: the callback only reports the load.
  const MivoCallbackBridge::Registration registered =
      callbacks_.Route(kSlotLoad, seq);
  auto callback = reinterpret_cast<mivo_docs_load_notify>(registered.callback);
  void* context = registered.context;
  auto report = [&](int code, const MivoDocsSplitFile* files, int count) {
    if (callback != nullptr) {
      callback(seq, code, type, fileName.c_str(), files, count, context);
    }
  };
  const bool isImage = type == kTypeImage;
  if (seq != 0 && error == 0 && !pages.empty() &&
      !IsPagedDocumentType(type) && !isImage) {
    // Dynamic presentations list their pages without virtual pages; other
    // converted files only name their URLs.
    const LoadResult result(pages, splitFileCount,
                            type == kMivoDocsTypeDynamicPresentation);
    FormatDocsLog(kDocsLogNotice, "operator ()", __LINE__, kLogDocCb,
                  "%s, uSeq = %d, ec=%d, doc_type=%d", "Load_Callback",
                  static_cast<int>(seq), error, type);
    report(error, result.files(), result.file_count());
    return;
  }
  if (seq == 0 || error != 0 || pages.empty()) {
    const int code = error != 0 ? error : kMivoDocsFailed;
    FormatDocsLog(kDocsLogWarning, "operator ()", __LINE__, kLogDocCb,
                  "%s, uSeq = %d, ec=%d, doc_type=%d", "Load_Callback",
                  static_cast<int>(seq), code, type);
    report(code, nullptr, 0);
    return;
  }
  std::vector<VirtualPageHead> heads;
  if (isImage) {
    // One page, the image; a second entry is its thumbnail, no page.
    VirtualPageHead head;
    head.real_page = 1;
    head.virtual_page = 1;
    head.page_index = 1;
    head.right = pages.front().width;
    head.bottom = pages.front().height;
    heads.push_back(head);
  } else if (!pdf_cache_->SetCachePdf(fileHash, fileName, type, splitFileCount,
                                      pages, &heads)) {
    FormatDocsLog(kDocsLogWarning, "operator ()", __LINE__, kLogDocCb,
                  "%s, uSeq = %d, ec=%d, doc_type=%d", "Load_Callback",
                  static_cast<int>(seq), kMivoDocsFailed, type);
    report(kMivoDocsFailed, nullptr, 0);
    return;
  }
  const LoadResult result(
      isImage ? std::vector<PdfPage>{pages.front()} : pages, std::move(heads));
  const int code = lowDisk ? kMivoDocsLowDisk : 0;
  FormatDocsLog(lowDisk ? kDocsLogWarning : kDocsLogNotice, "operator ()",
                __LINE__, kLogDocCb, "%s, uSeq = %d, ec=%d, doc_type=%d",
                "Load_Callback", static_cast<int>(seq), code, type);
  report(code, result.files(), result.file_count());
}

u32 MivoDocsImpl::UnloadPdf(std::string fileId) {
  FormatDocsLog(kDocsLogNotice, "UnloadPdf", __LINE__, kLogUpload,
                "file_id:%s", fileId.c_str());
  const u32 seq = TakeRequestSeq();
  const DocsUser user = MivoCallbackOwners::CallingUser();
  RunTask([this, user, fileId] {
    auto record = doc_records_.find(fileId);
    std::string hash;
    if (record != doc_records_.end()) {
      record->second.holders.erase(user);
      if (!record->second.holders.empty()) {
        // The other user still holds it: its record, page model and
        // downloads stay; only this user's pages are gone for it.
        EndPageRequestsOf(user, fileId);
        return;
      }
      hash = record->second.file_hash;
      if (IsPagedDocumentType(record->second.file_type)) {
        // Its pages are gone for this id (-112), whatever other ids do.
        doc_records_.erase(record);
      }
    }
    CloseDocument(fileId, hash);
  });
  return seq;
}

void MivoDocsImpl::CloseDocument(const std::string& fileId,
                                 const std::string& fileHash) {
  std::string hash = fileHash;
  if (!hash.empty()) {
    if (IsPagedDocumentOfAnotherId(hash, fileId)) {
      // The same document stays loaded under another id: its page model
      // and its page downloads stay for that id's requests.
      hash.clear();
    } else {
      pdf_cache_->RemovePdf(hash);
      task_manager_->RemovePageObservers(hash);
    }
  }
  // Requests whose page files were being fetched end here too: their
  // downloads were just withdrawn, or go on for another id only.
  AnswerDownloadingPages(fileId, hash, kMivoDocsPageNotAvailable);
  link_waiters_.erase(fileId);
  // Queued requests of the document are answered rather than lost.
  for (const PendingPageRequest& request : page_requests_.Erase(fileId)) {
    MivoDocsPageRequest asked{request.virtual_page, request.rate, 0};
    DeliverPageImage(request.seq, kMivoDocsPageNotAvailable,
                     MivoDocsRendering, fileId, asked, nullptr);
  }
}

void MivoDocsImpl::EndPageRequestsOf(DocsUser user, const std::string& fileId) {
  std::vector<std::pair<u32, DownloadingPage>> ended;
  for (auto it = downloading_pages_.begin(); it != downloading_pages_.end();) {
    if (it->second.user == user && it->second.file_id == fileId) {
      ended.emplace_back(*it);
      it = downloading_pages_.erase(it);
    } else {
      ++it;
    }
  }
  // Their downloads go on for the other user's requests and the page
  // model; their ends find no entry for these.
  for (const auto& entry : ended) {
    const DownloadingPage& page = entry.second;
    MivoDocsPageRequest asked{static_cast<uint32_t>(page.virtual_page),
                              page.rate, 0};
    if (page.type == kTypeImage) {
      DeliverImagePath(entry.first, kMivoDocsPageNotAvailable,
                       MivoDocsRendering, kMivoDocsImageFile, fileId, asked,
                       "");
    } else {
      DeliverPageImage(entry.first, kMivoDocsPageNotAvailable,
                       MivoDocsRendering, fileId, asked, nullptr);
    }
  }
  auto waiters = link_waiters_.find(fileId);
  if (waiters != link_waiters_.end()) {
    std::vector<PageDownloadRequest>& list = waiters->second;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [this, user](const PageDownloadRequest& r) {
                                return r.seq != 0 &&
                                       callbacks_.UserOf(r.seq) == user;
                              }),
               list.end());
  }
  for (const PendingPageRequest& request : page_requests_.Erase(fileId, user)) {
    MivoDocsPageRequest asked{request.virtual_page, request.rate, 0};
    DeliverPageImage(request.seq, kMivoDocsPageNotAvailable,
                     MivoDocsRendering, fileId, asked, nullptr);
  }
}

void MivoDocsImpl::DescribeDocument(const std::string& fileId,
                                    const std::string& fileHash,
                                    int fileType) {
  DocRecord& record = doc_records_[fileId];
  record.file_hash = fileHash;
  record.file_type = fileType;
}

void MivoDocsImpl::HoldDocument(const std::string& fileId, DocsUser user) {
  doc_records_[fileId].holders.insert(user);
}

bool MivoDocsImpl::HoldsDocument(const std::string& fileId,
                                 DocsUser user) const {
  auto record = doc_records_.find(fileId);
  return record != doc_records_.end() && record->second.holders.count(user) != 0;
}

bool MivoDocsImpl::IsPagedDocumentOfAnotherId(const std::string& fileHash,
                                              const std::string& fileId) const {
  for (const auto& entry : doc_records_) {
    if (entry.first != fileId && entry.second.file_hash == fileHash &&
        IsPagedDocumentType(entry.second.file_type)) {
      return true;
    }
  }
  return false;
}

u32 MivoDocsImpl::GetPdfPageImage(std::string fileId,
                                  MivoDocsPageRequest request) {
  const u32 seq = TakeRequestSeq();
  const DocsUser user = MivoCallbackOwners::CallingUser();
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal,
                "start, uSeq = %u virtual_page_number = %d, rate = %f", seq,
                static_cast<int>(request.virtual_page),
                static_cast<double>(request.rate));
  // The replaced and the dropped request (if any) are answered below, after
  // the new one is queued.
  const std::vector<PendingPageRequest> removed = page_requests_.Prune(
      request.virtual_page, request.rate, fileId, user,
      [this](u32 taskId) { CMIVOTaskBase::CancelTask(docs_thread_, taskId); });
  // Queued before its task exists, so that the task always finds it.
  PendingPageRequest pending;
  pending.virtual_page = request.virtual_page;
  pending.rate = request.rate;
  pending.file_id = fileId;
  pending.seq = seq;
  pending.user = user;
  page_requests_.Add(pending);
  std::function<void()> task = [this, seq, user, fileId, request] {
    PageImageTask(seq, user, fileId, request);
  };
  const u32 taskId = queue_runner_->RunOrPost(task, docs_thread_);
  if (taskId != 0) page_requests_.SetTaskId(fileId, seq, taskId);
  for (const PendingPageRequest& old : removed) {
    MivoDocsPageRequest asked{old.virtual_page, old.rate, 0};
    DeliverPageImage(old.seq, kMivoDocsRequestDropped, MivoDocsRendering,
                     fileId, asked, nullptr);
  }
  return seq;
}

void MivoDocsImpl::PageImageTask(u32 seq, DocsUser user,
                                 const std::string& fileId,
                                 MivoDocsPageRequest request) {
  // Replaced, dropped or unloaded while it waited: answered elsewhere, as
  // the request list says.
  if (!page_requests_.Claim(fileId, seq)) return;
  // Only a user holding the document is served: the other's load of it
  // makes no page of it this user's.
  if (!HoldsDocument(fileId, user)) {
    DeliverPageImage(seq, kMivoDocsPageNotAvailable, MivoDocsRendering,
                     fileId, request, nullptr);
    return;
  }
  auto record = doc_records_.find(fileId);
  const std::string hash =
      record != doc_records_.end() ? record->second.file_hash : std::string();
  if (record != doc_records_.end() && record->second.file_type == kTypeImage) {
    ImagePageTask(seq, fileId, request);
    return;
  }
  std::shared_ptr<MivoPdf> current = pdf_cache_->GetCurrentPdf();
  if (!current || current->GetFileHash() != hash) {
    std::shared_ptr<MivoPdf> pdf = hash.empty() ? nullptr : pdf_cache_->FindPdf(hash);
    if (!pdf) {
      DeliverPageImage(seq, kMivoDocsPageNotAvailable, MivoDocsRendering,
                       fileId, request, nullptr);
      return;
    }
    pdf_cache_->SetCurrentPdf(pdf);
  }
  // A page is drawn at a finite rate above 0; any other names no size (a
  // NaN would pass every bound below and draw at the largest rate).
  if (!(request.rate > 0.0f) || !std::isfinite(request.rate)) {
    DeliverPageImage(seq, kMivoDocsInvalidArgument, MivoDocsRendering, fileId,
                     request, nullptr);
    return;
  }
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "start GetVirtualPageImage");
  pdf_cache_->SetMaxSlotSize(
      static_cast<u32>(settings_->GetMaxVirtualPageSize() & 0xFFFFFFFFu));
  PageBitmap bitmap;
  bool mustDownload = false;
  pdf_cache_->GetPageImage(seq, fileId, static_cast<int32_t>(request.virtual_page),
                           request.rate, &bitmap, &mustDownload);
  if (mustDownload) {
    MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal,
                  "GetPdfPageImage end, KMivoDocsDownloading");
    DeliverPageImage(seq, 0, KMivoDocsDownloading, fileId, request, nullptr);
    return;
  }
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal,
                "GetPdfPageImage end, MivoDocsRendering");
  if (bitmap.pixels == nullptr || bitmap.width == 0 || bitmap.height == 0) {
    MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "GetPdfPageImage failed, x:%d, y:%d",
                  bitmap.width, bitmap.height);
    DeliverPageImage(seq, UndrawnPageError(seq), MivoDocsRendering, fileId,
                     request, nullptr);
    return;
  }
  DeliverPageImage(seq, 0, MivoDocsRendering, fileId, request, &bitmap);
  // Behind the answer and the requests queued already: memory the next
  // renders will take is faulted in while none is waiting for one.
  if (RenderMemoryWantsPreparing()) PostTask([] { PrepareRenderMemory(); });
}

int MivoDocsImpl::UndrawnPageError(u32 seq) {
  // Only a load that was tried and failed: a page file that could not be
  // read leaves pdfium untried.
  const PdfiumLoadFailure failure = PdfiumNotLoaded();
  if (failure.looked_for.empty()) return kMivoDocsNoBitmap;
  if (!pdfium_failure_told_) {
    pdfium_failure_told_ = true;
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal,
                  "pages cannot be drawn: pdfium not loaded from %s: %s",
                  failure.looked_for.c_str(), failure.reason.c_str());
    NotifyError(failure.looked_for, kMivoDocsInitFailed, {seq});
  }
  return kMivoDocsInitFailed;
}

void MivoDocsImpl::DeliverPageImage(u32 seq, int error, MivoDocsStatus status,
                                    const std::string& fileId,
                                    const MivoDocsPageRequest& request,
                                    const PageBitmap* bitmap) {
  MivoDocsPageReply reply;
  memset(&reply, 0, sizeof(reply));
  reply.virtual_page = request.virtual_page;
  reply.rate = request.rate;
  const size_t length = std::min(fileId.size(), sizeof(reply.file_id) - 1);
  memcpy(reply.file_id, fileId.data(), length);
  if (bitmap != nullptr) {
    // The rate the image was drawn at: lower than asked when the slot
    // limit bounded it.
    reply.rate = pdf_cache_->rate();
    reply.width = bitmap->width;
    reply.height = bitmap->height;
    reply.pixels = bitmap->pixels;
    reply.data_length = static_cast<uint32_t>(bitmap->width) *
                        static_cast<uint32_t>(bitmap->height) * 4u;
  }
  OnPageImage(seq, error, status, kMivoDocsImageMemory, reply);
}

}  // namespace MIVO
