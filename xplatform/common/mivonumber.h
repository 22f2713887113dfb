// Strict text-to-number parsing and number-to-text helpers.
//
// The parsers accept: optional spaces, a sign ('+' or '-' for the signed
// forms, '+' only for the unsigned ones), decimal digits or "0x"/"0X" and
// hexadecimal digits, optional spaces, then the end of the text. They return
// true only for such a text whose value fits; `out` receives the digits read
// so far in every case (callers that ignore the result still read it). A
// text with no digits at all ("", null excepted) parses as 0.
#ifndef MIVO_XPLATFORM_COMMON_MIVONUMBER_H_
#define MIVO_XPLATFORM_COMMON_MIVONUMBER_H_

#include "xplatform/common/mivodefs.h"

MIVO_BEGIN_C

bool mivo_str_to_int32(const char* text, int* out);
bool mivo_str_to_uint32(const char* text, u32* out);
bool mivo_str_to_int64(const char* text, int64* out);
bool mivo_str_to_uint64(const char* text, u64* out);

// Decimal text of `value` in a new malloc'ed buffer (*text, freed by the
// caller with free) and its length. False when `text` or `length` is null.
bool mivo_u64_to_str(u64 value, char** text, u32* length);
bool mivo_u64_to_str_int(u64 value, char** text, int* length);

// True when every character is '0'..'9' (also for the empty text); false
// for null.
bool mivo_is_digits(const char* text);

// Length in UTF-16 units of a terminated UTF-16 text; 0 for null.
int64 mivo_wcslen(const char16_t* text);

MIVO_END_C

#endif  // MIVO_XPLATFORM_COMMON_MIVONUMBER_H_
