/*
 * Turns a request for a virtual page into pixels in slot memory, or into a download request when
 * the page file is not on disk or cannot be read. SetCachePdf builds or finds a document and makes
 * it current, which also sets the split threshold. GetPageImage then sizes the slots from that
 * threshold and the asked rate in PrepareCache, and SetCacheImage renders at the rate that came
 * out. When a download ends, OnPageFileDownloaded checks the file and lets the current document
 * fetch its next one. The steps take and drop the one mutex separately, so each later step checks
 * again what an earlier one saw.
 */
#include "docs/content/mivo_pdf_cache_manager.h"

#include <math.h>

#include <algorithm>
#include <utility>

#include "docs/api/log/mivo_docs_log.h"
#include "docs/content/mivo_docs_file.h"
#include "docs/content/mivo_stale_attempt_files.h"

namespace MIVO {

MivoPdfCacheManager::MivoPdfCacheManager() = default;

MivoPdfCacheManager::~MivoPdfCacheManager() { Clear(); }

void MivoPdfCacheManager::SetPageDownloader(PageDownloader downloader) {
  downloader_ = std::move(downloader);
}

void MivoPdfCacheManager::SetNextPageDownload(NextPageDownload next) {
  next_download_ = std::move(next);
}

// The low 32 bits are the width and the high 32 bits the height: 0x0000034800000280 is 640 x 840,
// a threshold of 537600. Later calls change nothing while the flag is set.
bool MivoPdfCacheManager::SetSplitSize(u64 packedSize) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!split_size_set_) {
    split_size_set_ = true;
    split_width_ = static_cast<u32>(packedSize & 0xFFFFFFFFu);
    split_height_ = static_cast<u32>(packedSize >> 32);
    split_threshold_ = SplitThreshold(split_width_, split_height_);
    MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal,
                  "SplitThreshold = %d, width = %ld, height = %ld",
                  static_cast<int>(split_threshold_),
                  static_cast<long>(split_width_),
                  static_cast<long>(split_height_));
  }
  return split_size_set_;
}

// Leaves split_width_ and split_height_ as they are, so the next document is built from the
// configured size and not from the size the last one was fitted to.
void MivoPdfCacheManager::SetSplitSize(u32 width, u32 height) {
  std::lock_guard<std::mutex> hold(mutex_);
  split_threshold_ = SplitThreshold(width, height);
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal,
                "SplitThreshold = %d, width = %ld, height = %ld",
                static_cast<int>(split_threshold_),
                static_cast<long>(split_width_),
                static_cast<long>(split_height_));
}

void MivoPdfCacheManager::SetSplitSizeForNextLoads(u32 width, u32 height) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (width == 0 || height == 0) {
    MIVO_DOCS_LOG(kDocsLogWarning, kLogLocal,
                  "split size %u x %u ignored: a side is 0", width, height);
    return;
  }
  // Setting the flag makes a later start-up size ignored. The threshold is not touched here: it
  // sizes the current document's slots and changes when a document becomes current.
  split_size_set_ = true;
  split_width_ = width;
  split_height_ = height;
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal,
                "SplitThreshold = %d, width = %ld, height = %ld",
                static_cast<int>(split_threshold_),
                static_cast<long>(split_width_),
                static_cast<long>(split_height_));
}

bool MivoPdfCacheManager::TakeSplitSizeForNextLoads(u32* width,
                                                    u32* height) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!split_size_set_) return false;
  // Only the flag is cleared; the stored width and height still cut new documents until another
  // size is set.
  split_size_set_ = false;
  *width = split_width_;
  *height = split_height_;
  return true;
}

