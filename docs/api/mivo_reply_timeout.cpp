/*
 * Holds the limit in one atomic, so threads share it without a lock; setting 0 stores the default.
 */
#include "docs/api/mivo_reply_timeout.h"

#include <atomic>

namespace MIVO {
namespace {

std::atomic<u32> g_reply_timeout_ms{kDefaultReplyTimeoutMs};

}  // namespace

u32 ReplyTimeoutMs() { return g_reply_timeout_ms.load(); }

void SetReplyTimeoutMsForTesting(u32 ms) {
  g_reply_timeout_ms.store(ms != 0 ? ms : kDefaultReplyTimeoutMs);
}

}  // namespace MIVO
