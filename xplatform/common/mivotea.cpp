/*
 * Encrypts and decrypts 8-byte blocks with TEA and builds two chained framings on top of them,
 * plus a variant on 16-bit words. Both framings share the same padded plain text: BuildPaddedText
 * writes it before encryption, and after decryption CheckFramedLength and PlainTextReader take the
 * data out again. They differ only in how a block is mixed with the ones before it, so the sender
 * and receiver must use a matching pair.
 */
#include "xplatform/common/mivotea.h"

#include <string.h>

#include "xplatform/common/mivorandom.h"

namespace {

const u32 kDelta = 0x9E3779B9;
const int kRounds = 16;

inline u32 LoadBe32(const u8* p) {
  return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | u32(p[3]);
}

inline void StoreBe32(u8* p, u32 v) {
  p[0] = u8(v >> 24);
  p[1] = u8(v >> 16);
  p[2] = u8(v >> 8);
  p[3] = u8(v);
}

inline void Xor8(const u8* a, const u8* b, u8* out) {
  for (int i = 0; i < 8; ++i) out[i] = a[i] ^ b[i];
}

// Fills the text up to a multiple of 8. For len 4, 14 % 8 is 6 and the pad is 2, 16 bytes in all;
// for len 6, 16 % 8 is 0 and the outer % 8 turns 8 into 0.
inline int PadCount(int len) { return (8 - (len + 10) % 8) % 8; }

// Writes the padded plain text of `len` data bytes into `padded`, which holds
// len + 10 + pad bytes.
void BuildPaddedText(const u8* data, int len, u8* padded) {
  int pad = PadCount(len);
  // The mask keeps five random bits and leaves the low three for the pad count, which is 0 to 7.
  padded[0] = u8((mivo_rand() & 0xF8) | pad);
  for (int i = 1; i < 3 + pad; ++i) padded[i] = u8(mivo_rand());
  // With len 0 the data pointer may be null, and memcpy must not be given one.
  if (len > 0) memcpy(padded + 3 + pad, data, size_t(len));
  memset(padded + 3 + pad + len, 0, 7);
}

// Receives the plain blocks of a framed cipher text one by one and takes the
// data out of them: skips the random head, copies the data, checks that the
// seven trailing bytes are zero.
class PlainTextReader {
 public:
  PlainTextReader(int pad, int plain_len, u8* out)
      : head_(3 + pad), plain_len_(plain_len), out_(out) {}

  // pos_ runs on across calls, so blocks must come in order. With pad 2 and 4 data bytes,
  // positions 0 to 4 are skipped, 5 to 8 go to out_[0] to out_[3], and 9 to 15 must be zero.
  void Consume(const u8 block[8]) {
    for (int i = 0; i < 8; ++i, ++pos_) {
      int data_pos = pos_ - head_;
      if (data_pos < 0) continue;
      if (data_pos < plain_len_) {
        out_[data_pos] = block[i];
      } else if (block[i] != 0) {
        trailer_ok_ = false;
      }
    }
  }
  bool trailer_ok() const { return trailer_ok_; }

 private:
  const int head_;
  const int plain_len_;
  u8* const out_;
  int pos_ = 0;
  bool trailer_ok_ = true;
};

// Common checks of both decryptions on the first plain block. Returns the
// plain length, or -1 when the text cannot be decrypted into *out_len bytes.
int CheckFramedLength(int len, const u8 first_plain[8], int capacity,
                      int* pad) {
  *pad = first_plain[0] & 7;
  // The 10 stands for the first byte, two random bytes and seven zeros. A 16-byte text with pad 2
  // holds 4 bytes; with pad 7 the result is -1 and the text is refused.
  int plain_len = len - *pad - 10;
  if (plain_len < 0 || plain_len > capacity) return -1;
  return plain_len;
}

bool FramedInputUsable(const u8* in, int len, const u8* key, const u8* out,
                       const int* out_len) {
  // A null out is accepted only with capacity 0, when no data byte will be written. The minimum of
  // 16 is the framed size of empty data: 10 bytes plus pad 6.
  return in && key && out_len && (out || *out_len == 0) && len >= 16 &&
         len % 8 == 0;
}

}  // namespace

void mivo_tea_encrypt_block(const u8 in[8], const u8 key[16], u8 out[8]) {
  u32 w0 = LoadBe32(in), w1 = LoadBe32(in + 4);
  u32 k0 = LoadBe32(key), k1 = LoadBe32(key + 4);
  u32 k2 = LoadBe32(key + 8), k3 = LoadBe32(key + 12);
  u32 sum = 0;
  for (int i = 0; i < kRounds; ++i) {
    sum += kDelta;
    w0 += ((w1 << 4) + k0) ^ (w1 + sum) ^ ((w1 >> 5) + k1);
    w1 += ((w0 << 4) + k2) ^ (w0 + sum) ^ ((w0 >> 5) + k3);
  }
  StoreBe32(out, w0);
  StoreBe32(out + 4, w1);
}

void mivo_tea_decrypt_block(const u8 in[8], const u8 key[16], u8 out[8]) {
  u32 w0 = LoadBe32(in), w1 = LoadBe32(in + 4);
  u32 k0 = LoadBe32(key), k1 = LoadBe32(key + 4);
  u32 k2 = LoadBe32(key + 8), k3 = LoadBe32(key + 12);
  // The value sum reached at the end of encryption, modulo 2^32. The rounds then run backwards: w1
  // before w0, and sum is lowered last.
  u32 sum = kDelta * kRounds;
  for (int i = 0; i < kRounds; ++i) {
    w1 -= ((w0 << 4) + k2) ^ (w0 + sum) ^ ((w0 >> 5) + k3);
    w0 -= ((w1 << 4) + k0) ^ (w1 + sum) ^ ((w1 >> 5) + k1);
    sum -= kDelta;
  }
  StoreBe32(out, w0);
  StoreBe32(out + 4, w1);
}

