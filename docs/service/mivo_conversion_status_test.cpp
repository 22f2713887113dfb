/*
 * Checks the readers of service replies with small literal JSON texts: status classification, poll
 * interval, fixed-size text copies and the two kinds of upload credentials. The table-driven cases
 * parse each text into a JsonNode, run one reader and print the text or URL on a mismatch, so a
 * failing row names itself. The tests share no state and may run in any order.
 */
#include "docs/service/mivo_conversion_status.h"

#include <string.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace MIVO {
namespace {

TEST(ConversionStatusTest, StatusKinds) {
  struct Case {
    const char* reply;
    StatusKind kind;
  };
  // The quoted "8" must read as a number. The value 3 shows that a status is compared as a whole
  // and not as bit flags: 1 and 2 together count as neither.
  const Case cases[] = {
      {R"({"status":1})", StatusKind::kNeedsUpload},
      {R"({"status":2})", StatusKind::kHasFile},
      {R"({"status":4})", StatusKind::kConverting},
      {R"({"status":"8"})", StatusKind::kConverting},
      {R"({"status":16})", StatusKind::kConverted},
      {R"({"status":64})", StatusKind::kFinalFailure},
      {R"({"status":256})", StatusKind::kFinalFailure},
      {R"({"status":8192})", StatusKind::kFinalFailure},
      {R"({"status":0})", StatusKind::kUnknown},
      {R"({"status":3})", StatusKind::kUnknown},
      {R"({"status":32})", StatusKind::kUnknown},
      {R"({"status":16384})", StatusKind::kUnknown},
      {R"({"file_name":"a"})", StatusKind::kUnknown},
  };
  for (const Case& c : cases) {
    const UTILS::JsonNode reply(c.reply);
    EXPECT_EQ(ClassifyStatus(ReadReplyStatus(reply)), c.kind) << c.reply;
  }
  // The number itself matters here, not only its kind: a missing status must read as exactly 32.
  EXPECT_EQ(ReadReplyStatus(UTILS::JsonNode("{}")), 32u);
}

TEST(ConversionStatusTest, PollIntervalFromReply) {
  struct Case {
    const char* reply;
    uint32_t ms;
  };
  // Seconds become milliseconds, so 3 gives 3000. 59 is the last value that is multiplied; 60
  // already takes the cap and gives the same 60000 that the product would.
  const Case cases[] = {
      {R"({"query_interval":1})", 1000},
      {R"({"query_interval":3})", 3000},
      {R"({"query_interval":"7"})", 7000},
      {R"({"query_interval":0})", 2000},
      {R"({"query_interval":-5})", 2000},
      {R"({})", 2000},
      {R"({"query_interval":"soon"})", 2000},
      {R"({"query_interval":59})", 59000},
      {R"({"query_interval":60})", 60000},
      // Shared by every conversion: none waits longer than a minute.
      {R"({"query_interval":61})", 60000},
      {R"({"query_interval":100000})", 60000},
      {R"({"query_interval":4294968})", 60000},  // x1000 wraps 32 bits
      {R"({"query_interval":9223372036854775807})", 60000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PollIntervalFromReply(UTILS::JsonNode(c.reply)), c.ms)
        << c.reply;
  }
}

TEST(ConversionStatusTest, TextIsCutToItsFieldWithAZero) {
  char field[8];
  // Filled with non-zero bytes, so that a copy that left out the ending zero would not pass by
  // luck.
  memset(field, 'x', sizeof(field));
  CopyInfoText(field, "abc");
  EXPECT_STREQ(field, "abc");
  // Eight bytes hold seven characters and the zero, so ten characters are cut after "g".
  CopyInfoText(field, "abcdefghij");
  EXPECT_STREQ(field, "abcdefg");
  // The explicit length keeps the zero inside the std::string; the copy must stop there and lose
  // "cd".
  CopyInfoText(field, std::string("ab\0cd", 5));
  EXPECT_STREQ(field, "ab");
  CopyInfoText(field, "");
  EXPECT_STREQ(field, "");
}

TEST(ConversionStatusTest, UploadCredentials) {
  // Both members stand in one reply, so each reader must pick its own. Each has an "object_name",
  // "o" and "n", which shows up a mix-up.
  const UTILS::JsonNode both(
      R"({"oss":{"endpoint":"e","access_key_id":"i","access_key_secret":"s",)"
      R"("security_token":"t","bucket_name":"b","object_name":"o"},)"
      R"("sfs":{"api":"https://up.test/x","token":"k",)"
      R"("expired_timestamp":1700000600,"object_name":"n"}})");
  OSSUploadParams oss;
  ASSERT_TRUE(ReadOSSUploadParams(both, &oss));
  EXPECT_EQ(oss.endpoint, "e");
  EXPECT_EQ(oss.access_key_id, "i");
  EXPECT_EQ(oss.access_key_secret, "s");
  EXPECT_EQ(oss.security_token, "t");
  EXPECT_EQ(oss.bucket_name, "b");
  EXPECT_EQ(oss.object_name, "o");
  SFSUploadParams sfs;
  ASSERT_TRUE(ReadSFSUploadParams(both, &sfs));
  EXPECT_EQ(sfs.api_url, "https://up.test/x");
  EXPECT_EQ(sfs.token, "k");
  EXPECT_EQ(sfs.expired_timestamp, 1700000600u);
  EXPECT_EQ(sfs.file_name, "n");

  // Covers a missing member and the kinds that are not objects: a string, an array, null and a
  // number.
  for (const char* reply : {R"({})", R"({"oss":"e","sfs":[1]})",
                            R"({"oss":null,"sfs":7})"}) {
    EXPECT_FALSE(ReadOSSUploadParams(UTILS::JsonNode(reply), &oss)) << reply;
    EXPECT_FALSE(ReadSFSUploadParams(UTILS::JsonNode(reply), &sfs)) << reply;
  }
  // The key id and the token go into header lines of the PUT as they are:
  // a line break would add header lines the service chose.
  for (const char* reply :
       {R"({"oss":{"endpoint":"e","access_key_id":"i","access_key_secret":"s",)"
        R"("security_token":"t\r\nX-Injected: 1","bucket_name":"b",)"
        R"("object_name":"o"}})",
        R"({"oss":{"endpoint":"e","access_key_id":"i\nX-Injected: 1",)"
        R"("access_key_secret":"s","security_token":"t","bucket_name":"b",)"
        R"("object_name":"o"}})"}) {
    EXPECT_FALSE(ReadOSSUploadParams(UTILS::JsonNode(reply), &oss)) << reply;
  }
  // The file and the token are posted to the api URL: only over the web,
  // never to a local file or through another protocol the transfer library
  // knows (or guesses from a bare host name).
  struct Api {
    const char* url;
    bool taken;
  };
  for (const Api& api : std::vector<Api>{{"https://up.test/x", true},
                                         {"HTTP://up.test/x", true},
                                         {"file:///tmp/upload", false},
                                         {"gopher://127.0.0.1:6379/_x", false},
                                         {"ftp.up.test/upload", false},
                                         {" https://up.test/x", false},
                                         {"", false}}) {
    // Only the URL changes from row to row, so the result hangs on it alone. The scheme may be in
    // capitals but must start at the first character, hence the refused leading space.
    const std::string reply =
        std::string(R"({"sfs":{"api":")") + api.url + R"(","token":"k"}})";
    EXPECT_EQ(ReadSFSUploadParams(UTILS::JsonNode(reply.c_str()), &sfs),
              api.taken)
        << api.url;
  }
}

}  // namespace
}  // namespace MIVO
