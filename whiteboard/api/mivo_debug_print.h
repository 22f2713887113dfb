// Debug output for messages that cannot go to the whiteboard log (for
// example when the log folder can no longer be changed). Lines go to the
// window layer's debug sink. Safe on any thread.
#ifndef MIVO_WHITEBOARD_API_MIVO_DEBUG_PRINT_H_
#define MIVO_WHITEBOARD_API_MIVO_DEBUG_PRINT_H_

#include <stddef.h>

#include "xplatform/common/mivodefs.h"

// Longest line in bytes before it is cut (on a UTF-8 character boundary)
// and ends in "...".
constexpr size_t kDebugPrintLimit = 10240;

// Sends "[%Y-%m-%d %H:%M:%S][mivo] " + the formatted message + "\n".
void DebugPrint(const char* format, ...) MIVO_PRINTF_FORMAT(1, 2);

#endif  // MIVO_WHITEBOARD_API_MIVO_DEBUG_PRINT_H_
