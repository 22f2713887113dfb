/*
 * Checks the digests and ciphers against published vectors, against zlib, and against each other's
 * inverse. Random inputs come from generators with fixed seeds, so a failure repeats on the next
 * run. The cipher tests build from single blocks up to framed messages, and in places rebuild the
 * framing by hand to pin down its byte layout. The last tests join the parts: a token is decoded
 * by a decoder written here and then decrypted back to the number it was made from.
 */
#include "xplatform/common/mivodigest.h"

#include <ctype.h>
#include <dlfcn.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/mivo_hex_testing.h"
#include "xplatform/common/mivostream.h"

namespace {

using mivo::testing::ToHex;

std::vector<u8> RandomBytes(std::mt19937& rng, size_t n) {
  std::vector<u8> v(n);
  for (auto& b : v) b = u8(rng());
  return v;
}

const u8 kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                     0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};

// ---- MD5 -------------------------------------------------------------------

TEST(MivoMd5, Rfc1321Vectors) {
  struct Case {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890"
       "1234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    u8 out[16];
    mivo_md5(out, c.text, int(strlen(c.text)));
    EXPECT_EQ(ToHex(out, 16), c.digest) << '"' << c.text << '"';
  }
}

// A negative length counts as empty, so the result equals the digest of "" in the vectors above.
TEST(MivoMd5, NegativeLengthHashesNothing) {
  u8 out[16];
  mivo_md5(out, "abc", -5);
  EXPECT_EQ(ToHex(out, 16), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(MivoMd5, PiecewiseUpdatesMatchOneShot) {
  // With 55 bytes, the 0x80 marker and the 8-byte length just fill one block (55 + 1 + 8 = 64);
  // from 56 on the padding spills into another block. 119 and 120 repeat this one block later.
  std::mt19937 rng(7);
  // Lengths around the 56- and 64-byte boundaries of the final padding.
  for (size_t len : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
    std::vector<u8> data = RandomBytes(rng, len);
    u8 whole[16];
    mivo_md5(whole, data.data(), int(len));
    mivo_md5_ctx ctx;
    mivo_md5_init(&ctx);
    size_t pos = 0;
    while (pos < len) {
      // The step ranges from 0 to 69 bytes, so updates of zero length, updates inside one block
      // and updates across a block boundary can all occur.
      size_t step = std::min<size_t>(len - pos, rng() % 70);
      mivo_md5_update(&ctx, data.data() + pos, step);
      pos += step;
    }
    u8 pieces[16];
    mivo_md5_final(&ctx, pieces);
    EXPECT_EQ(ToHex(pieces, 16), ToHex(whole, 16)) << len;
  }
}

TEST(MivoMd5, MillionAs) {
  // 1000000 is 15625 whole blocks of 64 bytes, so the padding takes a block of its own.
  std::string text(1000000, 'a');
  u8 out[16];
  mivo_md5(out, text.data(), int(text.size()));
  EXPECT_EQ(ToHex(out, 16), "7707d6ae4e027c70eea2a935c2296f21");
}

// ---- CRC-32 ----------------------------------------------------------------

TEST(MivoCrc32, CheckValueAndChaining) {
  const u8* digits = reinterpret_cast<const u8*>("123456789");
  EXPECT_EQ(mivo_crc32(0, digits, 9), 0xCBF43926u);
  // Splitting the text as 4 + 5 bytes must give the same value as one call.
  EXPECT_EQ(mivo_crc32(mivo_crc32(0, digits, 4), digits + 4, 5), 0xCBF43926u);
}

TEST(MivoCrc32, NothingToHashReturnsTheRunningValue) {
  const u8 byte = 1;
  EXPECT_EQ(mivo_crc32(0x12345678, nullptr, 10), 0x12345678u);
  EXPECT_EQ(mivo_crc32(0x12345678, &byte, 0), 0x12345678u);
  EXPECT_EQ(mivo_crc32(0x12345678, &byte, -1), 0x12345678u);
}

TEST(MivoCrc32, EqualsZlibOnRandomBuffers) {
  // zlib is loaded at run time so the base library's tests need no link
  // dependency on it.
  void* zlib = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!zlib) GTEST_SKIP() << "libz.so.1 not available";
  using ZlibCrc32 = unsigned long (*)(unsigned long, const unsigned char*,
                                      unsigned);
  auto zlib_crc32 = reinterpret_cast<ZlibCrc32>(dlsym(zlib, "crc32"));
  ASSERT_NE(zlib_crc32, nullptr);
  std::mt19937 rng(42);
  for (int round = 0; round < 200; ++round) {
    std::vector<u8> data = RandomBytes(rng, rng() % 5000 + 1);
    // Each third round starts from 0; the others continue from a random running value, which also
    // compares chaining with zlib.
    u32 seed = round % 3 ? u32(rng()) : 0;
    EXPECT_EQ(mivo_crc32(seed, data.data(), int(data.size())),
              u32(zlib_crc32(seed, data.data(), unsigned(data.size()))))
        << "round " << round;
  }
  dlclose(zlib);
}

// ---- TEA -------------------------------------------------------------------

TEST(MivoTea, BlockRoundTripDependsOnKey) {
  std::mt19937 rng(3);
  for (int i = 0; i < 50; ++i) {
    std::vector<u8> block = RandomBytes(rng, 8), key = RandomBytes(rng, 16);
    u8 cipher[8], plain[8];
    mivo_tea_encrypt_block(block.data(), key.data(), cipher);
    EXPECT_NE(memcmp(cipher, block.data(), 8), 0);
    mivo_tea_decrypt_block(cipher, key.data(), plain);
    EXPECT_EQ(memcmp(plain, block.data(), 8), 0);
    // Changing a single key bit must be enough to spoil the decryption.
    key[15] ^= 1;
    mivo_tea_decrypt_block(cipher, key.data(), plain);
    EXPECT_NE(memcmp(plain, block.data(), 8), 0);
  }
}

TEST(MivoTea, EncryptedLengths) {
  struct Case {
    u32 plain, cipher;
  } cases[] = {{0, 16}, {4, 16}, {6, 16}, {7, 24}, {8, 24}, {14, 24}, {15, 32}};
  for (const Case& c : cases) {
    EXPECT_EQ(mivo_tea_encrypted_len(c.plain), c.cipher) << c.plain;
    std::vector<u8> data(c.plain, 0x5A), out(c.cipher + 8);
    // Starts at an impossible length, so the check fails if the call does not set it.
    int out_len = -1;
    mivo_tea_encrypt(data.data(), int(c.plain), kKey, out.data(), &out_len);
    EXPECT_EQ(out_len, int(c.cipher)) << c.plain;
  }
}

TEST(MivoTea, CbcFramingRoundTripsAndCarriesThePadCount) {
  std::mt19937 rng(11);
  for (int len = 0; len <= 40; ++len) {
    std::vector<u8> data = RandomBytes(rng, size_t(len));
    std::vector<u8> cipher(mivo_tea_encrypted_len(u32(len)));
    int cipher_len = 0;
    mivo_tea_encrypt(data.data(), len, kKey, cipher.data(), &cipher_len);

    u8 first[8];
    // The first block has no cipher block before it, so decrypting it alone already shows the
    // first plain byte. Its low three bits hold the pad count: for 4 data bytes, 14 % 8 = 6 gives
    // 2; for 6 data bytes, 16 % 8 = 0 gives 0 through the outer % 8.
    mivo_tea_decrypt_block(cipher.data(), kKey, first);
    EXPECT_EQ(first[0] & 7, (8 - (len + 10) % 8) % 8) << len;

    // One byte more than the data, so that the buffer is not empty when len is 0.
    std::vector<u8> plain(size_t(len) + 1);
    // Goes in as the capacity of the output and comes back as the length of the data.
    int plain_len = int(plain.size());
    ASSERT_TRUE(mivo_tea_decrypt(cipher.data(), cipher_len, kKey, plain.data(),
                                 &plain_len))
        << len;
    ASSERT_EQ(plain_len, len);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), plain.begin()));
  }
}

