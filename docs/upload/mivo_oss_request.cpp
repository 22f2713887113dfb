/*
 * Turns upload settings into the URL, signature and header lines of an object-storage PUT, and
 * picks fields out of the error text that answers one. An endpoint string is split first; the URL
 * builder then uses the bare host to decide where the bucket goes, and host plus port to write the
 * address. The date and MD5 text go into both the header lines and the signature, so both must get
 * the same strings. The functions keep no state between calls.
 */
#include "docs/upload/mivo_oss_request.h"

#include <arpa/inet.h>
#include <stdint.h>

#include "utils/mivo_oss_signature.h"
#include "utils/mivoencode.h"

namespace MIVO {

const char kOssContentType[] = "application/octet-stream";

namespace {

// The host must come without port or brackets: "::1" parses, "[::1]" does not. Sixteen bytes hold
// an IPv6 address, the larger of the two results; the bytes themselves are not used.
bool IsIpLiteral(const std::string& host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// A plain text search, not an XML parse: the first exact "<name>" counts, a tag with attributes is
// not found, and entities such as "&amp;" stay as they are.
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
  // An IPv6 literal has colons of its own, so its end is the bracket, not the first colon. For
  // "[::1]:9000" the bracket is at 4 and the three characters from 1 are "::1"; host_port keeps
  // the whole text.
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

std::string BuildOssObjectUrl(const OssEndpoint& endpoint,
                              const std::string& bucket,
                              const std::string& object) {
  const std::string path = UTILS::PercentEncodeObjectName(object);
  // A bucket cannot be put before an address as a subdomain, so here it becomes the first part of
  // the path.
  if (IsIpLiteral(endpoint.host) || endpoint.host == "localhost") {
    return endpoint.scheme + "://" + endpoint.host_port + "/" + bucket + "/" +
           path;
  }
  return endpoint.scheme + "://" + bucket + "." + endpoint.host_port + "/" +
         path;
}

std::string OssContentMd5(const std::string& hexDigest) {
  constexpr size_t kMd5Bytes = 16;
  std::string digest;
  // The length is checked first, so that a decoded digest has exactly the 16 bytes that the
  // encoder is told to read.
  if (hexDigest.size() != 2 * kMd5Bytes ||
      !UTILS::HexDecodeStrict(hexDigest, &digest)) {
    return std::string();
  }
  char encoded[32];  // 24 characters and a zero
  UTILS::Base64Encode(encoded, digest.data(), static_cast<int32_t>(kMd5Bytes));
  return encoded;
}

std::string BuildOssSignature(const std::string& secret,
                              const std::string& token,
                              const std::string& bucket,
                              const std::string& object,
                              const std::string& date,
                              const std::string& contentMd5) {
  return UTILS::OssPutSignature(secret, contentMd5, kOssContentType, date,
                                token, bucket, object);
}

std::vector<std::string> BuildOssPutHeaders(const std::string& keyId,
                                            const std::string& secret,
                                            const std::string& token,
                                            const std::string& bucket,
                                            const std::string& object,
                                            const std::string& date,
                                            const std::string& contentMd5) {
  std::vector<std::string> headers = {
      "Date: " + date,
      std::string("Content-Type: ") + kOssContentType,
  };
  if (!contentMd5.empty()) headers.push_back("Content-MD5: " + contentMd5);
  // The signature covers the date, content type, MD5 and token sent in the other lines; changing
  // one only here or only there makes the store compute another signature. An empty MD5 drops its
  // header but is still passed on to the signature.
  headers.push_back("Authorization: OSS " + keyId + ":" +
                    BuildOssSignature(secret, token, bucket, object, date,
                                      contentMd5));
  headers.push_back("x-oss-security-token: " + token);
  return headers;
}

OssErrorBody ParseOssErrorBody(const std::string& body) {
  OssErrorBody error;
  error.code = ElementText(body, "Code");
  error.message = ElementText(body, "Message");
  error.request_id = ElementText(body, "RequestId");
  return error;
}

}  // namespace MIVO
