#include "docs/content/mivo_decrypted_copy.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "docs/api/log/mivo_docs_log.h"
#include "docs/content/mivo_docs_memory.h"
#include "docs/content/mivo_downloaded_file_check.h"
#include "xplatform/common/mivofile.h"

namespace MIVO {
namespace {

bool SizeOf(const std::string& path, u64* size) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  *size = static_cast<u64>(info.st_size);
  return true;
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
    if (!plain || plain->data() == nullptr || !IsImageHead(plain->data(), length)) {
      // Only bytes judged bad go: kept, they would be answered so on every
      // request for good; removed, the next request fetches the file anew.
      // A file that cannot be read now (no file descriptor or memory left)
      // stays for the next request.
      const FileVerdict verdict =
          JudgeDeliveredFile(path, DeliveredFileCheck::Image(*crypt));
      if (verdict != FileVerdict::kNotItsKind) {
        FormatDocsLog(kDocsLogError, "GetDecyptImage", __LINE__, kLogLocal,
                      "cached image cannot be read now, kept, fileName=%s",
                      name.c_str());
        return false;
      }
      FormatDocsLog(kDocsLogError, "GetDecyptImage", __LINE__, kLogLocal,
                    "cached image is no image, removed, fileName=%s",
                    name.c_str());
      unlink(path.c_str());
      unlink(copyPath.c_str());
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
