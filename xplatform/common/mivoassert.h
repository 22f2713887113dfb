// Fatal runtime assertion of the base library.
//
// MIVO_ASSERT guards conditions the library cannot recover from (a string
// that would exceed its size limit, an allocation that failed). It is active
// in every build type: it writes the failing expression text, file and line
// to stderr and aborts the process.
#ifndef MIVO_XPLATFORM_COMMON_MIVOASSERT_H_
#define MIVO_XPLATFORM_COMMON_MIVOASSERT_H_

#include "xplatform/common/mivodefs.h"

MIVO_BEGIN_C

// Reports `expr` (the text of the failed expression) with its place in the
// source and aborts. Never returns.
__attribute__((noreturn)) void mivo_assert_fail(const char* expr,
                                                const char* file, int line);

MIVO_END_C

#define MIVO_ASSERT(expr)                                   \
  do {                                                      \
    if (__builtin_expect(!(expr), 0))                       \
      mivo_assert_fail(#expr, __FILE__, __LINE__);          \
  } while (0)

#endif  // MIVO_XPLATFORM_COMMON_MIVOASSERT_H_
