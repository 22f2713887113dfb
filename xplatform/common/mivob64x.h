// Alphanumeric base64 variant and the short tokens built with it.
//
// Alphabet "A-Z a-z 0-9 * _"; the values 34, 62 and 63 are written as "ia",
// "ib" and "ic", so the text holds only letters and digits. No fill
// characters are written.
#ifndef MIVO_XPLATFORM_COMMON_MIVOB64X_H_
#define MIVO_XPLATFORM_COMMON_MIVOB64X_H_

#include "xplatform/common/mivodefs.h"

namespace mivo {
class strutf8;
}

MIVO_BEGIN_C

// Encodes `len` bytes into `out` without a terminator; *outLen receives the
// characters written (at most 2 * 4 * ceil(len / 3)). Returns 0.
int mivo_b64x_encode(const u8* data, u32 len, char* out, u32* outLen);

// Writes the symbol(s) of one 6-bit value at *cursor, advancing it and *count.
void mivo_b64x_put(char** cursor, int value, u32* count);

// Token of a 32-bit value: the value's four bytes (host order) through
// mivo_tea_encrypt_u32, then the 16 bytes through mivo_b64x_encode. Returns 0.
int mivo_make_u32_token(const u8 key[16], u32 value, mivo::strutf8* out);

MIVO_END_C

#endif  // MIVO_XPLATFORM_COMMON_MIVOB64X_H_
