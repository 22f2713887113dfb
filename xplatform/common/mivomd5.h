// MD5 message digest (RFC 1321).
#ifndef MIVO_XPLATFORM_COMMON_MIVOMD5_H_
#define MIVO_XPLATFORM_COMMON_MIVOMD5_H_

#include "xplatform/common/mivodefs.h"

MIVO_BEGIN_C

// Running state of one digest: set up with mivo_md5_init, fed with
// mivo_md5_update, finished with mivo_md5_final.
typedef struct mivo_md5_ctx {
  u32 state[4];
  u64 bit_count;
  u8 buffer[64];
} mivo_md5_ctx;

void mivo_md5_init(mivo_md5_ctx* ctx);

// The compression function over one 64-byte block.
void mivo_md5_transform(u32 state[4], const u8 block[64]);

void mivo_md5_update(mivo_md5_ctx* ctx, const void* data, size_t len);

// Writes the 16-byte digest (little-endian words) and wipes the context.
void mivo_md5_final(mivo_md5_ctx* ctx, u8 out[16]);

// One-shot digest of `len` bytes; a len of 0 or below hashes the empty input.
void mivo_md5(u8 out[16], const void* data, int len);

MIVO_END_C

#endif  // MIVO_XPLATFORM_COMMON_MIVOMD5_H_
