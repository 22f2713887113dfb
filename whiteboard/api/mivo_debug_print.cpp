/*
 * Formats a timestamped line from variable arguments and hands it to the debug sink.
 */
#include "whiteboard/api/mivo_debug_print.h"

#include <stdarg.h>
#include <time.h>

#include <string>

#include "utils/mivodebugline.h"
#include "xplatform/mivowin/mivowin.h"

void DebugPrint(const char* format, ...) {
  const time_t now = time(nullptr);
  struct tm local_time;
  // Fills the caller's struct, where localtime would share one between threads.
  localtime_r(&now, &local_time);
  va_list args;
  va_start(args, format);
  std::string line = MIVO::UTILS::FormatDebugLine(local_time, kDebugPrintLimit,
                                                  format, args);
  va_end(args);
  // Added after the cut, so a shortened line still ends.
  line += "\n";
  mw::OutputDebugStringA(line.c_str());
}
