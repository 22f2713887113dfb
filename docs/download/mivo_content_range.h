// What a server's reply headers say about the file a resumed download
// writes: the file length a Content-Range states (how a resume tells that
// the bytes it kept are the whole file, a 416 answering "bytes */N" for a
// range from N), where a 206's part begins, and the validator that a later
// resume holds a part against (and sends in If-Range where it is strong) so
// that it only continues the same file.
//
// Pure; any thread. The headers come from the server: nothing in them sizes
// an allocation, and a length past 64 bits states nothing.
#ifndef MIVO_DOCS_DOWNLOAD_MIVO_CONTENT_RANGE_H_
#define MIVO_DOCS_DOWNLOAD_MIVO_CONTENT_RANGE_H_

#include <string>

#include "xplatform/common/mivodefs.h"

namespace MIVO {

// The longest validator kept and sent again: an ETag or an HTTP date is
// far shorter.
constexpr size_t kMaxResumeValidatorBytes = 256;

// The value of the last header line of `headers` named `name` (lower case,
// matched case-insensitively), without the blanks around it; false when
// there is none.
bool ReplyHeaderValue(const std::string& headers, const char* name,
                      std::string* value);

// The length that the last Content-Range header of `headers` (raw header
// lines, several responses after redirects) states as "bytes */N" or
// "bytes A-B/N"; false when it states none ("*", malformed, or no header).
bool AnnouncedTotalSize(const std::string& headers, u64* total);

// The part a 206 carries, from its Content-Range header: "bytes A-B/N"
// with A <= B < N gives A and N; false for anything else.
bool PartOfFile(const std::string& headers, u64* first, u64* total);

// The length a whole reply (a 200) states in Content-Length; false when it
// states none.
bool AnnouncedBodyLength(const std::string& headers, u64* length);

// The validator that a resume of the file these headers began holds its
// parts against: the ETag, strong or weak, else Last-Modified; "" when there
// is neither in a form that IsResumeValidator accepts.
std::string ResumeValidatorOf(const std::string& headers);

// What a resume sends in If-Range for `validator` (ResumeValidatorOf): the
// validator itself, except a weak ETag, which If-Range may not carry (the
// server compares it strongly): "" then, and the part's own ETag is all
// that tells whether the file is still the one kept.
std::string IfRangeValueOf(const std::string& validator);

// Whether a reply's headers carry `validator`: for a strong ETag the same
// strong ETag; for a weak one an ETag of the same opaque tag, weak or not;
// for a date the same Last-Modified. A reply without that header does not:
// nothing then tells that its file is the one the validator named.
bool ReplyCarriesValidator(const std::string& headers,
                           const std::string& validator);

// A validator that may be kept and go out as a header value: 1 to
// kMaxResumeValidatorBytes bytes of printable ASCII or blanks, not starting
// or ending with a blank.
bool IsResumeValidator(const std::string& text);

}  // namespace MIVO

#endif  // MIVO_DOCS_DOWNLOAD_MIVO_CONTENT_RANGE_H_
