// A PDF document in the document library's local cache as a load that
// reached the service leaves it: its page file (with its encrypted head) in
// the cache folder, its history record and the description the service gave
// in the record database of the application folder. A load that cannot reach
// the service then opens it from these. Written before the library first
// starts in the process (the record store is then opened by the library).
#ifndef MIVO_TESTING_FOLIO_PAGES_MIVO_CACHED_DOCUMENT_TESTING_H_
#define MIVO_TESTING_FOLIO_PAGES_MIVO_CACHED_DOCUMENT_TESTING_H_

#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include "docs/api/mivo_local_document.h"
#include "docs/content/mivo_content_testing.h"
#include "docs/content/mivo_docs_file.h"
#include "docs/content/mivo_record_db.h"
#include "include/mivo_folio.h"

namespace mivo_folio_testing {

struct CachedDocument {
  std::string file_id;
  std::string hash;
  std::string page_file;
  std::string name;  // the document's file name, "name.pdf"
  int width = 0, height = 0;  // its one page, in points
};

// `pdf` is longer than the encrypted head (1024 bytes). False when a file
// or the database cannot be written. Sets the process's
// cache folder of this copy of the content layer (not the library's).
inline bool WriteCachedDocument(const std::string& app_folder,
                                const std::string& cache_folder,
                                const CachedDocument& doc,
                                const std::string& pdf) {
  MIVO::SetDocsCacheDirectory(cache_folder);
  FILE* file =
      fopen(MIVO::GetLocalFilePath(doc.hash, doc.page_file).c_str(), "wb");
  if (file == nullptr) return false;
  const std::string on_disk = MIVO::testing::EncryptHead(pdf, 1024);
  const bool written =
      fwrite(on_disk.data(), 1, on_disk.size(), file) == on_disk.size();
  fclose(file);
  if (!written) return false;
  MIVO::DocsRecordDB db(MIVO::kRecordStoreKey);
  mkdir(app_folder.c_str(), 0700);
  // The library's database: the MD5 hex of "smivodocsdc" in the
  // application folder.
  db.OpenDB(app_folder + "/38702f204fd2060ff0eac01d2287888a");
  db.AddData(doc.file_id, doc.hash + ":" + doc.page_file + ";");
  // The document as the service described it when it was last loaded.
  MIVO::DocumentDescription described;
  described.type = kMivoDocsTypePdf;
  described.file_name = doc.name;
  described.file_hash = doc.hash;
  MIVO::PdfPage page;
  page.page_num = 1;
  page.width = doc.width;
  page.height = doc.height;
  page.file_name = doc.page_file;
  page.sheet_name = doc.name.substr(0, doc.name.rfind('.'));
  described.pages = {page};
  db.AddData(MIVO::DescriptionKey(doc.file_id),
             MIVO::EncodeDescription(described));
  return true;
}

}  // namespace mivo_folio_testing

#endif  // MIVO_TESTING_FOLIO_PAGES_MIVO_CACHED_DOCUMENT_TESTING_H_