TEST(MivoTea, DecryptRefusesBadLengthsAndSmallCapacity) {
  u8 data[20];
  memset(data, 0x33, sizeof(data));
  u8 cipher[32];
  int cipher_len = 0;
  mivo_tea_encrypt(data, 20, kKey, cipher, &cipher_len);  // 20 + 10 + pad 2
  ASSERT_EQ(cipher_len, 32);

  u8 out[32];
  int out_len = int(sizeof(out));
  // 15 and 31 are not multiples of 8; 8 is, but it is below the 16 bytes that even an empty
  // message takes.
  EXPECT_FALSE(mivo_tea_decrypt(cipher, 15, kKey, out, &out_len));
  EXPECT_FALSE(mivo_tea_decrypt(cipher, 8, kKey, out, &out_len));
  EXPECT_FALSE(mivo_tea_decrypt(cipher, 31, kKey, out, &out_len));

  memset(out, 0xEE, sizeof(out));
  // One byte short of the 20 needed. The fill value shows that the refusal comes before anything
  // is written.
  out_len = 19;
  EXPECT_FALSE(mivo_tea_decrypt(cipher, cipher_len, kKey, out, &out_len));
  for (u8 b : out) ASSERT_EQ(b, 0xEE) << "written despite a small capacity";

  out_len = 20;
  EXPECT_TRUE(mivo_tea_decrypt(cipher, cipher_len, kKey, out, &out_len));
  EXPECT_EQ(out_len, 20);
}

