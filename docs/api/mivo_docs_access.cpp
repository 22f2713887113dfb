// The controller's document access: the replies of "/doc/access" (pages
// of a document to load, file information, save-as, cache query and cache
// save), the page files a page request or an image document needs, and the
// cancel of a cache save. Everything here runs on "docs_mt"; download ends
// and progress arrive on transfer threads and are posted there first.
//
// A reply that names a file or folder unsafely (see mivo_access_reply.h) is
// refused whole with -103 before anything is stored or downloaded.
#include <string.h>

#include <algorithm>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "docs/api/log/mivo_docs_log.h"
#include "docs/api/mivo_docs_impl.h"
#include "docs/api/mivo_local_document.h"
#include "docs/content/mivo_data_operation.h"
#include "docs/content/mivo_decrypted_copy.h"
#include "docs/content/mivo_docs_file.h"
#include "docs/content/mivo_docs_file_types.h"
#include "docs/content/mivo_downloaded_file_check.h"
#include "docs/content/mivo_pdf_cache_manager.h"
#include "docs/content/mivo_pdf_model.h"
#include "docs/download/mivo_task_manager.h"
#include "docs/service/mivo_access_reply.h"
#include "docs/service/mivo_doc_conver_manager.h"
#include "docs/service/mivo_service_reply.h"
#include "utils/mivojson.h"
#include "xplatform/common/mivofile.h"

namespace MIVO {
namespace {

// Free space a load wants beyond the document's own size.
constexpr u64 kLoadSpareBytes = 20971520;

std::list<std::string> AsList(const std::vector<std::string>& urls) {
  return std::list<std::string>(urls.begin(), urls.end());
}

// The free bytes of the volume that would hold `folder`, measured at the
// nearest folder that exists: a cache folder removed while the library runs
// is made again by the next download, and its missing path would measure
// as a full disk.
u64 FreeSpaceFor(std::string folder) {
  while (!folder.empty() && !mivofolder_exists(folder.c_str())) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos) {
      if (folder == ".") break;
      folder = ".";
    } else if (slash == 0) {
      if (folder == "/") break;
      folder = "/";
    } else {
      folder.resize(slash);
    }
  }
  return mivofile_fsinfo(folder.c_str(), nullptr);
}

}  // namespace

void MivoDocsImpl::InstallAccessHandlers() {
  conver_manager_->SetAccessReplyHandler(
      [this](u32 seq, ExcuteAction action, const std::string& fileId,
             const std::string& extra, int32_t code,
             const UTILS::JsonNode& reply) {
        OnAccessReply(seq, static_cast<int>(action), fileId, extra, code,
                      reply);
      });
  conver_manager_->SetUnreachedLoadHandler(
      [this](u32 seq, int32_t code) { OnUnreachedLoad(seq, code); });
  pdf_cache_->SetPageDownloader(
      [this](const PageDownloadRequest& request) { Download(request); });
  std::weak_ptr<TaskManager> tasks = task_manager_;
  pdf_cache_->SetNextPageDownload(
      [tasks](const std::vector<std::string>& urls, const std::string& name,
              const std::string& hash, const std::string& fileId,
              const MivoFileCrypt& crypt) {
        if (auto held = tasks.lock()) {
          held->PostNextPageDownload(AsList(urls), name, hash, fileId, &crypt);
        }
      });
}

void MivoDocsImpl::OnAccessReply(u32 seq, int action,
                                 const std::string& fileId,
                                 const std::string& extra, int code,
                                 const UTILS::JsonNode& reply) {
  switch (action) {
    case Query_FileInfo: {
      MivoDocsFileInfo info;
      memset(&info, 0, sizeof(info));
      const int read = code == 0 ? ReadAccessFileInfo(reply, &info) : code;
      OnQueryFileInfo(seq, read, &info);
      return;
    }
    case File_SaveAs:
      SaveAsReply(seq, code, reply, fileId, extra);
      return;
    case Cache_Save:
      CacheSaveReply(seq, code, reply, fileId);
      return;
    case Query_Cache:
      CacheQueryReply(seq, code, reply, fileId);
      return;
    default:
      ConvertInfoReply(seq, code, reply, fileId);
      return;
  }
}

