// Feeds arbitrary bytes to the request-head reader and the header getters.
// The first byte picks the caller's part base, the rest is the request.
#include <stddef.h>
#include <stdint.h>

#include "xplatform/common/mivohttpheader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const int base = data[0] % 8;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const int len = static_cast<int>(size - 1);

  int part_base = base;
  int body_offset = -1;
  u64 content_length = 0;
  mivo::strutf8 boundary;
  if (mivohttp_parse_request_head(text, len, &part_base, &body_offset,
                                  &content_length, &boundary)) {
    // The offset must point into (or just past) what was given.
    if (body_offset < 0 || body_offset > len) __builtin_trap();
    if (!boundary.empty() && part_base != base) __builtin_trap();
  }

  // A length of 0 would mean "up to the terminator" to the string class.
  mivo::strutf8 head;
  if (len > 0) head.assign(text, len);
  mivo::strutf8 value;
  u32 number = 0;
  u64 start = 0;
  mivohttp_get_header(head, "Host", &value);
  mivohttp_get_header_u32(head, "Content-Length", &number);
  mivohttp_get_range_start(head, &start);
  mivohttp_get_filename(head, &value);
  return 0;
}
