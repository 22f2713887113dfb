// Small helpers shared by the network library: host and port of a URL, the
// name of a service environment, the process-wide sequence counter, request
// ids of the name-service messages and the path text libcurl's file parts
// want.
//
// Failures of the URL functions are logged on channel 1 under the module
// word "util". Every function may be called from any thread.
#ifndef MIVO_KERNEL_MIVO_CONNECTION_UTIL_H_
#define MIVO_KERNEL_MIVO_CONNECTION_UTIL_H_

#include <string>

#include "xplatform/common/mivodefs.h"
#include "xplatform/common/mivostream.h"

namespace MIVO {
namespace CONNECTION {

// Host of "scheme://[user-info@]host[:port][/path]". A bracketed IPv6
// literal is returned without its brackets ("https://[::1]:8443/x" gives
// "::1"); user-info is skipped. Empty (with a log line) for an empty URL or
// one without "://", and empty without a log for an empty authority
// ("http:///path").
std::string GetBaseUrl(const std::string& url);
mivo::strutf8 GetBaseUrl(const mivo::strutf8& url);
// Settles the choice between the two for C text.
inline std::string GetBaseUrl(const char* url) {
  return GetBaseUrl(std::string(url ? url : ""));
}

// Port text of the same URL forms ("8443" for "https://[::1]:8443/x"); empty
// when the URL names no port, and on the failures of GetBaseUrl.
std::string GetUrlPort(const std::string& url);

// `text` with every query string ("?..." up to a blank or quote) removed, so
// that signed URLs can be logged without their credentials.
std::string StripQueryStrings(const std::string& text);

// "test" for 0, "online" for 1, "alpha" for 2, empty for any other value.
std::string GetEnvName(int env);

// Next value of the process-wide counter: 1 first, then 2, 3, ...; after
// 0xFFFFFFFF it continues with 1. Never 0, and concurrent callers never get
// the same value.
u32 GenerateSeq();

// Test hook: the counter's current value, so that the next GenerateSeq
// returns value + 1 (or 1 when that is 0).
void SetSeqForTesting(u32 value);

// "<microseconds since 1970, wall clock>-<GenerateSeq()>", both in decimal.
std::string GenerateRequestId();

// True when the two address texts name the same address (IPv4 or IPv6,
// whatever the spelling); false when either is no address text.
bool SameAddressText(const std::string& a, const std::string& b);

// The path text libcurl's file parts open. This system's file names are
// UTF-8 already, so the text is taken as it is, up to any NUL. False (and
// `out` untouched) for an empty text.
bool ConvertUtf8ToAnsi(const std::string& text, std::string& out);

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_CONNECTION_UTIL_H_
