// Debug output for hosts and ad-hoc diagnostics, and high-resolution ticks.
//
// mivo_debug_print writes to stderr only when the environment variable
// MIVO_DEBUG_OUTPUT is "1"; otherwise it does nothing, so it is safe to leave
// in shipped code. Output is serialised, and a message longer than 2047
// bytes is cut (on a UTF-8 character boundary).
#ifndef MIVO_XPLATFORM_COMMON_MIVODEBUG_H_
#define MIVO_XPLATFORM_COMMON_MIVODEBUG_H_

#include <stdarg.h>

#include "xplatform/common/mivodefs.h"

MIVO_BEGIN_C

// `context` is not used; it lets callers pass this as a printer callback.
void mivo_debug_print(void* context, const char* fmt, va_list args)
    MIVO_PRINTF_FORMAT(2, 0);

// Monotonic tick in 100-nanosecond units and in milliseconds.
int64 mivo_tick_100ns(void);
int64 mivo_tick_ms(void);

MIVO_END_C

#endif  // MIVO_XPLATFORM_COMMON_MIVODEBUG_H_
