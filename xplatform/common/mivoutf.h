// Conversions between UTF-8, UTF-16 (char16_t) and the Simplified Chinese
// code page 936.
//
// UTF-8 -> UTF-16 decodes strictly: each maximal invalid subpart of the
// input becomes one U+FFFD. UTF-16 -> UTF-8 writes unit 0 as C0 80 (so the
// result never holds a 0 byte), a surrogate pair as one 4-byte sequence and
// every other unit, lone surrogates included, as 1 to 3 bytes.
// Code page 936: ASCII is copied as is; an element the code page cannot
// express (or an invalid byte sequence) becomes one '?'.
//
// The string forms replace the target's content; the buffer forms hand a new
// NUL-terminated malloc'd buffer to the caller, who frees it with free().
#ifndef MIVO_XPLATFORM_COMMON_MIVOUTF_H_
#define MIVO_XPLATFORM_COMMON_MIVOUTF_H_

#include "xplatform/common/mivodefs.h"

namespace mivo {
class strutf8;
class strutf16;
}  // namespace mivo

MIVO_BEGIN_C

// false for a null p or out, or bytes <= 0; else replaces out's content with
// the decoded text and returns true.
bool mivo_utf8_to_utf16(const char* p, int bytes, mivo::strutf16* out);
// false for a null p or out, or a text whose UTF-8 form passes 2^31 - 1
// bytes (out then keeps its content); else replaces out's content with the
// encoded text (empty for 0 units) and returns true.
bool mivo_utf16_to_utf8(const char16_t* p, u32 units, mivo::strutf8* out);
// false for a null p or out, or no input, or (to ANSI) a result past
// 2^31 - 1 bytes; else replaces out's content.
bool mivo_ansi_to_utf16(const char* p, int bytes, mivo::strutf16* out);
bool mivo_utf16_to_ansi(const char16_t* p, int units, mivo::strutf8* out);

// Buffer forms: return the number of units (bytes) written before the
// terminator. For no input, a null argument or a result past 2^32 - 2 bytes
// they return 0 and set *out (when out is not null) to null.
int mivo_utf8_to_utf16_buf(const char* p, int bytes, char16_t** out);
u32 mivo_utf16_to_utf8_buf(const char16_t* p, u32 units, char** out);
u32 mivo_ansi_to_utf16_buf(const char* p, u32 bytes, char16_t** out);
u32 mivo_utf16_to_ansi_buf(const char16_t* p, u32 units, char** out);

MIVO_END_C

#endif  // MIVO_XPLATFORM_COMMON_MIVOUTF_H_
