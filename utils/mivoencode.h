// Base64, lower-case hex and the UTF-8 to ANSI conversion.
#ifndef MIVO_UTILS_MIVOENCODE_H_
#define MIVO_UTILS_MIVOENCODE_H_

#include <string>

#include "xplatform/common/mivodefs.h"
#include "xplatform/common/mivostream.h"

namespace MIVO {
namespace UTILS {

// 4 * ceil(length / 3): the text length of Base64Encode (0 for length <= 0).
int32_t Base64EncodedLength(int32_t length);

// Standard Base64 with "=" fill and no line breaks. `out` must hold
// Base64EncodedLength(length) + 1 bytes; a terminating zero is written.
// Returns the text length.
int32_t Base64Encode(char* out, const void* data, int32_t length);

// The number of bytes Base64Decode writes for this text before its zero
// byte: text_length * 6 / 8 minus the trailing "=" for well-formed text, and
// never less than the decoder writes for any text (it stops where the decoder
// stops). `out` must hold this + 1 bytes.
int32_t Base64DecodedLength(const char* text, int32_t text_length);

// Decodes up to the end of the text, the first "=" or the first character
// outside the alphabet, whichever comes first; a last group of k characters
// gives k - 1 bytes. Writes a zero byte after the output; returns its length.
int32_t Base64Decode(u8* out, const char* text, int32_t text_length);

// Lower-case hex, two digits per byte, high nibble first.
mivo::strutf8 HexEncode(const void* data, u32 length);
// Replaces out's content with the hex text; null data leaves out unchanged.
void HexEncodeTo(const void* data, u32 length, mivo::strutf8& out);

// The bytes of a hex text: pairs of digits, either case; any other character
// counts as 0 and a trailing lone digit is ignored. Lower-cases `text` in
// place (ASCII letters only).
mivo::stream HexDecode(mivo::strutf8& text);

// Strict form for untrusted text: pairs of digits of either case and nothing
// else. An odd length or any other character gives false and leaves `out`
// unchanged.
bool HexDecodeStrict(const std::string& text, std::string* out);

// UTF-8 to the system's ANSI code page, which is UTF-8 itself here: `out`
// receives the input up to its first zero byte. False (out untouched) for an
// empty input.
bool Utf8ToAnsi(const std::string& in, std::string& out);

}  // namespace UTILS
}  // namespace MIVO

#endif  // MIVO_UTILS_MIVOENCODE_H_
