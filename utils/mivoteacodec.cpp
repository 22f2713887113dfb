#include "utils/mivoteacodec.h"

#include <string.h>
#include <time.h>

#include <atomic>

#include "xplatform/common/mivotea.h"

namespace MIVO {
namespace UTILS {
namespace {

// This facility's own generator for the random bytes of the padded text:
// seeded once with the time in seconds. Receivers never check these bytes,
// so concurrent callers only need an untorn update.
u32 NextRandom() {
  static std::atomic<u32> seed{u32(time(nullptr))};
  u32 current = seed.load(std::memory_order_relaxed);
  u32 next;
  do {
    next = current * 214013u + 2531011u;
  } while (!seed.compare_exchange_weak(current, next,
                                       std::memory_order_relaxed));
  return (next >> 16) & 0x7FFF;
}

inline void Xor8(const u8* a, const u8* b, u8* out) {
  for (int i = 0; i < 8; ++i) out[i] = a[i] ^ b[i];
}

}  // namespace

int32_t TeaEncryptedLength(int32_t plain_length) {
  return int32_t(mivo_tea_encrypted_len(u32(plain_length < 0 ? 0 : plain_length)));
}

void TeaEncrypt(const u8* plain, int32_t plain_length, const u8 key[16],
                u8* out, int32_t* out_length) {
  if (!plain || plain_length < 0) plain_length = 0;
  int32_t total = TeaEncryptedLength(plain_length);
  int pad = total - plain_length - 10;
  out[0] = u8((NextRandom() & ~7u) | u32(pad));
  for (int i = 1; i < 3 + pad; ++i) out[i] = u8(NextRandom());
  if (plain_length) memcpy(out + 3 + pad, plain, size_t(plain_length));
  memset(out + 3 + pad + plain_length, 0, 7);

  // Chained whitening: X_i = P_i ^ C_i-1, C_i = TEA(X_i) ^ X_i-1.
  u8 prev_cipher[8] = {0}, prev_x[8] = {0};
  for (int32_t off = 0; off < total; off += 8) {
    u8 x[8];
    Xor8(out + off, prev_cipher, x);
    mivo_tea_encrypt_block(x, key, out + off);
    Xor8(out + off, prev_x, out + off);
    memcpy(prev_cipher, out + off, 8);
    memcpy(prev_x, x, 8);
  }
  if (out_length) *out_length = total;
}

bool TeaDecrypt(const u8* cipher, int32_t cipher_length, const u8 key[16],
                u8* out, int32_t* out_length) {
  return mivo_tea_decrypt2(cipher, cipher_length, key, out, out_length);
}

}  // namespace UTILS
}  // namespace MIVO
