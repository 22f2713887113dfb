// Text forms of identifiers and bytes for the tagged serialisation code.
//
// A 16-byte identifier has a compact 23-character form: the bytes read as
// one little-endian 128-bit number, written in base 48 least significant
// digit first over the alphabet
//   0-9 A-Z ~ @ $ % ` ( ) { } [ ] _
// (a symbol's value is its position). Reading accepts lower-case letters.
// The usual form is 32 hex digits, byte 0 first.
//
// Outputs are replaced (their old buffers freed) only on success unless
// stated. All functions are reentrant.
#ifndef MIVO_XPLATFORM_COMMON_MIVOBIID_H_
#define MIVO_XPLATFORM_COMMON_MIVOBIID_H_

#include "xplatform/common/mivobibuf.h"
#include "xplatform/common/mivodefs.h"

// Upper-case hex of n bytes, high nibble first. n 0 gives true and leaves
// out unchanged; a null p with n > 0 gives false.
bool bi_hex_encode(const void* p, u32 n, tag_bi_stru16& out);
// The first n characters of text as hex digit pairs (0-9, a-f, A-F). False,
// out unchanged, for an odd n, an n outside the text or any other
// character.
bool bi_hex_decode(const tag_bi_str& text, int n, tag_bi_buf& out);

// The 23-character form of the first 16 bytes of id; false for fewer.
bool bi_id_to_text(const tag_bi_buf& id, tag_bi_str& out);
// The 16 bytes of the first 23 characters of text (only each unit's low 8
// bits are looked up). False for a shorter text or a unit outside the
// alphabet. A value of 2^128 or more keeps its low 128 bits.
bool bi_text_to_id(const tag_bi_stru16& text, tag_bi_buf& out);

// A 27-unit text (23-character id and a 4-unit tail) as 32 upper-case hex
// digits followed by the tail in UTF-8. False for any other text.
bool bi_short_id_to_hex(const tag_bi_stru16& text, tag_bi_str& out);
// A hex identifier text of 36, 37, 41, 42 or 43 characters ('{', '}' and
// '-' ignored; '0's right after the 32nd kept digit dropped) whose kept
// text is 32 hex digits and a 4- or 5-character tail, as the 23-character
// form followed by the tail. Any other text is copied unchanged. True.
bool bi_hex_to_short_id(const tag_bi_str& text, tag_bi_str& out);

#endif  // MIVO_XPLATFORM_COMMON_MIVOBIID_H_
