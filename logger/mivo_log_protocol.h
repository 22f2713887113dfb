// The texts of a log upload's two requests: the credential request (URL,
// encrypted body, sign), the reading of its answer, and the signed object
// PUT (URL, date, header signature). Pure functions apart from the clock and
// the deployment configuration they read; any thread.
//
// No function here logs anything: the access key secret, the security
// token, the signature and the sign are secrets.
#ifndef MIVO_LOGGER_MIVO_LOG_PROTOCOL_H_
#define MIVO_LOGGER_MIVO_LOG_PROTOCOL_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "logger/mivo_log_request_body.h"
#include "logger/mivo_log_uploader.h"
#include "xplatform/common/mivostream.h"

namespace MIVO {
namespace LOGGER {

// Path of the credential request below the service's base URL.
extern const char kLogAuthPath[];
// Content type of the object PUT; part of the signed text.
extern const char kLogPutContentType[];

// Temporary storage credentials from the credential service.
struct MivoLogCredentials {
  mivo::strutf8 end_point;
  mivo::strutf8 access_key_id;
  mivo::strutf8 access_key_secret;
  mivo::strutf8 security_token;
  mivo::strutf8 bucket_name;
  mivo::strutf8 object_name;
};

// The envelope under the deployment's log key and IV.
MivoLogEnvelope LogEnvelope();

// Base URL of the test or production credential service (deployment
// configuration) followed by `path`; empty when the base is not https.
std::string BuildAuthUrl(MivoLogUploaderImpl& uploader,
                         const std::string& path);
// `base` + `path`, or empty when `base` does not start with "https://".
std::string JoinAuthUrl(const std::string& base, const std::string& path);
// The encrypted body of the ten request fields; empty when it cannot be
// built.
std::string BuildAuthRequest(MivoLogUploaderImpl& uploader,
                             const MivoLogUploadPkg& package);
// The request's field map (before encryption).
MivoLogRequestMap BuildAuthFields(MivoLogUploaderImpl& uploader,
                                  const MivoLogUploadPkg& package);
// Md5HexText of app sign + platform code + timestamp + "10000" + app name +
// app version + file path + file name.
std::string BuildUploadSign(MivoLogUploaderImpl& uploader,
                            const MivoLogUploadPkg& package);
// The app id read the way atoi reads it (leading blanks, an optional sign,
// decimal digits; 0 when there are none), clamped to the int range.
int AppIdNumber(const std::string& appId);

// Reads the credential service's answer to a request that finished with
// `code`. 0 with every credential filled in; -13 for a failed request, an
// answer that does not decrypt or parse, lacks "ret", has a non-zero
// "ret"."code", lacks "oss" or any of its six members, or names a bucket or
// end point that is not a plain host name (which would change where the
// PUT goes).
MivoLogErrorCode ReadCredentialAnswer(const std::shared_ptr<std::string>& body,
                                      uint32_t code,
                                      MivoLogCredentials* credentials);
// The same under the given envelope.
MivoLogErrorCode ReadCredentialAnswer(const MivoLogEnvelope& envelope,
                                      const std::shared_ptr<std::string>& body,
                                      uint32_t code,
                                      MivoLogCredentials* credentials);

// "https://<bucket>.<end point>/<object, percent-encoded>".
std::string BuildPutUrl(const MivoLogCredentials& credentials);
// The four PUT header lines, in order: Date, Content-Type, Authorization,
// x-oss-security-token.
std::vector<std::string> BuildPutHeaders(const MivoLogCredentials& credentials,
                                         const mivo::strutf8& date);
// Base64 HMAC-SHA1 header signature of the PUT, signed with the secret.
mivo::strutf8 BuildOssAuthorization(const MivoLogCredentials& credentials,
                                    const mivo::strutf8& date);
// The current time as an HTTP date ("Tue, 14 Nov 2023 22:13:20 GMT").
mivo::strutf8 FormatGmtDate();
// 32 lower-case hex digits of the MD5 of the text's bytes.
mivo::strutf8 Md5HexText(const mivo::strutf8& text);
// "1".
std::string GetLogPlatformCode();
// '0'-'9', then 'A'-'F', for the value's low four bits.
char HexDigitUpper(uint32_t value);

}  // namespace LOGGER
}  // namespace MIVO

#endif  // MIVO_LOGGER_MIVO_LOG_PROTOCOL_H_
