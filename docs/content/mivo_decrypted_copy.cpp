#include "docs/content/mivo_decrypted_copy.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "docs/api/log/mivo_docs_log.h"
#include "docs/content/mivo_docs_memory.h"
#include "xplatform/common/mivofile.h"

namespace MIVO {
namespace {

bool SizeOf(const std::string& path, u64* size) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  *size = static_cast<u64>(info.st_size);
  return true;
}

// Whether a decrypted file begins as one of the image kinds the library
// shows (PNG, JPEG, BMP, HEIC). Another key, or a head damaged on the way,
// decrypts to bytes that begin as none of them.
bool IsImageHead(const unsigned char* data, u64 length) {
  static const unsigned char kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a,
                                       '\n'};
  static const unsigned char kJpeg[] = {0xff, 0xd8, 0xff};
  static const char* const kHeicBrands[] = {"heic", "heix", "hevc", "hevx",
                                            "heim", "heis", "mif1", "msf1"};
  auto startsWith = [&](const unsigned char* head, size_t size) {
    return length >= size && memcmp(data, head, size) == 0;
  };
  if (startsWith(kPng, sizeof(kPng)) || startsWith(kJpeg, sizeof(kJpeg)) ||
      startsWith(reinterpret_cast<const unsigned char*>("BM"), 2)) {
    return true;
  }
  // HEIC: an ISO media file whose first box is "ftyp" with a HEIF brand.
  if (length < 12 || memcmp(data + 4, "ftyp", 4) != 0) return false;
  for (const char* brand : kHeicBrands) {
    if (memcmp(data + 8, brand, 4) == 0) return true;
  }
  return false;
}

bool WriteWhole(const std::string& path, const unsigned char* data,
                u64 length) {
  // Close-on-exec, as every file of the library: a program the application
  // runs meanwhile is handed nothing of it.
  FILE* file = mivofile_fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = length == 0 || fwrite(data, 1, length, file) == length;
  return fclose(file) == 0 && written;
}

}  // namespace

std::string DecryptedCopyName(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return name + "_decypt." + name;
  return name.substr(0, dot) + "_decypt." + name.substr(dot + 1);
}

bool GetDecryptedCopy(const std::string& hash, const std::string& name,
                      const MivoFileCrypt* crypt, std::string* outPath) {
  const std::string path = GetLocalFilePath(hash, name);
  u64 sourceSize = 0;
  if (path.empty() || crypt == nullptr || !SizeOf(path, &sourceSize)) {
    return false;
  }
  const std::string copyPath = GetLocalFilePath(hash, DecryptedCopyName(name));
  if (copyPath.empty()) return false;
  u64 copySize = 0;
  if (!SizeOf(copyPath, &copySize) || copySize != sourceSize) {
    u64 length = 0;
    std::shared_ptr<MivoDocsMemory> plain = GetFileContents(path, length, crypt);
    if (!plain || plain->data() == nullptr) {
      FormatDocsLog(kDocsLogError, "GetDecyptImage", __LINE__, kLogLocal,
                    "DecyptImage failed! fileName=%s", name.c_str());
      return false;
    }
    if (!IsImageHead(plain->data(), length)) {
      FormatDocsLog(kDocsLogError, "GetDecyptImage", __LINE__, kLogLocal,
                    "decrypted head is no image, fileName=%s", name.c_str());
      return false;
    }
    static std::atomic<u32> counter{0};
    const std::string temporary = copyPath + "_tmp" +
                                  std::to_string(getpid()) + "_" +
                                  std::to_string(counter.fetch_add(1));
    if (!WriteWhole(temporary, plain->data(), length) ||
        rename(temporary.c_str(), copyPath.c_str()) != 0) {
      unlink(temporary.c_str());
      return false;
    }
  }
  *outPath = copyPath;
  return true;
}

}  // namespace MIVO
