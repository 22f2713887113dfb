#include "docs/content/mivo_pdf_model.h"

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "docs/api/log/mivo_docs_log.h"
#include "docs/content/mivo_docs_file.h"
#include "docs/content/mivo_page_size_check.h"
#include "docs/content/mivo_pdf.h"
#include "docs/content/mivo_stale_attempt_files.h"
#include "utils/mivohash.h"
#include "xplatform/common/mivofile.h"

namespace MIVO {

namespace {

// A fitted side in whole units. An application's split size may be far
// from a page's proportions and give a side past 32 bits: it saturates, as
// an area does.
u32 FittedSide(float side) {
  return side >= 4294967296.0f ? UINT32_MAX : static_cast<u32>(side);
}

// Serialises every handler lookup and creation in the process.
std::mutex& HandlerMutex() {
  static std::mutex* const mutex = new std::mutex();
  return *mutex;
}

// The MD5 of the file at `path` as hex; "" when it cannot be read.
std::string FileDigest(const std::string& path) {
  u8 digest[16];
  if (UTILS::FileMd5A(path.c_str(), digest) <= 0) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (u8 byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

// The sizes of every page of an opened page file.
PageFileSizes PageSizesOf(PDF* handler) {
  PageFileSizes sizes;
  int count = 0;
  if (handler->GetPageCount(&count) != kPdfOk) return sizes;
  for (int i = 0; i < count; ++i) {
    double width = 0, height = 0;
    if (handler->GetPageSize(i, &width, &height) != kPdfOk) break;
    sizes.emplace_back(width, height);
  }
  return sizes;
}

}  // namespace

MivoPdf::MivoPdf(std::string fileHash, std::string documentName,
                 int32_t fileType, int32_t splitFileCount,
                 std::vector<PdfPage> pages, u32 splitWidth, u32 splitHeight,
                 u32 displayType)
    : file_hash_(std::move(fileHash)),
      document_name_(std::move(documentName)),
      file_type_(fileType),
      pages_(std::move(pages)),
      split_file_count_(splitFileCount) {
  split_threshold_ = SplitThreshold(splitWidth, splitHeight);
  if (file_type_ != kDocsTypeSpreadsheet && displayType == 0) {
    int32_t widest = 0;
    for (const PdfPage& page : pages_) widest = std::max(widest, page.width);
    // The widest page gets strips of the split size's aspect ratio. Without
    // any width the threshold becomes 0 and no page can be cut.
    if (widest > 0) {
      const float ratio =
          static_cast<float>(splitWidth) / static_cast<float>(widest);
      fitted_width_ = FittedSide(static_cast<float>(splitWidth) / ratio);
      fitted_height_ = FittedSide(static_cast<float>(splitHeight) / ratio);
    }
    split_threshold_ = SplitThreshold(fitted_width_, fitted_height_);
    split_fitted_ = true;
  }
  // Counted before anything is cut: a document refused here has cost no
  // more than its page list.
  u64 total = 0;
  for (const PdfPage& page : pages_) {
    const u32 strips = VirtualStripCount(
        static_cast<u32>(std::max(page.width, 0)),
        static_cast<u32>(std::max(page.height, 0)), split_threshold_);
    if (strips == 0) {
      MIVO_DOCS_LOG(kDocsLogError, kLogLocal,
                    "page %d of %d x %d cannot be split into at most %u "
                    "strips, threshold %u",
                    page.page_num, page.width, page.height, kMaxStripsPerPage,
                    split_threshold_);
      valid_ = false;
      return;
    }
    total += strips;
  }
  if (total > kMaxVirtualPagesPerDocument) {
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal,
                  "document refused: %llu virtual pages, at most %u, "
                  "threshold %u",
                  static_cast<unsigned long long>(total),
                  kMaxVirtualPagesPerDocument, split_threshold_);
    valid_ = false;
    return;
  }
  SharedText previous;
  int32_t index = 0;
  for (const PdfPage& page : pages_) {
    if (!previous.empty() && page.file_name == previous) {
      ++index;
    } else {
      previous = page.file_name;
      index = 0;
      pending_files_.emplace_back(page.page_num, page.file_name);
    }
    VirtualPageSplit(page.page_num, static_cast<u32>(std::max(page.width, 0)),
                     static_cast<u32>(std::max(page.height, 0)),
                     static_cast<u32>(virtual_pages_.size()), split_threshold_,
                     page.file_name, page.file_urls, index, virtual_pages_);
  }
}

MivoPdf::~MivoPdf() = default;

bool MivoPdf::GetVirtualPage(int32_t number, VirtualPageHead* head,
                             std::string* fileName,
                             std::vector<std::string>* fileUrls) const {
  auto found = virtual_pages_.find(number);
  if (found == virtual_pages_.end()) return false;
  *head = found->second.head;
  *fileName = found->second.file_name;
  *fileUrls = found->second.file_urls;
  return true;
}

void MivoPdf::AdoptLinks(const std::vector<PdfPage>& pages) {
  std::map<std::string, UrlList> links;
  const size_t count = std::min(pages.size(), pages_.size());
  for (size_t i = 0; i < count; ++i) {
    const PdfPage& now = pages[i];
    PdfPage& kept = pages_[i];
    if (now.file_urls.empty() || now.page_num != kept.page_num ||
        !(now.file_name == kept.file_name)) {
      continue;
    }
    kept.file_urls = now.file_urls;
    links[kept.file_name] = now.file_urls;
  }
  for (auto& entry : virtual_pages_) {
    auto found = links.find(entry.second.file_name);
    if (found != links.end()) entry.second.file_urls = found->second;
  }
}

bool MivoPdf::GetVirtualPages(std::vector<VirtualPageHead>* heads) const {
  for (const auto& entry : virtual_pages_) heads->push_back(entry.second.head);
  return true;
}

std::shared_ptr<PDF> MivoPdf::GetPdfHandler(const std::string& fileName,
                                            int32_t realPage) {
  std::lock_guard<std::mutex> hold(HandlerMutex());
  auto found = pdf_handlers_.find(fileName);
  if (found != pdf_handlers_.end()) return found->second;
  // Real page numbers come from the service: only pages of this document
  // name a crypt pair.
  if (realPage <= 0 || static_cast<size_t>(realPage) > pages_.size()) {
    if (realPage <= 0) pdf_handlers_[fileName];
    return nullptr;
  }
  const MivoFileCrypt crypt =
      CryptOf(pages_[static_cast<size_t>(realPage - 1)]);
  // A page file already whole is fetched no more: no download would sweep
  // its folder of what ended processes left there.
  RemoveStaleAttemptFilesBeside(GetLocalFilePath(file_hash_, fileName));
  auto handler = std::make_shared<PDF>(fileName, file_hash_, crypt);
  const u32 result = handler->Init();
  if (result != kPdfOk) {
    FormatDocsLog(kDocsLogError, "GetPdfHandler", __LINE__, kLogLocal,
                  "pdf init failed %u", result);
    return nullptr;
  }
  pdf_handlers_[fileName] = handler;
  return handler;
}

bool MivoPdf::IsPageFileOpen(const std::string& fileName) {
  std::shared_ptr<PDF> handler;
  {
    std::lock_guard<std::mutex> hold(HandlerMutex());
    auto found = pdf_handlers_.find(fileName);
    if (found != pdf_handlers_.end()) handler = found->second;
  }
  return handler && handler->IsLoaded() == kPdfOk;
}

bool MivoPdf::DiscardUnreadablePageFile(const std::string& fileName,
                                        int32_t realPage) {
  if (realPage <= 0 || static_cast<size_t>(realPage) > pages_.size()) {
    return false;
  }
  if (GetPdfHandler(fileName, realPage)) return false;
  const std::string path = GetLocalFilePath(file_hash_, fileName);
  if (path.empty() || !mivofile_exists(path.c_str())) return false;
  FormatDocsLog(kDocsLogError, "DiscardUnreadablePageFile", __LINE__,
                kLogLocal, "page file %s cannot be opened, removed",
                fileName.c_str());
  mivofile_remove(path.c_str());
  return true;
}

bool MivoPdf::DiscardUnreadableDownload(const std::string& fileName) {
  for (size_t i = 0; i < pages_.size(); ++i) {
    if (pages_[i].file_name == fileName) {
      return DiscardUnreadablePageFile(fileName, static_cast<int32_t>(i + 1));
    }
  }
  return false;
}

int32_t MivoPdf::RenderVirtualPage(int32_t number, float rate, u32 slotSize,
                                   unsigned char** slot, int32_t* outWidth,
                                   int32_t* outHeight) {
  auto found = virtual_pages_.find(number);
  if (found == virtual_pages_.end() ||
      found->second.head.virtual_page != number) {
    return 0;
  }
  const VirtualPage& page = found->second;
  // Saturated, never wrapped: a strip at a rate beyond the int32 range
  // keeps a page size the handler refuses as too large.
  const int32_t x0 = ScaledUnits(page.head.left, rate);
  const int32_t y0 = ScaledUnits(page.head.top, rate);
  int32_t width = static_cast<int32_t>(
      int64_t{ScaledUnits(page.head.right, rate)} - x0);
  int32_t height = static_cast<int32_t>(
      int64_t{ScaledUnits(page.head.bottom, rate)} - y0);
  // In 64 bits: a large strip at a high rate must not wrap around and
  // pass as small.
  const u64 bytes = u64(std::max(width, 0)) * u64(std::max(height, 0)) * 4;
  if (bytes >= slotSize && bytes > 0) {
    const float shrink = sqrtf(static_cast<float>(slotSize) /
                               static_cast<float>(bytes));
    width = static_cast<int32_t>(width * shrink);
    height = static_cast<int32_t>(height * shrink);
    // The float root can round up to a bitmap a few bytes over the slot
    // (or leave it unshrunk just above it): one unit off the longer side
    // until it fits.
    while (width > 0 && height > 0 &&
           u64(width) * u64(height) * 4 > slotSize) {
      if (width >= height) {
        --width;
      } else {
        --height;
      }
    }
  }
  *outWidth = width;
  *outHeight = height;
  std::shared_ptr<PDF> handler =
      GetPdfHandler(page.file_name, page.head.real_page);
  if (!handler) return 0;
  const u32 result = handler->Render(
      slot, page.head.page_index, width, height,
      ScaledUnits(page.page_width, rate), ScaledUnits(page.page_height, rate),
      x0, y0);
  return result == kPdfOk ? page.head.real_page : 0;
}

void MivoPdf::OnPageFileDownloaded(const std::string& fileHash,
                                   const NextPageDownload& next) {
  pending_files_.remove_if([&fileHash](const std::pair<int32_t, std::string>& entry) {
    return LocalFileExists(fileHash, entry.second);
  });
  if (pending_files_.empty()) return;
  const std::pair<int32_t, std::string> entry = pending_files_.front();
  pending_files_.pop_front();
  if (!next || entry.first <= 0 ||
      static_cast<size_t>(entry.first) > pages_.size()) {
    return;
  }
  const PdfPage& page = pages_[static_cast<size_t>(entry.first - 1)];
  next(page.file_urls, entry.second, fileHash, file_id_, CryptOf(page));
}

MivoPdf::DownloadedPageSizes MivoPdf::JudgeDownloadedPageSizes(
    const std::string& fileName) {
  auto refetch = size_refetches_.find(fileName);
  const bool refetching =
      refetch != size_refetches_.end() && !refetch->second.empty();
  const std::string path = GetLocalFilePath(file_hash_, fileName);
  if (path.empty() || !mivofile_exists(path.c_str())) {
    return refetching ? DownloadedPageSizes::kFetchOnceMore
                      : DownloadedPageSizes::kAsDescribed;
  }
  int32_t realPage = 0;
  for (size_t i = 0; i < pages_.size() && realPage == 0; ++i) {
    if (pages_[i].file_name == fileName) realPage = static_cast<int32_t>(i + 1);
  }
  if (realPage == 0) return DownloadedPageSizes::kAsDescribed;
  std::shared_ptr<PDF> handler = GetPdfHandler(fileName, realPage);
  if (!handler) return DownloadedPageSizes::kAsDescribed;
  const std::string difference =
      DescribedPageSizeDifference(pages_, fileName, PageSizesOf(handler.get()));
  if (difference.empty()) {
    if (refetch != size_refetches_.end()) size_refetches_.erase(refetch);
    return DownloadedPageSizes::kAsDescribed;
  }
  const std::string digest = FileDigest(path);
  if (refetch == size_refetches_.end() && !digest.empty()) {
    // Perhaps another page file's body (a CDN answering with the wrong
    // object): asked for once more, its URL may give the file this time.
    size_refetches_[fileName] = digest;
    {
      std::lock_guard<std::mutex> hold(HandlerMutex());
      pdf_handlers_.erase(fileName);
    }
    mivofile_remove(path.c_str());
    FormatDocsLog(kDocsLogError, "JudgeDownloadedPageSizes", __LINE__,
                  kLogDownload,
                  "page file %s/%s holds pages of other sizes than described "
                  "(%s), fetched once more",
                  file_hash_.c_str(), fileName.c_str(), difference.c_str());
    return DownloadedPageSizes::kFetchOnceMore;
  }
  // What came again is what the URL serves: the description is off, or
  // the wrong object is served for good. Kept either way, and said.
  const char* why = "fetched once more before";
  if (refetching) {
    why = refetch->second == digest
              ? "the same bytes came again"
              : "other bytes came again, of other sizes still";
  } else if (digest.empty()) {
    why = "its bytes cannot be read to tell them again";
  }
  if (refetch != size_refetches_.end()) refetch->second.clear();
  FormatDocsLog(kDocsLogWarning, "JudgeDownloadedPageSizes", __LINE__,
                kLogDownload,
                "page file %s/%s holds pages of other sizes than described "
                "(%s), kept: %s",
                file_hash_.c_str(), fileName.c_str(), difference.c_str(), why);
  if (refetch == size_refetches_.end()) size_refetches_[fileName] = "";
  return DownloadedPageSizes::kKeptOfOtherSizes;
}

}  // namespace MIVO
