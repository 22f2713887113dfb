// Text and number conversions into the value classes of mivobibuf.h.
//
// UTF-8 goes through the base codec (mivoutf.h; a 0 unit becomes C0 80,
// invalid UTF-8 becomes U+FFFD); code page 936 through the base's code page
// codec, where an element the code page cannot express becomes '?'. The
// conversions give false, and leave out unchanged, for a null or empty
// input or an empty result. All functions are reentrant.
#ifndef MIVO_XPLATFORM_COMMON_MIVOBITEXT_H_
#define MIVO_XPLATFORM_COMMON_MIVOBITEXT_H_

#include "xplatform/common/mivobibuf.h"
#include "xplatform/common/mivodefs.h"

bool bi_ansi_to_utf16(const char* p, u32 n, tag_bi_stru16& out);
bool bi_utf8_to_utf16(const char* p, int n, tag_bi_stru16& out);
bool bi_utf16_to_ansi(const char16_t* p, u32 n, tag_bi_str& out);
bool bi_utf16_to_utf8(const char16_t* p, int n, tag_bi_str& out);

// Decimal text of v into out; true.
bool bi_u64_to_text(u64 v, tag_bi_str& out);
// Decimal text of v (no terminator counted) into out, which is emptied
// first; false when memory is short.
bool bi_u64_to_buf(u64 v, tag_bi_buf& out);
// *out = 0, then the strict parse of mivo_str_to_uint64 (mivonumber.h):
// decimal or 0x hexadecimal with optional surrounding spaces.
bool bi_text_to_u64(const char* s, u64* out);

// Reports the broken-codec alarm (five error lines under "CFEventProxy");
// returns 0.
int bi_report_broken_codec();
// A process-wide flag that reads 1 once asked for; returns 1.
int bi_lazy_flag();

#endif  // MIVO_XPLATFORM_COMMON_MIVOBITEXT_H_