void MivoDocsImpl::ConvertInfoReply(u32 seq, int code,
                                    const UTILS::JsonNode& reply,
                                    const std::string& fileId) {
  AccessDocument doc;
  if (code == 0) code = ReadAccessDocument(reply, &doc);
  if (code == kAccessReplyNoDocument) {
    OnLoad(seq, code, doc.type, "", doc.file_hash, {}, 1, false);
    return;
  }
  if (code != 0) {
    OnLoad(seq, code, 0, "", "", {}, 1, false);
    return;
  }
  // Before the new description replaces the one kept for the id. (The
  // answer to the library's own question for links settles a replaced
  // version itself: OnLinksAnswer.)
  if (link_questions_.count(seq) == 0) {
    CheckReplacedVersion(fileId, doc.file_hash);
  }
  DescribeDocument(fileId, doc.file_hash, doc.type);
  // A load's user holds the document from its answer on (the library's
  // own question for links holds nothing).
  auto load = service_loads_.find(seq);
  if (load != service_loads_.end()) HoldDocument(fileId, load->second.user);
  if (doc.is_image) {
    image_pages_[fileId] = doc.pages;
  } else {
    image_pages_.erase(fileId);
  }
  KeepVersionRecord(fileId, doc.record, doc.file_hash,
                    "DoRespDocCvtInfo_Action");
  KeepDescription(fileId, doc);
  const u64 free = FreeSpaceFor(GetCacheDirectory());
  // Compared without adding: the service's size may be near the largest
  // u64, where the sum would wrap into a small one.
  const bool lowDisk =
      free < kLoadSpareBytes || free - kLoadSpareBytes < doc.total_size;
  if (lowDisk) {
    MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal,
                  "free space limit, freeSpace:%llu, fileSize:%llu",
                  static_cast<unsigned long long>(free),
                  static_cast<unsigned long long>(doc.total_size));
  }
  OnLoad(seq, 0, doc.type, doc.file_name, doc.file_hash, doc.pages,
         doc.split_count, lowDisk);
}

void MivoDocsImpl::KeepDescription(const std::string& fileId,
                                   const AccessDocument& doc) {
  const std::string key = DescriptionKey(fileId);
  // Only documents drawn from page files open without the service; any
  // other kind forgets what an earlier answer described.
  if (doc.is_image || !IsPagedDocumentType(doc.type)) {
    DropVersionRecord(key);
    return;
  }
  DocumentDescription description;
  description.type = doc.type;
  description.file_name = doc.file_name;
  description.file_hash = doc.file_hash;
  description.split_count = doc.split_count;
  description.pages = doc.pages;
  KeepVersionRecord(key, EncodeDescription(description), doc.file_hash,
                    "DoRespDocCvtInfo_Action", false);
}

void MivoDocsImpl::SaveAsReply(u32 seq, int code, const UTILS::JsonNode& reply,
                               const std::string& fileId,
                               const std::string& savePath) {
  if (code != 0) {
    OnFileSaveAs(seq, code);
    return;
  }
  const std::vector<std::string> urls = ReadSaveAsUrls(reply);
  if (urls.empty()) {
    MIVO_DOCS_LOG(kDocsLogWarning, kLogDownload, "empty urllist, uSeq = %u",
                  seq);
    OnFileSaveAs(seq, kMivoDocsRequestFailed);
    return;
  }
  running_save_as_.insert(seq);
  // The source file's size as the service states it: a whole body shorter
  // than it is fetched once more, in case it was cut short; the body then
  // served is the file. (0, as the reply reads without one, states
  // nothing.)
  const u64 statedSize = reply.GetMember("file_size").AsUInt64();
  task_manager_->DownloadURL(
      AsList(urls), savePath, reply.GetMember("file_hash").AsStdString(),
      fileId,
      [this, seq](const std::string&, u32 error) {
        // Inline when a shutdown stops the transfer on "docs_mt"; an end
        // that comes after the shutdown answered the save finds no entry.
        RunTask([this, seq, error] {
          if (running_save_as_.erase(seq) == 0) return;
          OnFileSaveAs(seq, static_cast<int>(error));
        });
      },
      2, statedSize);
}

void MivoDocsImpl::AnswerStoppedSaveAs() {
  std::set<u32> stopped;
  stopped.swap(running_save_as_);
  for (u32 seq : stopped) OnFileSaveAs(seq, kMivoDocsRequestDropped);
}

