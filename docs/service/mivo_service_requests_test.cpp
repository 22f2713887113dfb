/*
 * Checks the token signature, the exact JSON of the request bodies, the shortest usable service
 * URL and the mapping of action numbers to names. The requests are built from one fixed identity
 * and turned into text by the production body builder, then compared as whole strings, so a
 * missing, extra or renamed field fails. The full-length signature is compared with stored test
 * data; shorter and longer ones are recomputed here from their expected hex part.
 */
#include "docs/service/mivo_service_requests.h"

#include <string>

#include "config/mivo_deployment.h"
#include "docs/service/mivo_service_testing.h"
#include "gtest/gtest.h"
#include "utils/mivoencode.h"
#include "utils/mivohash.h"

namespace MIVO {
namespace {

using service_testing::ReadTestData;

std::string Json(const RequestParams& params) {
  const mivo::strutf8 body = BuildReqBody(params, false, kBodyTypePlain);
  return std::string(body.c_str(), body.length());
}

// The platform keeps its default of 1, which is why the expected bodies hold "platform":1 and the
// signed text has a 1 after the device id.
ServiceIdentity TestIdentity() {
  ServiceIdentity identity;
  identity.app_id = 10001;
  identity.device_id = "dev-1";
  identity.app_sign = CONFIG::GetDeployment().test_app_sign;
  return identity;
}

std::string Md5Hex(const std::string& text) {
  u8 digest[16];
  UTILS::Md5Digest(digest, text.data(), static_cast<u32>(text.size()));
  return UTILS::HexEncode(digest, 16).c_str();
}

TEST(TokenSignatureTest, MatchesTheCommittedVector) {
  const ServiceIdentity identity = TestIdentity();
  // With fewer than 16 bytes the signature would be made from a shorter hex part and could not
  // match the stored vector, so the test stops here.
  ASSERT_GE(identity.app_sign.size(), 16u);
  EXPECT_EQ(BuildTokenSignature(identity, 1700000000),
            ReadTestData("token_request.sign"));
  EXPECT_EQ(Json(TokenRequestParams(identity, 1700000000)),
            ReadTestData("token_request.json"));
}

TEST(TokenSignatureTest, ShortSignatureUsesOnlyItsOwnBytes) {
  ServiceIdentity identity = TestIdentity();
  struct Case {
    std::string sign;
    std::string hexPart;
  };
  // The lengths 0, 2 and 15 lie below the 16 bytes used and 40 lies above: 15 bytes of 0x11 give
  // 30 digits, while 40 bytes of 0x22 are cut to 16 and give 32.
  const Case cases[] = {
      {"", ""},
      {"\x01\xab", "01ab"},
      {std::string(15, '\x11'), std::string(30, '1')},
      {std::string(40, '\x22'), std::string(32, '2')},
  };
  for (const Case& c : cases) {
    identity.app_sign = c.sign;
    // "dev-11142" is the device id "dev-1", platform 1, version 1 and timestamp 42 run together.
    EXPECT_EQ(BuildTokenSignature(identity, 42),
              Md5Hex(c.hexPart + "dev-11142"))
        << c.sign.size();
  }
}

TEST(ServiceRequestTest, FieldSets) {
  const ServiceIdentity id = TestIdentity();
  ConvertTask task;
  task.file_type = 8;
  task.file_size = 1234;
  task.expect_file_type = 256;
  task.doc_token = "tok";
  task.file_name = "a.pdf";
  // The local path is set but appears in none of the expected bodies, so a request that began to
  // carry it would fail here.
  task.file_path = "/x/a.pdf";
  task.task_id = "T9";
  task.file_hash = "0123456789abcdef0123456789abcdef";
  task.high_definition = true;
  struct Case {
    const char* name;
    RequestParams params;
    std::string json;
  };
  // The expected keys stand in alphabetical order, whatever order the builders set them in;
  // "auth_key" therefore comes between "app_id" and "device_id".
  const Case cases[] = {
      {"status by file", QueryStatusByFileParams(id, &task),
       R"({"app_id":10001,"device_id":"dev-1","doc_token":"tok",)"
       R"("expect_file_type":256,"file_hash":"0123456789abcdef0123456789abcdef",)"
       R"("file_type":8,"platform":1})"},
      {"status by task", QueryStatusByTaskParams(id, &task),
       R"({"app_id":10001,"device_id":"dev-1","doc_token":"tok",)"
       R"("platform":1,"task_id":"T9"})"},
      {"cancel", CancelRequestParams(id, &task),
       R"({"app_id":10001,"device_id":"dev-1","doc_token":"tok",)"
       R"("platform":1,"task_id":"T9"})"},
      {"convert", ConvertRequestParams(id, &task),
       R"({"app_id":10001,"device_id":"dev-1","doc_token":"tok",)"
       R"("expect_file_type":256,"export_high_quality_images":true,)"
       R"("file_hash":"0123456789abcdef0123456789abcdef","file_name":"a.pdf",)"
       R"("file_size":1234,"file_type":8,"platform":1})"},
      {"convert without a task", ConvertRequestParams(id, nullptr),
       R"({"app_id":10001,"device_id":"dev-1","doc_token":"",)"
       R"("expect_file_type":0,"export_high_quality_images":false,)"
       R"("file_hash":"","file_name":"","file_size":0,"file_type":0,)"
       R"("platform":1})"},
      {"access without key", AccessRequestParams(id, "tok", "F1", ""),
       R"({"app_id":10001,"device_id":"dev-1","doc_token":"tok",)"
       R"("file_id":"F1","platform":1})"},
      {"access with key", AccessRequestParams(id, "tok", "F1", "k"),
       R"({"app_id":10001,"auth_key":"k","device_id":"dev-1",)"
       R"("doc_token":"tok","file_id":"F1","platform":1})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Json(c.params), c.json) << c.name;
  }
}

TEST(ServiceRequestTest, ShortUrlsAreRefused) {
  EXPECT_FALSE(IsUsableServiceUrl(""));
  EXPECT_FALSE(IsUsableServiceUrl("/doc/get_token/"));  // 15 characters
  EXPECT_TRUE(IsUsableServiceUrl("h/doc/get_token/"));  // 16
}

TEST(ExcuteActionTest, UnknownActionsAreFileInfo) {
  EXPECT_STREQ(ActionName(NormalizeAction(3)), "Query_Cache");
  EXPECT_STREQ(ActionName(NormalizeAction(5)), "Get_ConvertInfo_Token");
  EXPECT_EQ(NormalizeAction(6), Query_FileInfo);
  EXPECT_EQ(NormalizeAction(-1), Query_FileInfo);
  // The cast skips NormalizeAction, so this shows that ActionName has its own fallback for a value
  // outside the known actions.
  EXPECT_STREQ(ActionName(static_cast<ExcuteAction>(99)), "Query_FileInfo");
}

}  // namespace
}  // namespace MIVO
