#include "docs/api/mivo_local_document.h"

#include <memory>

#include "docs/content/mivo_docs_file.h"
#include "docs/content/mivo_docs_memory.h"
#include "docs/content/mivo_pdf.h"
#include "docs/service/mivo_access_reply.h"

namespace MIVO {

bool ParseHistoryRecord(const std::string& record, std::string* hash,
                        std::vector<std::string>* names) {
  const size_t colon = record.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  *hash = record.substr(0, colon);
  names->clear();
  size_t start = colon + 1;
  while (start < record.size()) {
    const size_t end = record.find(';', start);
    if (end == std::string::npos || end == start) return false;
    names->push_back(record.substr(start, end - start));
    start = end + 1;
  }
  return !names->empty();
}

bool LoadLocalPages(const std::string& hash,
                    const std::vector<std::string>& names,
                    std::vector<PdfPage>* pages) {
  pages->clear();
  const MivoFileCrypt crypt;
  // Made once: every page of a file shares its name and the sheet's.
  const SharedText sheet = names.front();
  for (const std::string& name : names) {
    const SharedText fileName = name;
    u64 length = 0;
    std::shared_ptr<MivoDocsMemory> block =
        GetFileContents(GetLocalFilePath(hash, name), length, &crypt);
    if (!block) return false;
    PdfContent content;
    content.bytes = block->data();
    content.length = length;
    content.owner = block;
    // A key of its own: closing this probe must not close the record that a
    // loaded document's handler of the same file may hold.
    PDF probe(name, "probe:" + hash, crypt);
    int count = 0;
    if (probe.Open(std::move(content)) != kPdfOk ||
        probe.GetPageCount(&count) != kPdfOk) {
      return false;
    }
    // The page count is the file's word: no more pages than the service
    // may describe for one document, over all its files. Every page file
    // holds a page at least, so a record naming any number of files costs
    // no more than that many opens.
    if (count <= 0 ||
        static_cast<u64>(count) >
            static_cast<u64>(kMaxAccessPages) - pages->size()) {
      return false;
    }
    for (int i = 0; i < count; ++i) {
      double width = 0, height = 0;
      if (probe.GetPageSize(i, &width, &height) != kPdfOk) return false;
      PdfPage page;
      page.page_num = static_cast<int32_t>(pages->size() + 1);
      page.width = PageSideUnits(width);
      page.height = PageSideUnits(height);
      page.file_name = fileName;
      page.sheet_name = sheet;
      page.content_size = crypt.content_size;
      page.encrypt_method = crypt.encrypt_method;
      pages->push_back(page);
    }
  }
  return !pages->empty();
}

}  // namespace MIVO
