#include "docs/download/mivo_content_range.h"

#include <ctype.h>
#include <stdint.h>

namespace MIVO {

bool AnnouncedTotalSize(const std::string& headers, u64* total) {
  static const char kName[] = "content-range:";
  const size_t nameLength = sizeof(kName) - 1;
  bool found = false;
  // Every header line; the last Content-Range (of the final response) wins.
  for (size_t start = 0; start < headers.size();) {
    size_t end = headers.find('\n', start);
    if (end == std::string::npos) end = headers.size();
    const std::string line = headers.substr(start, end - start);
    start = end + 1;
    if (line.size() < nameLength) continue;
    bool named = true;
    for (size_t i = 0; i < nameLength && named; ++i) {
      named = tolower(static_cast<unsigned char>(line[i])) == kName[i];
    }
    if (!named) continue;
    const size_t slash = line.rfind('/');
    if (slash == std::string::npos) continue;
    u64 value = 0;
    size_t digits = 0;
    size_t i = slash + 1;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i, ++digits) {
      const u64 digit = static_cast<u64>(line[i] - '0');
      if (value > (UINT64_MAX - digit) / 10) {
        digits = 0;
        break;
      }
      value = value * 10 + digit;
    }
    while (i < line.size() && (line[i] == '\r' || line[i] == ' ')) ++i;
    if (digits == 0 || i != line.size()) {
      found = false;  // "*" (unknown) or malformed: nothing announced
      continue;
    }
    *total = value;
    found = true;
  }
  return found;
}

}  // namespace MIVO
