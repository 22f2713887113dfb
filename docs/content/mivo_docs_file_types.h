// Small text helpers around document files: the document type of a file
// name, the name part of a path, and the expiry of a signed download URL.
//
// Thread rules: every function may be called from any thread; none keeps
// state but the type table, built once on first use.
#ifndef MIVO_DOCS_CONTENT_MIVO_DOCS_FILE_TYPES_H_
#define MIVO_DOCS_CONTENT_MIVO_DOCS_FILE_TYPES_H_

#include <string>

#include "xplatform/common/mivodefs.h"

namespace MIVO {

// The document type (1 presentation, 2 word-processing, 4 spreadsheet,
// 8 PDF, 16 image, 32 text) of a file name or path by its extension, letter
// case ignored; 0 for any other extension or none.
int32_t GetFileTypeByExtension(const std::string& name);

// Points into `path` just past its last backslash or, without one, its last
// slash; "" (never the whole path) when it has neither or `path` is null.
const char* GetFileNameFromPath(const char* path);

// True when the URL's "auth_key=" value starts with a timestamp followed by
// "-" and that timestamp (decimal, 0x hex or 0 octal) lies more than 100
// seconds before `nowSeconds`. IsUrlAuthExpired uses the current time.
bool IsUrlAuthExpiredAt(const std::string& url, u64 nowSeconds);
bool IsUrlAuthExpired(const std::string& url);

}  // namespace MIVO

#endif  // MIVO_DOCS_CONTENT_MIVO_DOCS_FILE_TYPES_H_
