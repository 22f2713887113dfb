// The process's resident size as the kernel reports it, for tests that
// check that an operation does not touch a large block of memory.
#ifndef MIVO_TESTING_MIVO_RESIDENT_SIZE_TESTING_H_
#define MIVO_TESTING_MIVO_RESIDENT_SIZE_TESTING_H_

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace mivo_testing {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when absent.
inline long StatusKib(const char* field) {
  FILE* file = fopen("/proc/self/status", "r");
  if (file == nullptr) return -1;
  char line[256];
  const size_t length = strlen(field);
  long value = -1;
  while (fgets(line, sizeof(line), file) != nullptr) {
    if (strncmp(line, field, length) == 0 && line[length] == ':') {
      value = strtol(line + length + 1, nullptr, 10);
      break;
    }
  }
  fclose(file);
  return value;
}

// Restarts the peak resident size (VmHWM) from the current one.
inline void ResetPeakRss() {
  FILE* file = fopen("/proc/self/clear_refs", "w");
  if (file == nullptr) return;
  fputs("5", file);
  fclose(file);
}

}  // namespace mivo_testing

#endif  // MIVO_TESTING_MIVO_RESIDENT_SIZE_TESTING_H_
