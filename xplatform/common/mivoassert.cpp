/*
 * Writes the failed expression and its place to stderr, then aborts.
 */
#include "xplatform/common/mivoassert.h"

#include <stdio.h>
#include <stdlib.h>

void mivo_assert_fail(const char* expr, const char* file, int line) {
  fprintf(stderr, "assertion failed: %s (%s:%d)\n", expr, file, line);
  fflush(stderr);
  abort();
}
