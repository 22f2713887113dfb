/*
 * Turns a decoded service reply into plain structs, in four independent entry points: a document
 * to load, its file information, a cache listing and save-as URLs. Where download lists are made,
 * one UrlLists object per reply joins the service's hosts with the file's first URL and keeps a
 * running byte total, so it has to outlive all the lists of that reply. Loading checks the hash
 * first, then builds pages by document type, and then lays notes and thumbnails over those pages
 * by index, so the pages must be complete by then. A refusal can leave the output half filled;
 * callers go by the returned code.
 */
#include "docs/service/mivo_access_reply.h"

#include <string.h>

#include <algorithm>
#include <utility>

#include "docs/api/log/mivo_docs_log.h"
#include "docs/content/mivo_docs_file.h"
#include "docs/service/mivo_service_requests.h"

namespace MIVO {
namespace {

using UTILS::JsonNode;

// The number part of a sheet name: up to the first "." unless the name
// starts with it.
std::string SheetOf(const std::string& name) {
  // "deck.pptx" gives "deck" and "q.b.pdf" gives "q", since the first dot counts and not the last.
  // A name such as ".pdf" is kept whole, as cutting it would leave nothing.
  const size_t dot = name.find('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// Into a PdfPage or a MivoFileCrypt, which name the two the same.
template <typename Crypt>
void ReadCrypt(const JsonNode& owner, Crypt* out) {
  // Without "encrypt_data" the fields keep the defaults of their struct, for example a
  // content_size of 1024.
  if (!owner.HasMember("encrypt_data")) return;
  const JsonNode crypt = owner.GetMember("encrypt_data");
  out->content_size = static_cast<int32_t>(crypt.GetMember("content_size").AsUInt());
  out->encrypt_method = static_cast<int32_t>(crypt.GetMember("method").AsUInt());
}

// Page sides may be fractions in the reply: a width of 960.9 is read as 960.
int32_t TruncatedInt(const JsonNode& value) {
  return PageSideUnits(value.AsDouble());
}

// N is deduced from the array itself, so the bound follows the field if its size changes. At most
// N - 1 bytes are copied, which leaves room for the terminator.
template <size_t N>
void CopyText(const std::string& text, char (&field)[N]) {
  const size_t length = std::min(text.size(), N - 1);
  memcpy(field, text.data(), length);
  field[length] = '\0';
}

// Makes the download lists of one reply under its bounds: at most
// kMaxCdnHosts hosts, at most kMaxAccessUrlBytes of URLs over all lists.
class UrlLists {
 public:
  explicit UrlLists(const JsonNode& hosts) : hosts_(hosts) {}

  // False (with a log line) when the reply passes a bound.
  bool Build(const JsonNode& urls, std::vector<std::string>* out) {
    // Checked before the list is built, because each host costs one more copy of the URL.
    if (hosts_.Size() > kMaxCdnHosts) {
      MIVO_DOCS_LOG(kDocsLogError, kLogQuery,
                    "reply refused: %u CDN hosts, at most %u",
                    static_cast<unsigned>(hosts_.Size()),
                    static_cast<unsigned>(kMaxCdnHosts));
      return false;
    }
    *out = BuildCdnUrlList(urls, hosts_);
    for (const std::string& url : *out) {
      if (!IsWebUrl(url)) {
        MIVO_DOCS_LOG(kDocsLogError, kLogQuery,
                      "reply refused: a download URL is not http(s)");
        return false;
      }
      bytes_ += url.size();
    }
    // The list just built already counts here. A total of exactly 16777216 bytes still passes, one
    // byte more does not.
    if (bytes_ > kMaxAccessUrlBytes) {
      MIVO_DOCS_LOG(kDocsLogError, kLogQuery,
                    "reply refused: its download URLs pass %u bytes",
                    static_cast<unsigned>(kMaxAccessUrlBytes));
      return false;
    }
    return true;
  }
  // Builds into a local list first, so `out` is untouched on refusal, while the overload above may
  // leave entries behind. The UrlList is what lets copies of a page share one list.
  bool Build(const JsonNode& urls, UrlList* out) {
    std::vector<std::string> list;
    if (!Build(urls, &list)) return false;
    *out = UrlList(std::move(list));
    return true;
  }

 private:
  const JsonNode hosts_;
  // Grows over every Build of this object and is never reset. A second UrlLists for the same reply
  // would start a new budget.
  size_t bytes_ = 0;
};

// A reply whose hash has not a version's form: it would name the folder of
// the version's files, and any other name might be a folder the library
// does not own (the application's, the record store's).
int32_t RefusedHash(const std::string& hash) {
  // Only the length is logged, not the text the service sent.
  MIVO_DOCS_LOG(kDocsLogError, kLogQuery,
                "reply refused: file hash of %zu characters is no version's",
                hash.size());
  return kAccessReplyRefused;
}

// The page-file name of the first URL of a file's download list, checked.
bool CachedNameOf(const std::vector<std::string>& urls, std::string* name) {
  *name = urls.empty() ? std::string() : PageFileNameOfUrl(urls.front());
  // No URLs give an empty name, which fails the check. A page file is therefore refused when the
  // reply names no CDN hosts.
  return IsSafeServiceName(*name);
}

// Note i belongs to page i in document order, so the pages must already be there. Surplus notes
// are dropped, and pages beyond the last note keep what they have.
void ApplyNotes(const JsonNode& reply, std::vector<PdfPage>* pages) {
  const JsonNode notes = reply.GetMember("notes");
  const size_t count = std::min<size_t>(notes.Size(), pages->size());
  for (size_t i = 0; i < count; ++i) {
    const std::string note = notes.GetAt(static_cast<unsigned>(i)).AsStdString();
    std::string& out = (*pages)[i].notes;
    out.clear();
    // A lone carriage return becomes a line end; one that already ends a
    // line ("\r\n") stays as it is.
    for (size_t at = 0; at < note.size(); ++at) {
      out += note[at];
      // Looks one character ahead: in "\r\r\n" the first return gets a line feed and the second
      // already has one, giving "\r\n\r\n". A return at the very end counts as lone.
      const bool endsLine = at + 1 < note.size() && note[at + 1] == '\n';
      if (note[at] == '\r' && !endsLine) out += '\n';
    }
  }
}

// Thumbnail URLs from the split entries, or else from the reply's own list.
// URLs beyond the last page are dropped.
void ApplyThumbnails(const JsonNode& reply, std::vector<PdfPage>* pages) {
  const JsonNode splits = reply.GetMember("split_file_list");
  // The first entry decides for the whole reply. If it has thumbnails, the reply's own list is not
  // looked at.
  if (splits.Size() > 0 && splits.GetAt(0).HasMember("thumbnails")) {
    size_t next = 0;
    for (unsigned i = 0; i < splits.Size() && next < pages->size(); ++i) {
      const JsonNode entry = splits.GetAt(i);
      const JsonNode thumbnails = entry.GetMember("thumbnails");
      // The entry's stated page count, not the length of its thumbnail list, moves `next` on. With
      // counts 3 and 2 the second entry starts at page index 3. A huge count stops at the last
      // page, and a negative one assigns nothing.
      const int64 count = entry.GetMember("page_count").AsInt64();
      for (int64 j = 0; j < count && next < pages->size(); ++j, ++next) {
        (*pages)[next].thumbnail_url =
            thumbnails.GetAt(static_cast<unsigned>(j)).AsStdString();
      }
    }
    return;
  }
  if (!reply.HasMember("thumbnails")) return;
  const JsonNode thumbnails = reply.GetMember("thumbnails");
  const size_t count = std::min<size_t>(thumbnails.Size(), pages->size());
  for (size_t i = 0; i < count; ++i) {
    (*pages)[i].thumbnail_url = thumbnails.GetAt(static_cast<unsigned>(i)).AsStdString();
  }
}

// The page of an image document's file or of its thumbnail.
bool ImagePage(const JsonNode& owner, UrlLists* lists,
               const std::string& fileName, const std::string& sheet,
               PdfPage* page) {
  // Image and thumbnail both carry number 1: they are two pictures of the same page.
  page->page_num = 1;
  page->width = TruncatedInt(owner.GetMember("width"));
  page->height = TruncatedInt(owner.GetMember("height"));
  if (!lists->Build(owner.GetMember("file_urls"), &page->file_urls)) {
    return false;
  }
  ReadCrypt(owner, page);
  page->file_name = fileName;
  page->sheet_name = sheet;
  return true;
}

int32_t ReadImageDocument(const JsonNode& reply, UrlLists* lists,
                          const std::string& name, AccessDocument* out) {
  // The name is used as it stands, extension included, and again with "small_" for the thumbnail.
  // Both are checked before any page is made, even if the reply has no thumbnail.
  if (!IsSafeServiceName(name) || !IsSafeServiceName("small_" + name)) {
    return kAccessReplyRefused;
  }
  PdfPage image;
  if (!ImagePage(reply, lists, name, name, &image)) return kAccessReplyRefused;
  image.file_size = reply.GetMember("file_size").AsUInt64();
  out->pages.push_back(image);
  // The thumbnail's size is not part of the total.
  out->total_size = image.file_size;
  if (reply.HasMember("thumbnail")) {
    PdfPage thumbnail;
    if (!ImagePage(reply.GetMember("thumbnail"), lists, "small_" + name, "",
                   &thumbnail)) {
      return kAccessReplyRefused;
    }
    out->pages.push_back(thumbnail);
  }
  out->is_image = true;
  return 0;
}

// Walks three levels: split entries, the page files in "split_data", and runs of equal pages in
// "page_data". A run holds width, height, a value not read here, and a count, so [960.9, 540, 0,
// 3] makes three pages of 960 by 540.
int32_t ReadSplitDocument(const JsonNode& reply, UrlLists* lists,
                          AccessDocument* out) {
  const JsonNode splits = reply.GetMember("split_file_list");
  // The load answer holds a record for every split file listed, with pages
  // or without: no sane document has more split files than pages.
  if (splits.Size() > static_cast<size_t>(kMaxAccessPages)) {
    MIVO_DOCS_LOG(kDocsLogError, kLogQuery,
                  "reply refused: more than %u split files",
                  static_cast<unsigned>(kMaxAccessPages));
    return kAccessReplyRefused;
  }
  // Counts entries skipped below as well, so it can exceed the number of entries that gave pages.
  out->split_count = static_cast<int32_t>(splits.Size());
  // Runs on across all entries and page files, so page numbers and the page limit hold for the
  // whole document.
  int64 pageCount = 0;
  for (unsigned i = 0; i < splits.Size(); ++i) {
    const JsonNode entry = splits.GetAt(i);
    if (!entry.HasMember("split_data")) continue;
    // Saturated: sizes near the largest u64 must not wrap into a small
    // total that passes the free-space check.
    const u64 size = entry.GetMember("file_size").AsUInt64();
    // The subtraction cannot wrap, whereas testing the sum could. With 18446744073709551610
    // already added, 5 more fits exactly and 6 would saturate.
    out->total_size = size > UINT64_MAX - out->total_size
                          ? UINT64_MAX
                          : out->total_size + size;
    // One text for every page of the entry, however many there are.
    const SharedText sheet = SheetOf(entry.GetMember("file_name").AsStdString());
    const JsonNode data = entry.GetMember("split_data");
    for (unsigned j = 0; j < data.Size(); ++j) {
      const JsonNode element = data.GetAt(j);
      // Skipped before its URLs are read, so such an element neither uses the URL budget nor can
      // refuse the reply.
      if (!element.HasMember("page_data")) continue;
      // A template for the whole page file: the runs below change only its sides and number, then
      // store a copy.
      PdfPage page;
      ReadCrypt(element, &page);
      std::string fileName;
      // The order matters, as the name is cut from the first URL that Build has just stored.
      if (!lists->Build(element.GetMember("file_urls"), &page.file_urls) ||
          !CachedNameOf(page.file_urls, &fileName)) {
        return kAccessReplyRefused;
      }
      // Written once per page file, not per page, and before fileName is moved from on the next
      // line.
      out->record += fileName + ";";
      page.file_name = std::move(fileName);
      page.sheet_name = sheet;
      const JsonNode runs = element.GetMember("page_data");
      for (unsigned k = 0; k < runs.Size(); ++k) {
        const JsonNode run = runs.GetAt(k);
        const int64 count = run.GetAt(3).AsInt64();
        // Compared before adding: a count near the largest int64 must not
        // wrap the sum.
        if (count < 0 || count > kMaxAccessPages - pageCount) {
          return kAccessReplyRefused;
        }
        page.width = TruncatedInt(run.GetAt(0));
        page.height = TruncatedInt(run.GetAt(1));
        for (int64 n = 0; n < count; ++n) {
          page.page_num = static_cast<int32_t>(++pageCount);
          out->pages.push_back(page);
        }
      }
    }
  }
  return 0;
}

}  // namespace

std::vector<std::string> BuildCdnUrlList(const JsonNode& urls,
                                         const JsonNode& hosts) {
  std::vector<std::string> out;
  const std::string base = urls.Size() > 0 ? urls.GetAt(0).AsStdString() : "";
  for (unsigned i = 0; i < hosts.Size(); ++i) {
    const std::string host = hosts.GetAt(i).AsStdString();
    // An empty host has to be excluded here: comparing zero characters succeeds for any URL and
    // would pass the base through unchanged.
    if (!base.empty() && !host.empty() && base.compare(0, host.size(), host) == 0) {
      out.push_back(base);
      continue;
    }
    const size_t slash = base.size() > 8 ? base.find('/', 8) : std::string::npos;
    out.push_back(host + (slash == std::string::npos ? "" : base.substr(slash)));
  }
  return out;
}

std::string PageFileNameOfUrl(const std::string& url) {
  // The query goes first, since slashes and dots in it would mislead the searches below. Without a
  // "?" the whole URL is kept.
  const std::string path = url.substr(0, url.find('?'));
  const size_t slash = path.rfind('/');
  const size_t encoded = path.rfind("%2F");
  size_t start = 0;
  if (slash != std::string::npos) start = slash + 1;
  if (encoded != std::string::npos && encoded + 3 > start) start = encoded + 3;
  const size_t dot = path.rfind('.');
  // A dot before `start` belongs to the host or a folder and is no extension. A dot right at
  // `start`, as in "/.pdf", yields an empty name, which IsSafeServiceName then rejects.
  if (dot == std::string::npos || dot < start) return path.substr(start);
  return path.substr(start, dot - start);
}

bool IsSafeServiceName(const std::string& name) {
  if (!IsSafePathComponent(name)) return false;
  // Unsigned, because bytes from 0x80 up, as in UTF-8 names, could be negative as plain char and
  // would be taken for control bytes.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

int32_t ReadAccessDocument(const JsonNode& reply, AccessDocument* out) {
  *out = AccessDocument();
  const int32_t expected = reply.GetMember("expect_file_type").AsInt();
  const int32_t type = reply.GetMember("file_type").AsInt();
  out->file_hash = reply.GetMember("file_hash").AsStdString();
  out->type = type;
  // Type and hash are stored before this check, so they are filled in even when the reply is
  // refused.
  if (!IsVersionHash(out->file_hash)) return RefusedHash(out->file_hash);
  out->record = out->file_hash + ":";
  UrlLists lists(reply.GetMember("cdn_hosts"));
  if (!reply.HasMember("split_file_list") && expected == kMivoDocsTypePdf) {
    return kAccessReplyNoDocument;
  }
  const std::string name = reply.GetMember("file_name").AsStdString();
  out->file_name = name;
  int32_t code = 0;
  // The branch order matters: an expected image wins over the converted types, which are
  // recognised by the actual type instead. Whatever matches no branch is read as a split document.
  if (expected == kMivoDocsTypeImage) {
    code = ReadImageDocument(reply, &lists, name, out);
  } else if (type == kMivoDocsTypeConverted1024 ||
             type == kMivoDocsTypeConverted2048) {
    // This page carries download URLs only; its number, sides and names stay at their defaults.
    PdfPage page;
    if (!lists.Build(reply.GetMember("file_urls"), &page.file_urls)) {
      return kAccessReplyRefused;
    }
    out->pages.push_back(page);
  } else if (expected == kMivoDocsTypeDynamicPresentation) {
    out->type = kMivoDocsTypeDynamicPresentation;
    const int64 count = reply.GetMember("page_count").AsInt64();
    // Bounded before the assign below, which allocates that many pages at once.
    if (count < 0 || count > kMaxAccessPages) return kAccessReplyRefused;
    PdfPage page;
    // All pages of a presentation are copies of this one, so each has number 1 and callers must
    // tell them apart by position.
    page.page_num = 1;
    page.width = TruncatedInt(reply.GetMember("width"));
    page.height = TruncatedInt(reply.GetMember("height"));
    if (!lists.Build(reply.GetMember("file_urls"), &page.file_urls)) {
      return kAccessReplyRefused;
    }
    page.sheet_name = SheetOf(name);
    out->pages.assign(static_cast<size_t>(count), page);
    ApplyNotes(reply, &out->pages);
  } else {
    code = ReadSplitDocument(reply, &lists, out);
    ApplyNotes(reply, &out->pages);
  }
  // Pages read before the refusal are still in `out`, so only the code says whether they may be
  // used.
  if (code != 0) return code;
  ApplyThumbnails(reply, &out->pages);
  return 0;
}

int32_t ReadAccessFileInfo(const JsonNode& reply, MivoDocsFileInfo* info) {
  // Zeroing also gives the answer for members set only under a condition, such as file_url when
  // there are no URLs.
  memset(info, 0, sizeof(*info));
  info->file_type = static_cast<int32_t>(reply.GetMember("file_type").AsUInt());
  info->expect_file_type =
      static_cast<int32_t>(reply.GetMember("expect_file_type").AsUInt());
  info->file_size = static_cast<int32_t>(reply.GetMember("file_size").AsUInt());
  info->width = static_cast<int32_t>(reply.GetMember("width").AsUInt());
  info->height = static_cast<int32_t>(reply.GetMember("height").AsUInt());
  CopyText(reply.GetMember("file_name").AsStdString(), info->file_name);
  CopyText(reply.GetMember("file_hash").AsStdString(), info->file_hash);
  const JsonNode urls = reply.GetMember("file_urls");
  // The service's own first URL, not rewritten to a CDN host.
  if (urls.Size() > 0) CopyText(urls.GetAt(0).AsStdString(), info->file_url);
  // Any output other than PDF reports one page, dynamic presentations included, whatever
  // "page_count" says.
  if (info->expect_file_type != kMivoDocsTypePdf) {
    info->page_count = 1;
    return 0;
  }
  const JsonNode splits = reply.GetMember("split_file_list");
  int64 total = 0;
  for (unsigned i = 0; i < splits.Size(); ++i) {
    const JsonNode entry = splits.GetAt(i);
    if (!entry.HasMember("page_count")) continue;
    const int64 count = entry.GetMember("page_count").AsInt64();
    // Checked before adding, and bounded like a document to load: the sum
    // neither wraps nor loses its high bits in the 32-bit field.
    if (count < 0 || count > kMaxAccessPages - total) {
      // With counts 5000 and 5001 the second exceeds the 5000 left. Texts and sizes set above are
      // wiped too, so no half-filled answer remains.
      memset(info, 0, sizeof(*info));
      return kAccessReplyRefused;
    }
    total += count;
  }
  info->page_count = static_cast<int32_t>(total);
  return 0;
}

int32_t ReadAccessCacheListing(const JsonNode& reply, bool forSave,
                               AccessCacheListing* out) {
  *out = AccessCacheListing();
  out->file_hash = reply.GetMember("file_hash").AsStdString();
  out->file_type = reply.GetMember("file_type").AsInt();
  out->expect_file_type = reply.GetMember("expect_file_type").AsInt();
  if (!IsVersionHash(out->file_hash)) return RefusedHash(out->file_hash);
  out->record = out->file_hash + ":";
  UrlLists lists(reply.GetMember("cdn_hosts"));
  // Decided by the actual type, whereas ReadAccessDocument takes its image branch by the expected
  // one.
  if (out->file_type == kMivoDocsTypeImage) {
    AccessCacheFile file;
    file.name = reply.GetMember("file_name").AsStdString();
    if (!IsSafeServiceName(file.name) ||
        !lists.Build(reply.GetMember("file_urls"), &file.urls)) {
      return kAccessReplyRefused;
    }
    ReadCrypt(reply, &file.crypt);
    file.size = reply.GetMember("file_size").AsUInt64();
    if (!forSave) out->record += file.name + ";";
    out->files.push_back(file);
    return 0;
  }
  const JsonNode splits = reply.GetMember("split_file_list");
  for (unsigned i = 0; i < splits.Size(); ++i) {
    const JsonNode data = splits.GetAt(i).GetMember("split_data");
    // Counted before elements without "page_data" are skipped, so it can be larger than the number
    // of files.
    out->split_data_count += data.Size();
    for (unsigned j = 0; j < data.Size(); ++j) {
      const JsonNode element = data.GetAt(j);
      if (!element.HasMember("page_data")) continue;
      // Each page file holds a page at least: no sane document has more.
      if (out->files.size() >= static_cast<size_t>(kMaxAccessPages)) {
        MIVO_DOCS_LOG(kDocsLogError, kLogQuery,
                      "reply refused: more than %u page files",
                      static_cast<unsigned>(kMaxAccessPages));
        return kAccessReplyRefused;
      }
      AccessCacheFile file;
      if (!lists.Build(element.GetMember("file_urls"), &file.urls) ||
          !CachedNameOf(file.urls, &file.name)) {
        return kAccessReplyRefused;
      }
      ReadCrypt(element, &file.crypt);
      // Same form as the record of ReadAccessDocument: one split reply gives the same text through
      // both, so a change here belongs there as well.
      out->record += file.name + ";";
      out->files.push_back(file);
    }
  }
  return 0;
}

std::vector<std::string> ReadSaveAsUrls(const JsonNode& reply) {
  std::vector<std::string> urls;
  if (!reply.HasMember("original_file_urls")) return urls;
  UrlLists lists(reply.GetMember("cdn_hosts"));
  // Build can fail with URLs already in the list, hence the clear. Callers get the same empty list
  // for a refused reply and for one without source URLs.
  if (!lists.Build(reply.GetMember("original_file_urls"), &urls)) urls.clear();
  return urls;
}

}  // namespace MIVO
