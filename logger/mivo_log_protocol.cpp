/*
 * Turns a log upload into two exchanges and keeps no state between calls. BuildAuthRequest gathers
 * the fields, has BuildUploadSign hash several of the same values into one of them, and encrypts
 * the result for the address from BuildAuthUrl. ReadCredentialAnswer decrypts and checks the reply
 * and fills a MivoLogCredentials, which must succeed before BuildPutUrl and BuildPutHeaders can
 * shape the object PUT from it. Uploader, package and credentials come from the caller, while key,
 * IV and base URLs are fetched from the deployment configuration on each call.
 */
#include "logger/mivo_log_protocol.h"

#include <ctype.h>
#include <limits.h>
#include <stdio.h>
#include <time.h>

#include "config/mivo_deployment.h"
#include "logger/mivo_log_uploader_impl.h"
#include "utils/mivo_oss_signature.h"
#include "utils/mivoencode.h"
#include "utils/mivojson.h"
#include "xplatform/common/mivomd5.h"

namespace MIVO {
namespace LOGGER {

// No leading slash: JoinAuthUrl inserts none, so the configured base URL has to end in one.
const char kLogAuthPath[] = "crash_report/auth";
const char kLogPutContentType[] = "application/x-www-form-urlencoded";

namespace {

constexpr int kPlatformCode = 1;
// Goes into the request as a number and into the sign as text, so both follow a change here.
constexpr int kProductId = 10000;
constexpr int kAuthType = 2;

std::string Std(const mivo::strutf8& text) {
  // The explicit length keeps bytes after an embedded zero, which the header check and the hash
  // would otherwise not see.
  return std::string(text.c_str(), text.length());
}

mivo::strutf8 Utf8(const std::string& text) {
  mivo::strutf8 out;
  out.assign(text.data(), static_cast<int>(text.size()));
  return out;
}

// Letters, digits, "-" and "." (and ":" for a port when `port` is set):
// nothing that could end the host part of a URL.
bool IsPlainHost(const mivo::strutf8& text, bool port) {
  if (text.empty()) return false;
  for (u32 i = 0; i < text.length(); ++i) {
    // isalnum is undefined for negative values, and a byte of a multi-byte UTF-8 character is
    // negative where char is signed.
    const unsigned char c = static_cast<unsigned char>(text.c_str()[i]);
    if (!isalnum(c) && c != '-' && c != '.' && !(port && c == ':')) {
      return false;
    }
  }
  return true;
}

}  // namespace

MivoLogEnvelope LogEnvelope() {
  const CONFIG::Deployment& config = CONFIG::GetDeployment();
  return MivoLogEnvelope(Utf8(config.log_envelope_key),
                         Utf8(config.log_envelope_iv));
}

std::string BuildAuthUrl(MivoLogUploaderImpl& uploader,
                         const std::string& path) {
  const CONFIG::Deployment& config = CONFIG::GetDeployment();
  return JoinAuthUrl(
      uploader.IsTestEnv() ? config.log_auth_test_url : config.log_auth_url,
      path);
}

std::string JoinAuthUrl(const std::string& base, const std::string& path) {
  // The body carries the sign and the answer carries storage secrets: never
  // over a connection that is not verified.
  if (base.compare(0, 8, "https://") != 0) return std::string();
  return base + path;
}

int AppIdNumber(const std::string& appId) {
  size_t i = 0;
  while (i < appId.size() && isspace(static_cast<unsigned char>(appId[i]))) {
    ++i;
  }
  bool negative = false;
  if (i < appId.size() && (appId[i] == '+' || appId[i] == '-')) {
    negative = appId[i] == '-';
    ++i;
  }
  long long value = 0;
  for (; i < appId.size() && isdigit(static_cast<unsigned char>(appId[i]));
       ++i) {
    // Stops adding digits once the value is past the int range, so a digit string of any length
    // cannot overflow. The largest value reached is 2147483648 * 10 + 9, which fits a long long;
    // further digits are only skipped.
    if (value <= static_cast<long long>(INT_MAX) + 1) {
      value = value * 10 + (appId[i] - '0');
    }
  }
  // Negated before the clamp, so "-2147483648" comes out exact although its positive form does not
  // fit an int.
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

std::string BuildUploadSign(MivoLogUploaderImpl& uploader,
                            const MivoLogUploadPkg& package) {
  // The parts are joined without separators, so their order and exact text decide the hash. The
  // app sign enters only here and is not sent as a field; the app id and the auth type are sent
  // but not covered.
  const std::string text = uploader.GetAppSign() + GetLogPlatformCode() +
                           std::to_string(package.timestamp) +
                           std::to_string(kProductId) + uploader.GetAppName() +
                           uploader.GetAppVersion() + package.file_path +
                           package.file_name;
  return Std(Md5HexText(Utf8(text)));
}

MivoLogRequestMap BuildAuthFields(MivoLogUploaderImpl& uploader,
                                  const MivoLogUploadPkg& package) {
  MivoLogRequestMap fields;
  fields["app_id"] = AppIdNumber(uploader.GetAppId());
  fields["platform"] = kPlatformCode;
  fields["timestamp"] = static_cast<uint64_t>(package.timestamp);
  fields["product_id"] = kProductId;
  fields["app_name"] = Utf8(uploader.GetAppName());
  fields["app_version"] = Utf8(uploader.GetAppVersion());
  // Hashes the same uploader and package values that the other fields carry; a field changed on
  // one side only would no longer match its sign.
  fields["sign"] = BuildUploadSign(uploader, package);
  fields["auth_type"] = kAuthType;
  fields["file_name"] = package.file_name;
  fields["file_path"] = package.file_path;
  return fields;
}

std::string BuildAuthRequest(MivoLogUploaderImpl& uploader,
                             const MivoLogUploadPkg& package) {
  return Std(LogEnvelope().EncryptRequestBody(BuildAuthFields(uploader,
                                                              package)));
}

MivoLogErrorCode ReadCredentialAnswer(const std::shared_ptr<std::string>& body,
                                      uint32_t code,
                                      MivoLogCredentials* credentials) {
  return ReadCredentialAnswer(LogEnvelope(), body, code, credentials);
}

MivoLogErrorCode ReadCredentialAnswer(const MivoLogEnvelope& envelope,
                                      const std::shared_ptr<std::string>& body,
                                      uint32_t code,
                                      MivoLogCredentials* credentials) {
  // A failed transfer ends here, whatever its body holds.
  if (code != 0) return kMivoLogRequestFailed;
  mivo::strutf8 plain;
  // A null body is read as an empty one and ends as a failed request.
  if (!envelope.DecryptResponseBody(Utf8(body ? *body : std::string()),
                                    plain)) {
    return kMivoLogRequestFailed;
  }
  UTILS::JsonNode answer;
  if (!answer.ParseReply(plain.c_str()) || !answer.HasMember("ret")) {
    return kMivoLogRequestFailed;
  }
  const UTILS::JsonNode ret = answer.GetMember("ret");
  if (!ret.IsValid()) return kMivoLogRequestFailed;
  // A "ret" without "code" (or not an object) reads as success.
  if (ret.GetMember("code").AsInt() != 0) return kMivoLogRequestFailed;
  // Without every member the PUT cannot be addressed or signed; sending it
  // anyway could only fail, or be reported as uploaded when it was not.
  if (!answer.HasMember("oss")) return kMivoLogRequestFailed;
  const UTILS::JsonNode oss = answer.GetMember("oss");
  struct Member {
    const char* name;
    mivo::strutf8 MivoLogCredentials::*field;
  };
  // Pairs each JSON name with the field it fills, so one loop applies the same checks to all of
  // them. A new credential needs a line here to be read.
  static const Member kMembers[] = {
      {"end_point", &MivoLogCredentials::end_point},
      {"access_key_id", &MivoLogCredentials::access_key_id},
      {"access_key_secret", &MivoLogCredentials::access_key_secret},
      {"security_token", &MivoLogCredentials::security_token},
      {"bucket_name", &MivoLogCredentials::bucket_name},
      {"object_name", &MivoLogCredentials::object_name},
  };
  // Filled first and copied out only after the last check, so a refused answer leaves the caller's
  // struct untouched.
  MivoLogCredentials read;
  for (const Member& member : kMembers) {
    if (!oss.HasMember(member.name)) return kMivoLogRequestFailed;
    read.*(member.field) = oss.GetMember(member.name).AsString();
    if ((read.*(member.field)).empty()) return kMivoLogRequestFailed;
    // Every member ends up in the PUT's URL or header lines.
    if (!UTILS::IsHeaderSafe(Std(read.*(member.field)))) {
      return kMivoLogRequestFailed;
    }
  }
  if (!IsPlainHost(read.end_point, true) ||
      !IsPlainHost(read.bucket_name, false)) {
    return kMivoLogRequestFailed;
  }
  *credentials = read;
  return kMivoLogUploadOk;
}

// Only the URL takes the encoded object name; the signature is built from the raw one. "logs/a
// b.zip" becomes "logs/a%20b.zip" here, with the slash kept.
std::string BuildPutUrl(const MivoLogCredentials& credentials) {
  return "https://" + Std(credentials.bucket_name) + "." +
         Std(credentials.end_point) + "/" +
         UTILS::PercentEncodeObjectName(Std(credentials.object_name));
}

mivo::strutf8 BuildOssAuthorization(const MivoLogCredentials& credentials,
                                    const mivo::strutf8& date) {
  // The log zip goes up without a Content-MD5 header.
  return Utf8(UTILS::OssPutSignature(
      Std(credentials.access_key_secret), std::string(), kLogPutContentType,
      Std(date), Std(credentials.security_token),
      Std(credentials.bucket_name), Std(credentials.object_name)));
}

// The date is passed in and used twice, in the Date line and in the signed text. Reading the clock
// separately for each could give two different seconds and a signature that does not fit its
// header.
std::vector<std::string> BuildPutHeaders(const MivoLogCredentials& credentials,
                                         const mivo::strutf8& date) {
  return {
      "Date: " + Std(date),
      std::string("Content-Type: ") + kLogPutContentType,
      "Authorization: OSS " + Std(credentials.access_key_id) + ":" +
          Std(BuildOssAuthorization(credentials, date)),
      "x-oss-security-token: " + Std(credentials.security_token),
  };
}

mivo::strutf8 FormatGmtDate() {
  return Utf8(UTILS::FormatHttpDate(time(nullptr)));
}

mivo::strutf8 Md5HexText(const mivo::strutf8& text) {
  u8 digest[16];
  mivo_md5(digest, text.c_str(), static_cast<int>(text.length()));
  mivo::strutf8 hex;
  UTILS::HexEncodeTo(digest, sizeof(digest), hex);
  return hex;
}

std::string GetLogPlatformCode() {
  // Room for any 32-bit int: "-2147483648" takes 11 characters and the terminator.
  char text[16];
  snprintf(text, sizeof(text), "%d", kPlatformCode);
  return text;
}

char HexDigitUpper(uint32_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  return kDigits[value & 15];
}

}  // namespace LOGGER
}  // namespace MIVO