void MivoDocsImpl::CacheQueryReply(u32 seq, int code,
                                   const UTILS::JsonNode& reply,
                                   const std::string& fileId) {
  AccessCacheListing listing;
  if (code == 0) code = ReadAccessCacheListing(reply, false, &listing);
  if (code != 0) {
    OnQueryCacheExist(seq, code, false);
    return;
  }
  bool exists = !listing.files.empty();
  for (const AccessCacheFile& file : listing.files) {
    if (!LocalFileExists(listing.file_hash, file.name)) exists = false;
  }
  KeepVersionRecord(fileId, listing.record, listing.file_hash,
                    "DoQueryCache_Action");
  OnQueryCacheExist(seq, 0, exists);
}

void MivoDocsImpl::CacheSaveReply(u32 seq, int code,
                                  const UTILS::JsonNode& reply,
                                  const std::string& fileId) {
  auto save = cache_saves_.find(seq);
  if (save == cache_saves_.end()) return;
  if (save->second.cancelled) {
    // Cancelled before the service answered: nothing follows.
    cache_saves_.erase(save);
    return;
  }
  AccessCacheListing listing;
  if (code == 0) code = ReadAccessCacheListing(reply, true, &listing);
  if (code == 0 && listing.files.empty()) code = kMivoDocsRequestFailed;
  if (code != 0) {
    OnFileCacheSave(seq, code);
    return;
  }
  CacheSave& state = save->second;
  state.file_hash = listing.file_hash;
  state.started = true;
  const bool single = listing.file_type == kMivoDocsTypeImage;
  // Files converted to PDF are the page files a render opens.
  const bool pages =
      !single && listing.expect_file_type == kMivoDocsTypePdf;
  for (const AccessCacheFile& file : listing.files) {
    state.remaining.push_back(file.name);
  }
  DescribeDocument(fileId, listing.file_hash, listing.file_type);
  KeepVersionRecord(fileId, listing.record, listing.file_hash,
                    "DoCacheSace_Action");
  const float count =
      static_cast<float>(std::max<size_t>(listing.split_data_count, 1));
  const std::string hash = listing.file_hash;
  for (const AccessCacheFile& file : listing.files) {
    const std::string name = file.name;
    // Every saved file is judged as the kind it must be; files converted
    // to other kinds carry nothing to judge them by.
    const DeliveredFileCheck check =
        single  ? DeliveredFileCheck::Image(file.crypt, file.size)
        : pages ? DeliveredFileCheck::PdfPage(file.crypt)
                : DeliveredFileCheck();
    DownloadProgressCallback progress =
        [this, seq, single, count](int64 delta, int64 done, int64 total) {
          PostTask([this, seq, single, count, delta, done, total] {
            CacheSaveProgress(seq, single, count, delta, done, total);
          });
        };
    task_manager_->DownloadFile(
        AsList(file.urls), name, listing.file_hash, fileId,
        [this, seq, hash, name, check](const std::string&, u32 error) {
          PostTask([this, seq, hash, name, check, error] {
            CacheFileDone(seq, hash, name, check, static_cast<int>(error));
          });
        },
        progress, seq, true, 0, check);
  }
}

void MivoDocsImpl::CacheSaveProgress(u32 seq, bool single, float count,
                                     int64 delta, int64 done, int64 total) {
  auto save = cache_saves_.find(seq);
  if (save == cache_saves_.end()) return;
  float rate;
  if (single) {
    rate = total > 0 ? static_cast<float>(done) / static_cast<float>(total) : 0;
  } else {
    const float part =
        total > 0 ? static_cast<float>(delta) / static_cast<float>(total) : 0;
    save->second.progress += part / count;
    rate = save->second.progress;
  }
  OnDownloading(seq, 0, rate);
}

void MivoDocsImpl::CacheFileDone(u32 seq, const std::string& fileHash,
                                 const std::string& name,
                                 const DeliveredFileCheck& check, int error) {
  // Checked also when the save has ended meanwhile (another of its files
  // failed, or it was cancelled): the file stays in the cache either way.
  // (A file found on disk is answered unjudged by the download.)
  if (error == 0 && !KeepSavedFile(fileHash, name, check)) {
    error = kMivoDocsCacheFileFailed;
  }
  auto save = cache_saves_.find(seq);
  if (save == cache_saves_.end()) return;
  std::vector<std::string>& remaining = save->second.remaining;
  auto it = std::find(remaining.begin(), remaining.end(), name);
  if (it != remaining.end()) remaining.erase(it);
  if (error != 0) {
    // The other files' observers stay: their ends are still checked above,
    // and find no entry after that.
    cache_saves_.erase(save);
    OnFileCacheSave(seq, kMivoDocsCacheFileFailed);
    return;
  }
  if (!remaining.empty()) return;
  cache_saves_.erase(save);
  OnDownloading(seq, 0, 1.0f);
  OnFileCacheSave(seq, 0);
}

