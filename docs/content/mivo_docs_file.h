// Files the document service delivers: where they live in the local cache,
// and their bytes in memory with the encrypted head decrypted.
//
// A delivered file keeps its first `content_size` bytes AES-128-CBC
// encrypted on disk; only the in-memory copy is ever decrypted.
//
// Thread rules: every function may be called from any thread.
// GetFileContents decrypts one file at a time process-wide.
#ifndef MIVO_DOCS_CONTENT_MIVO_DOCS_FILE_H_
#define MIVO_DOCS_CONTENT_MIVO_DOCS_FILE_H_

#include <memory>
#include <string>

#include "xplatform/common/mivodefs.h"

namespace MIVO {

class MivoDocsMemory;

// How the head of a delivered file is encrypted, as the service describes
// the page that lives in it.
struct MivoFileCrypt {
  int32_t content_size = 1024;  // leading bytes that are encrypted
  int32_t encrypt_method = 1;   // carried along, not interpreted
};

// True when `component` can name one entry inside a folder: not empty, not
// "." or "..", and without "/", "\" or a zero byte.
bool IsSafePathComponent(const std::string& component);

// A file already in the cache with more bytes than this counts as
// downloaded: it is fetched no more.
constexpr int64 kDownloadedFileMinSize = 1024;

// Characters of a document version's hash: the service names a version by
// the MD5 of its file, written in lower-case hex.
constexpr size_t kVersionHashLength = 32;
// True when `hash` has that form (and so names no other kind of folder one
// could give the library: "..", a link, a folder of the application).
bool IsVersionHash(const std::string& hash);

// The path of file `name` of the document with hash `hash` inside
// `cacheDirectory`: <cacheDirectory>/<hash>/<name>, creating the folders the
// file needs (a version's folder made here is marked as the library's:
// MakeVersionFolder). A name may hold sub-folders ("images/p1.png"), each
// of them a safe component. Gives "" without creating anything when an
// argument is empty, or when the hash or any part of the name is unsafe
// ("..", a leading "/", a backslash), so that no path leaves the hash's
// folder.
std::string LocalFilePathIn(const std::string& cacheDirectory,
                            const std::string& hash, const std::string& name);
// LocalFilePathIn gave a path and a file exists there.
bool LocalFileExistsIn(const std::string& cacheDirectory,
                       const std::string& hash, const std::string& name);

// The cache directory of the library (set through the controller's
// SetCacheDirectory); empty until one is set.
void SetDocsCacheDirectory(std::string directory);
std::string GetDocsCacheDirectory();
// LocalFilePathIn / LocalFileExistsIn in the library's cache directory.
std::string GetLocalFilePath(const std::string& hash, const std::string& name);
bool LocalFileExists(const std::string& hash, const std::string& name);
// The folder of the files of the document with hash `hash` in the library's
// cache directory; "" when none is set or the hash is unsafe. Nothing is
// created.
std::string GetLocalFolderPath(const std::string& hash);

// How a block of GetFileContents holds the file's bytes.
enum class FileBytes {
  // A private mapping: a byte is read from the file when first touched, so
  // the block serves only a brief look while the file stays as it is.
  kMapped,
  // A heap copy, read at once: for a block kept for long (an open page
  // file). Whoever truncates or overwrites the file in place meanwhile (a
  // copy over it, another process sharing the cache folder) would make a
  // mapping fault (SIGBUS) or hand other bytes to the reader.
  kCopied,
};

// The file at `path` as a writable block whose first crypt->content_size
// bytes are decrypted with the key and IV of the deployment's file key
// (the file itself is never written). `length` receives the file's size (0
// when it cannot be read). Empty result for a null `crypt`, a missing or
// empty file, a head size that is not positive or exceeds the file, or a
// failed decryption.
std::shared_ptr<MivoDocsMemory> GetFileContents(
    const std::string& path, u64& length, const MivoFileCrypt* crypt,
    FileBytes bytes = FileBytes::kMapped);

// The same with an explicit 32-byte key (16 key bytes, then 16 IV bytes).
std::shared_ptr<MivoDocsMemory> GetFileContentsWithKey(
    const std::string& path, u64& length, const MivoFileCrypt* crypt,
    const std::string& fileKey, FileBytes bytes = FileBytes::kMapped);

// Decrypts the `headSize` bytes at `head`, read from the start of a
// delivered file, in place with the deployment's file key, as
// GetFileContents decrypts a file's head; false when they do not decrypt.
bool DecryptHead(unsigned char* head, size_t headSize);

// True when the page file at `path` decrypts (as GetFileContents does) to a
// head that holds the PDF header "%PDF" somewhere in its first
// crypt.content_size bytes. A file that fails this can never be opened: its
// head was damaged on the way, or it is no page file.
bool PageFileHeadIsPdf(const std::string& path, const MivoFileCrypt& crypt);

// How far from its end a whole PDF carries its end-of-file marker "%%EOF":
// writers put it last, some followed by line ends or padding, and readers
// look for it in this many trailing bytes.
constexpr u64 kPdfEndMarkerWindow = 1024;

// False when the page file at `path` is known to be cut short: missing or
// empty, shorter than its encrypted head, or without "%%EOF" in its last
// kPdfEndMarkerWindow bytes (read decrypted where they lie in the head). A
// transfer that ended early (a server announcing less than the file, or
// closing a body it never announced) leaves such a file, and pdfium would
// open what is there and draw part of the page or nothing. A head that does
// not decrypt to a PDF header is not judged here (true): the checks of
// PageFileHeadIsPdf and of opening the file remove such a file.
bool PageFileEndsWhole(const std::string& path, const MivoFileCrypt& crypt);

}  // namespace MIVO

#endif  // MIVO_DOCS_CONTENT_MIVO_DOCS_FILE_H_
