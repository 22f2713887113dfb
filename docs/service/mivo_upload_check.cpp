/*
 * Decides whether a local file may be uploaded for conversion and, if so, fills the task that
 * describes it. The file's extension gives its type, which selects the size limit and, together
 * with the render type, the converted type to ask for. Cheap checks run first and the file's
 * content is read last, for the MD5. The task is written only after the last check, so a refused
 * file leaves it unchanged.
 */
#include "docs/service/mivo_upload_check.h"

#include <sys/stat.h>

#include <limits>

#include "docs/api/log/mivo_docs_log.h"
#include "docs/content/mivo_docs_file_types.h"
#include "utils/mivoencode.h"
#include "utils/mivohash.h"

namespace MIVO {
namespace {

constexpr int32_t kTypePresentation = 1;
constexpr int32_t kTypeImage = 16;
constexpr int32_t kConvertPdf = 8;
constexpr int32_t kConvertImages = 16;
constexpr int32_t kConvertPages = 256;
constexpr int32_t kConvertDynamic = 512;

// Size of a regular file; -1 when it cannot be measured.
int64 RegularFileSize(const std::string& path) {
  struct stat info;
  // A folder can be measured by stat too, so the regular-file test is what refuses one named like
  // a document.
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return static_cast<int64>(info.st_size);
}

}  // namespace

int32_t ExpectedConvertType(int32_t sourceType, int32_t renderType) {
  if (renderType < 1 || renderType > 6) return 0;
  if (sourceType == kTypeImage) {
    return renderType <= 3 ? kConvertImages : 0;
  }
  switch (renderType) {
    case 2:
    case 3:
      return kConvertPages;
    case 6:
      return sourceType == kTypePresentation ? kConvertDynamic : 0;
    default:
      // Only render types 1, 4 and 5 arrive here, as the range check above has removed everything
      // outside 1..6.
      return kConvertPdf;
  }
}

int32_t PrepareConvertTask(const std::string& path, int32_t renderType,
                           const std::function<u64(int32_t)>& sizeLimit,
                           bool highDefinition, ConvertTask* task) {
  MIVO_DOCS_LOG(kDocsLogNotice, kLogUpload, "strFilePath = %s", path.c_str());
  const int32_t type = GetFileTypeByExtension(path);
  const int64 size = RegularFileSize(path);
  if (size > std::numeric_limits<int32_t>::max()) {
    MIVO_DOCS_LOG(kDocsLogError, kLogUpload, "local file(%s) can't open",
                  path.c_str());
    return kUploadNegativeSize;
  }
  // The -1 of a file that could not be measured ends here together with an empty file's 0, so the
  // unsigned cast in the limit check below sees positive sizes only.
  if (size <= 0) {
    MIVO_DOCS_LOG(kDocsLogError, kLogUpload, "local file(%s) can't open",
                  path.c_str());
    return kUploadUnreadable;
  }
  if (type == 0) {
    MIVO_DOCS_LOG(kDocsLogNotice, kLogUpload, "document(%s) unknown file type",
                  path.c_str());
    return kUploadUnknownType;
  }
  // A size equal to the limit passes. The callback must be set, and is asked only about a known
  // type.
  if (static_cast<u64>(size) > sizeLimit(type)) {
    MIVO_DOCS_LOG(kDocsLogError, kLogUpload,
                  "file(%s) size too large, size:%lld", path.c_str(),
                  static_cast<long long>(size));  // NOLINT
    return kUploadTooLarge;
  }
  const int32_t expected = ExpectedConvertType(type, renderType);
  if (expected == 0) return kUploadRenderRefused;

  u8 digest[16];
  const int64 hashed = UTILS::FileMd5A(path.c_str(), digest);
  if (hashed <= 0) {
    MIVO_DOCS_LOG(kDocsLogError, kLogUpload, "local file(%s) can't open",
                  path.c_str());
    return kUploadUnreadable;
  }
  task->file_type = type;
  // The smaller of the measured and the hashed size is stored; since the measured one was checked
  // against the 32-bit maximum, the cast cannot overflow.
  task->file_size = static_cast<int32_t>(hashed <= size ? hashed : size);
  task->file_hash = UTILS::HexEncode(digest, sizeof(digest)).c_str();
  task->file_path = path;
  task->file_name = GetFileNameFromPath(path.c_str());
  task->expect_file_type = expected;
  task->high_definition = highDefinition;
  return 0;
}

}  // namespace MIVO