bool MivoDocsImpl::KeepSavedFile(const std::string& fileHash,
                                 const std::string& name,
                                 const DeliveredFileCheck& check) {
  const std::string path = GetLocalFilePath(fileHash, name);
  if (check.kind == DeliveredKind::kUnchecked) return true;
  const FileVerdict verdict = JudgeDeliveredFile(path, check);
  if (verdict == FileVerdict::kOfItsKind) return true;
  if (verdict == FileVerdict::kCannotTell) {
    // Nothing is known against it: it stays, but the save is not confirmed.
    MIVO_DOCS_LOG(kDocsLogError, kLogDownload,
                  "saved file %s cannot be read now, kept", name.c_str());
    return false;
  }
  // Not the file (a head damaged on the way, or no such kind): kept, it
  // would pass for the cached file until a read fails on it. Removed, the
  // next request fetches it again.
  MIVO_DOCS_LOG(kDocsLogError, kLogDownload,
                "saved file %s is not the file, removed", name.c_str());
  mivofile_remove(path.c_str());
  return false;
}

void MivoDocsImpl::CancelCacheTask(u32 seq, u32 cacheSeq) {
  auto save = cache_saves_.find(cacheSeq);
  if (cacheSeq == 0 || save == cache_saves_.end() || save->second.cancelled) {
    OnCancelCache(seq, kMivoDocsInvalidArgument);
    return;
  }
  if (!save->second.started) {
    // The service has not answered yet: its answer will be dropped.
    save->second.cancelled = true;
    OnCancelCache(seq, 0);
    return;
  }
  if (!task_manager_->RemoveCacheObserver(save->second.file_hash, cacheSeq)) {
    // Nothing withdrawn: the save goes on and reports.
    OnCancelCache(seq, kMivoDocsFailed);
    return;
  }
  // Later ends and progress of its files find no entry.
  cache_saves_.erase(save);
  OnCancelCache(seq, 0);
}

void MivoDocsImpl::AnswerStoppedCacheSaves() {
  std::vector<u32> stopped;
  for (const auto& entry : cache_saves_) {
    if (entry.second.started) stopped.push_back(entry.first);
  }
  for (u32 seq : stopped) OnFileCacheSave(seq, kMivoDocsRequestDropped);
}

// ---- page files ----

void MivoDocsImpl::Download(const PageDownloadRequest& request) {
  if (!IsOnDocsThread()) {
    PostTask([this, request] { Download(request); });
    return;
  }
  if (request.seq != 0) {
    DownloadingPage& waiting = downloading_pages_[request.seq];
    waiting.user = callbacks_.UserOf(request.seq);
    waiting.file_id = request.file_id;
    waiting.file_hash = request.file_hash;
    waiting.virtual_page = request.virtual_page;
    waiting.rate = request.rate;
    waiting.type = request.file_type;
    ++waiting.downloads;
  }
  MIVO_DOCS_LOG(kDocsLogNotice, kLogDownload,
                "start,GetImage_Seq = %u url = %s, filename = %s, "
                "virtualPageNum = %d, rate = %f",
                request.seq,
                request.urls.empty() ? "" : request.urls.front().c_str(),
                request.file_name.c_str(), request.virtual_page,
                static_cast<double>(request.rate));
  // Always queued, so that the page request's "downloading" answer comes
  // first.
  PostTask([this, request] { StartPageDownload(request); });
}

void MivoDocsImpl::StartPageDownload(const PageDownloadRequest& request) {
  const PageDownloadRequest& r = request;
  // Answered meanwhile (its document unloaded): nothing to fetch for it.
  if (r.seq != 0 && downloading_pages_.count(r.seq) == 0) return;
  if (r.urls.empty()) {
    AwaitLinks(r);
    return;
  }
  if (IsUrlAuthExpired(r.urls.front())) {
    // The service's links have expired: the document must be loaded again.
    image_pages_.erase(r.file_id);
    pdf_cache_->RemovePdf(r.file_hash);
    OnPageDownloaded(r.seq, kMivoDocsPageNotAvailable, r.file_name,
                     r.file_hash, r.file_id, r.virtual_page, r.rate,
                     r.file_type);
    return;
  }
  MIVO_DOCS_LOG(kDocsLogNotice, kLogDownload,
                "GetImage_Seq = %u, filename = %s", r.seq,
                r.file_name.c_str());
  task_manager_->DownloadFile(
      AsList(r.urls), r.file_name, r.file_hash, r.file_id,
      [this, r](const std::string&, u32 error) {
        // Inline when the transfer ends on "docs_mt" (a shutdown stopping
        // it), so that its answer comes before Uninit returns.
        RunTask([this, r, error] {
          OnPageDownloaded(r.seq, static_cast<int>(error), r.file_name,
                           r.file_hash, r.file_id, r.virtual_page, r.rate,
                           r.file_type);
        });
      },
      nullptr, r.seq, false, 0, r.check);
  MIVO_DOCS_LOG(kDocsLogNotice, kLogDownload, "Download end");
}

