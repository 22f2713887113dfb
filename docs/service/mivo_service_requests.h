// The bodies of the five document-service requests and the token request's
// signature, built from the caller's identity and the upload's task.
//
// Pure functions: the manager gathers the identity from the settings on
// "docs_mt" and sends what these return through its HTTP request. A null
// task gives its string fields empty and its numbers 0.
#ifndef MIVO_DOCS_SERVICE_MIVO_SERVICE_REQUESTS_H_
#define MIVO_DOCS_SERVICE_MIVO_SERVICE_REQUESTS_H_

#include <stdint.h>

#include <string>

#include "docs/service/mivo_convert_task.h"
#include "docs/service/mivo_request_envelope.h"

namespace MIVO {

// Paths of the service (appended to the service host).
extern const char kPathGetToken[];      // "/doc/get_token"
extern const char kPathQueryStatus[];   // "/doc/query_status"
extern const char kPathConvert[];       // "/doc/cvt_doc"
extern const char kPathCancel[];        // "/doc/cancel_cvt"
extern const char kPathAccess[];        // "/doc/access"

// What every request carries, and what the token signature is made of.
struct ServiceIdentity {
  uint32_t app_id = 0;     // the application's own id, also in test env
  std::string device_id;
  uint32_t platform = 1;
  std::string app_sign;    // the application's signature bytes (secret)
};

// The signature of a token request: lower-case hex MD5 of
//   hex(first 16 signature bytes) + device id + platform + "1" + timestamp.
// With fewer than 16 stored bytes it uses the hex of those it has (the
// service then refuses the request), never reading past them.
std::string BuildTokenSignature(const ServiceIdentity& identity,
                                uint64_t timestamp);

// "/doc/get_token" at `timestamp` (seconds since 1970, wall clock).
RequestParams TokenRequestParams(const ServiceIdentity& identity,
                                 uint64_t timestamp);
// "/doc/query_status" by file: the first status query of an upload.
RequestParams QueryStatusByFileParams(const ServiceIdentity& identity,
                                      const ConvertTask* task);
// "/doc/query_status" by task: the poll of a conversion.
RequestParams QueryStatusByTaskParams(const ServiceIdentity& identity,
                                      const ConvertTask* task);
// "/doc/cvt_doc".
RequestParams ConvertRequestParams(const ServiceIdentity& identity,
                                   const ConvertTask* task);
// "/doc/cancel_cvt".
RequestParams CancelRequestParams(const ServiceIdentity& identity,
                                  const ConvertTask* task);
// "/doc/access"; "auth_key" only when authKey is not empty.
RequestParams AccessRequestParams(const ServiceIdentity& identity,
                                  const std::string& docToken,
                                  const std::string& fileId,
                                  const std::string& authKey);

// A service URL is usable when longer than 15 characters (an environment
// without a service host leaves the bare path).
bool IsUsableServiceUrl(const std::string& url);

// A URL given from outside (a service reply, the preference document) for
// the library to fetch from or send to: it begins with "http://" or
// "https://", in any case. The transfer library would take any other scheme
// it knows, or guesses from a bare host name: a local file, or another
// protocol talking to any host.
bool IsWebUrl(const std::string& url);

}  // namespace MIVO

#endif  // MIVO_DOCS_SERVICE_MIVO_SERVICE_REQUESTS_H_
