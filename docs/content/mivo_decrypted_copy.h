// Decrypted copies of cached image files. The application is handed a
// path, so an image document's file (whose head stays encrypted in the
// cache) is given as a plain copy next to it: base + "_decypt." + ext,
// where ext follows the name's last "." (a name without "." gives base =
// ext = the name).
//
// A copy is written under a temporary name and renamed once complete; an
// existing copy whose size differs from its source's is made again, so a
// partial copy is never handed out. Any thread; two threads making the same
// copy at once each write their own temporary file.
#ifndef MIVO_DOCS_CONTENT_MIVO_DECRYPTED_COPY_H_
#define MIVO_DOCS_CONTENT_MIVO_DECRYPTED_COPY_H_

#include <string>

#include "docs/content/mivo_docs_file.h"
#include "docs/content/mivo_downloaded_file_check.h"

namespace MIVO {

std::string DecryptedCopyName(const std::string& name);

// The path of the decrypted copy of cached file `name` of document `hash`,
// made when missing. False when the source is missing, `crypt` is null, or
// the file cannot be read or the copy written now; and false, with the
// cached file and any copy of it removed (so that the next request fetches
// it anew), only when the file's bytes are judged bad (JudgeDeliveredFile:
// empty, shorter than its head, or a head that does not decrypt to an image
// the library shows: a body that is not the file, or a head encrypted with
// another key or damaged on the way; each logged).
bool GetDecryptedCopy(const std::string& hash, const std::string& name,
                      const MivoFileCrypt* crypt, std::string* outPath);

}  // namespace MIVO

#endif  // MIVO_DOCS_CONTENT_MIVO_DECRYPTED_COPY_H_
