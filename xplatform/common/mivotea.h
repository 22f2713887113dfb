// 16-round TEA block cipher with two padded framings, and a 16-bit variant.
//
// Keys are always arguments: 16 bytes read as four big-endian words. Blocks
// are 8 bytes read as two big-endian words.
//
// Padded plain text of both framings (a multiple of 8 bytes):
//   1 byte   random, low three bits = pad
//   pad      random bytes
//   2 bytes  random
//   len      the data
//   7 bytes  zero
// with pad = (8 - (len + 10) % 8) % 8. Receivers check only the pad count,
// the length and the seven zero bytes.
#ifndef MIVO_XPLATFORM_COMMON_MIVOTEA_H_
#define MIVO_XPLATFORM_COMMON_MIVOTEA_H_

#include "xplatform/common/mivodefs.h"

#if !defined(__cplusplus)
#include <stdbool.h>
#endif

MIVO_BEGIN_C

void mivo_tea_encrypt_block(const u8 in[8], const u8 key[16], u8 out[8]);
void mivo_tea_decrypt_block(const u8 in[8], const u8 key[16], u8 out[8]);

// Output length of both framings for `len` plain bytes: len + 10 + pad.
u32 mivo_tea_encrypted_len(u32 len);

// CBC framing from a zero initial block. `out` must hold
// mivo_tea_encrypted_len(len) bytes; *outLen receives the length written.
void mivo_tea_encrypt(const u8* data, int len, const u8 key[16], u8* out,
                      int* outLen);

// Inverse of mivo_tea_encrypt. *outLen is the capacity of `out` on entry and
// the plain length on success. False for a length that is not a multiple of 8
// or below 16, a plain length that does not fit, or non-zero trailing bytes.
bool mivo_tea_decrypt(const u8* in, int len, const u8 key[16], u8* out,
                      int* outLen);

// Chained-whitening framing of exactly four bytes into 16 bytes of `out`.
// The length argument is not used.
void mivo_tea_encrypt_u32(const u8 data[4], int ignored, const u8 key[16],
                          u8* out, int* outLen);

// Inverse of the chained-whitening framing for any length; the same checks
// and *outLen rules as mivo_tea_decrypt.
bool mivo_tea_decrypt2(const u8* in, int len, const u8 key[16], u8* out,
                       int* outLen);

// 32-round TEA over two 16-bit words, in place.
void mivo_tea16_encrypt(u16 block[2], const u16 key[4]);
void mivo_tea16_decrypt(u16 block[2], const u16 key[4]);

MIVO_END_C

#endif  // MIVO_XPLATFORM_COMMON_MIVOTEA_H_