void MivoDocsImpl::OnPageDownloaded(u32 seq, int error,
                                    const std::string& fileName,
                                    const std::string& fileHash,
                                    const std::string& fileId,
                                    int virtualPage, float rate, int type) {
  MivoDocsPageRequest asked{static_cast<uint32_t>(virtualPage), rate, 0};
  if (seq != 0) {
    auto waiting = downloading_pages_.find(seq);
    if (waiting == downloading_pages_.end()) {
      // Its final answer was given at unload or shutdown.
      seq = 0;
    } else if (--waiting->second.downloads <= 0) {
      downloading_pages_.erase(waiting);
    }
  }
  if (seq != 0 && type == kMivoDocsTypeImage) {
    const MivoDocsImageSource source =
        virtualPage == 1 ? kMivoDocsImageFile : kMivoDocsImageThumbnail;
    if (error != 0) {
      DeliverImagePath(seq, error, KMivoDocsDownloading, source, fileId,
                       asked, "");
      return;
    }
    std::string path;
    int code = kMivoDocsFailed;
    auto pages = image_pages_.find(fileId);
    if (pages != image_pages_.end() && virtualPage >= 1 &&
        static_cast<size_t>(virtualPage) <= pages->second.size()) {
      const PdfPage& page = pages->second[static_cast<size_t>(virtualPage - 1)];
      const MivoFileCrypt crypt = CryptOf(page);
      if (GetDecryptedCopy(fileHash, fileName, &crypt, &path)) {
        code = path.empty() ? kMivoDocsEmptyPath : 0;
      }
    }
    DeliverImagePath(seq, code, MivoDocsRendering, source, fileId, asked,
                     path);
    return;
  }
  // Judged before anything is drawn from it: a page file whose pages are
  // not of the described sizes may be another page file's body, and goes
  // to be fetched once more.
  const bool fetchingAgain =
      error == 0 && type != kMivoDocsTypeImage &&
      pdf_cache_->FetchesOnceMoreForPageSizes(fileHash, fileName);
  if (seq != 0) {
    if (error != 0) {
      DeliverPageImage(seq, error, KMivoDocsDownloading, fileId, asked,
                       nullptr);
      return;
    }
    std::shared_ptr<MivoPdf> current = pdf_cache_->GetCurrentPdf();
    if (!current || current->GetFileHash() != fileHash) {
      std::shared_ptr<MivoPdf> pdf = pdf_cache_->FindPdf(fileHash);
      if (!pdf) {
        // Unloaded meanwhile: its "downloading" answer was not the last.
        DeliverPageImage(seq, kMivoDocsPageNotAvailable, MivoDocsRendering,
                         fileId, asked, nullptr);
        return;
      }
      pdf_cache_->SetCurrentPdf(pdf);
    }
    PageBitmap bitmap;
    bool mustDownload = false;
    // This request's download has ended: a file that is missing or
    // unreadable now is answered as such, not fetched again under the same
    // number - unless it is being fetched once more for its pages' sizes:
    // then the request waits for that fetch and is answered by it.
    pdf_cache_->GetPageImage(seq, fileId, virtualPage, rate, &bitmap,
                             &mustDownload, fetchingAgain);
    if (mustDownload) return;
    const bool drawn =
        bitmap.pixels != nullptr && bitmap.width > 0 && bitmap.height > 0;
    DeliverPageImage(seq, drawn ? 0 : UndrawnPageError(seq), MivoDocsRendering,
                     fileId, asked, drawn ? &bitmap : nullptr);
  }
  pdf_cache_->OnPageFileDownloaded(fileHash, fileName);
}

