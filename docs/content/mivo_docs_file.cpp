/*
 * Turns a document's hash and file name into a path in the local cache, and loads delivered files
 * into memory with their encrypted head decrypted. The path functions check each part of a name
 * before touching the disk; the variants without a directory argument first take a copy of the
 * shared, lock-guarded cache directory. Loading ends in GetFileContentsWithKey, which holds the
 * decryption mutex while it reads the file and decrypts the head inside the block. The two page
 * checks build on that loader and inspect the decrypted bytes, so they must not run with the mutex
 * already held.
 */
#include "docs/content/mivo_docs_file.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "config/mivo_deployment.h"
#include "docs/api/log/mivo_docs_log.h"
#include "docs/content/mivo_docs_memory.h"
#include "docs/content/mivo_document_folder.h"
#include "utils/mivoaes.h"
#include "xplatform/common/mivofile.h"

namespace MIVO {

namespace {

constexpr size_t kFileKeyLength = 32;
// The IV is as long as the key, so this serves as both lengths and as the offset of the IV within
// the file key.
constexpr size_t kAesKeyLength = 16;

// Not recursive: GetFileContentsWithKey and DecryptHead each lock it, so neither may call the
// other; shared work belongs in DecryptHeadWithKey, which expects it held.
std::mutex& DecryptionMutex() {
  static std::mutex mutex;
  return mutex;
}

// `path` is read and written only with `lock` held.
struct CacheDirectory {
  std::mutex lock;
  std::string path;
};

// Allocated once and never destroyed, so a thread still running while the process exits finds a
// live mutex and string.
CacheDirectory& TheCacheDirectory() {
  static CacheDirectory* const directory = new CacheDirectory();
  return *directory;
}

// Decrypts the `headSize` bytes at `head` in place (the decryption mutex
// held).
bool DecryptHeadWithKey(unsigned char* head, size_t headSize,
                        const std::string& fileKey) {
  // Must come before the key is split: the IV is read at offset 16 for 16 bytes, which a shorter
  // key would not have.
  if (fileKey.size() != kFileKeyLength) {
    FormatDocsLog(kDocsLogError, "DecyptFile", __LINE__, kLogLocal,
                  "file key has %zu bytes", fileKey.size());
    return false;
  }
  UTILS::AesContext context;
  context.SetPadding(UTILS::kAesPaddingBlanks);
  // Lengths are passed explicitly because ciphertext, key and IV may contain zero bytes.
  const mivo::strutf8 plain = UTILS::AesDecryptString(
      context, mivo::strutf8(reinterpret_cast<const char*>(head), headSize),
      mivo::strutf8(fileKey.data(), kAesKeyLength),
      mivo::strutf8(fileKey.data() + kAesKeyLength, kAesKeyLength));
  // Nothing is unpadded, so a good head decrypts to exactly its own length.
  if (plain.length() != headSize) {
    FormatDocsLog(kDocsLogError, "DecyptFile", __LINE__, kLogLocal,
                  "Decrypt file failed!");
    return false;
  }
  FormatDocsLog(kDocsLogNotice, "DecyptFile", __LINE__, kLogLocal,
                "Decrypt file success!");
  // Reached only when the lengths agree, so the copy stays inside both buffers, and a failed
  // decryption leaves `head` as it was.
  memcpy(head, plain.c_str(), headSize);
  return true;
}

}  // namespace

bool IsSafePathComponent(const std::string& component) {
  // The explicit length 3 keeps the zero byte in the set; built from the literal alone, the string
  // would stop before it.
  return !component.empty() && component != "." && component != ".." &&
         component.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

bool IsVersionHash(const std::string& hash) {
  if (hash.size() != kVersionHashLength) return false;
  for (char c : hash) {
    // Upper-case digits are refused, so one version cannot be named by two spellings.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string LocalFilePathIn(const std::string& cacheDirectory,
                            const std::string& hash, const std::string& name) {
  if (cacheDirectory.empty() || hash.empty() || name.empty()) return "";
  if (!IsSafePathComponent(hash)) return "";
  const std::string versionFolder = cacheDirectory + "/" + hash;
  std::string folder = versionFolder;
  // Every part of the name but the last is a sub-folder.
  size_t start = 0;
  // For "img/p1.png" the loop checks "img" and extends the folder to <hash>/img, leaving "p1.png"
  // for the file name. A leading or doubled slash yields an empty part, which is refused.
  for (size_t slash; (slash = name.find('/', start)) != std::string::npos;
       start = slash + 1) {
    const std::string part = name.substr(start, slash - start);
    if (!IsSafePathComponent(part)) return "";
    folder += "/" + part;
  }
  const std::string fileName = name.substr(start);
  // A name ending in a slash, such as "a/", leaves an empty file name here. This last check
  // precedes the folder creation below, so a refused name leaves nothing on disk.
  if (!IsSafePathComponent(fileName)) return "";
  if (!mivofile_exists(versionFolder.c_str())) {
    // Has to run before the sub-folders are made: creating <hash>/img first would create the
    // version folder along the way, without its mark.
    MakeVersionFolder(cacheDirectory, hash);
  }
  if (!mivofile_exists(folder.c_str())) mivofile_mkdirs(folder.c_str());
  return folder + "/" + fileName;
}

bool LocalFileExistsIn(const std::string& cacheDirectory,
                       const std::string& hash, const std::string& name) {
  // Asking goes through LocalFilePathIn, so it can create the folders even when the file is
  // absent.
  const std::string path = LocalFilePathIn(cacheDirectory, hash, name);
  return !path.empty() && mivofile_exists(path.c_str());
}

void SetDocsCacheDirectory(std::string directory) {
  CacheDirectory& cache = TheCacheDirectory();
  std::lock_guard<std::mutex> hold(cache.lock);
  cache.path = std::move(directory);
}

std::string GetDocsCacheDirectory() {
  CacheDirectory& cache = TheCacheDirectory();
  std::lock_guard<std::mutex> hold(cache.lock);
  // Returns a copy made under the lock, so a later SetDocsCacheDirectory does not disturb a caller
  // still using the old value.
  return cache.path;
}

std::string GetLocalFilePath(const std::string& hash,
                             const std::string& name) {
  return LocalFilePathIn(GetDocsCacheDirectory(), hash, name);
}

bool LocalFileExists(const std::string& hash, const std::string& name) {
  return LocalFileExistsIn(GetDocsCacheDirectory(), hash, name);
}

std::string GetLocalFolderPath(const std::string& hash) {
  const std::string cacheDirectory = GetDocsCacheDirectory();
  if (cacheDirectory.empty() || !IsSafePathComponent(hash)) return "";
  return cacheDirectory + "/" + hash;
}

std::shared_ptr<MivoDocsMemory> GetFileContents(const std::string& path,
                                                u64& length,
                                                const MivoFileCrypt* crypt,
                                                FileBytes bytes) {
  return GetFileContentsWithKey(path, length, crypt,
                                CONFIG::GetDeployment().file_key, bytes);
}

std::shared_ptr<MivoDocsMemory> GetFileContentsWithKey(
    const std::string& path, u64& length, const MivoFileCrypt* crypt,
    const std::string& fileKey, FileBytes bytes) {
  // Cleared first so that the early returns report 0. Once the file is loaded it holds the file's
  // size, even if the head is then refused: a 256-byte file with a head size of 272 gives null and
  // length 256. Callers must therefore test the pointer, not the length.
  length = 0;
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "Start decrypt file. FilePath:%s",
                path.c_str());
  std::lock_guard<std::mutex> hold(DecryptionMutex());
  if (crypt == nullptr || path.empty() || !mivofile_exists(path.c_str())) {
    return nullptr;
  }
  // Writable because the head is decrypted in place; the mapping is private, so the file keeps its
  // encrypted bytes. When mapping fails, MivoDocsMemory falls back to a heap copy.
  auto block = std::make_shared<MivoDocsMemory>(
      path, kMemoryReadWrite, bytes == FileBytes::kMapped);
  if (block->data() == nullptr) return nullptr;
  length = block->size();
  if (length == 0) {
    MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal,
                  "read local pattern file %s size zero", path.c_str());
    return nullptr;
  }
  // The head size comes from the service: it must lie inside the file.
  if (crypt->content_size <= 0 ||
      static_cast<u64>(crypt->content_size) > length) {
    FormatDocsLog(kDocsLogError, "DecyptFile", __LINE__, kLogLocal,
                  "bad encrypted head size %d for file size %llu",
                  crypt->content_size,
                  static_cast<unsigned long long>(length));
    return nullptr;
  }
  if (!DecryptHeadWithKey(block->data(),
                          static_cast<size_t>(crypt->content_size), fileKey)) {
    return nullptr;
  }
  return block;
}

// For callers that hold the head bytes themselves; it takes the mutex that DecryptHeadWithKey
// relies on.
bool DecryptHead(unsigned char* head, size_t headSize) {
  std::lock_guard<std::mutex> hold(DecryptionMutex());
  return DecryptHeadWithKey(head, headSize, CONFIG::GetDeployment().file_key);
}

namespace {

// `block` came from GetFileContents with `crypt`, so its decrypted head lies
// inside it.
bool HeadHoldsPdfHeader(const MivoDocsMemory& block,
                        const MivoFileCrypt& crypt) {
  static const char kHeader[] = "%PDF";
  const char* head = reinterpret_cast<const char*>(block.data());
  const char* end = head + crypt.content_size;
  // Searches the whole head, so a header after a few leading bytes still counts. The pattern is 4
  // bytes, without the literal's terminating zero.
  return std::search(head, end, kHeader, kHeader + 4) != end;
}

}  // namespace

bool PageFileHeadIsPdf(const std::string& path, const MivoFileCrypt& crypt) {
  u64 length = 0;
  // The default mapping is enough, as the block is dropped before this returns.
  const std::shared_ptr<MivoDocsMemory> block =
      GetFileContents(path, length, &crypt);
  return block != nullptr && HeadHoldsPdfHeader(*block, crypt);
}

bool PageFileEndsWhole(const std::string& path, const MivoFileCrypt& crypt) {
  u64 length = 0;
  const std::shared_ptr<MivoDocsMemory> block =
      GetFileContents(path, length, &crypt);
  if (block == nullptr) {
    // A null block has several causes, so the size on disk decides. With a 1024-byte head, a
    // 1000-byte file is cut short (false), while a 3000-byte file whose head failed to decrypt is
    // left to the other checks (true).
    const int64 size = path.empty() ? -1 : mivofile_getsize(path.c_str());
    if (size <= 0) return false;
    return crypt.content_size <= 0 || size >= crypt.content_size;
  }
  if (!HeadHoldsPdfHeader(*block, crypt)) return true;
  static const char kMarker[] = "%%EOF";
  const char* end = reinterpret_cast<const char*>(block->data()) + length;
  // The minimum keeps `from` inside the block when the file is smaller than the window.
  const char* from = end - std::min(length, kPdfEndMarkerWindow);
  // The marker must lie entirely in the window. After "%%EOF\n", 1000 bytes of padding put its
  // start 1006 bytes from the end, which is found; 1025 bytes put it at 1031, which is not.
  return std::search(from, end, kMarker, kMarker + 5) != end;
}

}  // namespace MIVO
