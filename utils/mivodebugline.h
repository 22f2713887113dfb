// One-line debug output for diagnostics during development. Lines go to the
// base library's debug output (standard error when MIVO_DEBUG_OUTPUT=1,
// nowhere otherwise). Safe on any thread.
#ifndef MIVO_UTILS_MIVODEBUGLINE_H_
#define MIVO_UTILS_MIVODEBUGLINE_H_

#include <stdarg.h>
#include <time.h>

#include <string>

#include "xplatform/common/mivodefs.h"

namespace MIVO {
namespace UTILS {

// "[%Y-%m-%d %H:%M:%S][mivo] " followed by the formatted UTF-8 message. A
// line longer than 512 bytes is cut at 512 bytes (earlier when that would
// split a UTF-8 character) and ends in "...".
void PrintDebugLog(const char* format, ...) MIVO_PRINTF_FORMAT(1, 2);

// Sends a finished UTF-8 text as one line.
void PrintDebugString(std::string text);

// The line PrintDebugLog sends for a given local time, without its newline.
std::string FormatDebugLogLine(const struct tm& local_time, const char* format,
                               va_list args) MIVO_PRINTF_FORMAT(2, 0);

// The same line with another length limit: a longer line is cut at `limit`
// bytes (earlier when that would split a UTF-8 character) and ends in "...".
std::string FormatDebugLine(const struct tm& local_time, size_t limit,
                            const char* format, va_list args)
    MIVO_PRINTF_FORMAT(3, 0);

}  // namespace UTILS
}  // namespace MIVO

#endif  // MIVO_UTILS_MIVODEBUGLINE_H_