bool MivoPdfCacheManager::SetCachePdf(const std::string& fileHash,
                                      const std::string& fileName,
                                      int32_t fileType, int32_t splitFileCount,
                                      const std::vector<PdfPage>& pages,
                                      std::vector<VirtualPageHead>* heads) {
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "filehash = %s", fileHash.c_str());
  std::shared_ptr<MivoPdf> pdf = FindPdf(fileHash);
  if (!pdf) {
    // The sizes are copied under the lock, which is released before the document is built and
    // before SetSplitSize, which locks the same non-recursive mutex.
    u32 width, height;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      width = split_width_;
      height = split_height_;
    }
    pdf = std::make_shared<MivoPdf>(fileHash, fileName, fileType,
                                    splitFileCount, pages, width, height,
                                    display_type_.load());
    // A refused document does not become current: its fitted size must not
    // replace the current document's threshold.
    if (pdf->valid() && pdf->split_fitted()) {
      SetSplitSize(pdf->fitted_width(), pdf->fitted_height());
    }
    // A refused document is kept in the list too, so the next call with its hash finds it here
    // instead of building it again.
    loaded_pdfs_.push_back(pdf);
  } else {
    // Described again by the service: its links are the ones to fetch by.
    pdf->AdoptLinks(pages);
  }
  if (!pdf->valid()) return false;
  // Page files already whole are fetched no more: no download would sweep
  // the document's folder of what ended processes left there.
  RemoveStaleAttemptFiles(GetLocalFolderPath(fileHash));
  {
    std::lock_guard<std::mutex> hold(mutex_);
    MakeCurrentLocked(pdf);
  }
  return pdf->GetVirtualPages(heads);
}

// Slots are looked up by virtual page number alone, so they are emptied first: page 3 of the
// previous document would otherwise answer for page 3 of this one.
void MivoPdfCacheManager::MakeCurrentLocked(std::shared_ptr<MivoPdf> pdf) {
  if (cache_memory_) cache_memory_->ClearSlots();
  // A document with the current one's hash does not replace it. The argument may have been moved
  // from here, so the threshold is read through current_pdf_.
  if (!current_pdf_ || current_pdf_->GetFileHash() != pdf->GetFileHash()) {
    current_pdf_ = std::move(pdf);
  }
  split_threshold_ = current_pdf_->split_threshold();
}

// Takes no lock itself, because callers such as RemovePdf already hold the mutex and locking it
// twice would deadlock.
std::shared_ptr<MivoPdf> MivoPdfCacheManager::FindPdf(
    const std::string& fileHash) {
  for (const std::shared_ptr<MivoPdf>& pdf : loaded_pdfs_) {
    if (pdf->GetFileHash() == fileHash) return pdf;
  }
  return nullptr;
}

std::shared_ptr<MivoPdf> MivoPdfCacheManager::GetCurrentPdf() {
  std::lock_guard<std::mutex> hold(mutex_);
  return current_pdf_;
}

void MivoPdfCacheManager::SetCurrentPdf(std::shared_ptr<MivoPdf> pdf) {
  if (!pdf) return;
  std::lock_guard<std::mutex> hold(mutex_);
  MakeCurrentLocked(std::move(pdf));
}

// Without a current document the slot memory is still prepared, the hash stays empty, and the
// request ends with no image and no download.
bool MivoPdfCacheManager::GetPageImage(u32 seq, const std::string& fileId,
                                       int32_t virtualPage, float rate,
                                       PageBitmap* bitmap, bool* mustDownload,
                                       bool mayDownload) {
  PrepareCache(virtualPage, rate);
  std::string fileHash;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (current_pdf_) fileHash = current_pdf_->GetFileHash();
  }
  *mustDownload =
      !SetCacheImage(seq, fileId, fileHash, virtualPage, bitmap, mayDownload);
  return true;
}

