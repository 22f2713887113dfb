// libFuzzer entry: reads a server's header lines for the length its
// Content-Range states.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "docs/download/mivo_content_range.h"

namespace {

// Whether `headers` hold "/" followed by `total` in decimal, leading zeros
// allowed.
bool Written(const std::string& headers, u64 total) {
  const std::string digits = std::to_string(total);
  for (size_t slash = headers.find('/'); slash != std::string::npos;
       slash = headers.find('/', slash + 1)) {
    size_t at = slash + 1;
    while (at < headers.size() && headers[at] == '0') ++at;
    if (total == 0 && at > slash + 1) return true;
    if (headers.compare(at, digits.size(), digits) == 0) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string headers(reinterpret_cast<const char*>(data), size);
  u64 total = 0;
  // A stated length is written in the headers as it was read.
  if (MIVO::AnnouncedTotalSize(headers, &total) && !Written(headers, total)) {
    __builtin_trap();
  }
  return 0;
}