void MivoDocsImpl::AnswerDownloadingPages(const std::string& fileId,
                                          const std::string& fileHash,
                                          int error) {
  const bool all = fileId.empty() && fileHash.empty();
  std::vector<std::pair<u32, DownloadingPage>> answered;
  for (auto it = downloading_pages_.begin(); it != downloading_pages_.end();) {
    if (all || it->second.file_id == fileId ||
        (!fileHash.empty() && it->second.file_hash == fileHash)) {
      answered.emplace_back(*it);
      it = downloading_pages_.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& entry : answered) {
    const DownloadingPage& page = entry.second;
    MivoDocsPageRequest asked{static_cast<uint32_t>(page.virtual_page),
                              page.rate, 0};
    if (page.type == kMivoDocsTypeImage) {
      DeliverImagePath(entry.first, error, MivoDocsRendering,
                       kMivoDocsImageFile, page.file_id, asked, "");
    } else {
      DeliverPageImage(entry.first, error, MivoDocsRendering, page.file_id,
                       asked, nullptr);
    }
  }
}

// ---- image documents ----

void MivoDocsImpl::ImagePageTask(u32 seq, const std::string& fileId,
                                 const MivoDocsPageRequest& request) {
  std::string path;
  bool downloading = false;
  const bool available = GetOriginImage(seq, fileId, &path, &downloading);
  int error = 0;
  MivoDocsStatus status = MivoDocsRendering;
  if (!available) {
    error = kMivoDocsPageNotAvailable;
    status = KMivoDocsDownloading;
  } else if (downloading) {
    status = KMivoDocsDownloading;
  } else if (path.empty()) {
    error = kMivoDocsEmptyPath;
  }
  DeliverImagePath(seq, error, status, kMivoDocsImageFile, fileId, request,
                   path);
}

bool MivoDocsImpl::GetOriginImage(u32 seq, const std::string& fileId,
                                  std::string* outPath, bool* needDownload) {
  *needDownload = false;
  const std::string hash = doc_records_[fileId].file_hash;
  auto found = image_pages_.find(fileId);
  if (hash.empty() || found == image_pages_.end() || found->second.empty() ||
      found->second.front().file_name.empty()) {
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal,
                  "can not load the image cache, fileid=%s", fileId.c_str());
    return false;
  }
  const std::vector<PdfPage> pages = found->second;
  const PdfPage& first = pages.front();
  if (LocalFileExists(hash, first.file_name)) {
    const MivoFileCrypt crypt = CryptOf(first);
    // A cached file that is not the image is removed by the copy, and
    // fetched anew for this request.
    if (GetDecryptedCopy(hash, first.file_name, &crypt, outPath) ||
        LocalFileExists(hash, first.file_name)) {
      return true;
    }
  }
  *needDownload = true;
  if (first.file_urls.empty()) {
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal, "empty fileurl !");
    return false;
  }
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal,
                "local file doesn't exist need download. fileptah=%s, "
                "fileUrl=%s",
                GetLocalFilePath(hash, first.file_name).c_str(),
                first.file_urls.front().c_str());
  auto request = [&](const PdfPage& page, int32_t virtualPage) {
    PageDownloadRequest r;
    r.seq = seq;
    r.urls = page.file_urls;
    r.file_name = page.file_name;
    r.file_hash = hash;
    r.file_id = fileId;
    r.virtual_page = virtualPage;
    r.rate = 1.0f;
    r.file_type = kMivoDocsTypeImage;
    r.check = DeliveredFileCheck::Image(CryptOf(page), page.file_size);
    Download(r);
  };
  if (pages.size() > 1 && !pages[1].file_urls.empty()) request(pages[1], 2);
  request(first, 1);
  return true;
}

void MivoDocsImpl::DeliverImagePath(u32 seq, int error, MivoDocsStatus status,
                                    MivoDocsImageSource source,
                                    const std::string& fileId,
                                    const MivoDocsPageRequest& request,
                                    const std::string& path) {
  MivoDocsPageReply reply;
  memset(&reply, 0, sizeof(reply));
  reply.virtual_page = request.virtual_page;
  reply.rate = request.rate;
  memcpy(reply.file_id, fileId.data(),
         std::min(fileId.size(), sizeof(reply.file_id) - 1));
  if (path.size() < sizeof(reply.image_path)) {
    memcpy(reply.image_path, path.data(), path.size());
  } else {
    // Cut to the field, the path would name another file or none.
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal,
                  "image path of %zu bytes does not fit the reply, uSeq = %u",
                  path.size(), seq);
    if (error == 0) error = kMivoDocsEmptyPath;
  }
  OnPageImage(seq, error, status, source, reply);
}

}  // namespace MIVO
