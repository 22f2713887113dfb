// The document token: the cache that access queries and loads reuse, and
// the reading of a "/doc/get_token" reply.
//
// A token is kept for 1800 seconds and reused while more than 600 of them
// remain, i.e. during the first 1200 seconds after it arrived. Its age is
// measured on the boot clock (mivo_boot_ms): time the machine spent asleep
// counts, as it does on the service, and a step of the wall clock (set back
// or forward) can neither keep an expired token alive nor drop a fresh one.
//
// A token the service refuses (kDocTokenRefused: it expired there, or the
// service forgot it) is dropped by the conversion manager, which asks for a
// new one and sends the refused request once more.
//
// The cache belongs to the conversion manager and is used on "docs_mt" only.
#ifndef MIVO_DOCS_SERVICE_MIVO_DOC_TOKEN_H_
#define MIVO_DOCS_SERVICE_MIVO_DOC_TOKEN_H_

#include <stdint.h>

#include <memory>
#include <string>

#include "xplatform/common/mivodefs.h"

namespace MIVO {

constexpr u64 kDocTokenLifetimeSeconds = 1800;
constexpr u64 kDocTokenMinRemainingSeconds = 600;
// The service's code for a request whose "doc_token" it does not accept.
constexpr int32_t kDocTokenRefused = 40002;

class DocTokenCache {
 public:
  // Keeps `token`, expiring kDocTokenLifetimeSeconds from now.
  void Store(const std::string& token);
  // True when a token is held and more than 600 s of it remain.
  bool IsValid() const;
  const std::string& token() const { return token_; }
  void Clear();

 private:
  std::string token_;
  u64 expiry_ms_ = 0;  // boot-clock milliseconds
};

// The outcome of a token reply: `code` as DecodeServiceReply gives it, and
// the token when the code is 0. A reply accepted with code 0 but without a
// non-empty "doc_token" is a failure (-103): reporting it as success would
// leave the caller with nothing to use.
struct DocTokenReply {
  int32_t code = 0;
  std::string token;
};
DocTokenReply ReadDocTokenReply(uint32_t requestSeq, uint32_t result,
                                const std::shared_ptr<std::string>& body);

}  // namespace MIVO

#endif  // MIVO_DOCS_SERVICE_MIVO_DOC_TOKEN_H_
