#include "utils/mivo_oss_signature.h"

#include <locale.h>

#include "gtest/gtest.h"

namespace MIVO {
namespace UTILS {
namespace {

TEST(OssSignature, ObjectNameKeepsOnlyUnreservedBytesAndSlashes) {
  EXPECT_EQ(PercentEncodeObjectName("a-Z_0.~/x?y#z%&+\xC3\xA9"),
            "a-Z_0.~/x%3Fy%23z%25%26%2B%C3%A9");
}

TEST(OssSignature, DateIsEnglishGmtWhateverTheLocale) {
  EXPECT_EQ(FormatHttpDate(1700000000), "Tue, 14 Nov 2023 22:13:20 GMT");
  EXPECT_EQ(FormatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  // A process locale with other day names changes nothing.
  const char* previous = setlocale(LC_TIME, nullptr);
  const std::string saved = previous != nullptr ? previous : "C";
  if (setlocale(LC_TIME, "de_DE.UTF-8") != nullptr) {
    EXPECT_EQ(FormatHttpDate(1700000000), "Tue, 14 Nov 2023 22:13:20 GMT");
  }
  setlocale(LC_TIME, saved.c_str());
}

TEST(OssSignature, MatchesHmacSha1VectorsPerContentTypeAndMd5) {
  // printf 'PUT\n<md5>\n<type>\n<date>\nx-oss-security-token:tok-1\n/<b>/<o>' |
  //   openssl dgst -sha1 -hmac sec-1 -binary | base64
  const std::string date = "Tue, 14 Nov 2023 22:13:20 GMT";
  const struct {
    const char* md5;
    const char* type;
    const char* object;
    const char* signature;
  } cases[] = {
      {"", "application/octet-stream", "dir/a b.pdf",
       "BG5K7jYS/8RieEf9EX+ZzHQZrOo="},
      {"", "application/x-www-form-urlencoded", "logs/a.zip",
       "3gdWKxhede5nUpsmnBfhBM/ZHeY="},
      // The MD5 of an empty body, as the Content-MD5 header carries it.
      {"1B2M2Y8AsgTpgAmY7PhCfg==", "application/octet-stream", "dir/a b.pdf",
       "od9MTrd5kLGt+AnLJubWtij0UJI="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OssPutSignature("sec-1", c.md5, c.type, date, "tok-1", "bkt",
                              c.object),
              c.signature)
        << c.type << " " << c.md5;
  }
}

}  // namespace
}  // namespace UTILS
}  // namespace MIVO