// CBC-encrypts a hand-made padded text (pad 0, 6 data bytes) whose trailer
// is not all zero.
TEST(MivoTea, DecryptRefusesNonZeroTrailer) {
  // Both modes use the same plain layout and differ just in the extra XOR on the cipher block.
  for (bool chained : {false, true}) {
    // The layout is one head byte with pad count 0, two filler bytes (AA BB), the data 1 to 6, and
    // seven zero bytes: 1 + 2 + 6 + 7 = 16.
    u8 plain[16] = {0, 0xAA, 0xBB, 1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0};
    // Spoils the last trailer byte, which decryption must notice.
    plain[15] = 1;
    u8 cipher[16];
    u8 prev_c[8] = {0}, prev_x[8] = {0};
    for (int off = 0; off < 16; off += 8) {
      u8 x[8];
      for (int i = 0; i < 8; ++i) x[i] = plain[off + i] ^ prev_c[i];
      mivo_tea_encrypt_block(x, kKey, cipher + off);
      // Chained mode also XORs the cipher block with the previous cipher input, that is, the plain
      // block after its own XOR. For the first block both previous values are zero, so the two
      // modes start alike.
      if (chained)
        for (int i = 0; i < 8; ++i) cipher[off + i] ^= prev_x[i];
      // Taken after the chained XOR, because the next block is mixed with the final cipher bytes.
      memcpy(prev_c, cipher + off, 8);
      memcpy(prev_x, x, 8);
    }
    u8 out[16];
    int out_len = 16;
    bool ok = chained ? mivo_tea_decrypt2(cipher, 16, kKey, out, &out_len)
                      : mivo_tea_decrypt(cipher, 16, kKey, out, &out_len);
    EXPECT_FALSE(ok) << "chained " << chained;

    // The same text with a clean trailer is accepted, proving the layout.
    plain[15] = 0;
    // The chaining state must return to zero, or the second message would start from the end of
    // the first.
    memset(prev_c, 0, 8);
    memset(prev_x, 0, 8);
    for (int off = 0; off < 16; off += 8) {
      u8 x[8];
      for (int i = 0; i < 8; ++i) x[i] = plain[off + i] ^ prev_c[i];
      mivo_tea_encrypt_block(x, kKey, cipher + off);
      if (chained)
        for (int i = 0; i < 8; ++i) cipher[off + i] ^= prev_x[i];
      memcpy(prev_c, cipher + off, 8);
      memcpy(prev_x, x, 8);
    }
    out_len = 16;
    ok = chained ? mivo_tea_decrypt2(cipher, 16, kKey, out, &out_len)
                 : mivo_tea_decrypt(cipher, 16, kKey, out, &out_len);
    EXPECT_TRUE(ok) << "chained " << chained;
    EXPECT_EQ(out_len, 6);
    EXPECT_EQ(ToHex(out, 6), "010203040506");
  }
}

