// The controller's page files without links: a document opened as the
// service last described it (the service was not reached) keeps no links,
// so a page whose file is not in the cache asks the service for them once
// it can be reached, rather than ending until the application loads the
// document again; links of another version than the one open end the
// requests (-112) instead. Everything here runs on "docs_mt".
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "docs/api/log/mivo_docs_log.h"
#include "docs/api/mivo_docs_impl.h"
#include "docs/api/mivo_local_document.h"
#include "docs/content/mivo_pdf_cache_manager.h"
#include "docs/service/mivo_doc_conver_manager.h"

namespace MIVO {
namespace {

// The links of page file `fileName` among `pages` (empty when no page
// lives in it).
std::vector<std::string> LinksOf(const std::vector<PdfPage>& pages,
                                 const std::string& fileName) {
  for (const PdfPage& page : pages) {
    if (page.file_name == fileName && !page.file_urls.empty()) {
      return page.file_urls.get();
    }
  }
  return {};
}

}  // namespace

void MivoDocsImpl::AwaitLinks(const PageDownloadRequest& request) {
  link_waiters_[request.file_id].push_back(request);
  for (const auto& question : link_questions_) {
    if (question.second == request.file_id) return;  // asked already
  }
  const u32 seq = NextRequestSeq();
  MIVO_DOCS_LOG(kDocsLogNotice, kLogDownload,
                "no links for %s, asking the service, fileId = %s, uSeq = %u",
                request.file_name.c_str(), request.file_id.c_str(), seq);
  link_questions_[seq] = request.file_id;
  conver_manager_->LoadDocument(seq, request.file_id,
                                auth_keys_[request.file_id]);
}

bool MivoDocsImpl::OnLinksAnswer(u32 seq, int error, int type,
                                 const std::string& fileName,
                                 const std::string& fileHash,
                                 const std::vector<PdfPage>& pages,
                                 int splitFileCount) {
  auto asked = link_questions_.find(seq);
  if (asked == link_questions_.end()) return false;
  const std::string fileId = asked->second;
  link_questions_.erase(asked);
  std::vector<PageDownloadRequest> waiting;
  waiting.swap(link_waiters_[fileId]);
  link_waiters_.erase(fileId);
  MIVO_DOCS_LOG(kDocsLogNotice, kLogDownload,
                "links answered %d, fileId = %s, %zu requests waited", error,
                fileId.c_str(), waiting.size());
  // The versions the requests wait in that the service no longer
  // describes: it changed the document (new hash, maybe page files of the
  // same names) since the version open here was described.
  std::set<std::string> replaced;
  for (const PageDownloadRequest& request : waiting) {
    if (error == 0 && request.file_hash != fileHash) {
      replaced.insert(request.file_hash);
    }
  }
  if (!replaced.empty()) {
    MIVO_DOCS_LOG(kDocsLogWarning, kLogDownload,
                  "another version described, must be loaded again, "
                  "fileId = %s, hash = %s",
                  fileId.c_str(), fileHash.c_str());
    // Its files must not land in the open version's folder nor its pages
    // in the open version's load (other names, sizes, notes): the open
    // version closes, and with no record of the id the next load asks
    // the service and opens the new version whole.
    doc_records_.erase(fileId);
    for (const std::string& hash : replaced) {
      CloseDocument(fileId, hash);
      RemoveReplacedVersion(hash);
    }
    return true;
  }
  if (error == 0 && IsPagedDocumentType(type) && !pages.empty()) {
    // The open document takes the links (its page files stay open).
    std::vector<VirtualPageHead> heads;
    pdf_cache_->SetCachePdf(fileHash, fileName, type, splitFileCount, pages,
                            &heads);
  }
  for (PageDownloadRequest& request : waiting) {
    int failure = error;
    if (failure == 0) {
      request.urls = LinksOf(pages, request.file_name);
      // The service describes the document otherwise now: it must be
      // loaded again.
      if (request.urls.empty()) failure = kMivoDocsPageNotAvailable;
    }
    if (failure == 0) {
      StartPageDownload(request);
    } else if (downloading_pages_.count(request.seq) != 0) {
      OnPageDownloaded(request.seq, failure, request.file_name,
                       request.file_hash, request.file_id,
                       request.virtual_page, request.rate, request.file_type);
    }
  }
  return true;
}

}  // namespace MIVO
