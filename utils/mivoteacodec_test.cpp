/*
 * Tests the TEA codec on an empty message, round trips, input from the base library's own
 * encryption, and input it must refuse. TeaDecrypt's length argument goes both ways, room in the
 * buffer going in and plain length coming out, so it is set anew before each call. The base
 * library serves as a second opinion, since a mistake made alike in encrypting and decrypting
 * would survive a round trip.
 */
#include "utils/mivoteacodec.h"

#include <string.h>

#include <vector>

#include "gtest/gtest.h"
#include "xplatform/common/mivotea.h"

namespace MIVO {
namespace UTILS {
namespace {

const u8 kKey[16] = {'t', 'e', 'a', '-', 'k', 'e', 'y', '-',
                     '1', '2', '3', '4', '5', '6', '7', '8'};

TEST(MivoTeaCodec, EmptyPlainTextGivesOneDoubleBlockWithPadSix) {
  u8 out[16];
  int32_t out_length = -1;
  TeaEncrypt(nullptr, 0, kKey, out, &out_length);
  ASSERT_EQ(out_length, 16);
  EXPECT_EQ(TeaEncryptedLength(0), 16);
  u8 first[8];
  mivo_tea_decrypt_block(out, kKey, first);  // X_0 is P_0
  // The low three bits give the padding, and 16 bytes less 6 leaves 10 of fixed framing.
  EXPECT_EQ(first[0] & 7, 6);
  u8 plain[1];
  int32_t plain_length = 1;
  EXPECT_TRUE(TeaDecrypt(out, 16, kKey, plain, &plain_length));
  EXPECT_EQ(plain_length, 0);
}

TEST(MivoTeaCodec, RoundTripsAnyLength) {
  for (int32_t length = 0; length <= 50; ++length) {
    // One byte more than needed keeps data() non-null at length 0.
    std::vector<u8> plain(size_t(length) + 1);
    // Varies with position and length; at length 50 the last byte is 49 * 13 + 50 = 687, cut to
    // 175.
    for (int32_t i = 0; i < length; ++i) plain[size_t(i)] = u8(i * 13 + length);
    int32_t expected = TeaEncryptedLength(length);
    EXPECT_EQ(expected % 8, 0);
    EXPECT_EQ(expected, int32_t(mivo_tea_encrypted_len(u32(length))));
    std::vector<u8> cipher(static_cast<size_t>(expected));
    int32_t cipher_length = 0;
    TeaEncrypt(plain.data(), length, kKey, cipher.data(), &cipher_length);
    ASSERT_EQ(cipher_length, expected);

    std::vector<u8> back(size_t(length) + 1);
    int32_t back_length = int32_t(back.size());
    ASSERT_TRUE(TeaDecrypt(cipher.data(), cipher_length, kKey, back.data(),
                           &back_length))
        << length;
    ASSERT_EQ(back_length, length);
    EXPECT_EQ(memcmp(back.data(), plain.data(), size_t(length)), 0);
  }
}

TEST(MivoTeaCodec, SharesTheFramingOfTheBaseFourByteForm) {
  const u8 value[4] = {1, 2, 3, 4};
  u8 cipher[16];
  int cipher_length = 0;
  mivo_tea_encrypt_u32(value, 4, kKey, cipher, &cipher_length);
  u8 out[4];
  int32_t out_length = 4;
  ASSERT_TRUE(TeaDecrypt(cipher, cipher_length, kKey, out, &out_length));
  EXPECT_EQ(memcmp(out, value, 4), 0);
}

TEST(MivoTeaCodec, DecryptFailures) {
  u8 cipher[16];
  int32_t cipher_length = 0;
  TeaEncrypt(reinterpret_cast<const u8*>("abcd"), 4, kKey, cipher,
             &cipher_length);
  u8 out[16];
  int32_t out_length = 3;  // below the plain length
  EXPECT_FALSE(TeaDecrypt(cipher, cipher_length, kKey, out, &out_length));
  out_length = 16;
  // 15 is no whole number of 8-byte blocks.
  EXPECT_FALSE(TeaDecrypt(cipher, 15, kKey, out, &out_length));
  cipher[12] ^= 0x40;  // garbles the second block and its zero bytes
  out_length = 16;
  EXPECT_FALSE(TeaDecrypt(cipher, cipher_length, kKey, out, &out_length));
}

}  // namespace
}  // namespace UTILS
}  // namespace MIVO
