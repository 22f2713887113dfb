/*
 * Computes MD5 digests piece by piece. Full 64-byte blocks are hashed straight from the caller's
 * data, and a shorter rest waits in the context buffer for the next call. The bit count serves as
 * message length and, taken modulo 64 bytes, as the fill level of that buffer. Finishing feeds the
 * padding through the same update path and then zeroes the context, which needs a new init before
 * reuse.
 */
#include "xplatform/common/mivomd5.h"

#include <string.h>

namespace {

// `n` must be 1 to 31, since a shift by 32 is undefined. The table uses 4 to 23.
inline u32 RotateLeft(u32 x, int n) { return (x << n) | (x >> (32 - n)); }

// Building the word from single bytes makes the result independent of the host's byte order and
// alignment.
inline u32 LoadLe32(const u8* p) {
  return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24);
}

inline void StoreLe32(u8* p, u32 v) {
  p[0] = u8(v);
  p[1] = u8(v >> 8);
  p[2] = u8(v >> 16);
  p[3] = u8(v >> 24);
}

// Per-step shift amounts and sine-derived constants of RFC 1321.
const int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

const u32 kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a,
    0xa8304613, 0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be,
    0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340,
    0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8,
    0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c,
    0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92,
    0xffeff47d, 0x85845dd1, 0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1,
    0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

}  // namespace

void mivo_md5_init(mivo_md5_ctx* ctx) {
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
  ctx->bit_count = 0;
  memset(ctx->buffer, 0, sizeof(ctx->buffer));
}

void mivo_md5_transform(u32 state[4], const u8 block[64]) {
  u32 m[16];
  for (int i = 0; i < 16; ++i) m[i] = LoadLe32(block + 4 * i);
  u32 a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    u32 f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // Each round visits all 16 words once in its own order; here step 16 takes word 1 and step
      // 17 takes word 6 (86 % 16).
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // Computed before the registers move, because it needs the old `a`. The sums rely on u32
    // wrapping.
    u32 rotated = RotateLeft(a + f + kSine[i] + m[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b = b + rotated;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void mivo_md5_update(mivo_md5_ctx* ctx, const void* data, size_t len) {
  if (!data || len == 0) return;
  const u8* p = static_cast<const u8*>(data);
  // Must be read before bit_count grows, or the offset would include the new bytes.
  size_t used = size_t(ctx->bit_count / 8 % 64);
  ctx->bit_count += u64(len) * 8;
  if (used) {
    // With 60 bytes waiting and 10 arriving, 4 complete the block and the other 6 start the next
    // one.
    size_t take = 64 - used < len ? 64 - used : len;
    memcpy(ctx->buffer + used, p, take);
    p += take;
    len -= take;
    if (used + take < 64) return;
    mivo_md5_transform(ctx->state, ctx->buffer);
  }
  for (; len >= 64; p += 64, len -= 64) mivo_md5_transform(ctx->state, p);
  if (len) memcpy(ctx->buffer, p, len);
}

void mivo_md5_final(mivo_md5_ctx* ctx, u8 out[16]) {
  u8 length_bytes[8];
  // Saved before padding, because the updates below raise bit_count.
  u64 bits = ctx->bit_count;
  for (int i = 0; i < 8; ++i) length_bytes[i] = u8(bits >> (8 * i));
  // Pad with 0x80 and zeros to 56 bytes mod 64, then the 64-bit bit count.
  static const u8 kPadding[64] = {0x80};
  size_t used = size_t(bits / 8 % 64);
  // At least one byte is needed for the 0x80: 55 used bytes give a pad of 1, and 56 give 64, the
  // full size of kPadding.
  size_t pad = used < 56 ? 56 - used : 120 - used;
  mivo_md5_update(ctx, kPadding, pad);
  mivo_md5_update(ctx, length_bytes, 8);
  for (int i = 0; i < 4; ++i) StoreLe32(out + 4 * i, ctx->state[i]);
  memset(ctx, 0, sizeof(*ctx));
}

void mivo_md5(u8 out[16], const void* data, int len) {
  mivo_md5_ctx ctx;
  mivo_md5_init(&ctx);
  // The test keeps a negative length from becoming a huge size_t.
  if (len > 0) mivo_md5_update(&ctx, data, size_t(len));
  mivo_md5_final(&ctx, out);
}
