// Pieces shared by the files-and-paths sources; not part of the contract.
#ifndef MIVO_XPLATFORM_COMMON_MIVOFILE_INTERNAL_H_
#define MIVO_XPLATFORM_COMMON_MIVOFILE_INTERNAL_H_

#include <stdio.h>

#include "xplatform/common/mivostream.h"

// Module word of every report of the files-and-paths functions.
#define MIVOFILE_MODULE "mivofile"

namespace mivo {
namespace io {
namespace internal {

// A copy of a UTF-8 path with every '\' turned into '/'. Null stays empty.
strutf8 NormalisePath(const char* path);

// Encodes a UTF-16 path as UTF-8. Returns false (and leaves *out empty) only
// for a null path, so that the UTF-8 form can answer with its own checks.
bool WidePathToUtf8(const char16_t* path, strutf8* out);

// Opens a stream close-on-exec. Directories are refused (EISDIR) unless
// allow_directory is set: a file stream on a directory only gives errors.
FILE* OpenStream(const char* path, const char* mode, bool allow_directory);

// Rename without replacing an existing target on file systems that lack an
// atomic no-replace rename: a hard link plus unlink for files, a checked
// plain rename where links are not possible. 0 or -1 with errno.
int RenameNoReplaceFallback(const char* from, const char* to);

}  // namespace internal
}  // namespace io
}  // namespace mivo

#endif  // MIVO_XPLATFORM_COMMON_MIVOFILE_INTERNAL_H_
