/*
 * Pins down the JSON conversion rules and the encrypted envelope. The LogRequestJsonTest cases
 * compare exact JSON text, including which held types give no member at the top level, in nested
 * maps and through AnyToJsonMember. The LogEnvelopeTest cases check encryption against OpenSSL
 * called directly, so that a mistake shared by both directions of MivoLogEnvelope cannot cancel
 * out in a round trip. Fixed key and IV make each cipher text the same on every run.
 */
#include "logger/mivo_log_request_body.h"

#include <openssl/evp.h>
#include <stdint.h>

#include <list>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace MIVO {
namespace LOGGER {
namespace {

// Test values of the shape the credential service uses.
const char kKey[] = "0a1b2c3d4e5f6a7b";
// Like kKey it has 16 characters; AES-128-CBC reads 16 bytes from each, so OpenSslEncryptHex never
// uses the terminating zero.
const char kIv[] = "9f8e7d6c5b4a3f2e";

std::string Std(const mivo::strutf8& s) {
  return std::string(s.c_str(), s.length());
}

// Lower-case hex of AES-128-CBC with PKCS#7, computed by OpenSSL directly.
std::string OpenSslEncryptHex(const std::string& plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr,
                     reinterpret_cast<const unsigned char*>(kKey),
                     reinterpret_cast<const unsigned char*>(kIv));
  // PKCS#7 adds 1 to 16 bytes, so 16 spare bytes are enough: a plain text of 16 bytes gives 32.
  std::vector<unsigned char> out(plain.size() + 16);
  int n = 0, tail = 0;
  EVP_EncryptUpdate(ctx, out.data(), &n,
                    reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  // The last block is written behind the n bytes already there. For 9 bytes of plain text n is 0
  // and tail is 16.
  EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (int i = 0; i < n + tail; ++i) {
    // High half first: the byte 0xAF becomes "af".
    hex += kDigits[out[i] >> 4];
    hex += kDigits[out[i] & 15];
  }
  return hex;
}

// The insertion order is b, a; the expected text shows that the map's key order decides.
TEST(LogRequestJsonTest, MembersInKeyOrderWithoutWhiteSpace) {
  MivoLogRequestMap map;
  map["b"] = 1;
  map["a"] = std::string("x");
  EXPECT_EQ("{\"a\":\"x\",\"b\":1}", RequestMapToJsonText(map));
}

TEST(LogRequestJsonTest, EachHeldTypeConverts) {
  struct Case {
    const char* name;
    Poco::Any value;
    const char* json;  // null: no member
  } cases[] = {
      {"int", -7, "-7"},
      {"unsigned", 4000000000u, "4000000000"},
      {"uint64_t", uint64_t{18446744073709551615u}, "18446744073709551615"},
      {"unsigned long long", 18446744073709551615ull, "18446744073709551615"},
      {"int64_t", int64_t{-9223372036854775807 - 1}, "-9223372036854775808"},
      {"long long", -9223372036854775807ll - 1, "-9223372036854775808"},
      {"bool", true, "true"},
      {"string", std::string("x"), "\"x\""},
      {"strutf8", mivo::strutf8("y"), "\"y\""},
      {"empty strutf8", mivo::strutf8(), "\"\""},
      {"double", 1.5, nullptr},
      {"float", 1.5f, nullptr},
      {"short", static_cast<short>(3), nullptr},
      {"C text", static_cast<const char*>("text"), nullptr},
      {"empty", Poco::Any(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new document per case, since AnyMapToJson appends to whatever the object already holds.
    rapidjson::Document document(rapidjson::kObjectType);
    MivoLogRequestMap map;
    map["k"] = c.value;
    EXPECT_EQ(c.json != nullptr,
              AnyMapToJson(document, map, document.GetAllocator()));
    // The second entry always converts, so a null case shows that one refused value empties the
    // whole text instead of leaving {"z":0}.
    map["z"] = 0;
    EXPECT_EQ(c.json ? "{\"k\":" + std::string(c.json) + ",\"z\":0}"
                     : std::string(),
              RequestMapToJsonText(map));
  }
}

// Callers may pick either spelling of a 64-bit integer; the text sent must not depend on that
// choice.
TEST(LogRequestJsonTest, BothSixtyFourBitSpellingsGiveTheSameText) {
  MivoLogRequestMap a, b;
  a["timestamp"] = static_cast<unsigned long>(1700000000);
  b["timestamp"] = static_cast<unsigned long long>(1700000000);
  a["offset"] = static_cast<long>(-5);
  b["offset"] = static_cast<long long>(-5);
  EXPECT_EQ("{\"offset\":-5,\"timestamp\":1700000000}", RequestMapToJsonText(a));
  EXPECT_EQ(RequestMapToJsonText(a), RequestMapToJsonText(b));
}

// The same mivo::strutf8 type is kept under "top" and dropped under "name". The drop does not
// empty the text, because only top-level entries are counted.
TEST(LogRequestJsonTest, NestedMapsDropStrutf8) {
  MivoLogRequestMap inner;
  inner["name"] = mivo::strutf8("dropped");
  inner["n"] = 2;
  inner["s"] = std::string("kept");
  MivoLogRequestMap map;
  map["top"] = mivo::strutf8("kept");
  map["object"] = inner;
  map["vector"] = std::vector<MivoLogRequestMap>{inner, MivoLogRequestMap()};
  map["list"] = std::list<MivoLogRequestMap>{inner};
  EXPECT_EQ(
      "{\"list\":[{\"n\":2,\"s\":\"kept\"}],"
      "\"object\":{\"n\":2,\"s\":\"kept\"},"
      "\"top\":\"kept\","
      "\"vector\":[{\"n\":2,\"s\":\"kept\"},{}]}",
      RequestMapToJsonText(map));
}

TEST(LogRequestJsonTest, SingleMemberRuleSkipsStrutf8AndLists) {
  rapidjson::Document document(rapidjson::kObjectType);
  auto& allocator = document.GetAllocator();
  AnyToJsonMember(document, "a", mivo::strutf8("x"), allocator);
  AnyToJsonMember(document, "b", std::list<MivoLogRequestMap>{{}}, allocator);
  AnyToJsonMember(document, "c", std::vector<MivoLogRequestMap>{{}}, allocator);
  AnyToJsonMember(document, "d", std::string("y"), allocator);
  // Only "c" and "d" remain: the vector is accepted where the list is not, and the refused values
  // leave no null members behind.
  ASSERT_EQ(2u, document.MemberCount());
  EXPECT_TRUE(document.HasMember("c"));
  EXPECT_STREQ("y", document["d"].GetString());
}

TEST(LogRequestJsonTest, SeqIsUnsigned) {
  MivoLogRequestMap map;
  // The largest 32-bit value; converted as a signed int it would come out negative.
  SetRequestSeq(map, 4294967295u);
  EXPECT_EQ("{\"seq\":4294967295}", RequestMapToJsonText(map));
}

TEST(LogRequestJsonTest, StringsAreEscapedAndUtf8PassesThrough) {
  MivoLogRequestMap map;
  // Ten bytes in all. The quote, backslash, newline and control byte are escaped, the slash is
  // left alone, and the two bytes D0 B6 pass unchanged.
  map["k"] = std::string("q\"b\\s/\n\x01\xD0\xB6", 10);
  EXPECT_EQ("{\"k\":\"q\\\"b\\\\s/\\n\\u0001\xD0\xB6\"}",
            RequestMapToJsonText(map));
}

TEST(LogEnvelopeTest, BodyIsLowerHexOfTheCipherText) {
  MivoLogEnvelope envelope(kKey, kIv);
  // The JSON wrapping adds 8 bytes, so the plain texts have 9, 23, 24 and 108 bytes. Padded they
  // fill 16, 32, 32 and 112, covering one block as well as several.
  for (const std::string& text : {std::string("x"), std::string(15, 'y'),
                                  std::string(16, 'z'), std::string(100, 'w')}) {
    MivoLogRequestMap map;
    map["t"] = text;
    const std::string json = RequestMapToJsonText(map);
    const std::string body = Std(envelope.EncryptRequestBody(map));
    const std::string hex = OpenSslEncryptHex(json);
    EXPECT_EQ("{\"s\":\"" + hex + "\"}", body);
    // A block of 16 bytes is 32 hex digits, so whole blocks give a multiple of 32.
    EXPECT_EQ(0u, hex.size() % 32) << hex;
    EXPECT_EQ(std::string::npos, hex.find_first_not_of("0123456789abcdef"));
  }
}

TEST(LogEnvelopeTest, RoundTripGivesTheJsonText) {
  MivoLogEnvelope envelope(kKey, kIv);
  MivoLogRequestMap map;
  map["app_id"] = 1234;
  map["app_name"] = mivo::strutf8("MivoDocs");
  map["timestamp"] = uint64_t{1700000000};
  mivo::strutf8 out;
  EXPECT_TRUE(envelope.DecryptResponseBody(envelope.EncryptRequestBody(map), out));
  EXPECT_EQ("{\"app_id\":1234,\"app_name\":\"MivoDocs\",\"timestamp\":1700000000}",
            Std(out));
}

TEST(LogEnvelopeTest, NothingIsSentForUnconvertibleMapsOrRefusedKeys) {
  MivoLogRequestMap map;
  map["a"] = 1;
  map["b"] = 2.5;
  EXPECT_TRUE(MivoLogEnvelope(kKey, kIv).EncryptRequestBody(map).empty());
  map.erase("b");
  // Shows that "b" alone caused the empty body above, and gives the map a working key before the
  // refused one is tried.
  EXPECT_FALSE(MivoLogEnvelope(kKey, kIv).EncryptRequestBody(map).empty());
  // Five bytes are no AES key length; the refusal shows up only when encrypting, as the
  // constructor reports nothing.
  EXPECT_TRUE(MivoLogEnvelope("short", kIv).EncryptRequestBody(map).empty());
}

TEST(LogEnvelopeTest, DecryptCases) {
  MivoLogEnvelope envelope(kKey, kIv);
  MivoLogRequestMap map;
  map["ok"] = true;
  const std::string good = Std(envelope.EncryptRequestBody(map));
  // The same map under another key. A wrong key could by chance leave valid padding, but with
  // fixed inputs the outcome does not vary between runs.
  const std::string otherKey =
      Std(MivoLogEnvelope("ffffffffffffffff", kIv).EncryptRequestBody(map));
  // The rows follow the exits of DecryptResponseBody: success, empty or non-string "s", no usable
  // "s", then cipher texts that fail. "0123" is valid hex but only two bytes, less than a block.
  struct Case {
    std::string answer;
    bool result;
    std::string out;  // "=" : the answer itself
  } cases[] = {
      {good, true, "{\"ok\":true}"},
      {"{\"s\":\"\"}", true, "="},
      {"{\"s\":17}", true, "="},
      {"{\"t\":\"00\"}", false, "="},
      {"[\"s\"]", false, "="},
      {"not json", false, "="},
      {"", false, "="},
      {otherKey, false, ""},
      {"{\"s\":\"0123\"}", false, ""},
      {"{\"s\":\"zz\"}", false, ""},
      {"{\"s\":\"" + std::string(64, 'g') + "\"}", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // A non-empty start value proves that out is overwritten on failure too.
    mivo::strutf8 out("previous");
    EXPECT_EQ(c.result, envelope.DecryptResponseBody(
                            mivo::strutf8(c.answer.data(), int(c.answer.size())),
                            out));
    EXPECT_EQ(c.out == "=" ? c.answer : c.out, Std(out));
  }
}

TEST(LogEnvelopeTest, UpperCaseHexDecryptsToo) {
  MivoLogEnvelope envelope(kKey, kIv);
  MivoLogRequestMap map;
  map["v"] = 5;
  std::string body = Std(envelope.EncryptRequestBody(map));
  // Only a to f change, so the member name "s" keeps its case and is still found.
  for (char& c : body) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  mivo::strutf8 out;
  EXPECT_TRUE(envelope.DecryptResponseBody(mivo::strutf8(body.c_str()), out));
  EXPECT_EQ("{\"v\":5}", Std(out));
}

}  // namespace
}  // namespace LOGGER
}  // namespace MIVO
