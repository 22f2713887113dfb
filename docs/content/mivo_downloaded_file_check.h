// What a file the document service delivers must be before the cache keeps
// it. A CDN or proxy may answer 200 with an error page of its own, or with
// another file: kept under the file's name, such a body would pass for the
// file on every later request, in this run and the next. Every download of
// a document's file (page file, image, thumbnail) and every offline save is
// judged by one check before the file is kept or its success answered.
//
// Pure functions of their arguments and the files they read; any thread.
#ifndef MIVO_DOCS_CONTENT_MIVO_DOWNLOADED_FILE_CHECK_H_
#define MIVO_DOCS_CONTENT_MIVO_DOWNLOADED_FILE_CHECK_H_

#include <string>

#include "docs/content/mivo_docs_file.h"
#include "xplatform/common/mivodefs.h"

namespace MIVO {

// The kind a delivered file must decrypt to.
enum class DeliveredKind {
  kUnchecked,  // nothing known to judge it by (a converted file of no kind)
  kPdfPage,    // a page file: its head holds the PDF header
  kImage,      // an image document's image or thumbnail (IsImageHead)
};

// The file's size where the service stated one.
constexpr u64 kDeliveredSizeNotStated = 0;

struct DeliveredFileCheck {
  DeliveredKind kind = DeliveredKind::kUnchecked;
  MivoFileCrypt crypt;
  u64 stated_size = kDeliveredSizeNotStated;

  static DeliveredFileCheck PdfPage(const MivoFileCrypt& crypt) {
    return DeliveredFileCheck{DeliveredKind::kPdfPage, crypt,
                              kDeliveredSizeNotStated};
  }
  static DeliveredFileCheck Image(const MivoFileCrypt& crypt,
                                  u64 statedSize = kDeliveredSizeNotStated) {
    return DeliveredFileCheck{DeliveredKind::kImage, crypt, statedSize};
  }
};

// Whether decrypted bytes begin as one of the image kinds the library
// shows (PNG, JPEG, BMP, HEIC). Another key, or a head damaged on the way,
// decrypts to bytes that begin as none of them.
bool IsImageHead(const unsigned char* data, u64 length);

// True when the file at `path` is what `check` says: as long as the stated
// size (when one is stated), and its head decrypted as `check.crypt` says
// begins as its kind. Always true for kUnchecked; false for a missing file
// of any other kind.
bool IsDeliveredFileAsExpected(const std::string& path,
                               const DeliveredFileCheck& check);

}  // namespace MIVO

#endif  // MIVO_DOCS_CONTENT_MIVO_DOWNLOADED_FILE_CHECK_H_