u32 mivo_tea_encrypted_len(u32 len) {
  return len + 10 + (8 - (len + 10) % 8) % 8;
}

void mivo_tea_encrypt(const u8* data, int len, const u8 key[16], u8* out,
                      int* outLen) {
  if (len < 0) len = 0;
  int total = int(mivo_tea_encrypted_len(u32(len)));
  // The padded text is built in out and encrypted there block by block, so data must not overlap
  // out.
  BuildPaddedText(data, len, out);
  u8 prev[8] = {0};
  for (int off = 0; off < total; off += 8) {
    u8 x[8];
    Xor8(out + off, prev, x);
    mivo_tea_encrypt_block(x, key, out + off);
    memcpy(prev, out + off, 8);
  }
  if (outLen) *outLen = total;
}

bool mivo_tea_decrypt(const u8* in, int len, const u8 key[16], u8* out,
                      int* outLen) {
  if (!FramedInputUsable(in, len, key, out, outLen)) return false;
  u8 block[8];
  // The pad count is needed before the loop can place any data. The first block was chained with
  // zeros, so decrypting it alone already gives its plain text.
  mivo_tea_decrypt_block(in, key, block);
  int pad;
  int plain_len = CheckFramedLength(len, block, *outLen, &pad);
  if (plain_len < 0) return false;
  *outLen = plain_len;
  PlainTextReader reader(pad, plain_len, out);
  const u8 zero[8] = {0};
  for (int off = 0; off < len; off += 8) {
    mivo_tea_decrypt_block(in + off, key, block);
    // The previous cipher block is read from the input again, so out must not overlap in.
    Xor8(block, off ? in + off - 8 : zero, block);
    reader.Consume(block);
  }
  // Data and *outLen are already written when the trailer check fails, so the caller may use them
  // only after true.
  return reader.trailer_ok();
}

void mivo_tea_encrypt_u32(const u8 data[4], int /*ignored*/, const u8 key[16],
                          u8* out, int* outLen) {
  const int kTotal = 16;
  BuildPaddedText(data, 4, out);
  u8 prev_cipher[8] = {0};
  u8 prev_x[8] = {0};
  for (int off = 0; off < kTotal; off += 8) {
    u8 x[8];
    // Each block is mixed twice: with the previous cipher block before encryption and with the
    // previous cipher input, prev_x, after it. Both start as zero, so the first block comes out as
    // in mivo_tea_encrypt.
    Xor8(out + off, prev_cipher, x);
    mivo_tea_encrypt_block(x, key, out + off);
    Xor8(out + off, prev_x, out + off);
    memcpy(prev_cipher, out + off, 8);
    memcpy(prev_x, x, 8);
  }
  if (outLen) *outLen = kTotal;
}

bool mivo_tea_decrypt2(const u8* in, int len, const u8 key[16], u8* out,
                       int* outLen) {
  if (!FramedInputUsable(in, len, key, out, outLen)) return false;
  u8 x[8];
  mivo_tea_decrypt_block(in, key, x);  // X_0; P_0 = X_0 since C_-1 is zero
  int pad;
  int plain_len = CheckFramedLength(len, x, *outLen, &pad);
  if (plain_len < 0) return false;
  *outLen = plain_len;
  PlainTextReader reader(pad, plain_len, out);
  u8 prev_x[8] = {0};
  const u8 zero[8] = {0};
  for (int off = 0; off < len; off += 8) {
    u8 block[8];
    // Takes off the outer XOR first, decrypts to get x, then removes the previous cipher block to
    // reach the plain text. x is kept because the next block needs it.
    Xor8(in + off, prev_x, block);
    mivo_tea_decrypt_block(block, key, x);
    Xor8(x, off ? in + off - 8 : zero, block);
    reader.Consume(block);
    memcpy(prev_x, x, 8);
  }
  return reader.trailer_ok();
}

namespace {
const u16 kDelta16 = 0x9E37;
const int kRounds16 = 32;
}  // namespace

void mivo_tea16_encrypt(u16 block[2], const u16 key[4]) {
  u16 w0 = block[0], w1 = block[1], sum = 0;
  for (int i = 0; i < kRounds16; ++i) {
    // Operands of type u16 are promoted to int, so the casts bring each sum back to 16 bits.
    sum = u16(sum + kDelta16);
    w0 = u16(w0 + (u16((w1 << 4) + key[0]) ^ u16((w1 >> 5) + key[1]) ^
                   u16(w1 + sum)));
    w1 = u16(w1 + (u16((w0 << 4) + key[2]) ^ u16((w0 >> 5) + key[3]) ^
                   u16(w0 + sum)));
  }
  block[0] = w0;
  block[1] = w1;
}

void mivo_tea16_decrypt(u16 block[2], const u16 key[4]) {
  u16 w0 = block[0], w1 = block[1];
  // 0x9E37 times 32 is 0x13C6E0, cut to 0xC6E0, which is where sum stands after the last
  // encryption round.
  u16 sum = u16(kDelta16 * kRounds16);
  for (int i = 0; i < kRounds16; ++i) {
    w1 = u16(w1 - (u16((w0 << 4) + key[2]) ^ u16((w0 >> 5) + key[3]) ^
                   u16(w0 + sum)));
    w0 = u16(w0 - (u16((w1 << 4) + key[0]) ^ u16((w1 >> 5) + key[1]) ^
                   u16(w1 + sum)));
    sum = u16(sum - kDelta16);
  }
  block[0] = w0;
  block[1] = w1;
}
