#include "logger/mivo_log_zip.h"

#include <sys/stat.h>
#include <time.h>
#include <zip.h>

#include <iomanip>
#include <sstream>

#include "logger/mivo_log_uploader.h"
#include "utils/mivoencode.h"
#include "xplatform/common/mivofile.h"

namespace MIVO {
namespace LOGGER {
namespace {

// General purpose bit 11: the entry name is UTF-8.
constexpr uLong kZipUtf8NameFlag = 1 << 11;

// The name in the system's code page, or the name itself when that gives
// nothing.
std::string ArchiveName(const std::string& utf8) {
  std::string converted;
  if (UTILS::Utf8ToAnsi(utf8, converted) && !converted.empty()) {
    return converted;
  }
  return utf8;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `modified` goes into the entry's date (local time, to 2 seconds, as zip
// dates are): whoever extracts the archive gets the files' write times back,
// which tell ring files apart where their contents do not.
bool OpenEntry(zipFile zip, const std::string& name, time_t modified) {
  zip_fileinfo info = {};
  struct tm local = {};
  if (localtime_r(&modified, &local) != nullptr) {
    info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
    info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
    info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
    info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
    info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
    info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
  }
  return zipOpenNewFileInZip4(zip, name.c_str(), &info, nullptr, 0, nullptr, 0,
                              nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0,
                              -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                              nullptr, 0, 0, kZipUtf8NameFlag) == ZIP_OK;
}

// Streams the first `size` bytes of `file` into the open entry. False when
// the archive refuses bytes; a short read just ends the entry early.
bool CopyIntoEntry(zipFile zip, mivo::io::CFile& file, int64_t size,
                   std::vector<char>& chunk) {
  int64_t left = size;
  while (left > 0) {
    const int64_t want =
        left < static_cast<int64_t>(chunk.size()) ? left : chunk.size();
    const int64_t got = file.Read(chunk.data(), want);
    if (got <= 0) break;
    if (zipWriteInFileInZip(zip, chunk.data(), static_cast<unsigned>(got)) !=
        ZIP_OK) {
      return false;
    }
    left -= got;
    if (got < want) break;
  }
  return true;
}

}  // namespace

int32_t ZipFiles(const std::string& zipPath,
                 const std::vector<std::string>& files, MivoZipHandle* handle) {
  *handle = nullptr;
  zipFile zip = zipOpen(ArchiveName(zipPath).c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) return kMivoLogZipCreateFailed;
  *handle = zip;

  std::vector<char> chunk(kZipChunkSize);
  int count = 0;
  for (const std::string& path : files) {
    mivo::io::CFile file;
    if (!file.Open(path.c_str(), "rb")) continue;
    const int64_t size = file.GetSize();
    if (size <= 0 || size > kMaxZipEntryFileSize) continue;
    struct stat info;
    const time_t modified =
        stat(path.c_str(), &info) == 0 ? info.st_mtime : time(nullptr);
    if (!OpenEntry(zip, ArchiveName(BaseName(path)), modified)) continue;
    const bool copied = CopyIntoEntry(zip, file, size, chunk);
    // A half-written entry leaves the archive unusable: give it up.
    if (zipCloseFileInZip(zip) != ZIP_OK || !copied) {
      return kMivoLogZipCreateFailed;
    }
    ++count;
  }
  return count == 0 ? kMivoLogNoFile : 0;
}

int32_t AddZipEntry(MivoZipHandle handle, const std::string& data,
                    const std::string& entryName) {
  zipFile zip = static_cast<zipFile>(handle);
  if (zip == nullptr || !OpenEntry(zip, entryName, time(nullptr))) {
    return kZipEntryOpenFailed;
  }
  size_t done = 0;
  bool written = true;
  while (written && done < data.size()) {
    const size_t part =
        data.size() - done < kZipChunkSize ? data.size() - done : kZipChunkSize;
    written = zipWriteInFileInZip(zip, data.data() + done,
                                  static_cast<unsigned>(part)) == ZIP_OK;
    done += part;
  }
  if (zipCloseFileInZip(zip) != ZIP_OK || !written) {
    return kMivoLogZipCreateFailed;
  }
  return 0;
}

bool CloseZip(MivoZipHandle handle) {
  if (handle == nullptr) return true;
  return zipClose(static_cast<zipFile>(handle), nullptr) == ZIP_OK;
}

bool CheckZipArchive(const std::string& zipPath) {
  mivo::io::CFile file;
  if (!file.Open(zipPath.c_str(), "rb")) return false;
  const int64_t size = file.GetSize();
  return size >= 1 && size <= kMaxZipArchiveSize;
}

bool HasZipSuffix(const std::string& name) {
  return name.size() >= 4 && name.compare(name.size() - 4, 4, ".zip") == 0;
}

std::string MakeDefaultZipName(const MivoLogUploadPkg& package) {
  return FormatZipTime() + "_" + std::to_string(package.id) + "_" +
         GetLogPlatformName() + ".zip";
}

std::string FormatZipTime() {
  const time_t now = time(nullptr);
  struct tm local = {};
  localtime_r(&now, &local);
  std::ostringstream out;
  out << std::put_time(&local, "%Y%m%d%H%M%S");
  return out.str();
}

std::string GetLogPlatformName() { return "win"; }

}  // namespace LOGGER
}  // namespace MIVO
