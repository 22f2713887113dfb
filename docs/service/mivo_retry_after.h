// The wait a busy server asks for before it is asked again: the
// "Retry-After" header of its answer, as a number of seconds or as an HTTP
// date.
//
// Pure; any thread.
#ifndef MIVO_DOCS_SERVICE_MIVO_RETRY_AFTER_H_
#define MIVO_DOCS_SERVICE_MIVO_RETRY_AFTER_H_

#include <string>

#include "xplatform/common/mivodefs.h"

namespace MIVO {

// The longest wait taken from a server: a day. Whoever asks must still
// bound it by what it can wait for.
constexpr u32 kMaxRetryAfterMs = 24u * 3600u * 1000u;

// The wait, in milliseconds, that the "Retry-After" of the last response in
// `headers` asks for. `headers` are the raw header lines of a request as
// received, the responses of redirects before the last one's; `nowSeconds`
// is the wall clock (seconds since 1970) a date is measured from. 0 when
// the last response has none, its value is neither a number of seconds nor
// a date in the form servers send ("Sun, 06 Nov 1994 08:49:37 GMT"), or the
// date has passed; at most kMaxRetryAfterMs.
u32 RetryAfterMs(const std::string& headers, u64 nowSeconds);

}  // namespace MIVO

#endif  // MIVO_DOCS_SERVICE_MIVO_RETRY_AFTER_H_
