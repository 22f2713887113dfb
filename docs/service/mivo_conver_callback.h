// DocConverManagerCallback: the functions through which the document
// service client and the transfers report to the controller. The
// controller binds them to its delivery methods; tests bind recorders.
//
// Every function is called on "docs_mt". Records passed by pointer are
// valid only during the call. An unset function drops its report.
#ifndef MIVO_DOCS_SERVICE_MIVO_CONVER_CALLBACK_H_
#define MIVO_DOCS_SERVICE_MIVO_CONVER_CALLBACK_H_

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "docs/content/mivo_pdf_page.h"
#include "include/mivo_folio.h"
#include "xplatform/common/mivodefs.h"

namespace MIVO {

struct DocConverManagerCallback {
  // (seq, error, ignored, transferred, total, file hash)
  std::function<void(u32, int, u64, int64, int64, const std::string&)>
      OnUploading;
  std::function<void(u32, int, const MivoDocsConvertInfo*)> OnConvertStatus;
  // (seq, error, file name, file hash, file id, virtual page, rate, type)
  std::function<void(u32, int, const std::string&, const std::string&,
                     const std::string&, int, float, MivoDocsType)>
      OnPageDownloaded;
  std::function<void(u32, int)> OnCancelUpload;
  // (seq, error, type, file name, file hash, pages, split file count,
  //  low disk)
  std::function<void(u32, int, MivoDocsType, const std::string&,
                     const std::string&, const std::vector<PdfPage>&, int,
                     bool)>
      OnLoad;
  std::function<void(u32, int, const MivoDocsFileInfo*)> OnQueryFileInfo;
  std::function<void(u32, int)> OnFileSaveAs;
  std::function<void(u32, int)> OnFileCacheSave;
  std::function<void(u32, int, bool)> OnQueryCacheExist;
  std::function<void(u32, int)> OnCancelCache;
  std::function<void(u32, int, float)> OnDownloading;
};

}  // namespace MIVO

#endif  // MIVO_DOCS_SERVICE_MIVO_CONVER_CALLBACK_H_
