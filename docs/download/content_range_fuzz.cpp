// libFuzzer entry: reads a server's header lines as a resumed download does
// (the length its Content-Range states, where a 206's part begins, the
// validator kept, sent in If-Range and compared with a part's) and the same
// bytes as a stored resume record.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "docs/download/mivo_content_range.h"
#include "docs/download/mivo_resume_record.h"

namespace {

// Whether `headers` hold "/" followed by `total` in decimal, leading zeros
// allowed.
bool Written(const std::string& headers, u64 total) {
  const std::string digits = std::to_string(total);
  for (size_t slash = headers.find('/'); slash != std::string::npos;
       slash = headers.find('/', slash + 1)) {
    size_t at = slash + 1;
    while (at < headers.size() && headers[at] == '0') ++at;
    if (total == 0 && at > slash + 1) return true;
    if (headers.compare(at, digits.size(), digits) == 0) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string headers(reinterpret_cast<const char*>(data), size);
  u64 total = 0;
  // A stated length is written in the headers as it was read.
  if (MIVO::AnnouncedTotalSize(headers, &total) && !Written(headers, total)) {
    __builtin_trap();
  }
  // A part lies inside the file it names.
  u64 first = 0;
  if (MIVO::PartOfFile(headers, &first, &total) &&
      (first >= total || !Written(headers, total))) {
    __builtin_trap();
  }
  // What is kept and goes out again as a header is one line of the
  // server's own bytes; If-Range carries it unless it is a weak ETag.
  const std::string validator = MIVO::ResumeValidatorOf(headers);
  if (!validator.empty() && (!MIVO::IsResumeValidator(validator) ||
                             headers.find(validator) == std::string::npos)) {
    __builtin_trap();
  }
  const std::string ifRange = MIVO::IfRangeValueOf(validator);
  if (ifRange != validator &&
      (!ifRange.empty() || validator.compare(0, 2, "W/") != 0)) {
    __builtin_trap();
  }
  // A reply carries the ETag it names.
  std::string etag;
  if (!validator.empty() && MIVO::ReplyHeaderValue(headers, "etag", &etag) &&
      etag == validator && !MIVO::ReplyCarriesValidator(headers, validator)) {
    __builtin_trap();
  }
  const MIVO::ResumeRecord made = MIVO::ResumeRecordOfReply(206, headers);
  MIVO::ResumeRecord read;
  if (!MIVO::ParseResumeRecord(MIVO::ResumeRecordText(made), &read) ||
      read.validator != made.validator || read.hasTotal != made.hasTotal ||
      read.total != made.total) {
    __builtin_trap();
  }
  // A stored record reads back only as the text it was written as.
  if (MIVO::ParseResumeRecord(headers, &read) &&
      MIVO::ResumeRecordText(read) != headers) {
    __builtin_trap();
  }
  return 0;
}
