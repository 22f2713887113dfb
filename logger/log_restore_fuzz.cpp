// libFuzzer entry: a scrambled log file as the restorer reads it back, one
// line after another, whatever a damaged or hostile file holds (cut units,
// glued units, bytes that restore to no text).
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "logger/mivo_log_restore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  MIVO::LOGGER::LogLineRestorer restorer;
  size_t start = 0;
  while (start < file.size()) {
    size_t end = file.find('\n', start);
    if (end == std::string::npos) end = file.size();
    const std::string line = file.substr(start, end - start);
    size_t restored = 0;
    for (const MIVO::LOGGER::RestoredLogLine& unit :
         restorer.RestoreLine(line)) {
      restored += unit.text.size();
      std::string stamp;
      MIVO::LOGGER::ReadLogUnitStamp(unit.text, &stamp);
    }
    // A restored line never holds more than the bytes it was read from.
    if (restored > line.size()) __builtin_trap();
    start = end + 1;
  }
  return 0;
}