void MivoPdfCacheManager::PrepareCache(int32_t virtualPage, float rate) {
  std::lock_guard<std::mutex> hold(mutex_);
  const u32 max = max_slot_size_.load();
  // Area in pixels at this rate, times 4 bytes a pixel: 537600 at rate 2 gives 8601600 bytes. The
  // limit is applied while the value is still a float, since a huge rate could give more than a
  // u32 holds.
  const float wanted = static_cast<float>(split_threshold_) * rate * rate * 4.0f;
  slot_size_ = static_cast<u32>(std::min(static_cast<float>(max), wanted));
  // At the limit the rate is lowered to fit: 1280 x 1680 asked at 3.0 with a limit of 37748736
  // gives about 2.095. The zero check avoids a division by zero.
  if (slot_size_ == max && split_threshold_ != 0) {
    // The rate at which one strip of the threshold's area just fills max.
    rate_ = sqrtf(static_cast<float>(max) /
                  static_cast<float>(split_threshold_) * 0.25f);
  } else {
    rate_ = rate;
  }
  // After RemovePdf or Clear the block starts again at this request's slot size, not at the size
  // it had grown to. A smaller slot later keeps the block, which then holds several slots: 8601600
  // bytes hold four of 2150400.
  if (!cache_memory_) {
    cache_block_size_ = slot_size_;
    cache_memory_ = std::make_shared<MivoPdfCacheMemory>(cache_block_size_);
  } else if (slot_size_ > cache_block_size_) {
    // Grows by doubling; a block that started empty starts from the slot.
    u64 size = std::max<u64>(cache_block_size_, 1);
    while (size < slot_size_) size *= 2;
    // From 2150400 a slot of 8601600 takes two doublings. Capping at max still leaves room for the
    // slot, as slot_size_ never exceeds max. The u64 keeps the doubling from wrapping, and
    // starting from at least 1 keeps it from looping forever on 0.
    cache_block_size_ = static_cast<u32>(std::min<u64>(size, max));
    cache_memory_ = std::make_shared<MivoPdfCacheMemory>(cache_block_size_);
  }
  cache_memory_->RefreshCache(slot_size_, rate_);
  if (current_pdf_) cache_memory_->SetVirtualPageCacheNum(virtualPage);
}

// True means the request ends here, with or without an image; false means the downloader was
// asked.
bool MivoPdfCacheManager::SetCacheImage(u32 seq, const std::string& fileId,
                                        const std::string& fileHash,
                                        int32_t virtualPage,
                                        PageBitmap* bitmap, bool mayDownload) {
  if (virtualPage == 0) return true;
  std::shared_ptr<MivoPdf> pdf;
  float rate;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (cache_memory_ &&
        cache_memory_->GetVirtualPageCache(virtualPage, bitmap)) {
      return true;
    }
    pdf = current_pdf_;
    // The rate PrepareCache settled on, which may be lower than the one asked for; rendering at
    // the asked rate could overrun the slot.
    rate = rate_;
  }
  // The lock was released since the caller read the hash, so the current document is compared
  // again before anything is drawn from it.
  if (!pdf || pdf->GetFileHash() != fileHash) return true;
  pdf->set_file_id(fileId);
  VirtualPageHead head;
  std::string fileName;
  std::vector<std::string> urls;
  pdf->GetVirtualPage(virtualPage, &head, &fileName, &urls);
  // From page units to pixels at the effective rate, so that the slot is acquired for the size
  // that will be drawn.
  head.left = ScaledUnits(head.left, rate);
  head.top = ScaledUnits(head.top, rate);
  head.right = ScaledUnits(head.right, rate);
  head.bottom = ScaledUnits(head.bottom, rate);

  // Garbage in the cache is never drawn: an unreadable file goes and is
  // fetched again like a missing one. A page file already open is drawn
  // from memory without asking the disk again.
  if (!fileName.empty() &&
      (pdf->IsPageFileOpen(fileName) ||
       (LocalFileExists(fileHash, fileName) &&
        !pdf->DiscardUnreadablePageFile(fileName, head.real_page)))) {
    std::lock_guard<std::mutex> hold(mutex_);
    // The slot memory may have been released since the lock was last held, and a zero threshold or
    // rate gives no slots; both end the request without an image.
    CacheSlot* slot = cache_memory_ ? cache_memory_->AcquireSlot(head) : nullptr;
    if (slot == nullptr || slot->data == nullptr) return true;
    // A copy is passed by address, so a render that changes the pointer leaves slot->data intact.
    unsigned char* pixels = slot->data;
    int32_t width = 0, height = 0;
    if (pdf->RenderVirtualPage(virtualPage, rate, slot_size_, &pixels, &width,
                               &height) != 0) {
      *bitmap = PageBitmap{width, height, slot->data};
      // The slot describes the bitmap it holds, which may have been shrunk
      // to fit.
      slot->head.right = slot->head.left + width;
      slot->head.bottom = slot->head.top + height;
    } else {
      *bitmap = PageBitmap();
      // An empty head keeps the slot from passing for an image of this page after a failed render.
      slot->head = VirtualPageHead();
      MIVO_DOCS_LOG(kDocsLogError, kLogLocal,
                    "render failed, virtualPageNum = %d, rate = %f, datalen = %d",
                    virtualPage, static_cast<double>(rate), 0);
    }
    pdf->CheckPdfHandler(fileName);
    MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal,
                  "virtualPageNum = %d, rate = %f, datalen = %d", virtualPage,
                  static_cast<double>(rate), 0);
    return true;
  }
  // A page file without links (its document came from the local cache)
  // goes to the downloader all the same: it asks the service for them.
  if (!mayDownload || fileName.empty() || !downloader_) return true;
  PageDownloadRequest request;
  request.seq = seq;
  request.urls = urls;
  request.file_name = fileName;
  request.file_hash = fileHash;
  request.file_id = fileId;
  request.virtual_page = virtualPage;
  request.rate = rate;
  request.file_type = pdf->GetFileType();
  const std::vector<PdfPage>& pages = pdf->GetPages();
  // real_page counts from 1, hence the range test and the subtraction; outside the range the
  // request keeps its default check.
  if (head.real_page > 0 && static_cast<size_t>(head.real_page) <= pages.size()) {
    request.check = DeliveredFileCheck::PdfPage(
        CryptOf(pages[static_cast<size_t>(head.real_page - 1)]));
  }
  // Called with the mutex released, so the downloader may call back into this manager.
  downloader_(request);
  return false;
}

