// The envelope module's helpers that no request uses: JSON text, the second
// envelope form, the parameter digest and the user agent. Expected values
// were made with the openssl and md5sum tools:
//   K=$(printf 'x4idanr243v757xv' | xxd -p)
//   printf '{"a":1}         ' | openssl enc -aes-128-cbc -K $K -iv $K -nopad
//   printf '%s' 71700000000000102030405060708090a0b0c0d0e0f | md5sum
#include <stdint.h>

#include <string>

#include "docs/service/mivo_request_envelope.h"
#include "gtest/gtest.h"

namespace MIVO {
namespace {

TEST(RequestTextTest, MapsAndPairsGiveTheirJsonText) {
  RequestParams params;
  params["version"] = int32_t{1};
  params["app_id"] = uint32_t{7};
  params["skipped"] = 1.5;
  EXPECT_EQ(ParamsToJsonText(params), R"({"app_id":7,"version":1})");
  EXPECT_EQ(ParamsToJsonText(RequestParams()), "");

  RequestParamsList list(1);
  list[0]["n"] = std::string("x");
  const RequestParamPairs pairs = {{"z", true},
                                   {"a", std::string("q\"")},
                                   {"skipped", 2.5f},
                                   {"l", list}};
  EXPECT_EQ(ParamsToJsonText(pairs), R"({"z":true,"a":"q\"","l":[{"n":"x"}]})")
      << "list order, not key order";
  EXPECT_EQ(ParamsToJsonText(RequestParamPairs()), "");
}

TEST(RequestTextTest, SecondEnvelopeFormMatchesTheOpensslVectors) {
  const struct {
    const char* json;
    bool wrapAsJson;
    const char* body;
  } cases[] = {
      {R"({"a":1})", true, R"({"s":"de81e73df9eee019172a12fa6f3a57c0"})"},
      {R"({"a":1})", false, "s=de81e73df9eee019172a12fa6f3a57c0"},
      // 16 bytes of JSON: a whole block of spaces follows.
      {R"({"k":"12345678"})", true,
       R"({"s":"139cf5b5a4f1457ef451d9087153d6b2)"
       R"(90891f5dd7c4f53e12cde4c9ee2a0225"})"},
  };
  for (const auto& c : cases) {
    rapidjson::Document document;
    document.Parse(c.json);
    EXPECT_STREQ(BuildReqFromJson(document, c.wrapAsJson, nullptr).c_str(),
                 c.body)
        << c.json;
    EXPECT_STREQ(BuildReqFromJson(document, c.wrapAsJson, "tag").c_str(),
                 c.body);
  }
}

TEST(RequestTextTest, DigestAndUserAgent) {
  uint8_t value[16];
  for (int i = 0; i < 16; ++i) value[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(BuildParamsDigest(1700000000, 7, value),
            "a58cae32cbecea1a3aa3ae94d0ff9959");
  EXPECT_EQ(BuildUserAgent("3.1.0"),
            "Mozilla/4.0 (compatible; MIVO 2.0 WIN32 3.1.0;)");
}

}  // namespace
}  // namespace MIVO
