/*
 * Checks token decryption against tokens the test makes itself. TokenIssuer plays the other side:
 * it writes its public key as a key record, pads JSON into blocks and applies the private key, and
 * the fixture's Decrypt runs the library's reverse path with that record. The cases go from valid
 * tokens over malformed ones and the padding rule to the deployment's own key and the contents of
 * the log.
 */
#include "docs/api/mivo_app_token.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <string>

#include "config/mivo_deployment.h"
#include "docs/api/log/mivo_docs_log.h"
#include "docs/api/mivo_docs_testing.h"
#include "testing/mivo_hex_testing.h"
#include "xplatform/common/mivofile_testdir.h"

namespace MIVO {
namespace {

// 64 digits, so 32 bytes; lower case, because the tests compare it with the output of Hex.
const char kSignHex[] =
    "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90";

std::string Hex(const std::string& bytes) {
  return mivo::testing::ToHex(reinterpret_cast<const uint8_t*>(bytes.data()),
                              bytes.size());
}

// A token issuer: an RSA key pair made for the test.
class TokenIssuer {
 public:
  // The key size must be a multiple of 8, or bytes_ would be rounded down below the real block
  // length.
  explicit TokenIssuer(int bits) {
    key_ = EVP_RSA_gen(bits);
    bytes_ = bits / 8;
  }
  ~TokenIssuer() { EVP_PKEY_free(key_); }

  // The library's key record of the public key.
  std::string KeyRecord() const {
    // Null pointers make OpenSSL allocate both numbers, which are then freed below.
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    EVP_PKEY_get_bn_param(key_, OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(key_, OSSL_PKEY_PARAM_RSA_E, &e);
    std::string record(kTokenKeyRecordSize, '\0');
    const int bits = BN_num_bits(n);
    // The bit count goes in low byte first: 1024 is stored as 00 04.
    record[0] = static_cast<char>(bits & 0xff);
    record[1] = static_cast<char>(bits >> 8);
    // The padded form fills the field from the left with zeros: a 128-byte modulus follows 224
    // zero bytes.
    BN_bn2binpad(n, reinterpret_cast<unsigned char*>(&record[2]),
                 kTokenKeyNumberSize);
    BN_bn2binpad(e,
                 reinterpret_cast<unsigned char*>(&record[2 + kTokenKeyNumberSize]),
                 kTokenKeyNumberSize);
    BN_free(n);
    BN_free(e);
    return record;
  }

  // One block: 00 02 PS 00 data under the private key (raw operation).
  std::string Block(const std::string& data, bool goodPadding = true) const {
    // The zero fill already supplies the leading 00 and the separator, so only the type, the
    // padding and the data are written.
    std::string padded(bytes_, '\0');
    // With type 1 the RSA operation still succeeds, which leaves the refusal to
    // RemoveType2Padding.
    padded[1] = goodPadding ? 2 : 1;
    // Data must leave room for the three fixed bytes, or this unsigned subtraction wraps. Example:
    // 40 bytes of data in a 128-byte block get 85 padding bytes.
    const size_t psLength = bytes_ - 3 - data.size();
    for (size_t i = 0; i < psLength; ++i) {
      // A zero would end the padding early, so it is drawn again.
      unsigned char c = 0;
      while (c == 0) RAND_bytes(&c, 1);
      padded[2 + i] = static_cast<char>(c);
    }
    padded.replace(3 + psLength, data.size(), data);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key_, nullptr);
    EVP_PKEY_sign_init(ctx);
    // Raw RSA needs a number below the modulus; the leading 00 of the block ensures that.
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
    size_t length = bytes_;
    std::string out(bytes_, '\0');
    EVP_PKEY_sign(ctx, reinterpret_cast<unsigned char*>(&out[0]), &length,
                  reinterpret_cast<const unsigned char*>(padded.data()),
                  padded.size());
    EVP_PKEY_CTX_free(ctx);
    return out;
  }

  // The hex token of `json`, cut into blocks of at most bytes - 11.
  std::string Token(const std::string& json) const {
    std::string blocks;
    // 11 is the three fixed bytes plus the least padding of eight, so a 128-byte block carries up
    // to 117 bytes of JSON.
    const size_t room = bytes_ - 11;
    for (size_t at = 0; at < json.size(); at += room) {
      blocks += Block(json.substr(at, room));
    }
    return Hex(blocks);
  }

  size_t bytes() const { return bytes_; }

