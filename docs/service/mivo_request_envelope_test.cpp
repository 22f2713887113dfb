/*
 * Turns maps of request values into JSON and envelopes, opens replies again, and compares both
 * with expected texts. BuildReqBody makes the request side; under body type 0 it gives the bare
 * JSON, which then serves as the expected text of the round trips. Reply envelopes are wrapped by
 * hand around hex text, or encrypted here under the deployment's first pair so that a case can
 * choose its own padding bytes. Recorded JSON, signature and cipher text come in through
 * ReadTestData and pin the exact bytes on the wire.
 */
#include "docs/service/mivo_request_envelope.h"

#include <stdint.h>

#include <string>

#include "config/mivo_deployment.h"
#include "docs/service/mivo_service_testing.h"
#include "gtest/gtest.h"
#include "utils/mivoaes.h"
#include "utils/mivoencode.h"

namespace MIVO {
namespace {

using service_testing::ReadTestData;

// The length is passed along so that a zero byte in the text would not cut it short before a
// comparison.
std::string Text(const mivo::strutf8& s) {
  return std::string(s.c_str(), s.length());
}

// An empty map gives "" here, not "{}", because BuildReqBody stops before it builds a document.
std::string JsonOf(const RequestParams& params) {
  return Text(BuildReqBody(params, false, kBodyTypePlain));
}

// An envelope around `cipher` given as hex text.
std::string Envelope(const std::string& hex) {
  return "{\"s\":\"" + hex + "\"}";
}

// The envelope of arbitrary plain bytes under pair 1, padded by `pad`.
std::string SealRaw(const std::string& padded) {
  // Nothing is padded here: `padded` must already be a whole number of 16-byte blocks, and its
  // last byte is what DecodeRespBody reads as the pad length. The cipher text is exactly as long
  // as the input.
  const CONFIG::Deployment& d = CONFIG::GetDeployment();
  std::string cipher(padded.size(), '\0');
  u8 iv[16];
  // A local copy of the IV goes into the call, so the shared deployment configuration stays
  // unchanged whatever the call does with that argument.
  memcpy(iv, d.request_iv_1.data(), 16);
  // EXPECT and not ASSERT: the bare return inside ASSERT does not compile in a function that
  // returns a value.
  EXPECT_TRUE(UTILS::AesCbcEncrypt(
      reinterpret_cast<const u8*>(padded.data()), padded.size(),
      reinterpret_cast<u8*>(&cipher[0]),
      reinterpret_cast<const u8*>(d.request_key_1.data()), 128, iv));
  return Envelope(Text(UTILS::HexEncode(cipher.data(), cipher.size())));
}

TEST(RequestJsonTest, ValueKindsAndMemberOrder) {
  struct Case {
    const char* name;
    RequestParams params;
    const char* json;
  };
  // The first element has a list of its own, which must vanish while its "b" stays; the second
  // shows that elements need not share field names.
  RequestParamsList pages = {
      {{"b", Poco::Any(int32_t{2})},
       {"inner", Poco::Any(RequestParamsList{{{"x", Poco::Any(true)}}})}},
      {{"a", Poco::Any(std::string("q"))}}};
  // The numbers sit at the edges of their types: 4294967295 would read -1 as an int32_t, and
  // 9223372036854775808 is one more than an int64_t holds, so a signed conversion on the way would
  // show. A signed 64-bit value is among the kinds left out, even when it is as small as 3. In the
  // last case the order follows the byte codes: "B" is 0x42, "_" 0x5F and "b" 0x62.
  const Case cases[] = {
      {"inserted out of order",
       {{"version", Poco::Any(int32_t{1})},
        {"app_id", Poco::Any(uint32_t{7})},
        {"sign", Poco::Any(std::string("s"))}},
       R"({"app_id":7,"sign":"s","version":1})"},
      {"integer widths",
       {{"a", Poco::Any(int32_t{-1})},
        {"b", Poco::Any(uint32_t{4294967295u})},
        {"c", Poco::Any(uint64_t{9223372036854775808ull})}},
       R"({"a":-1,"b":4294967295,"c":9223372036854775808})"},
      {"unsupported kinds are left out",
       {{"d", Poco::Any(1.5)},
        {"e", Poco::Any()},
        {"f", Poco::Any(int64_t{3})},
        {"g", Poco::Any(false)}},
       R"({"g":false})"},
      {"strings are escaped",
       {{"s", Poco::Any(std::string("a\"b\\c\n\x01"))}},
       R"({"s":"a\"b\\c\n\u0001"})"},
      {"list elements drop their own lists",
       {{"pages", Poco::Any(pages)}},
       R"({"pages":[{"b":2},{"a":"q"}]})"},
      {"byte-wise key order",
       {{"b", Poco::Any(true)}, {"B", Poco::Any(true)}, {"_", Poco::Any(true)}},
       R"({"B":true,"_":true,"b":true})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonOf(c.params), c.json) << c.name;
  }
}

TEST(RequestJsonTest, EmptyMapGivesEmptyBody) {
  // The body has no bytes at all under an encrypted type; an envelope around "{}" would fail here.
  EXPECT_EQ(BuildReqBody({}, false, DocServiceBodyType).length(), 0u);
}

TEST(RequestEnvelopeTest, MatchesTheCommittedVector) {
  const std::string plain = ReadTestData("token_request.json");
  RequestParams params = {
      {"app_id", Poco::Any(uint32_t{10001})},
      {"device_id", Poco::Any(std::string("dev-1"))},
      {"platform", Poco::Any(uint32_t{1})},
      {"sign", Poco::Any(ReadTestData("token_request.sign"))},
      {"timestamp", Poco::Any(uint64_t{1700000000})},
      {"version", Poco::Any(int32_t{1})},
  };
  // The bare JSON is compared first, so that a failure tells a changed text from changed
  // encryption. Key and IV are fixed, so the same text gives the same cipher text each time and
  // can be held against a recorded one.
  EXPECT_EQ(JsonOf(params), plain);
  EXPECT_EQ(Text(BuildReqBody(params, false, DocServiceBodyType)),
            Envelope(ReadTestData("token_request.hex")));
}

TEST(RequestEnvelopeTest, ReplyVectorDecodes) {
  std::string text;
  ASSERT_TRUE(DecodeRespBody(Envelope(ReadTestData("token_reply.hex")), text,
                             DocServiceBodyType));
  EXPECT_EQ(text, ReadTestData("token_reply.json"));
}

TEST(RequestEnvelopeTest, FullBlockOfPaddingAndRoundTripPerBodyType) {
  // {"abcdefghij":1} is 16 bytes: two braces, twelve for the quoted name, the colon and the digit.
  // PKCS#7 then adds a whole block, so 32 bytes are encrypted and the hex text is 64 characters
  // long.
  RequestParams params = {{"abcdefghij", Poco::Any(int32_t{1})}};
  ASSERT_EQ(JsonOf(params).size(), 16u);
  const std::string body = Text(BuildReqBody(params, false, 1));
  EXPECT_EQ(body.size(), Envelope(std::string(64, 'x')).size());
  for (int32_t type : {1, 2}) {
    const std::string sealed = Text(BuildReqBody(params, false, type));
    std::string text;
    ASSERT_TRUE(DecodeRespBody(sealed, text, type)) << type;
    EXPECT_EQ(text, JsonOf(params)) << type;
  }
  // The pairs differ: pair 2's envelope does not open under pair 1.
  std::string text;
  // The result is ignored on purpose: under the wrong pair the bytes come out as noise, and with
  // lenient padding the call may return either value. What counts is that the original text does
  // not come back.
  DecodeRespBody(Text(BuildReqBody(params, false, 2)), text, 1);
  EXPECT_NE(text, JsonOf(params));
}

TEST(RequestEnvelopeTest, PlainBodyTypesSendTheBareJson) {
  RequestParams params = {{"k", Poco::Any(int32_t{5})}};
  // Types 3 and -1 name no key pair, so they are sent as type 0 is.
  for (int32_t type : {0, 3, -1}) {
    EXPECT_EQ(Text(BuildReqBody(params, false, type)), R"({"k":5})") << type;
  }
}

TEST(ReplyDecodeTest, Cases) {
  struct Case {
    const char* name;
    std::string reply;
    int32_t bodyType;
    bool ok;
    std::string text;  // expected text when ok
  };
  const std::string plainJson = R"({"ret":{"code":0}})";
  // The JSON is 7 bytes, so nine bytes of value 9 fill the block.
  const std::string good = SealRaw(std::string("{\"a\":1}") +
                                   std::string(9, '\x09'));
  // Thirty hex digits are 15 bytes, one short of a block. Sixteen bytes of 0x10 are all padding,
  // which leaves an empty text and so a failure. In the zero-byte case ten pad bytes go first,
  // then the text ends before "xyz"; the explicit length 6 is needed because the literal would
  // otherwise stop at its own zero. A last byte of 0xff asks for 255 bytes to be dropped from a
  // text of 16, so nothing is dropped.
  const Case cases[] = {
      {"plain JSON passes", plainJson, 1, true, plainJson},
      {"empty s passes", R"({"s":""})", 1, true, R"({"s":""})"},
      {"non-string s passes", R"({"s":5})", 1, true, R"({"s":5})"},
      {"not JSON", "garbage", 1, false, ""},
      {"empty reply", "", 1, false, ""},
      {"body type 0 takes anything", "garbage", 0, true, "garbage"},
      {"envelope under unknown type", good, 3, false, ""},
      {"sealed reply opens", good, 1, true, R"({"a":1})"},
      {"odd-length hex", Envelope("abc"), 1, false, ""},
      {"non-hex characters", Envelope(std::string(32, 'z')), 1, false, ""},
      {"not whole blocks", Envelope(std::string(30, 'a')), 1, false, ""},
      {"decrypts to nothing", SealRaw(std::string(16, '\x10')), 1, false, ""},
      {"stops at a zero byte",
       SealRaw(std::string("{}\0xyz", 6) + std::string(10, '\x0a')), 1, true,
       "{}"},
      {"pad byte larger than text keeps the text",
       SealRaw(std::string("{\"b\":2}") + std::string(8, ' ') + '\xff'), 1,
       true, std::string("{\"b\":2}") + std::string(8, ' ') + '\xff'},
  };
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(DecodeRespBody(c.reply, text, c.bodyType), c.ok) << c.name;
    // What `text` holds after a failure is left open, so it is compared for successes only.
    if (c.ok) {
      EXPECT_EQ(text, c.text) << c.name;
    }
  }
}

}  // namespace
}  // namespace MIVO
