/*
 * Checks the pure request functions against fixed strings, with no server. URLs are built through
 * the endpoint parser, so that test covers both steps. The signature and digest values come from
 * the openssl commands quoted in the tests, which makes them independent of the code under test.
 */
#include "docs/upload/mivo_oss_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace MIVO {
namespace {

TEST(OssRequestTest, ObjectUrlUsesPathFormOnlyForAddressesAndLocalhost) {
  struct Case {
    std::string endpoint;
    std::string url;
  };
  // Each endpoint goes with the same bucket and object, so the URLs differ only by scheme, host,
  // port and place of the bucket. The space in the object name shows the encoding, the slash that
  // it is kept.
  const std::vector<Case> cases = {
      {"127.0.0.1:8443", "https://127.0.0.1:8443/bkt/dir/a%20b.pdf"},
      {"https://127.0.0.9", "https://127.0.0.9/bkt/dir/a%20b.pdf"},
      {"[::1]:9000", "https://[::1]:9000/bkt/dir/a%20b.pdf"},
      {"localhost:9000", "https://localhost:9000/bkt/dir/a%20b.pdf"},
      {"oss.test", "https://bkt.oss.test/dir/a%20b.pdf"},
      {"https://oss.test:8443/", "https://bkt.oss.test:8443/dir/a%20b.pdf"},
      // Another scheme is kept, for the client to refuse.
      {"http://oss.test", "http://bkt.oss.test/dir/a%20b.pdf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildOssObjectUrl(ParseOssEndpoint(c.endpoint), "bkt",
                                "dir/a b.pdf"),
              c.url)
        << c.endpoint;
  }
}

TEST(OssRequestTest, SignatureAndHeadersMatchOpensslVectors) {
  // printf 'PUT\n<md5>\napplication/octet-stream\n<date>\n
  //   x-oss-security-token:tok-1\n/bkt/dir/a b.pdf' |
  //   openssl dgst -sha1 -hmac sec-1 -binary | base64
  const std::string date = "Tue, 14 Nov 2023 22:13:20 GMT";
  const std::string md5 = "1B2M2Y8AsgTpgAmY7PhCfg==";
  // This signature is made with an empty MD5, the one below with a filled one, so both forms of
  // the signed text are covered.
  EXPECT_EQ(BuildOssSignature("sec-1", "tok-1", "bkt", "dir/a b.pdf", date,
                              ""),
            "BG5K7jYS/8RieEf9EX+ZzHQZrOo=");
  const std::vector<std::string> expected = {
      "Date: " + date,
      "Content-Type: application/octet-stream",
      "Content-MD5: " + md5,
      "Authorization: OSS id-1:od9MTrd5kLGt+AnLJubWtij0UJI=",
      "x-oss-security-token: tok-1",
  };
  // Comparing whole vectors checks the order of the lines as well as their text.
  EXPECT_EQ(BuildOssPutHeaders("id-1", "sec-1", "tok-1", "bkt", "dir/a b.pdf",
                               date, md5),
            expected);
}

TEST(OssRequestTest, ContentMd5IsTheBase64OfAHexDigest) {
  // printf '' | openssl md5 -binary | base64
  EXPECT_EQ(OssContentMd5("d41d8cd98f00b204e9800998ecf8427e"),
            "1B2M2Y8AsgTpgAmY7PhCfg==");
  EXPECT_EQ(OssContentMd5("D41D8CD98F00B204E9800998ECF8427E"),
            "1B2M2Y8AsgTpgAmY7PhCfg==");
  // In turn: no text, 31 digits, 34 digits, and 32 characters ending in one that is no hex digit.
  for (const char* wrong : {"", "d41d8cd98f00b204e9800998ecf8427",
                            "d41d8cd98f00b204e9800998ecf8427e00",
                            "d41d8cd98f00b204e9800998ecf8427g"}) {
    EXPECT_EQ(OssContentMd5(wrong), "") << wrong;
  }
}

TEST(OssRequestTest, ErrorBodyFields) {
  const OssErrorBody full = ParseOssErrorBody(
      "<?xml version=\"1.0\"?><Error><Code>SignatureDoesNotMatch</Code>"
      "<Message>bad sig</Message><RequestId>r-9</RequestId></Error>");
  EXPECT_EQ(full.code, "SignatureDoesNotMatch");
  EXPECT_EQ(full.message, "bad sig");
  EXPECT_EQ(full.request_id, "r-9");
  // The body stops after an opening tag: the complete element is still read, the unfinished one
  // reads as empty.
  const OssErrorBody cut = ParseOssErrorBody("<Error><Code>X</Code><Message>");
  EXPECT_EQ(cut.code, "X");
  EXPECT_EQ(cut.message, "");
  EXPECT_EQ(ParseOssErrorBody("not xml").code, "");
}

}  // namespace
}  // namespace MIVO
