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

namespace MIVO {

std::string DecryptedCopyName(const std::string& name);

// The path of the decrypted copy of cached file `name` of document `hash`,
// made when missing. False when the source is missing, `crypt` is null, the
// decryption or the write fails, or the decrypted file does not begin as an
// image the library shows (PNG, JPEG, BMP, HEIC): a head encrypted with
// another key or damaged on the way is refused, and no copy is made of it
// (the last two logged).
bool GetDecryptedCopy(const std::string& hash, const std::string& name,
                      const MivoFileCrypt* crypt, std::string* outPath);

}  // namespace MIVO

#endif  // MIVO_DOCS_CONTENT_MIVO_DECRYPTED_COPY_H_
