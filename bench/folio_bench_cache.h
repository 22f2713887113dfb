// A document put in libMivoFolio's cache as the library keeps one it has
// loaded before: its page file (head encrypted), its history record and
// the description the library keeps of it. The benchmarks have no document
// service: a load finds none and opens the document from that description.
//
// Thread rules: call before the library starts (the record store opens
// once per process).
#ifndef MIVO_BENCH_FOLIO_BENCH_CACHE_H_
#define MIVO_BENCH_FOLIO_BENCH_CACHE_H_

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "docs/api/mivo_local_document.h"
#include "docs/content/mivo_content_testing.h"
#include "docs/content/mivo_docs_file.h"
#include "docs/content/mivo_record_db.h"
#include "include/mivo_folio.h"

namespace folio_bench {

// The folders of one benchmark run: `root` (a new folder under /tmp), the
// application folder `app` and the cache folder `cache` in it, which
// MIVO::SetDocsCacheDirectory now names.
struct BenchFolders {
  std::string root, app, cache;
};

inline BenchFolders MakeBenchFolders(const std::string& benchName) {
  std::string pattern = "/tmp/mivo_" + benchName + "_XXXXXX";
  BenchFolders folders;
  folders.root = mkdtemp(&pattern[0]);
  folders.app = folders.root + "/app";
  folders.cache = folders.root + "/cache";
  MIVO::SetDocsCacheDirectory(folders.cache);
  mkdir(folders.app.c_str(), 0700);
  return folders;
}

// The PDF `pdf` as the one page file `pageFile` of the document `fileId`
// (hash `hash`) in the cache folder set with MIVO::SetDocsCacheDirectory,
// and the records of it in the store of application folder `app`. Its
// pages, numbered from 1, have the sizes `pageSizes` (width, height in
// page units); false when the page file cannot be written.
inline bool PlaceInCache(const std::string& app, const std::string& fileId,
                         const std::string& hash, const std::string& pageFile,
                         const std::string& pdf,
                         const std::vector<std::pair<int, int>>& pageSizes) {
  FILE* file = fopen(MIVO::GetLocalFilePath(hash, pageFile).c_str(), "wb");
  if (file == nullptr) return false;
  const std::string onDisk = MIVO::testing::EncryptHead(pdf, 1024);
  const bool written = fwrite(onDisk.data(), 1, onDisk.size(), file) ==
                       onDisk.size();
  if (fclose(file) != 0 || !written) return false;

  MIVO::DocumentDescription described;
  described.type = kMivoDocsTypePdf;
  described.file_name = pageFile;
  described.file_hash = hash;
  for (size_t i = 0; i < pageSizes.size(); ++i) {
    MIVO::PdfPage page;
    page.page_num = static_cast<int32_t>(i + 1);
    page.width = pageSizes[i].first;
    page.height = pageSizes[i].second;
    page.file_name = pageFile;
    page.sheet_name = fileId;
    described.pages.push_back(page);
  }
  MIVO::DocsRecordDB db(MIVO::kRecordStoreKey);
  db.OpenDB(app + "/38702f204fd2060ff0eac01d2287888a");  // MD5 of "smivodocsdc"
  db.AddData(fileId, hash + ":" + pageFile + ";");
  db.AddData(MIVO::DescriptionKey(fileId), MIVO::EncodeDescription(described));
  return true;
}

}  // namespace folio_bench

#endif  // MIVO_BENCH_FOLIO_BENCH_CACHE_H_
