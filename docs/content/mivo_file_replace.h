// Replacing a small file whole: the new bytes are written beside the file
// (under its name followed by ".new"), flushed to the disk, closed and
// checked, and only then renamed over it. A write that fails anywhere (a
// full disk, a quota, a removed folder) leaves the old file as it was and
// nothing beside it, where writing in place would have left it cut short.
//
// Thread rules: any thread, but one writer per path at a time: two writers
// of one path share the name of the file beside it.
#ifndef MIVO_DOCS_CONTENT_MIVO_FILE_REPLACE_H_
#define MIVO_DOCS_CONTENT_MIVO_FILE_REPLACE_H_

#include <stddef.h>

#include <string>

namespace MIVO {

// True when `path` now holds exactly `length` bytes of `data`.
bool ReplaceFileWhole(const std::string& path, const void* data, size_t length);

}  // namespace MIVO

#endif  // MIVO_DOCS_CONTENT_MIVO_FILE_REPLACE_H_
