// The texts of the log upload protocol: sign, request body, answer reading,
// PUT URL, headers and signature. No network: this process never starts the
// HTTP engine, so an upload that gets as far as sending ends with -12.
#include "logger/mivo_log_protocol.h"

#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"

#include "config/mivo_deployment.h"
#include "logger/mivo_log_upload_test_util.h"
#include "utils/mivo_oss_signature.h"
#include "utils/mivoaes.h"
#include "utils/mivoencode.h"
#include "utils/mivojson.h"

namespace MIVO {
namespace LOGGER {
namespace {

using ::testing::ElementsAre;

// The helper of the same name beside the protocol functions sits in an unnamed namespace and
// cannot be reached from here.
std::string Std(const mivo::strutf8& text) {
  return std::string(text.c_str(), text.length());
}

// {"s":"<hex>"} of `text` under the deployment's log key and IV, the way
// the credential service seals its answers.
std::shared_ptr<std::string> Sealed(const std::string& text) {
  const CONFIG::Deployment& config = CONFIG::GetDeployment();
  UTILS::AesContext context;
  context.SetPadding(UTILS::kAesPaddingPkcs7);
  mivo::strutf8 plain;
  plain.assign(text.data(), static_cast<int>(text.size()));
  // Encrypts with the AES functions directly instead of through MivoLogEnvelope, so the answer
  // tests also check that the envelope agrees with this key, IV and padding.
  const mivo::strutf8 cipher = UTILS::AesEncryptString(
      context, plain, config.log_envelope_key.c_str(),
      config.log_envelope_iv.c_str());
  return std::make_shared<std::string>(
      "{\"s\":\"" + Std(UTILS::HexEncode(cipher.data(), cipher.length())) +
      "\"}");
}

// A bare member without outer braces, so that a case can put "ret" before it or leave "ret" out.
// The space in the object name makes the URL form differ from the signed form. The expected URL,
// headers and signature further down depend on these values, so a change here means computing them
// again.
const char kFullOss[] =
    "\"oss\":{\"end_point\":\"docs.test\",\"access_key_id\":\"id-1\","
    "\"access_key_secret\":\"sec-1\",\"security_token\":\"tok-1\","
    "\"bucket_name\":\"bkt\",\"object_name\":\"logs/a b.zip\"}";

class ProtocolTest : public testing::UploadTest {
 protected:
  MivoLogUploadPkg Package(const std::string& fileName) {
    // file_path stays empty unless a test sets it, and then adds nothing to the signed text.
    MivoLogUploadPkg package;
    package.timestamp = 1700000000;
    package.file_name = fileName;
    return package;
  }
};

// With four empty strings as app info the uploader falls back to "0", "unknown" and "0.0.0". The
// expected text is then "0", platform "1", timestamp "1700000000", product "10000", "unknown",
// "0.0.0", an empty path and "a.zip". The digests of "abc" and of the empty text check the hash on
// its own, so a wrong join can be told from a wrong MD5.
TEST_F(ProtocolTest, SignJoinsTheFieldsAndHashesThem) {
  auto defaults = std::make_shared<MivoLogUploaderImpl>();
  defaults->SetAppInfo("", "", "", "");
  EXPECT_EQ(BuildUploadSign(*defaults, Package("a.zip")),
            Std(Md5HexText("01170000000010000unknown0.0.0a.zip")));
  defaults->UnInit();
  EXPECT_EQ(Std(Md5HexText("abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Std(Md5HexText("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(GetLogPlatformCode(), "1");
}

TEST_F(ProtocolTest, RequestBodyDecryptsToTheTenMembersInKeyOrder) {
  MivoLogUploadPkg package = Package("20231114_7_win.zip");
  package.file_path = "app/1234";
  const std::string body = BuildAuthRequest(*uploader_, package);
  // Has to stop the test on failure: substr(6) below throws when the body is shorter than six
  // characters.
  ASSERT_EQ(body.compare(0, 6, "{\"s\":\""), 0) << body;
  // Eight characters are not hex: six of {"s":" in front and two of "} behind.
  const std::string hex = body.substr(6, body.size() - 8);
  EXPECT_EQ(body.substr(body.size() - 2), "\"}");
  // One AES block is 16 bytes, or 32 hex digits, and the padded cipher text consists of whole
  // blocks.
  EXPECT_EQ(hex.size() % 32, 0u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);

  mivo::strutf8 plain;
  ASSERT_TRUE(LogEnvelope().DecryptResponseBody(body.c_str(), plain));
  // Compares the whole text, so an added field, another key order or a number sent as a string
  // fails here. The sign is computed again by the function under test, so this shows where it is
  // placed, not that it is right; the sign test covers that.
  EXPECT_EQ(Std(plain),
            "{\"app_id\":1234,\"app_name\":\"MivoDocs\",\"app_version\":"
            "\"1.0.0\",\"auth_type\":2,\"file_name\":\"20231114_7_win.zip\","
            "\"file_path\":\"app/1234\",\"platform\":1,\"product_id\":10000,"
            "\"sign\":\"" +
                BuildUploadSign(*uploader_, package) +
                "\",\"timestamp\":1700000000}");
}

TEST(ProtocolTexts, AppIdReadsLikeAtoi) {
  // In "99999999999" the value is 9999999999 after ten digits, already past the limit, so the
  // eleventh is skipped and the result is clamped. The lowest int is written as -2147483647 - 1
  // because 2147483648 is no int literal.
  const struct {
    const char* text;
    int number;
  } cases[] = {{"1234", 1234},      {"  42x", 42},     {"-7", -7},
               {"+9", 9},           {"abc", 0},        {"", 0},
               {"99999999999", 2147483647},            {"-99999999999", -2147483647 - 1}};
  for (const auto& c : cases) EXPECT_EQ(AppIdNumber(c.text), c.number) << c.text;
}

TEST_F(ProtocolTest, AuthUrlComesFromTheDeploymentAndNeedsHttps) {
  const CONFIG::Deployment& config = CONFIG::GetDeployment();
  EXPECT_EQ(BuildAuthUrl(*uploader_, kLogAuthPath),
            config.log_auth_url + "crash_report/auth");
  // Switches the same uploader, so the address is chosen at the time of the call and not fixed at
  // setup.
  uploader_->SetTestEnv(true);
  EXPECT_EQ(BuildAuthUrl(*uploader_, kLogAuthPath),
            config.log_auth_test_url + "crash_report/auth");
  EXPECT_EQ(JoinAuthUrl("https://a.test/", "x"), "https://a.test/x");
  EXPECT_EQ(JoinAuthUrl("http://a.test/", "x"), "");
  EXPECT_EQ(JoinAuthUrl("", "x"), "");
}

TEST(ProtocolAnswer, EveryUnusableAnswerEndsWith13) {
  const std::string oss = kFullOss;
  // Only the first two cases succeed. The failed transfer carries a complete body, so its code
  // alone can cause the refusal. The 64 letters "a" are valid hex for two whole AES blocks, so
  // that case gets past the format and fails on what it decrypts to.
  const struct {
    const char* what;
    std::shared_ptr<std::string> body;
    uint32_t code;
    MivoLogErrorCode result;
  } cases[] = {
      {"complete", Sealed("{\"ret\":{\"code\":0}," + oss + "}"), 0,
       kMivoLogUploadOk},
      {"ret without code", Sealed("{\"ret\":{}," + oss + "}"), 0,
       kMivoLogUploadOk},
      {"transfer failed", Sealed("{\"ret\":{\"code\":0}," + oss + "}"),
       1000000500u, kMivoLogRequestFailed},
      {"null body", nullptr, 0, kMivoLogRequestFailed},
      {"no s", std::make_shared<std::string>("{\"t\":\"00\"}"), 0,
       kMivoLogRequestFailed},
      {"not decrypting",
       std::make_shared<std::string>("{\"s\":\"" + std::string(64, 'a') +
                                     "\"}"),
       0, kMivoLogRequestFailed},
      {"not json", Sealed("this is no json"), 0, kMivoLogRequestFailed},
      {"no ret", Sealed("{" + oss + "}"), 0, kMivoLogRequestFailed},
      {"code 17", Sealed("{\"ret\":{\"code\":17}," + oss + "}"), 0,
       kMivoLogRequestFailed},
      {"code 10010", Sealed("{\"ret\":{\"code\":10010}," + oss + "}"), 0,
       kMivoLogRequestFailed},
      {"code 10013", Sealed("{\"ret\":{\"code\":10013}," + oss + "}"), 0,
       kMivoLogRequestFailed},
      {"no oss", Sealed("{\"ret\":{\"code\":0}}"), 0, kMivoLogRequestFailed},
      {"empty member",
       Sealed("{\"ret\":{\"code\":0},\"oss\":{\"end_point\":\"a\","
              "\"access_key_id\":\"\",\"access_key_secret\":\"s\","
              "\"security_token\":\"t\",\"bucket_name\":\"b\","
              "\"object_name\":\"o\"}}"),
       0, kMivoLogRequestFailed},
      // A line break would end the header line the value is sent in and
      // start one the service chose.
      {"token with a line break",
       Sealed("{\"ret\":{\"code\":0},\"oss\":{\"end_point\":\"a\","
              "\"access_key_id\":\"i\",\"access_key_secret\":\"s\","
              "\"security_token\":\"t\\r\\nX-Injected: 1\","
              "\"bucket_name\":\"b\",\"object_name\":\"o\"}}"),
       0, kMivoLogRequestFailed},
      {"key id with a line break",
       Sealed("{\"ret\":{\"code\":0},\"oss\":{\"end_point\":\"a\","
              "\"access_key_id\":\"i\\nX-Injected: 1\","
              "\"access_key_secret\":\"s\",\"security_token\":\"t\","
              "\"bucket_name\":\"b\",\"object_name\":\"o\"}}"),
       0, kMivoLogRequestFailed},
      {"bucket with a path",
       Sealed("{\"ret\":{\"code\":0},\"oss\":{\"end_point\":\"a\","
              "\"access_key_id\":\"i\",\"access_key_secret\":\"s\","
              "\"security_token\":\"t\",\"bucket_name\":\"evil.test/x?\","
              "\"object_name\":\"o\"}}"),
       0, kMivoLogRequestFailed},
  };
  for (const auto& c : cases) {
    // New for each case, so nothing read by an earlier one carries over.
    MivoLogCredentials credentials;
    EXPECT_EQ(ReadCredentialAnswer(c.body, c.code, &credentials), c.result)
        << c.what;
  }
  // Each of the six members missing.
  for (const char* member :
       {"end_point", "access_key_id", "access_key_secret", "security_token",
        "bucket_name", "object_name"}) {
    // Parsed again in each round, so just one member is missing at a time. With "ret" reporting
    // code 0, that gap is the only reason left to refuse the answer.
    UTILS::JsonNode full(("{" + oss + "}").c_str());
    UTILS::JsonNode inner = full.GetMember("oss");
    inner.RemoveMember(member);
    MivoLogCredentials credentials;
    EXPECT_EQ(ReadCredentialAnswer(
                  Sealed("{\"ret\":{\"code\":0},\"oss\":" + inner.ToString() +
                         "}"),
                  0, &credentials),
              kMivoLogRequestFailed)
        << member;
  }
}

TEST(ProtocolPut, UrlHeadersAndSignatureOfACompleteAnswer) {
  // Taken from a sealed answer instead of being filled in by hand, so the test runs from the
  // decrypted reply to the finished PUT texts.
  MivoLogCredentials credentials;
  ASSERT_EQ(ReadCredentialAnswer(
                Sealed(std::string("{\"ret\":{\"code\":0},") + kFullOss + "}"),
                0, &credentials),
            kMivoLogUploadOk);
  EXPECT_EQ(BuildPutUrl(credentials), "https://bkt.docs.test/logs/a%20b.zip");
  // Fixed, because the date is part of the signed text: with the current time the signature would
  // differ from run to run.
  const mivo::strutf8 date = "Tue, 14 Nov 2023 22:13:20 GMT";
  // printf 'PUT\n\napplication/x-www-form-urlencoded\n<date>\n
  //   x-oss-security-token:tok-1\n/bkt/logs/a b.zip' |
  //   openssl dgst -sha1 -hmac sec-1 -binary | base64
  EXPECT_EQ(Std(BuildOssAuthorization(credentials, date)),
            "T31RiVtve1TFEZ7R7Eoa890M+vg=");
  // The Date header is the date line of the signed text.
  EXPECT_THAT(BuildPutHeaders(credentials, date),
              ElementsAre("Date: Tue, 14 Nov 2023 22:13:20 GMT",
                          "Content-Type: application/x-www-form-urlencoded",
                          "Authorization: OSS id-1:T31RiVtve1TFEZ7R7Eoa890M+vg=",
                          "x-oss-security-token: tok-1"));
}

TEST(ProtocolTexts, DateAndHexDigits) {
  // The clock may move on to the next second around the call. Any second from before to after is
  // accepted, so the test does not fail on that boundary.
  const time_t before = time(nullptr);
  const std::string date = Std(FormatGmtDate());
  const time_t after = time(nullptr);
  bool matched = false;
  for (time_t t = before; t <= after; ++t) {
    matched = matched || date == UTILS::FormatHttpDate(t);
  }
  EXPECT_TRUE(matched) << date;
  const std::string digits = "0123456789ABCDEF";
  for (uint32_t v = 0; v < 16; ++v) {
    EXPECT_EQ(HexDigitUpper(v), digits[v]);
    // Bits above the low four must not matter: 0x3A gives "A", just as 0x0A does.
    EXPECT_EQ(HexDigitUpper(v + 0x30), digits[v]);
  }
}

// Follows one file through the uploader while nothing can be sent. The callback count must be
// exactly one, and the zip that was there during the upload must be gone once the wait is over, so
// a failed send leaves no file behind. The package's URL stays empty.
TEST_F(ProtocolTest, StoppedEngineEndsThePackageWith12AndRemovesTheZip) {
  WriteBytes(Path("a.log"), "a");
  const auto outcome = UploadFilesAndWait({Path("a.log")});
  EXPECT_EQ(outcome->calls, 1);
  EXPECT_EQ(outcome->code, kMivoLogRequestNotSent);
  EXPECT_TRUE(outcome->on_worker);
  EXPECT_TRUE(outcome->zip_existed);
  EXPECT_FALSE(mivofile_exists(outcome->package->zip_path.c_str()));
  EXPECT_EQ(outcome->package->GetUrl(), "");
}

}  // namespace
}  // namespace LOGGER
}  // namespace MIVO
