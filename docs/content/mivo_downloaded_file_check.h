// What a file the document service delivers must be before the cache keeps
// it. A CDN or proxy may answer 200 with an error page of its own, or with
// another file: kept under the file's name, such a body would pass for the
// file on every later request, in this run and the next. Every download of
// a document's file (page file, image, thumbnail) and every offline save is
// judged by one check before the file is kept or its success answered, and
// a cached file is removed only when its bytes are judged bad by it.
//
// The check holds to what the bytes are. A size the service states for a
// file is no fact about the bytes a CDN serves for it, so no size is judged
// here: it may only make a download ask the server whether a body shorter
// than it was cut short (mivo_download_runner.h).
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
  // What the service says the file's size is; never judged against the
  // bytes (see above).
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

// What a file's bytes were found to be.
enum class FileVerdict {
  // Read, and its head decrypted as `check.crypt` says begins as its kind.
  kOfItsKind,
  // Read, and not of its kind: empty, shorter than its encrypted head, or a
  // head that decrypts to no such kind. Only such a file may be removed
  // for what it is.
  kNotItsKind,
  // Nothing is known of its bytes: the file is missing, is no regular file,
  // or cannot be opened or read now (no file descriptor or memory left, an
  // I/O error). A passing failure of this process, never a verdict.
  kCannotTell,
};

// Judges the file at `path` as `check` says. kOfItsKind for kUnchecked
// whenever the file can be opened.
FileVerdict JudgeDeliveredFile(const std::string& path,
                               const DeliveredFileCheck& check);

// True when the file at `path` is what `check` says (JudgeDeliveredFile
// finds it of its kind). Always true for kUnchecked; false for a missing
// file of any other kind.
bool IsDeliveredFileAsExpected(const std::string& path,
                               const DeliveredFileCheck& check);

}  // namespace MIVO

#endif  // MIVO_DOCS_CONTENT_MIVO_DOWNLOADED_FILE_CHECK_H_