 private:
  EVP_PKEY* key_ = nullptr;
  size_t bytes_ = 0;
};

// The base class supplies dir_, the folder the log test writes to.
class AppTokenTest : public mivo::testing::FileTest {
 protected:
  // One key pair serves the whole suite, so the tests must not change the issuer.
  static void SetUpTestSuite() { issuer_ = new TokenIssuer(1024); }
  static void TearDownTestSuite() {
    delete issuer_;
    issuer_ = nullptr;
  }

  bool Decrypt(const std::string& token, u32* appId, std::string* sign) {
    return DecryptAppInfoWithKey(token, issuer_->KeyRecord(), *appId, *sign);
  }

  static TokenIssuer* issuer_;
};

TokenIssuer* AppTokenTest::issuer_ = nullptr;

TEST_F(AppTokenTest, TokenGivesApplicationIdAndSignature) {
  const std::string token = issuer_->Token(
      std::string("{\"app_id\":12345,\"app_signature\":\"") + kSignHex + "\"}");
  // The JSON is 99 bytes, under the 117 a block holds: one block of 128 bytes, 256 digits.
  ASSERT_EQ(token.size(), 256u);
  u32 appId = 0;
  std::string sign;
  ASSERT_TRUE(Decrypt(token, &appId, &sign));
  EXPECT_EQ(appId, 12345u);
  EXPECT_EQ(Hex(sign), kSignHex);
}

TEST_F(AppTokenTest, LongTokensSpanSeveralBlocks) {
  // 192 digits make the JSON 223 bytes long, so it needs two blocks, and the cut at byte 117 falls
  // inside the signature.
  const std::string signHex = std::string(kSignHex) + kSignHex + kSignHex;
  const std::string token = issuer_->Token(
      "{\"app_id\":7,\"app_signature\":\"" + signHex + "\"}");
  ASSERT_EQ(token.size(), 2 * 2 * issuer_->bytes());
  u32 appId = 0;
  std::string sign;
  ASSERT_TRUE(Decrypt(token, &appId, &sign));
  EXPECT_EQ(appId, 7u);
  EXPECT_EQ(Hex(sign), signHex);
}

TEST_F(AppTokenTest, MalformedTokensAreRefused) {
  const std::string good = issuer_->Token(
      std::string("{\"app_id\":1,\"app_signature\":\"") + kSignHex + "\"}");
  std::string notHex = good;
  notHex[7] = 'z';
  // Its JSON is well formed, so the padding type is the only reason to refuse it.
  const std::string badPadding =
      Hex(issuer_->Block("{\"app_id\":1,\"app_signature\":\"00\"}", false));
  // 2050 digits decode to 1025 bytes, one over the limit.
  const std::string longSign(2 * (kMaxAppSignLength + 1), 'a');
  // The short block has 254 digits, or 127 bytes: valid hex, but one byte less than a block, so
  // nothing is decrypted. The odd length fails earlier, in the hex decoding.
  const struct {
    const char* name;
    std::string token;
  } cases[] = {
      {"empty", ""},
      {"not hex", notHex},
      {"odd length", good.substr(1)},
      {"short block", good.substr(0, 254)},
      {"wrong padding type", badPadding},
      {"not json", issuer_->Token("app_id=1")},
      {"no app id", issuer_->Token("{\"app_signature\":\"00\"}")},
      {"signature not hex", issuer_->Token("{\"app_id\":1,\"app_signature\":\"xy\"}")},
      {"signature too long",
       issuer_->Token("{\"app_id\":1,\"app_signature\":\"" + longSign + "\"}")},
  };
  for (const auto& c : cases) {
    // The id is not checked afterwards, because the cases with a bad signature do set it.
    u32 appId = 0;
    std::string sign = "untouched";
    EXPECT_FALSE(Decrypt(c.token, &appId, &sign)) << c.name;
    EXPECT_EQ(sign, "untouched") << c.name;
  }
  // A token made with another key does not decrypt.
  TokenIssuer other(1024);
  u32 appId = 0;
  std::string sign;
  // The token has the right length and valid hex, so the refusal comes from the RSA step or from
  // what it yields under the wrong key.
  EXPECT_FALSE(Decrypt(other.Token(std::string("{\"app_id\":1,\"app_signature\":\"") +
                                   kSignHex + "\"}"),
                       &appId, &sign));
}

// Covers an absent signature and an empty one; the different ids show that each call wrote its
// own.
TEST_F(AppTokenTest, MissingSignatureStillSetsTheApplicationId) {
  u32 appId = 0;
  std::string sign;
  EXPECT_FALSE(Decrypt(issuer_->Token("{\"app_id\":99}"), &appId, &sign));
  EXPECT_EQ(appId, 99u);
  EXPECT_FALSE(Decrypt(issuer_->Token("{\"app_id\":98,\"app_signature\":\"\"}"),
                       &appId, &sign));
  EXPECT_EQ(appId, 98u);
}

TEST_F(AppTokenTest, PaddingRemovalNeedsTypeTwoAndEightPaddingBytes) {
  std::string data;
  // Eight is the least padding length. The strings below are built with explicit lengths because
  // they contain NUL bytes.
  const std::string ps8(8, '\x5a');
  EXPECT_TRUE(RemoveType2Padding(std::string("\0\2", 2) + ps8 +
                                     std::string("\0abc", 4),
                                 &data));
  EXPECT_EQ(data, "abc");
  // Seven padding bytes: the block's 13 bytes pass the length check, and the separator at index 9
  // is refused.
  EXPECT_FALSE(RemoveType2Padding(std::string("\0\2", 2) + ps8.substr(1) +
                                      std::string("\0abc", 4),
                                  &data));
  EXPECT_FALSE(RemoveType2Padding(std::string("\1\2", 2) + ps8 +
                                      std::string("\0abc", 4),
                                  &data));
  // No zero follows the header, so there is no separator to find.
  EXPECT_FALSE(RemoveType2Padding(std::string("\0\2", 2) + ps8 + "abc", &data));
}

// Ties the configured key to the record format: a deployment key of another size than 1024 bits
// fails here.
TEST_F(AppTokenTest, DeploymentKeyRecordUnscramblesToAPublicKey) {
  const CONFIG::Deployment& config = CONFIG::GetDeployment();
  const std::string record = UnscrambleKeyBlob(
      config.token_key_blob.data(),
      static_cast<u32>(config.token_key_blob.size()), config.token_key_scramble);
  ASSERT_EQ(record.size(), kTokenKeyRecordSize);
  // The casts stop a byte of 0x80 or more from being sign-extended where char is signed.
  const unsigned bits = static_cast<unsigned char>(record[0]) |
                        (static_cast<unsigned char>(record[1]) << 8);
  EXPECT_EQ(bits, 1024u);
  EXPECT_EQ(UnscrambleKeyBlob(record.data(), 4, "abc"), "");
  // Scrambling is its own inverse.
  EXPECT_EQ(UnscrambleKeyBlob(UnscrambleKeyBlob("data", 4, "Ab3d").data(), 4,
                              "Ab3d"),
            "data");
  // The deployment's key refuses a token of the test's issuer.
  u32 appId = 0;
  std::string sign;
  // The id and signature are well formed, so the key alone causes the refusal.
  EXPECT_FALSE(DecryptAppInfo(issuer_->Token("{\"app_id\":5,\"app_signature\":\"aa\"}"),
                              appId, sign));
}

TEST_F(AppTokenTest, NothingSecretReachesTheLog) {
  // The writer has to be started before the calls, since it drops lines until then; the debug
  // threshold lets the notices through.
  InitDocsLog(dir_, kDocsLogDebug);
  const std::string json =
      std::string("{\"app_id\":4711,\"app_signature\":\"") + kSignHex + "\"}";
  u32 appId = 0;
  std::string sign;
  ASSERT_TRUE(Decrypt(issuer_->Token(json), &appId, &sign));
  // This text decrypts and parses but lacks the id, which leads to another log line than the
  // success above.
  EXPECT_FALSE(Decrypt(issuer_->Token("{\"app_signature\":\"" +
                                      std::string(kSignHex) + "\"}"),
                       &appId, &sign));
  // The array is never closed, so parsing fails while the decrypted text holds the signature.
  EXPECT_FALSE(Decrypt(issuer_->Token("[\"" + std::string(kSignHex) + "\""),
                       &appId, &sign));
  // The writer is stopped before its files are read back.
  UninitDocsLog();
  const std::string log = mivo_docs_testing::RestoredDocsLog(dir_);
  EXPECT_NE(log.find("[KEY_LOCAL]"), std::string::npos) << log;
  EXPECT_NE(log.find("force app id : 4711 from room token"), std::string::npos);
  // The logged size counts hex digits, not the 32 decoded bytes.
  EXPECT_NE(log.find("sign size : 64"), std::string::npos);
  EXPECT_EQ(log.find(kSignHex), std::string::npos) << log;
  EXPECT_EQ(log.find("app_signature"), std::string::npos) << log;
}

}  // namespace
}  // namespace MIVO
