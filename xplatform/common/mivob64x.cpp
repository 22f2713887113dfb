/*
 * Turns bytes into letters and digits, and builds short tokens by encrypting a 32-bit value and
 * encoding the result. The encoder splits its input into 6-bit values and passes each to
 * mivo_b64x_put, which moves the shared cursor and count together.
 */
#include "xplatform/common/mivob64x.h"

#include <string.h>

#include "xplatform/common/mivostream.h"
#include "xplatform/common/mivotea.h"

namespace {
// Index 34 is 'i' itself. Since 'i' starts every escape, a plain 'i' would be ambiguous and is
// written as "ia".
const char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789*_";
}  // namespace

void mivo_b64x_put(char** cursor, int value, u32* count) {
  // 'i' (34), '*' (62) and '_' (63) are escaped so tokens stay alphanumeric.
  char second = 0;
  switch (value) {
    case 34: second = 'a'; break;
    case 62: second = 'b'; break;
    case 63: second = 'c'; break;
  }
  if (second) {
    *(*cursor)++ = 'i';
    *(*cursor)++ = second;
    *count += 2;
  } else {
    *(*cursor)++ = kAlphabet[value & 0x3F];
    *count += 1;
  }
}

int mivo_b64x_encode(const u8* data, u32 len, char* out, u32* outLen) {
  u32 count = 0;
  char* cursor = out;
  u32 i = 0;
  for (; i + 3 <= len; i += 3) {
    u8 b0 = data[i], b1 = data[i + 1], b2 = data[i + 2];
    mivo_b64x_put(&cursor, b0 >> 2, &count);
    mivo_b64x_put(&cursor, ((b0 << 4) & 0x3F) | (b1 >> 4), &count);
    mivo_b64x_put(&cursor, ((b1 << 2) & 0x3F) | (b2 >> 6), &count);
    mivo_b64x_put(&cursor, b2 & 0x3F, &count);
  }
  // One byte left gives two values: 0xFF becomes 63 and 48, written "ic" and "w".
  if (len - i == 1) {
    u8 b0 = data[i];
    mivo_b64x_put(&cursor, b0 >> 2, &count);
    mivo_b64x_put(&cursor, (b0 & 3) << 4, &count);
  } else if (len - i == 2) {
    u8 b0 = data[i], b1 = data[i + 1];
    mivo_b64x_put(&cursor, b0 >> 2, &count);
    mivo_b64x_put(&cursor, ((b0 << 4) & 0x3F) | (b1 >> 4), &count);
    mivo_b64x_put(&cursor, (b1 & 0xF) << 2, &count);
  }
  if (outLen) *outLen = count;
  return 0;
}

int mivo_make_u32_token(const u8 key[16], u32 value, mivo::strutf8* out) {
  u8 plain[4];
  memcpy(plain, &value, sizeof(plain));
  u8 cipher[16];
  int cipher_len = 0;
  mivo_tea_encrypt_u32(plain, 4, key, cipher, &cipher_len);
  // Sixteen bytes make five groups of four values, and the last byte adds two: 22. The text has no
  // terminator, so its length is passed to assign.
  char text[2 * 22];  // 22 values, each at most two characters
  u32 text_len = 0;
  mivo_b64x_encode(cipher, u32(cipher_len), text, &text_len);
  if (out) out->assign(text, int(text_len));
  return 0;
}
