// The wire form of an object-storage PUT: where it goes, how it is signed,
// and how a refusal reads. Pure functions, no I/O.
//
// URL: https://<endpoint>/<bucket>/<object> when the endpoint's host is an IP
// literal or "localhost", else https://<bucket>.<endpoint>/<object>. The
// object name is percent-encoded in the URL ("/" kept) and signed as given.
#ifndef MIVO_DOCS_UPLOAD_MIVO_OSS_REQUEST_H_
#define MIVO_DOCS_UPLOAD_MIVO_OSS_REQUEST_H_


#include <string>
#include <vector>

namespace MIVO {

// Content type of every object PUT; part of the signed text.
extern const char kOssContentType[];

// An endpoint as given ("host", "host:port" or "scheme://host[:port]"):
// its scheme ("https" when none is named) and "host[:port]".
struct OssEndpoint {
  std::string scheme;
  std::string host_port;
  std::string host;  // without port or IPv6 brackets
};
OssEndpoint ParseOssEndpoint(const std::string& endpoint);

// The URL of an object; the endpoint's scheme is kept, so that a caller can
// refuse anything but https.
std::string BuildOssObjectUrl(const OssEndpoint& endpoint,
                              const std::string& bucket,
                              const std::string& object);

// The Content-MD5 header value of a body whose MD5 is `hexDigest` (32 hex
// digits, either case): Base64 of its 16 bytes. Empty for any other text.
std::string OssContentMd5(const std::string& hexDigest);

// UTILS::OssPutSignature with kOssContentType: Base64 of HMAC-SHA1 under
// `secret` of "PUT\n<content md5>\n<content type>\n<date>\n"
// "x-oss-security-token:<token>\n/<bucket>/<object>".
std::string BuildOssSignature(const std::string& secret,
                              const std::string& token,
                              const std::string& bucket,
                              const std::string& object,
                              const std::string& date,
                              const std::string& contentMd5);

// The header lines of a PUT, in order: Date, Content-Type, Content-MD5 (only
// when `contentMd5` is not empty), Authorization, x-oss-security-token. A
// store refuses a body whose MD5 is not the one named (400 "BadDigest").
std::vector<std::string> BuildOssPutHeaders(const std::string& keyId,
                                            const std::string& secret,
                                            const std::string& token,
                                            const std::string& bucket,
                                            const std::string& object,
                                            const std::string& date,
                                            const std::string& contentMd5);

// <Code>, <Message> and <RequestId> of an XML error body; a missing element
// reads as empty.
struct OssErrorBody {
  std::string code;
  std::string message;
  std::string request_id;
};
OssErrorBody ParseOssErrorBody(const std::string& body);

}  // namespace MIVO

#endif  // MIVO_DOCS_UPLOAD_MIVO_OSS_REQUEST_H_