TEST(MivoTea, ChainedWhiteningRoundTrip) {
  const u8 value[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  u8 cipher[16];
  int cipher_len = 0;
  mivo_tea_encrypt_u32(value, 12345, kKey, cipher, &cipher_len);
  // 4 data bytes + 10 bytes of framing + 2 pad bytes make 16.
  ASSERT_EQ(cipher_len, 16);
  u8 out[8];
  int out_len = 8;
  ASSERT_TRUE(mivo_tea_decrypt2(cipher, 16, kKey, out, &out_len));
  EXPECT_EQ(out_len, 4);
  EXPECT_EQ(ToHex(out, 4), "deadbeef");

  // One byte less than the value needs, so the call must refuse.
  out_len = 3;
  EXPECT_FALSE(mivo_tea_decrypt2(cipher, 16, kKey, out, &out_len));
  // Back to enough room, so that the length of 15 is the sole reason left to refuse.
  out_len = 8;
  EXPECT_FALSE(mivo_tea_decrypt2(cipher, 15, kKey, out, &out_len));
}

TEST(MivoTea, Tea16RoundTrip) {
  std::mt19937 rng(5);
  for (int i = 0; i < 100; ++i) {
    u16 key[4] = {u16(rng()), u16(rng()), u16(rng()), u16(rng())};
    u16 block[2] = {u16(rng()), u16(rng())};
    // Tea16 works in place on two 16-bit halves, so the input has to be kept for comparison.
    u16 original[2] = {block[0], block[1]};
    mivo_tea16_encrypt(block, key);
    // One half may stay the same by chance; the test fails just when both do.
    EXPECT_FALSE(block[0] == original[0] && block[1] == original[1]);
    mivo_tea16_decrypt(block, key);
    EXPECT_EQ(block[0], original[0]);
    EXPECT_EQ(block[1], original[1]);
  }
}

// ---- Alphanumeric base64 and tokens -----------------------------------------

std::string B64x(const std::string& bytes) {
  // Each 6-bit value takes at most two characters. One byte gives 2 values, up to 4 characters;
  // three bytes give 4 values, up to 8. Both fit in three per byte plus 4.
  std::vector<char> out(bytes.size() * 3 + 4, '#');
  // A wrong start value, so the empty input shows that the length is really set to 0.
  u32 n = 99;
  EXPECT_EQ(mivo_b64x_encode(reinterpret_cast<const u8*>(bytes.data()),
                             u32(bytes.size()), out.data(), &n),
            0);
  return std::string(out.data(), n);
}

TEST(MivoB64x, Encodings) {
  struct Case {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"", ""},
      {"M", "TQ"},
      {"Ma", "TWE"},
      {"Man", "TWFu"},
      {"\x88", "iaA"},       // value 34
      {"\xF8", "ibA"},       // value 62
      {"\xFC", "icA"},       // value 63
      {"\xFF\xFF\xFF", "icicicic"},
  };
  // The byte 88 is 10001000 in binary: its first six bits are 34, written "ia", and the two left
  // are padded with zeros to 0, written "A". Three FF bytes give 63 four times, hence "ic" four
  // times.
  for (const Case& c : cases) EXPECT_EQ(B64x(c.bytes), c.text);
}

// Reverses the encoding, escapes included.
std::vector<u8> DecodeB64x(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789*_";
  std::vector<int> values;
  for (size_t i = 0; i < text.size(); ++i) {
    // The letter i would stand for 34 but serves as the escape mark, so 34 itself is written "ia",
    // 62 "ib" and 63 "ic".
    if (text[i] == 'i') {
      char next = text[++i];
      values.push_back(next == 'a' ? 34 : next == 'b' ? 62 : 63);
    } else {
      values.push_back(int(kAlphabet.find(text[i])));
    }
  }
  std::vector<u8> bytes;
  u32 bits = 0;
  int nbits = 0;
  for (int v : values) {
    bits = (bits << 6) | u32(v);
    nbits += 6;
    if (nbits >= 8) {
      nbits -= 8;
      // Takes the oldest eight bits still waiting; the cast drops those already used. For "iaA"
      // the values 34 and 0 give 12 bits, and shifting by 4 leaves 88 hex. The four bits left at
      // the end are padding and are dropped.
      bytes.push_back(u8(bits >> nbits));
    }
  }
  return bytes;
}

TEST(MivoB64x, TokenIsAlphanumericAndDecryptsToTheValue) {
  for (u32 value : {0u, 1u, 0x12345678u, 0xFFFFFFFFu}) {
    // Old content shows that the token replaces the string and is not appended to it.
    mivo::strutf8 token("stale");
    EXPECT_EQ(mivo_make_u32_token(kKey, value, &token), 0);
    std::string text(token.c_str(), token.length());
    // The 16 cipher bytes are 128 bits, which need 22 values of 6 bits. Without escapes that makes
    // 22 characters; with each value escaped it makes 44.
    EXPECT_GE(text.size(), 22u);
    EXPECT_LE(text.size(), 44u);
    for (char c : text) EXPECT_TRUE(isalnum(static_cast<unsigned char>(c)));

    std::vector<u8> cipher = DecodeB64x(text);
    ASSERT_EQ(cipher.size(), 16u);
    u8 out[4];
    int out_len = 4;
    ASSERT_TRUE(mivo_tea_decrypt2(cipher.data(), 16, kKey, out, &out_len));
    u32 decoded;
    // Copied in the machine's own byte order, so this expects the token to hold the number as it
    // lies in memory.
    memcpy(&decoded, out, 4);
    EXPECT_EQ(decoded, value);
  }
}

}  // namespace
