/*
 * Turns raw reply header text into the numbers and the validator a resumed download works with.
 * ReplyHeaderValue finds the header, then ParseDecimal or ReadEntityTag judges its value, so a
 * malformed value counts as none stated. ResumeValidatorOf picks what is kept from the first
 * reply, IfRangeValueOf derives what may be sent, and ReplyCarriesValidator holds a later reply
 * against it. No state is kept between calls.
 */
#include "docs/download/mivo_content_range.h"

#include <ctype.h>
#include <stdint.h>

namespace MIVO {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// [begin, end) holds only decimal digits, at least one, of a value that
// fits 64 bits.
bool ParseDecimal(const std::string& text, size_t begin, size_t end,
                  u64* value) {
  if (begin >= end) return false;
  // Built in a local, so *value stays as it was when a later character is refused.
  u64 result = 0;
  for (size_t i = begin; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    const u64 digit = static_cast<u64>(text[i] - '0');
    // Tested before multiplying, because u64 would wrap silently. With result 1844674407370955161,
    // digit 5 gives exactly UINT64_MAX and passes; digit 6 lowers the bound to 1844674407370955160
    // and is refused.
    if (result > (UINT64_MAX - digit) / 10) return false;
    result = result * 10 + digit;
  }
  *value = result;
  return true;
}

struct EntityTag {
  bool weak = false;
  std::string opaque;  // with its quotes
};

// `text` is an entity tag: "..." or W/"..." (no quote inside).
bool ReadEntityTag(const std::string& text, EntityTag* tag) {
  const bool weak = text.compare(0, 2, "W/") == 0;
  const size_t open = weak ? 2 : 0;
  // The size test stops a lone quote from serving as both the opening and the closing one. The
  // first quote after the opening one must be the last character: "v"2" finds one at index 2, not
  // 4, and fails.
  if (text.size() < open + 2 || text[open] != '"' || text.back() != '"' ||
      text.find('"', open + 1) != text.size() - 1) {
    return false;
  }
  tag->weak = weak;
  tag->opaque = text.substr(open);
  return true;
}

}  // namespace

bool ReplyHeaderValue(const std::string& headers, const char* name,
                      std::string* value) {
  // Only the header's side is lowered below, so a name with capitals would match nothing. The
  // colon keeps a longer header name from matching.
  const std::string wanted = std::string(name) + ":";
  bool found = false;
  // Every header line; the last one of the name (of the final response,
  // after redirects) wins.
  for (size_t start = 0; start < headers.size();) {
    size_t end = headers.find('\n', start);
    if (end == std::string::npos) end = headers.size();
    const size_t lineStart = start;
    start = end + 1;
    // Also keeps the comparison below inside this line.
    if (end - lineStart < wanted.size()) continue;
    bool named = true;
    for (size_t i = 0; i < wanted.size() && named; ++i) {
      named = tolower(static_cast<unsigned char>(headers[lineStart + i])) ==
              wanted[i];
    }
    if (!named) continue;
    size_t first = lineStart + wanted.size();
    size_t last = end;
    while (first < last && IsBlank(headers[first])) ++first;
    while (last > first && IsBlank(headers[last - 1])) --last;
    // A later line replaces an earlier value even when it is empty; with no match, *value is left
    // alone.
    value->assign(headers, first, last - first);
    found = true;
  }
  return found;
}

bool AnnouncedTotalSize(const std::string& headers, u64* total) {
  std::string value;
  if (!ReplyHeaderValue(headers, "content-range", &value)) return false;
  // Only what follows the last slash is read; unit and range go unchecked here, unlike in
  // PartOfFile.
  const size_t slash = value.rfind('/');
  // "*" (unknown) or malformed: nothing announced.
  return slash != std::string::npos &&
         ParseDecimal(value, slash + 1, value.size(), total);
}

bool PartOfFile(const std::string& headers, u64* first, u64* total) {
  std::string value;
  if (!ReplyHeaderValue(headers, "content-range", &value)) return false;
  static const char kUnit[] = "bytes ";
  const size_t unitLength = sizeof(kUnit) - 1;
  if (value.size() < unitLength) return false;
  for (size_t i = 0; i < unitLength; ++i) {
    if (tolower(static_cast<unsigned char>(value[i])) != kUnit[i]) return false;
  }
  size_t begin = unitLength;
  while (begin < value.size() && value[begin] == ' ') ++begin;
  const size_t dash = value.find('-', begin);
  const size_t slash = value.find('/', begin);
  if (dash == std::string::npos || slash == std::string::npos || slash < dash) {
    return false;
  }
  u64 a = 0, b = 0, n = 0;
  // Ends are inclusive, so b must stay below n: "0-29/30" passes and "0-30/30" does not. The
  // outputs are written only after every check.
  if (!ParseDecimal(value, begin, dash, &a) ||
      !ParseDecimal(value, dash + 1, slash, &b) ||
      !ParseDecimal(value, slash + 1, value.size(), &n) || a > b || b >= n) {
    return false;
  }
  *first = a;
  *total = n;
  return true;
}

bool AnnouncedBodyLength(const std::string& headers, u64* length) {
  std::string value;
  return ReplyHeaderValue(headers, "content-length", &value) &&
         ParseDecimal(value, 0, value.size(), length);
}

bool IsResumeValidator(const std::string& text) {
  if (text.empty() || text.size() > kMaxResumeValidatorBytes) return false;
  if (text.front() == ' ' || text.back() == ' ') return false;
  for (char c : text) {
    // Refuses line breaks and tabs. Bytes from 0x80 up fail whether char is signed (negative,
    // below 0x20) or unsigned (above 0x7e).
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

std::string ResumeValidatorOf(const std::string& headers) {
  std::string value;
  EntityTag tag;
  // An ETag that is malformed or too long does not end the search: the date is tried next.
  if (ReplyHeaderValue(headers, "etag", &value) && ReadEntityTag(value, &tag) &&
      IsResumeValidator(value)) {
    return value;
  }
  if (ReplyHeaderValue(headers, "last-modified", &value) &&
      IsResumeValidator(value)) {
    return value;
  }
  return std::string();
}

std::string IfRangeValueOf(const std::string& validator) {
  EntityTag tag;
  // A date is no entity tag, so it counts as not weak and is returned unchanged.
  const bool weak = ReadEntityTag(validator, &tag) && tag.weak;
  return weak ? std::string() : validator;
}

bool ReplyCarriesValidator(const std::string& headers,
                           const std::string& validator) {
  std::string value;
  EntityTag kept;
  // Anything but an entity tag is taken as a date and compared byte for byte, so the same time
  // written differently does not match.
  if (!ReadEntityTag(validator, &kept)) {
    return ReplyHeaderValue(headers, "last-modified", &value) &&
           value == validator;
  }
  EntityTag sent;
  if (!ReplyHeaderValue(headers, "etag", &value) ||
      !ReadEntityTag(value, &sent) || sent.opaque != kept.opaque) {
    return false;
  }
  // A strong tag promises the same bytes only against a strong tag.
  return kept.weak || !sent.weak;
}

}  // namespace MIVO
