/*
 * Computes the reflected CRC-32 one byte at a time from a 256-entry table that holds the result of
 * eight bit steps for each byte value.
 */
#include "xplatform/common/mivocrc32.h"

namespace {

struct Crc32Table {
  u32 entries[256];
  Crc32Table() {
    for (u32 n = 0; n < 256; ++n) {
      u32 c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[n] = c;
    }
  }
};

const Crc32Table& Table() {
  // Built once on first use, even when several threads arrive together.
  static const Crc32Table table;
  return table;
}

}  // namespace

u32 mivo_crc32(u32 crc, const u8* data, int len) {
  if (!data || len < 1) return crc;
  const u32* table = Table().entries;
  u32 c = ~crc;
  for (int i = 0; i < len; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}
