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

// UTILS::OssPutSignature with kOssContentType: Base64 of HMAC-SHA1 under
// `secret` of
// "PUT\n\n<content type>\n<date>\nx-oss-security-token:<token>\n/<bucket>/<object>".
std::string BuildOssSignature(const std::string& secret,
                              const std::string& token,
                              const std::string& bucket,
                              const std::string& object,
                              const std::string& date);

// The header lines of a PUT, in order: Date, Content-Type, Authorization,
// x-oss-security-token.
std::vector<std::string> BuildOssPutHeaders(const std::string& keyId,
                                            const std::string& secret,
                                            const std::string& token,
                                            const std::string& bucket,
                                            const std::string& object,
                                            const std::string& date);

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
