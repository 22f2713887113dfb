// What a "/doc/access" reply says, read into plain values: the download
// URLs of a file through the service's CDN hosts, the name a converted file
// gets in the local cache, the pages of a document to load, its file
// information, the converted files of a cache query or cache save, and the
// source-file URLs of a save-as.
//
// Every name the service gives that later becomes part of a local path (the
// file hash, "file_name" and the page-file names cut from URLs) is checked
// here: a reply holding a name that is not one safe path component, or a
// file hash that is not 32 lower-case hex characters (the MD5 the service
// names versions by, IsVersionHash), is refused whole (-103), so nothing of
// it is stored or downloaded. Counts
// and lists are bounded for the same reason, so that the memory a reply
// takes follows a sane document rather than numbers in it: a reply
// announcing more than kMaxAccessPages pages (in total, compared before
// adding) or a negative count, a document listing more than kMaxAccessPages
// split files, a cache listing naming more than kMaxAccessPages page files,
// a reply naming more than kMaxCdnHosts CDN hosts, or one whose download
// URLs would pass kMaxAccessUrlBytes, is refused. Names are not bounded but
// shared: the pages of one page file share its name and download list, the
// pages of one split file (or of a presentation) its sheet name, so a long
// name costs its own length once, not once a page.
//
// Pure functions of their arguments; any thread.
#ifndef MIVO_DOCS_SERVICE_MIVO_ACCESS_REPLY_H_
#define MIVO_DOCS_SERVICE_MIVO_ACCESS_REPLY_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "docs/content/mivo_docs_file.h"
#include "docs/content/mivo_pdf_page.h"
#include "include/mivo_folio.h"
#include "utils/mivojson.h"

namespace MIVO {

// Largest number of pages one reply may describe.
constexpr int64_t kMaxAccessPages = 10000;
// Most CDN hosts a reply may name: each file's download list has one URL
// per host.
constexpr size_t kMaxCdnHosts = 16;
// Most bytes of download URLs made from one reply, over all its files.
constexpr size_t kMaxAccessUrlBytes = 16u << 20;
// The code of a refused reply (as for a reply that cannot be read).
constexpr int32_t kAccessReplyRefused = -103;
// A document the service cannot describe for loading.
constexpr int32_t kAccessReplyNoDocument = -101;

// One URL per CDN host: the first of `urls` unchanged when it already
// begins with the host, otherwise the host followed by the URL's path (from
// the first "/" at or after index 8). Nothing without hosts.
std::vector<std::string> BuildCdnUrlList(const UTILS::JsonNode& urls,
                                         const UTILS::JsonNode& hosts);

// The name of a converted file after its URL: the query cut off, then the
// text between the last "/" or "%2F" and the last ".". A URL without a "."
// after its last separator gives that whole last part.
std::string PageFileNameOfUrl(const std::string& url);

// True when `name` may name one entry of a cache folder: not empty, not "."
// or "..", no "/", "\", zero or other control byte.
bool IsSafeServiceName(const std::string& name);

// The pages of a document to load.
struct AccessDocument {
  int32_t type = 0;  // the type reported to the application
  std::string file_name;
  std::string file_hash;
  std::vector<PdfPage> pages;
  int32_t split_count = 1;
  u64 total_size = 0;
  // The history record: hash, ":", each page file name followed by ";".
  std::string record;
  // An image document: its page list (image, then thumbnail) is kept.
  bool is_image = false;
};
// Reads a decoded Get_ConvertInfo reply. Returns 0, kAccessReplyNoDocument
// (expected type 8 without a split list; `out` then holds type and hash) or
// kAccessReplyRefused.
int32_t ReadAccessDocument(const UTILS::JsonNode& reply, AccessDocument* out);

// Reads a decoded Query_FileInfo reply (`info` is zeroed first). Texts that
// do not fit are cut to their fields. Returns 0, or kAccessReplyRefused
// (`info` zeroed) for a page count out of range.
int32_t ReadAccessFileInfo(const UTILS::JsonNode& reply, MivoDocsFileInfo* info);

// One converted file of a document: its cache name, download URLs and how
// its head is encrypted.
struct AccessCacheFile {
  std::string name;
  std::vector<std::string> urls;
  MivoFileCrypt crypt;
  // The file's size as the reply states it (an image document's image);
  // 0 where it states none.
  u64 size = 0;
};
struct AccessCacheListing {
  std::string file_hash;
  int32_t file_type = 0;
  int32_t expect_file_type = 0;  // what the files were converted to
  std::vector<AccessCacheFile> files;
  // The history record; for a cache save of an image document only the
  // hash and ":" (as the service's cache query names the image itself).
  std::string record;
  // "split_data" elements over all entries (a multi-file save's divisor).
  size_t split_data_count = 0;
};
// Reads a decoded Query_Cache (forSave false) or Cache_Save (forSave true)
// reply. Returns 0 or kAccessReplyRefused.
int32_t ReadAccessCacheListing(const UTILS::JsonNode& reply, bool forSave,
                               AccessCacheListing* out);

// The download URLs of the uploaded source file of a File_SaveAs reply.
std::vector<std::string> ReadSaveAsUrls(const UTILS::JsonNode& reply);

}  // namespace MIVO

#endif  // MIVO_DOCS_SERVICE_MIVO_ACCESS_REPLY_H_
