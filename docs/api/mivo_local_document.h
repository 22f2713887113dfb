// A document as the service last described it for loading, kept in the
// record store beside its history record so that the library can open it
// without the service (offline) exactly as it was opened with it: the same
// type, name, split files and pages, and each page file's encrypted head as
// the service stated it. The history record itself keeps its own format
// (the cache-exist question reads it); the description lives under a key
// of its own.
//
// Pure functions of their arguments; any thread.
#ifndef MIVO_DOCS_API_MIVO_LOCAL_DOCUMENT_H_
#define MIVO_DOCS_API_MIVO_LOCAL_DOCUMENT_H_

#include <string>
#include <vector>

#include "docs/content/mivo_pdf_page.h"
#include "include/mivo_folio.h"

namespace MIVO {

struct DocumentDescription {
  int32_t type = 0;
  std::string file_name;
  std::string file_hash;
  int32_t split_count = 1;
  // Numbered from 1 in order. Without their download links: signed links
  // expire, and a page file missing from the cache cannot be fetched
  // without the service anyway.
  std::vector<PdfPage> pages;
};

// Documents drawn from page files through the page cache: every type but
// images, dynamic presentations and the converted types that only name
// their URLs.
inline bool IsPagedDocumentType(int32_t type) {
  return type != kMivoDocsTypeImage &&
         type != kMivoDocsTypeDynamicPresentation &&
         type != kMivoDocsTypeConverted1024 &&
         type != kMivoDocsTypeConverted2048;
}

// The record-store key of the description of `fileId`. It cannot be the
// key of any history record: file ids come through C strings and never
// hold a zero byte, which this key does.
std::string DescriptionKey(const std::string& fileId);

// The stored form of `description` (its pages' links left out).
std::string EncodeDescription(const DocumentDescription& description);

// Reads a stored form back. False (output unspecified) for anything
// EncodeDescription does not make: another version, a cut or damaged value,
// a page file of no pages, or counts outside what a service reply may
// describe (more than kMaxAccessPages pages or split files), so that a
// damaged database sizes nothing beyond a sane document.
bool DecodeDescription(const std::string& stored, DocumentDescription* out);

}  // namespace MIVO

#endif  // MIVO_DOCS_API_MIVO_LOCAL_DOCUMENT_H_
