/*
 * Checks the AES functions against published NIST vectors, against libcrypto's own CCM and against
 * each other. Hex constants are decoded into byte strings, run through the block-level or string
 * calls, and mostly compared as hex so that a failure prints readably. Several string tests take
 * their reference from the block-level calls, which the vector tests pin down separately. CCM
 * layouts that differ from the standard are tested by round trip and by flipping bits. Fixed
 * random seeds keep the generated cases the same from run to run.
 */
#include "utils/mivoaes.h"

#include <string.h>

#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace MIVO {
namespace UTILS {
namespace {

// Two digits give one byte, so "4f" becomes 0x4f; the i + 1 bound drops an odd digit at the end.
std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Bytes are read as u8, because a signed char above 0x7f would give a negative index after the
// shift.
std::string ToHex(const void* data, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  const u8* p = static_cast<const u8*>(data);
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

std::string ToHex(const mivo::strutf8& s) { return ToHex(s.data(), s.length()); }
std::string ToHex(const std::string& s) { return ToHex(s.data(), s.size()); }

// The length goes along with the pointer, because keys and cipher texts may contain zero bytes.
mivo::strutf8 Str(const std::string& s) {
  return mivo::strutf8(s.data(), int(s.size()));
}
std::string Std(const mivo::strutf8& s) {
  return std::string(s.c_str(), s.length());
}
const u8* Bytes(const std::string& s) {
  return reinterpret_cast<const u8*>(s.data());
}

// NIST SP 800-38A, appendix F.
const char kPlainHex[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
// Shared by the three CBC vectors; the CTR test brings its own counter block.
const char kIvHex[] = "000102030405060708090a0b0c0d0e0f";

// Both fields are hex. The number of key digits selects the AES size: 32, 48 or 64 digits mean
// 128, 192 or 256 bits.
struct CbcVector {
  const char* key;
  const char* cipher;
};
// Each row encrypts the same four blocks of kPlainHex under kIvHex, without padding.
const CbcVector kCbcVectors[] = {
    {"2b7e151628aed2a6abf7158809cf4f3c",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

// The sixteen characters serve directly as sixteen key bytes and are not decoded as hex, so this
// is an AES-128 key.
const std::string kKey16 = "0123456789abcdef";
const std::string kIv16 = "fedcba9876543210";

// Decryption starts from the vector's cipher text and not from the output of the encryption above
// it, so an error that cancels out in a round trip would still show.
TEST(MivoAes, Sp800_38aCbcVectorsAtBlockLevel) {
  std::string plain = FromHex(kPlainHex), iv = FromHex(kIvHex);
  for (const CbcVector& v : kCbcVectors) {
    std::string key = FromHex(v.key);
    int bits = int(key.size() * 8);
    std::vector<u8> out(plain.size());
    ASSERT_TRUE(AesCbcEncrypt(Bytes(plain), plain.size(), out.data(),
                              Bytes(key), bits, Bytes(iv)));
    EXPECT_EQ(ToHex(out.data(), out.size()), v.cipher) << bits;
    std::string cipher = FromHex(v.cipher);
    ASSERT_TRUE(AesCbcDecrypt(Bytes(cipher), cipher.size(), out.data(),
                              Bytes(key), bits, Bytes(iv)));
    EXPECT_EQ(ToHex(out.data(), out.size()), kPlainHex) << bits;
  }
}

TEST(MivoAes, Sp800_38aCbcVectorsThroughStrings) {
  std::string plain = FromHex(kPlainHex), iv = FromHex(kIvHex);
  for (const CbcVector& v : kCbcVectors) {
    std::string key = FromHex(v.key);
    AesContext context;
    context.SetPadding(kAesPaddingPkcs7);
    // A whole-block text gains a full padding block after the vector.
    mivo::strutf8 cipher =
        AesEncryptString(context, Str(plain), Str(key), Str(iv));
    // 64 bytes of plain text are whole blocks already, so PKCS#7 adds 16 more, which makes 80. In
    // CBC a later block cannot affect an earlier one, so the first 128 hex digits, or 64 bytes,
    // must equal the vector.
    ASSERT_EQ(cipher.length(), 80u);
    EXPECT_EQ(ToHex(cipher).substr(0, 128), v.cipher);
    EXPECT_EQ(Std(AesDecryptString(context, cipher, Str(key), Str(iv))),
              plain);

    // Without padding removal the vector's cipher text decrypts as it is.
    AesContext blank;
    // The default flag is blank padding, which removes nothing. Strict PKCS#7 removal would empty
    // this text: its last byte, 0x10, claims sixteen pad bytes, but the byte before it is 0x37.
    EXPECT_EQ(ToHex(AesDecryptString(blank, Str(FromHex(v.cipher)), Str(key),
                                     Str(iv))),
              kPlainHex);
  }
}

TEST(MivoAes, Sp800_38aEcbAndCtrVectors) {
  std::string plain = FromHex(kPlainHex);
  std::string key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  std::vector<u8> out(plain.size());
  ASSERT_TRUE(AesEcbEncrypt(Bytes(plain), plain.size(), out.data(), Bytes(key),
                            128));
  EXPECT_EQ(ToHex(out.data(), out.size()),
            "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
            "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4");
  // The block ends in feff, so counting to the second block gives ff00 and the vector also covers
  // a carry between bytes.
  std::string counter = FromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  ASSERT_TRUE(AesCtr(Bytes(plain), plain.size(), out.data(), Bytes(key), 128,
                     Bytes(counter)));
  EXPECT_EQ(ToHex(out.data(), out.size()),
            "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
            "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee");
  // A partial final block uses the first bytes of its key stream, in place.
  std::vector<u8> partial(plain.begin(), plain.begin() + 20);
  // 20 bytes are one full block and four bytes of the second key stream block, so the expected
  // value is the first 40 digits of the result above.
  ASSERT_TRUE(AesCtr(partial.data(), partial.size(), partial.data(),
                     Bytes(key), 128, Bytes(counter)));
  EXPECT_EQ(ToHex(partial.data(), partial.size()),
            "874d6191b620e3261bef6864990db6ce9806f66b");
}

// Lengths 0 and 16 sit on a block boundary and gain a whole block; 15 gains a single byte. Each
// length runs with both padding flags.
TEST(MivoAes, PaddingTable) {
  struct Case {
    size_t plain_length;
    int32_t padding;
    size_t cipher_length;
    // For the PKCS#7 rows this is the pad count as a byte value, 16 or 1, not a printable
    // character.
    char fill;
  } cases[] = {
      {0, kAesPaddingPkcs7, 16, 16}, {15, kAesPaddingPkcs7, 16, 1},
      {16, kAesPaddingPkcs7, 32, 16}, {0, kAesPaddingBlanks, 16, ' '},
      {15, kAesPaddingBlanks, 16, ' '}, {16, kAesPaddingBlanks, 32, ' '},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.plain_length << " flag " << c.padding);
    std::string plain(c.plain_length, 'p');
    // The expected padding is built from the table and not with AesPadString, so that function is
    // checked against something independent of it.
    std::string padded = plain + std::string(c.cipher_length - c.plain_length,
                                             c.fill);
    AesContext context;
    context.SetPadding(c.padding);
    EXPECT_EQ(Std(AesPadString(context, Str(plain))), padded);

    mivo::strutf8 cipher =
        AesEncryptString(context, Str(plain), Str(kKey16), Str(kIv16));
    ASSERT_EQ(cipher.length(), c.cipher_length);
    std::vector<u8> expected(padded.size());
    // The block-level call adds no padding of its own, so encrypting the padded text gives the
    // reference for what the string call must produce.
    AesCbcEncrypt(Bytes(padded), padded.size(), expected.data(),
                  Bytes(kKey16), 128, Bytes(kIv16));
    EXPECT_EQ(ToHex(cipher), ToHex(expected.data(), expected.size()));

    // Round trip: PKCS#7 comes back exact, blanks stay in the result.
    std::string back = Std(AesDecryptString(context, cipher, Str(kKey16),
                                            Str(kIv16)));
    EXPECT_EQ(back, c.padding == kAesPaddingPkcs7 ? plain : padded);
  }
}

// Lengths 0, 15 and 17 surround the accepted 16. The 'v' bytes are not zero, so filling up a short
// IV or cutting a long one would change the cipher text and fail the comparison.
TEST(MivoAes, IvOfAnyOtherLengthMeansZeros) {
  AesContext context;
  context.SetPadding(kAesPaddingPkcs7);
  mivo::strutf8 plain("some text to hide");
  std::string zero_iv(16, '\0');
  std::string with_zeros =
      Std(AesEncryptString(context, plain, Str(kKey16), Str(zero_iv)));
  for (const std::string& iv : {std::string(), std::string(15, 'v'),
                                std::string(17, 'v')}) {
    EXPECT_EQ(Std(AesEncryptString(context, plain, Str(kKey16), Str(iv))),
              with_zeros)
        << iv.size();
  }
  // Without this check the loop above would also pass if the IV were ignored altogether.
  EXPECT_NE(Std(AesEncryptString(context, plain, Str(kKey16), Str(kIv16))),
            with_zeros);
}

// Cipher texts whose decrypted last block is chosen by the test.
mivo::strutf8 CipherOfPlain(const std::string& plain) {
  std::vector<u8> out(plain.size());
  // The block-level call needs whole blocks and adds no padding, so plain must be a multiple of 16
  // long and its last bytes are exactly what a later decryption sees as padding.
  EXPECT_TRUE(AesCbcEncrypt(Bytes(plain), plain.size(), out.data(),
                            Bytes(kKey16), 128, Bytes(kIv16)));
  return mivo::strutf8(reinterpret_cast<const char*>(out.data()),
                       int(out.size()));
}

// Tests padding removal through a whole CBC decryption, so the rules hold for callers of the
// string form as well as for AesStripPadding by itself.
TEST(MivoAes, Pkcs7RemovalIsStrict) {
  struct Case {
    std::string tail;  // the last bytes of a 48-byte plain text
    // 48 less the pad count when the padding is accepted, 0 when it is refused.
    size_t expected_length;
  } cases[] = {
      {std::string(1, '\x01'), 47},
      {std::string(3, '\x03'), 45},
      {std::string(16, '\x10'), 32},
      {std::string(1, '\x20'), 0},    // above 16: refused, never cuts 32
      {std::string(1, '\x40'), 0},    // larger than a block
      {std::string(1, '\x00'), 0},    // zero is no padding
      {"\x02\x03\x03", 0},            // pad bytes that disagree
      {std::string(17, '\x11'), 0},   // 17 is beyond one block
  };
  for (const Case& c : cases) {
    // The filler 'x' is 0x78, which is above 16 and so never counts as a pad byte next to the
    // tail. Three 0x03 bytes, for example, follow 45 fillers, and those 45 must remain.
    std::string plain = std::string(48 - c.tail.size(), 'x') + c.tail;
    AesContext context;
    context.SetPadding(kAesPaddingPkcs7);
    mivo::strutf8 out = AesDecryptString(context, CipherOfPlain(plain),
                                         Str(kKey16), Str(kIv16));
    EXPECT_EQ(out.length(), c.expected_length) << ToHex(c.tail);
    // For refused padding substr(0, 0) is the empty string, so one comparison covers both
    // outcomes.
    EXPECT_EQ(Std(out), plain.substr(0, c.expected_length));
  }
}

// Runs both overloads on the same text, because each computes its new length separately. Four
// bytes of 0x04 are the edge where the pad count equals the text length: this is accepted and
// leaves nothing.
TEST(MivoAes, StripPaddingTable) {
  struct Case {
    std::string text;
    std::string result;
  } cases[] = {
      {"", ""},
      {"ab\x02\x02", "ab"},
      {"\x04\x04\x04\x04", ""},
      {"ab\x03\x03", ""},  // 3 is longer than the two pad bytes agreeing
      {"ab\x05", ""},      // larger than the text
      {"abc\x00", ""},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    AesStripPadding(text);
    EXPECT_EQ(text, c.result) << ToHex(c.text);
    mivo::strutf8 utf8 = Str(c.text);
    AesStripPadding(utf8);
    EXPECT_EQ(Std(utf8), c.result) << ToHex(c.text);
  }
}

TEST(MivoAes, DecryptionOfUnusableInputIsEmpty) {
  AesContext context;
  // Blank padding keeps PKCS#7 removal out of this test, so an empty result does not stem from
  // refused pad bytes.
  context.SetPadding(kAesPaddingBlanks);
  mivo::strutf8 good = CipherOfPlain(std::string(32, 'x'));
  EXPECT_TRUE(AesDecryptString(context, mivo::strutf8(), Str(kKey16),
                               Str(kIv16))
                  .empty());
  // 17 and 31 bytes leave remainders of 1 and 15. The text must be refused as a whole and not cut
  // down to its first block, as the ECB form would do.
  EXPECT_TRUE(AesDecryptString(context, good.substr(0, 17), Str(kKey16),
                               Str(kIv16))
                  .empty());
  EXPECT_TRUE(AesDecryptString(context, good.substr(0, 31), Str(kKey16),
                               Str(kIv16))
                  .empty());
  // The uncut text under the same key and IV gives its full 32 bytes, which ties the empty results
  // above to the length.
  EXPECT_EQ(AesDecryptString(context, good, Str(kKey16), Str(kIv16)).length(),
            32u);
}

// The lengths lie on both sides of 16 and 32. 33 and 64 matter in particular because the context
// has room for only 32 key bytes, and a longer key must not pass as its own first 32 bytes.
TEST(MivoAes, KeysOfOtherLengthsAreRefused) {
  for (size_t length : {0u, 1u, 15u, 17u, 31u, 33u, 64u}) {
    std::string key(length, 'k');
    AesContext context;
    context.SetPadding(kAesPaddingPkcs7);
    EXPECT_TRUE(AesEncryptString(context, "plain", Str(key), Str(kIv16))
                    .empty())
        << length;
    EXPECT_TRUE(AesDecryptString(context, CipherOfPlain(std::string(16, 'x')),
                                 Str(key), Str(kIv16))
                    .empty())
        << length;
    EXPECT_TRUE(AesEncryptStringEcb(context, "plain", Str(key)).empty());
  }
  u8 block[16] = {0};
  // The block-level call takes the key size in bits, so the refusal comes from CipherFor, which
  // has no case for 64 and returns null.
  EXPECT_FALSE(AesEncryptBlock(block, block, Bytes(kKey16), 64));
}

// Lengths 0 to 70 cross four block boundaries, at 16, 32, 48 and 64, for each of the three key
// sizes.
TEST(MivoAes, RoundTripsForEveryKeySizeAndLength) {
  std::mt19937 rng(1);
  for (size_t key_length : {16u, 24u, 32u}) {
    for (size_t length = 0; length <= 70; ++length) {
      std::string key(key_length, '\0'), plain(length, '\0');
      // The conversion keeps the low 8 bits of each number, so keys and texts may hold zero bytes
      // and bytes above 0x7f.
      for (char& c : key) c = char(rng());
      for (char& c : plain) c = char(rng());
      AesContext context;
      context.SetPadding(kAesPaddingPkcs7);
      mivo::strutf8 cipher =
          AesEncryptString(context, Str(plain), Str(key), Str(kIv16));
      // One block more than the whole blocks of the text, also on a boundary: 31 bytes give 32,
      // and 32 give 48.
      EXPECT_EQ(cipher.length(), length / 16 * 16 + 16);
      EXPECT_EQ(Std(AesDecryptString(context, cipher, Str(key), Str(kIv16))),
                plain)
          << key_length << "/" << length;

      mivo::strutf8 ecb = AesEncryptStringEcb(context, Str(plain), Str(key));
      mivo::strutf8 back = AesDecryptStringEcb(context, ecb, Str(key));
      // ECB decryption leaves the padding in place even with the PKCS#7 flag set, so the test
      // removes it before comparing.
      AesStripPadding(back);
      EXPECT_EQ(Std(back), plain);
    }
  }
}

TEST(MivoAes, StreamFormsTakeKeyBytesIncludingZeros) {
  // The explicit 16 is needed: without it the string would end at its leading zero byte and be
  // empty.
  std::string key("\0key\0with\0zeros\0", 16);
  mivo::stream key_bytes(key.data(), int(key.size()));
  mivo::stream iv_bytes(kIv16.data(), int(kIv16.size()));
  AesContext context;
  context.SetPadding(kAesPaddingPkcs7);
  mivo::strutf8 cipher =
      AesEncryptStream(context, "payload", key_bytes, iv_bytes);
  // The string form with the same bytes is the reference; a stream key cut at a zero byte would
  // have another length and be refused.
  EXPECT_EQ(Std(cipher),
            Std(AesEncryptString(context, "payload", Str(key), Str(kIv16))));
  EXPECT_EQ(Std(AesDecryptStream(context, cipher, key_bytes, iv_bytes)),
            "payload");
}

TEST(MivoAes, CbcMac) {
  std::string data(48, 'm');
  u8 mac[16];
  ASSERT_TRUE(AesCbcMac(Bytes(data), data.size(), mac, Bytes(kKey16), 128,
                        Bytes(kIv16)));
  std::vector<u8> cbc(data.size());
  AesCbcEncrypt(Bytes(data), data.size(), cbc.data(), Bytes(kKey16), 128,
                Bytes(kIv16));
  // 48 bytes are three blocks, so the last cipher block starts at offset 32, and the MAC must
  // equal it.
  EXPECT_EQ(ToHex(mac, 16), ToHex(cbc.data() + 32, 16));
  // A null input is allowed here because nothing is read when the length is 0, and the IV that is
  // passed must not show in the result.
  ASSERT_TRUE(AesCbcMac(nullptr, 0, mac, Bytes(kKey16), 128, Bytes(kIv16)));
  EXPECT_EQ(ToHex(mac, 16), std::string(32, '0'));
  EXPECT_FALSE(AesCbcMac(Bytes(data), 47, mac, Bytes(kKey16), 128,
                         Bytes(kIv16)));
}

// ---- CCM -------------------------------------------------------------------

const std::string kCcmKey = FromHex("404142434445464748494a4b4c4d4e4f");

// The associated data is 8, 16 and 20 bytes long. With the two length bytes that makes 10, 18 and
// 22, none of them a multiple of 16, so this format coincides with the standard and the published
// results apply.
TEST(MivoAesCcm, Sp800_38cExamples) {
  struct Case {
    // expected holds the cipher text followed by the tag; in the first row these are four bytes
    // each.
    const char *nonce, *aad, *payload, *expected;
    size_t tag_length;
  } cases[] = {
      {"10111213141516", "0001020304050607", "20212223", "7162015b4dac255d", 4},
      {"1011121314151617", "000102030405060708090a0b0c0d0e0f",
       "202122232425262728292a2b2c2d2e2f",
       "d2a1f0e051ea5f62081a7792073d593d1fc64fbfaccd", 6},
      {"101112131415161718191a1b", "000102030405060708090a0b0c0d0e0f10111213",
       "202122232425262728292a2b2c2d2e2f3031323334353637",
       "e3b201a9f5b71a7a9b1ceaeccd97e70b6176aad9a4428aa5484392fbc1b09951", 8},
  };
  for (const Case& c : cases) {
    std::string nonce = FromHex(c.nonce), aad = FromHex(c.aad),
                payload = FromHex(c.payload);
    std::vector<u8> out(payload.size() + c.tag_length);
    size_t out_length = 0;
    ASSERT_TRUE(AesCcmEncrypt(Bytes(payload), payload.size(), Bytes(aad),
                              aad.size(), Bytes(nonce), nonce.size(),
                              out.data(), &out_length, c.tag_length,
                              Bytes(kCcmKey), 128));
    ASSERT_EQ(out_length, out.size());
    EXPECT_EQ(ToHex(out.data(), out.size()), c.expected);

    std::vector<u8> plain(payload.size());
    // Starts at a value AesCcmDecrypt never stores, so a verdict that was not written fails the
    // check.
    int verdict = -1;
    ASSERT_TRUE(AesCcmDecrypt(out.data(), out.size(), Bytes(aad), aad.size(),
                              Bytes(nonce), nonce.size(), plain.data(),
                              &out_length, c.tag_length, &verdict,
                              Bytes(kCcmKey), 128));
    EXPECT_EQ(verdict, 1);
    EXPECT_EQ(ToHex(plain.data(), plain.size()), c.payload);
  }
}

// libcrypto's CCM for the layouts where this one is the standard one.
std::string LibcryptoCcm(const std::string& key, const std::string& nonce,
                         const std::string& aad, const std::string& payload,
                         size_t tag_length) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_ccm()
                             : key.size() == 24 ? EVP_aes_192_ccm()
                                                : EVP_aes_256_ccm();
  std::vector<u8> out(payload.size() + tag_length);
  int n = 0;
  // CCM in libcrypto wants its setup in order: the cipher, then the nonce and tag lengths, and
  // only then the key and nonce themselves.
  EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, int(nonce.size()), nullptr);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, int(tag_length), nullptr);
  EVP_EncryptInit_ex(ctx, nullptr, nullptr, Bytes(key), Bytes(nonce));
  // A length with null input and output announces the total payload size. It is part of the first
  // MAC block, so it has to be known before the associated data goes in.
  EVP_EncryptUpdate(ctx, nullptr, &n, nullptr, int(payload.size()));
  EVP_EncryptUpdate(ctx, nullptr, &n, Bytes(aad), int(aad.size()));
  EVP_EncryptUpdate(ctx, out.data(), &n, Bytes(payload), int(payload.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &n);
  // The tag is available only after the final call. It goes behind the cipher text, which is the
  // layout AesCcmEncrypt writes.
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, int(tag_length),
                      out.data() + payload.size());
  EVP_CIPHER_CTX_free(ctx);
  return ToHex(out.data(), out.size());
}

TEST(MivoAesCcm, AgreesWithLibcryptoOnStandardLayouts) {
  std::mt19937 rng(9);
  auto random = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = char(rng());
    return s;
  };
  for (int round = 0; round < 60; ++round) {
    // Cycles through 16, 24 and 32 bytes, so each key size gets 20 of the 60 rounds.
    size_t key_length = 16 + 8 * (round % 3);
    // Runs from 1 to 60, never 0, because this format feeds a zero block for empty associated data
    // where the standard has none. The next line moves 14, 30 and 46 up by one for a similar
    // reason.
    size_t aad_length = 1 + rng() % 60;
    if ((aad_length + 2) % 16 == 0) ++aad_length;  // this format adds a block
    // Nonces of 7 to 13 bytes cover the whole accepted range. Payloads of 1 to 100 bytes include
    // partial final blocks.
    std::string key = random(key_length), nonce = random(7 + rng() % 7),
                aad = random(aad_length), payload = random(1 + rng() % 100);
    // Gives the even sizes from 4 to 16, which are the ones CcmLimitsHold accepts.
    size_t tag_length = 4 + 2 * (rng() % 7);
    std::vector<u8> out(payload.size() + tag_length);
    size_t out_length = 0;
    ASSERT_TRUE(AesCcmEncrypt(Bytes(payload), payload.size(), Bytes(aad),
                              aad.size(), Bytes(nonce), nonce.size(),
                              out.data(), &out_length, tag_length, Bytes(key),
                              int(key_length * 8)));
    EXPECT_EQ(ToHex(out.data(), out_length),
              LibcryptoCcm(key, nonce, aad, payload, tag_length))
        << "round " << round;
  }
}

TEST(MivoAesCcm, OwnLayoutsRoundTripAndTamperingIsCaught) {
  std::string nonce(12, 'n'), payload = "the payload of a message";
  // Length 0 gives the lone zero block of an empty section. 14 and 30 make 16 and 32 with the two
  // length bytes, so they end on a boundary and bring the further zero block.
  for (size_t aad_length : {0u, 14u, 30u}) {
    std::string aad(aad_length, 'a');
    std::vector<u8> sealed(payload.size() + 16);
    size_t sealed_length = 0;
    ASSERT_TRUE(AesCcmEncrypt(Bytes(payload), payload.size(), Bytes(aad),
                              aad.size(), Bytes(nonce), nonce.size(),
                              sealed.data(), &sealed_length, 16,
                              Bytes(kCcmKey), 128));
    std::vector<u8> plain(payload.size());
    size_t plain_length = 0;
    int verdict = -1;
    ASSERT_TRUE(AesCcmDecrypt(sealed.data(), sealed_length, Bytes(aad),
                              aad.size(), Bytes(nonce), nonce.size(),
                              plain.data(), &plain_length, 16, &verdict,
                              Bytes(kCcmKey), 128));
    EXPECT_EQ(verdict, 1) << aad_length;
    EXPECT_EQ(std::string(plain.begin(), plain.end()), payload);

    // One flipped bit in the cipher text. The call still returns true; the mismatch shows in the
    // verdict and in the zeroed output.
    sealed[3] ^= 1;
    ASSERT_TRUE(AesCcmDecrypt(sealed.data(), sealed_length, Bytes(aad),
                              aad.size(), Bytes(nonce), nonce.size(),
                              plain.data(), &plain_length, 16, &verdict,
                              Bytes(kCcmKey), 128));
    EXPECT_EQ(verdict, 0) << aad_length;
    EXPECT_EQ(std::string(plain.begin(), plain.end()),
              std::string(payload.size(), '\0'));

    // Without a verdict flag it only decrypts.
    sealed[3] ^= 1;
    // The second flip of sealed[3] restores the cipher text, so only the last tag byte is wrong
    // now, and the payload can still come out intact.
    sealed[sealed_length - 1] ^= 1;
    ASSERT_TRUE(AesCcmDecrypt(sealed.data(), sealed_length, Bytes(aad),
                              aad.size(), Bytes(nonce), nonce.size(),
                              plain.data(), &plain_length, 16, nullptr,
                              Bytes(kCcmKey), 128));
    EXPECT_EQ(std::string(plain.begin(), plain.end()), payload);
  }
}

TEST(MivoAesCcm, LimitsAreEnforced) {
  std::string payload(10, 'p'), aad(4, 'a'), nonce(12, 'n');
  std::vector<u8> out(payload.size() + 16);
  size_t n = 0;
  // A nonce_length below 12 passes just the first bytes of the nonce. The output buffer has room
  // for the longest accepted tag, 16 bytes.
  auto seal = [&](size_t nonce_length, size_t tag_length, size_t aad_length) {
    std::string long_aad(aad_length, 'a');
    return AesCcmEncrypt(Bytes(payload), payload.size(), Bytes(long_aad),
                         aad_length, Bytes(nonce), nonce_length, out.data(), &n,
                         tag_length, Bytes(kCcmKey), 128);
  };
  EXPECT_TRUE(seal(7, 4, 4));
  // The limits are inclusive: the longest tag and the longest associated data still pass, while
  // 32769 bytes fail below.
  EXPECT_TRUE(seal(12, 16, 32768));
  EXPECT_FALSE(seal(6, 8, 4));
  // Tag sizes are refused below 4, when odd, and above 16; 5 lies inside the range and fails only
  // for being odd.
  EXPECT_FALSE(seal(12, 3, 4));
  EXPECT_FALSE(seal(12, 5, 4));
  EXPECT_FALSE(seal(12, 18, 4));
  EXPECT_FALSE(seal(12, 8, 32769));
  std::vector<u8> plain(16);
  int verdict = 0;
  // With in_len equal to tag_len no payload byte is left, and the call is refused before it reads
  // the input.
  EXPECT_FALSE(AesCcmDecrypt(out.data(), 8, Bytes(aad), aad.size(),
                             Bytes(nonce), 12, plain.data(), &n, 8, &verdict,
                             Bytes(kCcmKey), 128));
}

}  // namespace
}  // namespace UTILS
}  // namespace MIVO
