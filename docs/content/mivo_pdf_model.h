// MivoPdf: the page model of one loaded document. It cuts the real pages
// into virtual pages, keeps one PDF handler per page file, renders a virtual
// page into a caller's slot, and names the page files still to fetch.
//
// Thread rules: the cache manager calls every operation on "docs_mt" (all
// but the constructor while it holds its mutex). GetPdfHandler additionally
// holds one process-wide mutex, so at most one page file is opened at a
// time in the process.
// Ownership: held by std::shared_ptr in the cache manager; destroying it
// destroys its handlers, which close their pdfium documents.
#ifndef MIVO_DOCS_CONTENT_MIVO_PDF_MODEL_H_
#define MIVO_DOCS_CONTENT_MIVO_PDF_MODEL_H_

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "docs/content/mivo_docs_file.h"
#include "docs/content/mivo_pdf_page.h"
#include "xplatform/common/mivodefs.h"

namespace MIVO {

class PDF;

// How the page file holding `page` has its head encrypted.
inline MivoFileCrypt CryptOf(const PdfPage& page) {
  MivoFileCrypt crypt;
  crypt.content_size = page.content_size;
  crypt.encrypt_method = page.encrypt_method;
  return crypt;
}

// Spreadsheets keep the split size as given.
constexpr int32_t kDocsTypeSpreadsheet = 4;

// Starts the download of the next page file of a document: URLs, page file
// name, file hash, file id, and how the page file's head is encrypted.
using NextPageDownload =
    std::function<void(const std::vector<std::string>& urls,
                       const std::string& fileName,
                       const std::string& fileHash, const std::string& fileId,
                       const MivoFileCrypt& crypt)>;

class MivoPdf {
 public:
  // `displayType` 0 fits the split size to the widest page (except for
  // spreadsheets); any other value keeps it.
  MivoPdf(std::string fileHash, std::string documentName, int32_t fileType,
          int32_t splitFileCount, std::vector<PdfPage> pages, u32 splitWidth,
          u32 splitHeight, u32 displayType);
  ~MivoPdf();

  MivoPdf(const MivoPdf&) = delete;
  MivoPdf& operator=(const MivoPdf&) = delete;

  const std::string& GetFileHash() const { return file_hash_; }
  int32_t GetFileType() const { return file_type_; }
  const std::vector<PdfPage>& GetPages() const { return pages_; }
  const std::string& document_name() const { return document_name_; }
  int32_t split_file_count() const { return split_file_count_; }
  u32 split_threshold() const { return split_threshold_; }
  // The split size was fitted to the document; the manager adopts it.
  bool split_fitted() const { return split_fitted_; }
  u32 fitted_width() const { return fitted_width_; }
  u32 fitted_height() const { return fitted_height_; }
  // False when a page could not be cut (zero size, no strip fits the
  // threshold, more than kMaxStripsPerPage strips) or the document needs
  // more than kMaxVirtualPagesPerDocument virtual pages: such a document
  // cannot be shown and holds no virtual pages.
  bool valid() const { return valid_; }
  const std::list<std::pair<int32_t, std::string>>& pending_files() const {
    return pending_files_;
  }
  void set_file_id(std::string fileId) { file_id_ = std::move(fileId); }
  const std::string& file_id() const { return file_id_; }

  // The head, page file name and URLs of virtual page `number`; false when
  // the document has no such virtual page.
  bool GetVirtualPage(int32_t number, VirtualPageHead* head,
                      std::string* fileName,
                      std::vector<std::string>* fileUrls) const;
  // Appends the head of every virtual page in ascending number.
  bool GetVirtualPages(std::vector<VirtualPageHead>* heads) const;

  // The handler of page file `fileName`, opened on first use with the crypt
  // pair of real page `realPage` (> 0). A file whose open failed keeps an
  // empty entry, so it is not opened again; a lookup with realPage <= 0
  // never opens (and stores an empty entry for an unknown name).
  std::shared_ptr<PDF> GetPdfHandler(const std::string& fileName,
                                     int32_t realPage);
  std::shared_ptr<PDF> CheckPdfHandler(const std::string& fileName) {
    return GetPdfHandler(fileName, -1);
  }

  // True when page file `fileName` is open: its bytes are in memory, so a
  // render needs nothing of the disk. Never opens a file.
  bool IsPageFileOpen(const std::string& fileName);

  // True when page file `fileName` of real page `realPage` lies in the cache
  // but cannot be opened (its head does not decrypt to a document, or it was
  // cut short or overwritten): the file is then removed, so that it is
  // fetched again rather than failing every later request.
  bool DiscardUnreadablePageFile(const std::string& fileName,
                                 int32_t realPage);
  // The same for a page file just downloaded, found by its name among the
  // pages (false when no page lives in it).
  bool DiscardUnreadableDownload(const std::string& fileName);

  // What a page file just downloaded (in the cache, not drawn from yet) is
  // by its pages' sizes (DescribedPageSizeDifference):
  enum class DownloadedPageSizes {
    // As described, or nothing to tell (no page of it described with a
    // size, or a file that cannot be opened: DiscardUnreadableDownload's).
    kAsDescribed,
    // Of other sizes, first come: removed (and closed) so that it is
    // fetched once more; also while that fetch has not brought it yet.
    kFetchOnceMore,
    // Of other sizes again after the fetch once more: kept, and logged
    // with whether the same bytes came again. Not fetched again for its
    // sizes while this model lives.
    kKeptOfOtherSizes,
  };
  DownloadedPageSizes JudgeDownloadedPageSizes(const std::string& fileName);

  // Renders virtual page `number` at `rate` into the slot at *slot of
  // `slotSize` bytes; a bitmap that would not fit is shrunk until it does
  // (showing the strip's top-left part at the same scale). `outWidth` and
  // `outHeight` receive the bitmap's size before rendering. Returns the real
  // page number, or 0 on any failure.
  int32_t RenderVirtualPage(int32_t number, float rate, u32 slotSize,
                            unsigned char** slot, int32_t* outWidth,
                            int32_t* outHeight);

  // The document described again (the same pages, with the links the
  // service gives now): each page file's links become those of the page of
  // the same number and file in `pages`; everything else stays, open page
  // files among it. A document opened without links gets them this way.
  void AdoptLinks(const std::vector<PdfPage>& pages);

  // A page file of this document was downloaded: drops the pending files
  // that are now in the cache and starts the next one through `next`.
  void OnPageFileDownloaded(const std::string& fileHash,
                            const NextPageDownload& next);

 private:
  const std::string file_hash_;
  std::map<int32_t, VirtualPage> virtual_pages_;
  const std::string document_name_;
  std::string file_id_;
  std::map<std::string, std::shared_ptr<PDF>> pdf_handlers_;
  std::list<std::pair<int32_t, std::string>> pending_files_;
  const int32_t file_type_;
  std::vector<PdfPage> pages_;  // only their links change (AdoptLinks)
  const int32_t split_file_count_;
  u32 split_threshold_ = 0;
  bool split_fitted_ = false;
  u32 fitted_width_ = 0;
  u32 fitted_height_ = 0;
  bool valid_ = true;
  // Page files fetched once more for their pages' sizes, with the MD5 of
  // the bytes that first came ("" once the second came and was judged).
  std::map<std::string, std::string> size_refetches_;
};

}  // namespace MIVO

#endif  // MIVO_DOCS_CONTENT_MIVO_PDF_MODEL_H_
