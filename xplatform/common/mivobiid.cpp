/*
 * Converts 16-byte identifiers between raw bytes, hex digits and a 23-character base 48 text, and
 * arbitrary bytes to and from hex. TextToId and IdToText do the base 48 work through one 128-bit
 * integer, with HexToBytes as the shared hex reader. The public functions check lengths first and
 * build their result in a local or heap buffer before handing it to the output, so input they
 * refuse leaves the output alone. The two short-id functions also carry a few characters that
 * follow the identifier.
 */
#include "xplatform/common/mivobiid.h"

#include <stdlib.h>
#include <string.h>

#include "xplatform/common/mivoutf.h"

namespace {

typedef unsigned __int128 u128;

const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ~@$%`(){}[]_";
const u32 kBase = 48;
const u32 kIdBytes = 16;
const u32 kIdChars = 23;  // 48^23 > 2^128
const u32 kHexIdChars = 32;
const char16_t kHexDigits[] = u"0123456789ABCDEF";

static_assert(sizeof(kAlphabet) - 1 == kBase, "one symbol per digit");

int HexValue(unsigned c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The test for 0 is needed because strchr also finds the terminator, which would pass as digit 48.
// Only the low byte counts, so unit 0x0141 reads as 'A', digit 10.
int DigitOf(char16_t unit) {
  unsigned c = unit & 0xFF;
  if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
  if (c == 0) return -1;
  const char* at = strchr(kAlphabet, static_cast<int>(c));
  return at ? static_cast<int>(at - kAlphabet) : -1;
}

// The 16 bytes of the first 23 characters, or false.
bool TextToId(const char16_t* text, u8 id[kIdBytes]) {
  u128 value = 0;
  // For "01" followed by zeros, the 1 at k = 1 is multiplied once more at k = 0, giving 48.
  for (int k = kIdChars - 1; k >= 0; --k) {  // most significant first
    const int digit = DigitOf(text[k]);
    if (digit < 0) return false;
    value = value * kBase + static_cast<u32>(digit);  // wraps mod 2^128
  }
  for (u32 i = 0; i < kIdBytes; ++i) id[i] = static_cast<u8>(value >> (8 * i));
  return true;
}

// Writes exactly 23 characters and no terminator, so callers pass the length on. The loop does not
// stop at value 0, which pads small identifiers with '0'.
void IdToText(const u8 id[kIdBytes], char text[kIdChars]) {
  u128 value = 0;
  for (int i = kIdBytes - 1; i >= 0; --i) value = value << 8 | id[i];
  for (u32 k = 0; k < kIdChars; ++k) {
    text[k] = kAlphabet[static_cast<u32>(value % kBase)];
    value /= kBase;
  }
}

// n must be even, since digits are read in pairs. On false, bytes may already be partly written.
bool HexToBytes(const char* text, u32 n, u8* bytes) {
  for (u32 i = 0; i < n; i += 2) {
    const int high = HexValue(static_cast<u8>(text[i]));
    const int low = HexValue(static_cast<u8>(text[i + 1]));
    if (high < 0 || low < 0) return false;
    bytes[i / 2] = static_cast<u8>(high << 4 | low);
  }
  return true;
}

}  // namespace

bool bi_hex_encode(const void* p, u32 n, tag_bi_stru16& out) {
  if (n == 0) return true;
  // The upper limit keeps 2 * n within the int that set takes.
  if (p == nullptr || n > 0x1FFFFFFF) return false;
  char16_t* text = static_cast<char16_t*>(malloc((2 * size_t{n} + 1) * sizeof(char16_t)));
  if (text == nullptr) return false;
  const u8* bytes = static_cast<const u8*>(p);
  for (u32 i = 0; i < n; ++i) {
    text[2 * i] = kHexDigits[bytes[i] >> 4];
    text[2 * i + 1] = kHexDigits[bytes[i] & 0x0F];
  }
  const bool ok = out.set(text, static_cast<int>(2 * n));
  free(text);
  return ok;
}

bool tag_bi_buf::to_hex(tag_bi_stru16& out) const {
  return bi_hex_encode(data_, size_, out);
}

bool bi_hex_decode(const tag_bi_str& text, int n, tag_bi_buf& out) {
  if (n < 0 || n % 2 != 0 || static_cast<u32>(n) > text.length()) return false;
  if (n == 0) {
    out.clear();
    return true;
  }
  u8* bytes = static_cast<u8*>(malloc(n / 2));
  if (bytes == nullptr) return false;
  // Decoding into scratch memory keeps out intact when a bad digit turns up halfway.
  const bool ok = HexToBytes(text.c_str(), static_cast<u32>(n), bytes) &&
                  out.set(bytes, static_cast<u32>(n / 2));
  free(bytes);
  return ok;
}

bool bi_id_to_text(const tag_bi_buf& id, tag_bi_str& out) {
  if (id.size() < kIdBytes) return false;
  char text[kIdChars];
  IdToText(id.data(), text);
  return out.set(text, kIdChars);
}

bool bi_text_to_id(const tag_bi_stru16& text, tag_bi_buf& out) {
  u8 id[kIdBytes];
  if (text.length() < kIdChars || !TextToId(text.c_str(), id)) return false;
  return out.set(id, kIdBytes);
}

bool bi_short_id_to_hex(const tag_bi_stru16& text, tag_bi_str& out) {
  const u32 kTail = 4;
  u8 id[kIdBytes];
  if (text.length() != kIdChars + kTail || !TextToId(text.c_str(), id)) return false;
  char hex[kHexIdChars + 13];  // 32 digits, at most 12 bytes of tail, 0
  for (u32 i = 0; i < kIdBytes; ++i) {
    hex[2 * i] = static_cast<char>(kHexDigits[id[i] >> 4]);
    hex[2 * i + 1] = static_cast<char>(kHexDigits[id[i] & 0x0F]);
  }
  char* tail = nullptr;
  const u32 tail_bytes = mivo_utf16_to_utf8_buf(text.c_str() + kIdChars, kTail, &tail);
  memcpy(hex + kHexIdChars, tail, tail_bytes);
  free(tail);
  return out.set(hex, static_cast<int>(kHexIdChars + tail_bytes));
}

bool bi_hex_to_short_id(const tag_bi_str& text, tag_bi_str& out) {
  const u32 length = text.length();
  // 36 and 37 are 32 digits with a 4- or 5-character tail; 41 adds four hyphens to the longer
  // tail, and 42 and 43 add hyphens and braces to either. The largest also sizes kept.
  if (length == 36 || length == 37 || (length >= 41 && length <= 43)) {
    char kept[43];
    u32 k = 0;
    for (u32 i = 0; i < length; ++i) {
      const char c = text.c_str()[i];
      if (c == '{' || c == '}' || c == '-') continue;
      // k stays at 32 while zeros are skipped, so a whole run of them goes, up to the first other
      // character.
      if (k == kHexIdChars && c == '0') continue;
      kept[k++] = c;
    }
    u8 id[kIdBytes];
    if ((k == 36 || k == 37) && HexToBytes(kept, kHexIdChars, id)) {
      char result[kIdChars + 5];
      IdToText(id, result);
      memcpy(result + kIdChars, kept + kHexIdChars, k - kHexIdChars);
      out.set(result, static_cast<int>(kIdChars + k - kHexIdChars));
      return true;
    }
  }
  // Both arguments may be the same object, in which case the text is already in place.
  if (&out != &text) out.assign(text);
  return true;
}
