/*
 * Builds the strings a signed PUT needs, with no state shared between the functions. The date
 * enters the signature as finished text, so a caller can format it once and sign exactly what it
 * sends. The object name is signed raw; its percent-encoded form is a separate result.
 */
#include "utils/mivo_oss_signature.h"

#include <stdint.h>

#include <iomanip>
#include <locale>
#include <sstream>

#include "utils/mivoencode.h"
#include "utils/mivohash.h"
#include "xplatform/common/mivodefs.h"

namespace MIVO {
namespace UTILS {

namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
         c == '~';
}

}  // namespace

std::string PercentEncodeObjectName(const std::string& object) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(object.size());
  // The unsigned type keeps the shift below within 0 to 15 for bytes from 0x80 up: 0xC3 gives
  // kHex[12] and kHex[3], "%C3".
  for (unsigned char c : object) {
    if (IsUnreserved(c) || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string FormatHttpDate(time_t seconds) {
  struct tm utc;
  gmtime_r(&seconds, &utc);
  std::ostringstream text;
  // A new stream takes the global C++ locale, so this must precede the write.
  text.imbue(std::locale::classic());
  text << std::put_time(&utc, "%a, %d %b %Y %H:%M:%S GMT");
  return text.str();
}

std::string OssPutSignature(const std::string& secret,
                            const std::string& contentMd5,
                            const std::string& contentType,
                            const std::string& date, const std::string& token,
                            const std::string& bucket,
                            const std::string& object) {
  // An empty MD5 still keeps its line: "PUT\n\n<type>".
  const std::string text = "PUT\n" + contentMd5 + "\n" + contentType + "\n" +
                           date + "\nx-oss-security-token:" + token + "\n/" +
                           bucket + "/" + object;
  u8 digest[20];
  HmacSha1(text.data(), static_cast<int32_t>(text.size()), digest,
           secret.data(), static_cast<int32_t>(secret.size()));
  // 20 bytes encode to 28 characters, leaving room for the terminating zero that the return relies
  // on.
  char encoded[32];
  Base64Encode(encoded, digest, 20);
  return encoded;
}

bool IsHeaderSafe(const std::string& text) {
  for (const char c : text) {
    // Where char is signed, UTF-8 bytes would be negative and count as control characters.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

}  // namespace UTILS
}  // namespace MIVO
