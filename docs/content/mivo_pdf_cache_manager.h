// MivoPdfCacheManager: owns every loaded document's page model, the
// document that page images are rendered from, the virtual-page split size,
// and the slot memory page images are rendered into.
//
// Every page request prepares the slot memory for its rate and empties it,
// then renders into a slot or asks for the page file's download. A page
// image points into the slot memory and stays valid until the next page
// request or until the memory is released (RemovePdf of the current
// document, Clear).
//
// Thread rules: called on "docs_mt". The mutex guards the split size, the
// slot memory and the current document where the operations below say so;
// rendering nests the page model's handler mutex and the PDF layer's mutexes
// inside it. The display type and the slot limit may be set from any thread.
// Ownership: created once with the controller; the destructor clears it.
#ifndef MIVO_DOCS_CONTENT_MIVO_PDF_CACHE_MANAGER_H_
#define MIVO_DOCS_CONTENT_MIVO_PDF_CACHE_MANAGER_H_

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "docs/content/mivo_downloaded_file_check.h"
#include "docs/content/mivo_pdf_cache_memory.h"
#include "docs/content/mivo_pdf_model.h"
#include "xplatform/common/mivodefs.h"

namespace MIVO {

// Default limit of one slot's bytes, and the local bound above which no
// setting raises it.
constexpr u32 kDefaultMaxSlotSize = 37748736;

// What a page request needs downloaded before it can be rendered.
struct PageDownloadRequest {
  u32 seq = 0;
  std::vector<std::string> urls;
  std::string file_name;
  std::string file_hash;
  std::string file_id;
  int32_t virtual_page = 0;
  float rate = 0;
  int32_t file_type = 0;
  // What the file must be to be kept: a PDF page file encrypted as the
  // page says, an image document's image or thumbnail.
  DeliveredFileCheck check;
};
using PageDownloader = std::function<void(const PageDownloadRequest&)>;

class MivoPdfCacheManager {
 public:
  MivoPdfCacheManager();
  ~MivoPdfCacheManager();

  MivoPdfCacheManager(const MivoPdfCacheManager&) = delete;
  MivoPdfCacheManager& operator=(const MivoPdfCacheManager&) = delete;

  // Where missing page files are asked for, and where the next page file of
  // the current document is fetched after a download. Set once, before use.
  void SetPageDownloader(PageDownloader downloader);
  void SetNextPageDownload(NextPageDownload next);
  // 0 ("Adjust", the start value) fits new documents to their widest page.
  void SetDisplayType(u32 type) { display_type_.store(type); }
  u32 GetDisplayType() const { return display_type_.load(); }
  // Largest bytes of one slot (the max_virtual_page_size setting), never
  // above kDefaultMaxSlotSize: the setting comes from the service, and one
  // page image must not take gigabytes however it is set.
  void SetMaxSlotSize(u32 bytes) {
    max_slot_size_.store(bytes < kDefaultMaxSlotSize ? bytes
                                                     : kDefaultMaxSlotSize);
  }

  // Start-up form: takes the split size (width in the low half, height in
  // the high half) once until Clear; returns whether a size is set.
  bool SetSplitSize(u64 packedSize);
  // A document's fitted size: sets the threshold only.
  void SetSplitSize(u32 width, u32 height);
  // The application's split size: documents built from now on are cut at
  // it, and start-up keeps it until Clear. A loaded document keeps its cut
  // and the slots its pages are drawn into: cut again, its pages would no
  // longer be the virtual pages its load reported. A size with a zero side
  // cuts nothing and is ignored.
  void SetSplitSizeForNextLoads(u32 width, u32 height);
  // Takes back the split size set for the next loads: false when none is
  // set. The next start-up's own size then takes its place.
  bool TakeSplitSizeForNextLoads(u32* width, u32* height);

  // Finds or builds the document of `fileHash`, makes it current, and
  // appends the heads of its virtual pages. False when it cannot be shown
  // (a page that cannot be cut).
  bool SetCachePdf(const std::string& fileHash, const std::string& fileName,
                   int32_t fileType, int32_t splitFileCount,
                   const std::vector<PdfPage>& pages,
                   std::vector<VirtualPageHead>* heads);
  std::shared_ptr<MivoPdf> FindPdf(const std::string& fileHash);
  bool HasPdf(const std::string& fileHash) { return FindPdf(fileHash) != nullptr; }
  std::shared_ptr<MivoPdf> GetCurrentPdf();
  void SetCurrentPdf(std::shared_ptr<MivoPdf> pdf);

  // Renders virtual page `virtualPage` of the current document at `rate`
  // into `bitmap` (left untouched when nothing is rendered), or asks for its
  // page file (`mustDownload`), also one that has no links to fetch it by
  // (the downloader ends such a request). A cached page file that cannot be
  // opened is removed and counts as missing. With `mayDownload` false nothing is
  // fetched (a request whose download just ended is answered with what is
  // there, so it cannot be answered twice). Always true.
  bool GetPageImage(u32 seq, const std::string& fileId, int32_t virtualPage,
                    float rate, PageBitmap* bitmap, bool* mustDownload,
                    bool mayDownload = true);

  // A download of page file `fileName` of document `fileHash` ended (on
  // "docs_mt"): a file that came but cannot be opened is removed - nobody
  // may be drawing it now (fetched ahead, or for a request answered
  // meanwhile) - and the current document fetches its next file.
  void OnPageFileDownloaded(const std::string& fileHash,
                            const std::string& fileName);
  // Page file `fileName` of document `fileHash` has just been downloaded,
  // and nothing is drawn from it yet (on "docs_mt"): true when it is being
  // fetched once more for its pages' sizes (MivoPdf::
  // JudgeDownloadedPageSizes), so that a request waiting for it asks for
  // that fetch rather than being answered without a page.
  bool FetchesOnceMoreForPageSizes(const std::string& fileHash,
                                   const std::string& fileName);
  void RemovePdf(const std::string& fileHash);
  void Clear();

  // State, for the controller's log lines and for tests.
  u32 split_threshold();
  float rate();
  u32 slot_size();
  u32 cache_block_size();
  size_t slot_count();

 private:
  void PrepareCache(int32_t virtualPage, float rate);
  bool SetCacheImage(u32 seq, const std::string& fileId,
                     const std::string& fileHash, int32_t virtualPage,
                     PageBitmap* bitmap, bool mayDownload);
  // The current-document switch of SetCachePdf and SetCurrentPdf; with
  // mutex_ held.
  void MakeCurrentLocked(std::shared_ptr<MivoPdf> pdf);

  std::mutex mutex_;
  std::shared_ptr<MivoPdf> current_pdf_;
  std::shared_ptr<MivoPdfCacheMemory> cache_memory_;
  std::list<std::shared_ptr<MivoPdf>> loaded_pdfs_;
  bool split_size_set_ = false;
  u32 split_threshold_ = 0;
  u32 slot_size_ = 0;
  u32 split_width_ = 0;
  u32 split_height_ = 0;
  float rate_ = 1.0f;
  u32 cache_block_size_ = 0;  // bytes of the next slot memory
  std::atomic<u32> display_type_{0};
  std::atomic<u32> max_slot_size_{kDefaultMaxSlotSize};
  PageDownloader downloader_;
  NextPageDownload next_download_;
};

}  // namespace MIVO

#endif  // MIVO_DOCS_CONTENT_MIVO_PDF_CACHE_MANAGER_H_
