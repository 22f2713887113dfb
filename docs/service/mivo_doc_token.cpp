/*
 * Keeps one document token with its expiry time and takes a new token out of a service reply;
 * Store sets both fields, IsValid compares the expiry with the boot clock, and Clear resets both.
 */
#include "docs/service/mivo_doc_token.h"

#include "docs/api/log/mivo_docs_log.h"
#include "docs/service/mivo_service_reply.h"
#include "xplatform/common/mivobootclock.h"

namespace MIVO {
namespace {

constexpr u64 kMsPerSecond = 1000;

}  // namespace

void DocTokenCache::Store(const std::string& token) {
  token_ = token;
  expiry_ms_ = mivo_boot_ms() + kDocTokenLifetimeSeconds * kMsPerSecond;
}

bool DocTokenCache::IsValid() const {
  if (token_.empty()) return false;
  const u64 now = mivo_boot_ms();
  // The first test keeps the unsigned subtraction from wrapping. At age 1200 s exactly 600000 ms
  // remain, and the token already counts as too old.
  if (now >= expiry_ms_ ||
      expiry_ms_ - now <= kDocTokenMinRemainingSeconds * kMsPerSecond) {
    return false;
  }
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "currentTime:%lld, tokentime:%lld",
                static_cast<long long>(now / kMsPerSecond),          // NOLINT
                static_cast<long long>(expiry_ms_ / kMsPerSecond));  // NOLINT
  return true;
}

void DocTokenCache::Clear() {
  token_.clear();
  expiry_ms_ = 0;
}

DocTokenReply ReadDocTokenReply(uint32_t requestSeq, uint32_t result,
                                const std::shared_ptr<std::string>& body) {
  DocTokenReply reply;
  UTILS::JsonNode document;
  reply.code = DecodeServiceReply(requestSeq, result, body, &document);
  // A token sent along with a refusal is not passed on.
  if (reply.code != 0) return reply;
  reply.token = document.GetMember("doc_token").AsStdString();
  if (reply.token.empty()) reply.code = kReplyDecryptFailed;
  return reply;
}

}  // namespace MIVO
