// The file length a server states in a reply's Content-Range header: how a
// resumed download tells that the bytes it kept are the whole file (a 416
// answering "bytes */N" for a range from N).
//
// Pure; any thread. The headers come from the server: nothing in them sizes
// an allocation, and a length past 64 bits states nothing.
#ifndef MIVO_DOCS_DOWNLOAD_MIVO_CONTENT_RANGE_H_
#define MIVO_DOCS_DOWNLOAD_MIVO_CONTENT_RANGE_H_

#include <string>

#include "xplatform/common/mivodefs.h"

namespace MIVO {

// The length that the last Content-Range header of `headers` (raw header
// lines, several responses after redirects) states as "bytes */N" or
// "bytes A-B/N"; false when it states none ("*", malformed, or no header).
bool AnnouncedTotalSize(const std::string& headers, u64* total);

}  // namespace MIVO

#endif  // MIVO_DOCS_DOWNLOAD_MIVO_CONTENT_RANGE_H_
