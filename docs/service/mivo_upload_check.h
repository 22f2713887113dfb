// The checks an upload passes before it becomes a conversion task: the
// file's type by extension, its size against the type's limit, the
// converted type that the render type asks for, and the file's MD5.
//
// Pure apart from reading the file and logging; any thread.
#ifndef MIVO_DOCS_SERVICE_MIVO_UPLOAD_CHECK_H_
#define MIVO_DOCS_SERVICE_MIVO_UPLOAD_CHECK_H_

#include <stdint.h>

#include <functional>
#include <string>

#include "docs/service/mivo_convert_task.h"
#include "xplatform/common/mivodefs.h"

namespace MIVO {

constexpr int32_t kUploadNoTask = -6;
constexpr int32_t kUploadNegativeSize = -105;
constexpr int32_t kUploadUnknownType = -108;
constexpr int32_t kUploadTooLarge = -117;
constexpr int32_t kUploadRenderRefused = -120;
constexpr int32_t kUploadUnreadable = -123;

// The converted type to ask for a source type (by extension) and the
// application's render type 1..6; 0 when the pair is refused.
int32_t ExpectedConvertType(int32_t sourceType, int32_t renderType);

// Fills `task` (type, size, hash, path, name, expected type, high
// definition) for the file at `path`, or returns the first failing check:
//   -105 size at or above 2^31 (it would read as negative in 32 bits),
//   -123 the file cannot be measured or opened, or it is empty,
//   -108 unknown extension, -117 larger than sizeLimit(type),
//   -120 render type refused for the file's type.
// The file is hashed only once every other check has passed.
int32_t PrepareConvertTask(const std::string& path, int32_t renderType,
                           const std::function<u64(int32_t)>& sizeLimit,
                           bool highDefinition, ConvertTask* task);

}  // namespace MIVO

#endif  // MIVO_DOCS_SERVICE_MIVO_UPLOAD_CHECK_H_
