// A document put in libMivoFolio's cache as the library keeps one it has
// loaded before: its page file (head encrypted), its history record and
// the description the library keeps of it. The benchmarks have no document
// service: a load finds none and opens the document from that description.
//
// Thread rules: call before the library starts (the record store opens
// once per process).
#ifndef MIVO_BENCH_FOLIO_BENCH_CACHE_H_
#define MIVO_BENCH_FOLIO_BENCH_CACHE_H_

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "docs/api/mivo_local_document.h"
#include "docs/content/mivo_content_testing.h"
#include "docs/content/mivo_docs_file.h"
#include "docs/content/mivo_record_db.h"
#include "include/mivo_folio.h"

namespace folio_bench {

// The folders of one benchmark run: `root` (a new folder in $TMPDIR, else
// /tmp), the application folder `app` and the cache folder `cache` in it,
// which MIVO::SetDocsCacheDirectory now names.
struct BenchFolders {
  std::string root, app, cache;
};

namespace internal {

// The run's folder, for the removal at exit and at a stopping signal; set
// once, before any thread or handler reads it.
inline char g_run_folder[PATH_MAX];
inline pid_t g_run_owner = 0;

// Removes everything inside the folder open as `dir` (closed here), then
// nothing else: only system calls, so that a signal handler may call it.
inline void RemoveContentsAt(int dir, int depth) {
  char entries[4096];
  // Pass after pass from the start, as entries removed meanwhile shift
  // what a further read returns, until a pass finds nothing but "." and
  // ".." (or nothing it can remove: the folder then stays).
  for (int pass = 0; pass < 64; ++pass) {
    bool removed = false;
    bool others = false;
    for (;;) {
      const long read = syscall(SYS_getdents64, dir, entries, sizeof(entries));
      if (read <= 0) break;
      for (long at = 0; at < read;) {
        const struct dirent64* entry =
            reinterpret_cast<const struct dirent64*>(entries + at);
        at += entry->d_reclen;
        const char* name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        others = true;
        if (unlinkat(dir, name, 0) == 0) {
          removed = true;
          continue;
        }
        // A folder (a link is unlinked above, never followed).
        const int inner =
            depth < 32 ? openat(dir, name, O_RDONLY | O_DIRECTORY |
                                               O_NOFOLLOW | O_CLOEXEC)
                       : -1;
        if (inner >= 0) RemoveContentsAt(inner, depth + 1);
        if (unlinkat(dir, name, AT_REMOVEDIR) == 0) removed = true;
      }
    }
    if (!others || !removed) break;
    lseek(dir, 0, SEEK_SET);
  }
  close(dir);
}

inline void RemoveRunFolder() {
  if (g_run_folder[0] == '\0' || getpid() != g_run_owner) return;
  const int dir = open(g_run_folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) RemoveContentsAt(dir, 0);
  rmdir(g_run_folder);
}

// SIGTERM (a time limit) or SIGINT (a user) stops the run: what it made
// goes, and the signal then ends the process as it would have.
inline void RemoveRunFolderAndStop(int signal) {
  RemoveRunFolder();
  raise(signal);  // the handler was reset: the default action follows
}

inline void RemoveRunFolderWhenStopped(const std::string& root) {
  if (root.size() >= sizeof(g_run_folder)) return;
  memcpy(g_run_folder, root.c_str(), root.size() + 1);
  g_run_owner = getpid();
  atexit(RemoveRunFolder);
  struct sigaction action {};
  action.sa_handler = RemoveRunFolderAndStop;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

}  // namespace internal

// Makes the run's folders; the root with everything in it is removed when
// the process exits or is stopped by SIGTERM or SIGINT. Exits the process
// when the root cannot be made. Call once, before any thread starts.
inline BenchFolders MakeBenchFolders(const std::string& benchName) {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") +
                        "/mivo_" + benchName + "_XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) {
    fprintf(stderr, "cannot make a folder %s: %s\n", pattern.c_str(),
            strerror(errno));
    exit(1);
  }
  BenchFolders folders;
  folders.root = pattern;
  internal::RemoveRunFolderWhenStopped(folders.root);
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
