// The object-storage header signature of a PUT, the HTTP date it signs and
// the object name's URL form.
// Pure functions, no I/O; shared by every uploader that signs its own PUT
// (documents and logs), which differ in the content type they send and in
// whether they name the body's MD5.
#ifndef MIVO_UTILS_MIVO_OSS_SIGNATURE_H_
#define MIVO_UTILS_MIVO_OSS_SIGNATURE_H_

#include <time.h>

#include <string>

namespace MIVO {
namespace UTILS {

// Every byte but unreserved characters and "/" as %XX (upper-case hex): the
// object name as it goes into a URL path (it is signed as given).
std::string PercentEncodeObjectName(const std::string& object);

// "%a, %d %b %Y %H:%M:%S GMT" of `seconds` (UTC) in the classic locale, so
// day and month names are the English abbreviations whatever the process
// locale is.
std::string FormatHttpDate(time_t seconds);

// Base64 of HMAC-SHA1 under `secret` of
// "PUT\n<content md5>\n<content type>\n<date>\nx-oss-security-token:<token>\n/<bucket>/<object>",
// where <content md5> is the PUT's Content-MD5 header (empty for a PUT that
// sends none); 28 characters.
std::string OssPutSignature(const std::string& secret,
                            const std::string& contentMd5,
                            const std::string& contentType,
                            const std::string& date, const std::string& token,
                            const std::string& bucket,
                            const std::string& object);

// Whether `text` may go into a header line as it is: no control character
// (a line break would end the line and start one of the sender's choosing).
// Keys and tokens that a credential service hands out are checked with it
// before they are signed and sent.
bool IsHeaderSafe(const std::string& text);

}  // namespace UTILS
}  // namespace MIVO

#endif  // MIVO_UTILS_MIVO_OSS_SIGNATURE_H_
