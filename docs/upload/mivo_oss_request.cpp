#include "docs/upload/mivo_oss_request.h"

#include <arpa/inet.h>
#include <stdint.h>

#include <iomanip>
#include <locale>
#include <sstream>

#include "utils/mivoencode.h"
#include "utils/mivohash.h"
#include "xplatform/common/mivodefs.h"

namespace MIVO {

const char kOssContentType[] = "application/octet-stream";

namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
         c == '~';
}

bool IsIpLiteral(const std::string& host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

std::string ElementText(const std::string& body, const std::string& name) {
  const std::string open = "<" + name + ">";
  const size_t start = body.find(open);
  if (start == std::string::npos) return std::string();
  const size_t from = start + open.size();
  const size_t end = body.find("</" + name + ">", from);
  if (end == std::string::npos) return std::string();
  return body.substr(from, end - from);
}

}  // namespace

OssEndpoint ParseOssEndpoint(const std::string& endpoint) {
  OssEndpoint parsed;
  std::string rest = endpoint;
  const size_t separator = rest.find("://");
  if (separator != std::string::npos) {
    parsed.scheme = rest.substr(0, separator);
    rest = rest.substr(separator + 3);
  } else {
    parsed.scheme = "https";
  }
  const size_t slash = rest.find('/');
  if (slash != std::string::npos) rest = rest.substr(0, slash);
  parsed.host_port = rest;
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    parsed.host = rest.substr(1, close == std::string::npos ? std::string::npos
                                                            : close - 1);
  } else {
    const size_t colon = rest.find(':');
    parsed.host = rest.substr(0, colon);
  }
  return parsed;
}

std::string PercentEncodeObjectName(const std::string& object) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(object.size());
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

std::string BuildOssObjectUrl(const OssEndpoint& endpoint,
                              const std::string& bucket,
                              const std::string& object) {
  const std::string path = PercentEncodeObjectName(object);
  if (IsIpLiteral(endpoint.host) || endpoint.host == "localhost") {
    return endpoint.scheme + "://" + endpoint.host_port + "/" + bucket + "/" +
           path;
  }
  return endpoint.scheme + "://" + bucket + "." + endpoint.host_port + "/" +
         path;
}

std::string FormatOssDate(time_t seconds) {
  struct tm utc;
  gmtime_r(&seconds, &utc);
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << std::put_time(&utc, "%a, %d %b %Y %H:%M:%S GMT");
  return text.str();
}

std::string BuildOssSignature(const std::string& secret,
                              const std::string& token,
                              const std::string& bucket,
                              const std::string& object,
                              const std::string& date) {
  const std::string text = std::string("PUT\n\n") + kOssContentType + "\n" +
                           date + "\nx-oss-security-token:" + token + "\n/" +
                           bucket + "/" + object;
  u8 digest[20];
  UTILS::HmacSha1(text.data(), static_cast<int32_t>(text.size()), digest,
                  secret.data(), static_cast<int32_t>(secret.size()));
  char encoded[32];
  UTILS::Base64Encode(encoded, digest, 20);
  return encoded;
}

std::vector<std::string> BuildOssPutHeaders(const std::string& keyId,
                                            const std::string& secret,
                                            const std::string& token,
                                            const std::string& bucket,
                                            const std::string& object,
                                            const std::string& date) {
  return {
      "Date: " + date,
      std::string("Content-Type: ") + kOssContentType,
      "Authorization: OSS " + keyId + ":" +
          BuildOssSignature(secret, token, bucket, object, date),
      "x-oss-security-token: " + token,
  };
}

OssErrorBody ParseOssErrorBody(const std::string& body) {
  OssErrorBody error;
  error.code = ElementText(body, "Code");
  error.message = ElementText(body, "Message");
  error.request_id = ElementText(body, "RequestId");
  return error;
}

}  // namespace MIVO