void MivoPdfCacheManager::OnPageFileDownloaded(const std::string& fileHash,
                                               const std::string& fileName) {
  std::shared_ptr<MivoPdf> owner;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The owner may be a document other than the current one: its damaged file is removed all the
    // same, but only the current document goes on to fetch another.
    owner = FindPdf(fileHash);
  }
  if (owner) owner->DiscardUnreadableDownload(fileName);
  std::shared_ptr<MivoPdf> pdf = GetCurrentPdf();
  if (pdf && pdf->GetFileHash() == fileHash) {
    pdf->OnPageFileDownloaded(fileHash, next_download_);
  }
}

bool MivoPdfCacheManager::FetchesOnceMoreForPageSizes(
    const std::string& fileHash, const std::string& fileName) {
  std::shared_ptr<MivoPdf> owner;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    owner = FindPdf(fileHash);
  }
  return owner && owner->JudgeDownloadedPageSizes(fileName) ==
                      MivoPdf::DownloadedPageSizes::kFetchOnceMore;
}

void MivoPdfCacheManager::RemovePdf(const std::string& fileHash) {
  std::lock_guard<std::mutex> hold(mutex_);
  std::shared_ptr<MivoPdf> pdf = FindPdf(fileHash);
  if (!pdf) return;
  // Removing a document that is not current leaves the slot memory and the images in it alone.
  if (pdf == current_pdf_) {
    if (cache_memory_) cache_memory_->ClearSlots();
    cache_memory_.reset();
    // A document loaded again under this hash must not meet the old one.
    current_pdf_.reset();
  }
  loaded_pdfs_.remove(pdf);
}

void MivoPdfCacheManager::Clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  // Lets the next start-up size be taken. The stored width, height and threshold keep their values
  // until then.
  split_size_set_ = false;
  if (cache_memory_) cache_memory_->ClearSlots();
  cache_memory_.reset();
  current_pdf_.reset();
  loaded_pdfs_.clear();
}

u32 MivoPdfCacheManager::split_threshold() {
  std::lock_guard<std::mutex> hold(mutex_);
  return split_threshold_;
}

// The effective rate of the last page request, below the asked one when the slot limit was
// reached.
float MivoPdfCacheManager::rate() {
  std::lock_guard<std::mutex> hold(mutex_);
  return rate_;
}

u32 MivoPdfCacheManager::slot_size() {
  std::lock_guard<std::mutex> hold(mutex_);
  return slot_size_;
}

u32 MivoPdfCacheManager::cache_block_size() {
  std::lock_guard<std::mutex> hold(mutex_);
  return cache_block_size_;
}

// Zero before the first page request and after the slot memory is released.
size_t MivoPdfCacheManager::slot_count() {
  std::lock_guard<std::mutex> hold(mutex_);
  return cache_memory_ ? cache_memory_->slot_count() : 0;
}

}  // namespace MIVO
