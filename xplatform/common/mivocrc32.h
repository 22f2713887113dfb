// CRC-32 of IEEE 802.3, chaining like zlib's crc32.
#ifndef MIVO_XPLATFORM_COMMON_MIVOCRC32_H_
#define MIVO_XPLATFORM_COMMON_MIVOCRC32_H_

#include "xplatform/common/mivodefs.h"

MIVO_BEGIN_C

// Continues the running value `crc` (0 to start) over `len` bytes. The
// inversions are applied inside, so mivo_crc32(mivo_crc32(0, a), b) equals the
// CRC of a followed by b. Null data or a len below 1 returns crc unchanged.
u32 mivo_crc32(u32 crc, const u8* data, int len);

MIVO_END_C

#endif  // MIVO_XPLATFORM_COMMON_MIVOCRC32_H_
