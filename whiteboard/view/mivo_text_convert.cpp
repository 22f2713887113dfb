/*
 * Converts text by decoding to or encoding from single code points, with one shared range check
 * deciding which values may pass in either direction.
 */
#include "whiteboard/view/mivo_text_convert.h"

#include <cstdint>

namespace {

// A negative wchar_t cast to uint32_t lands far above 0x10FFFF, so the upper bound rejects it too.
bool IsScalarValue(uint32_t c) {
  return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

}  // namespace

// Empty input also gives an empty result, so the result alone does not tell it from malformed
// input.
std::wstring Utf8ToWide(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const uint8_t lead = static_cast<uint8_t>(text[i]);
    int extra;
    uint32_t c;
    // Smallest value that needs this length: C0 80 decodes to 0, below 0x80, and is refused as
    // overlong.
    uint32_t min;
    if (lead < 0x80) {
      extra = 0, c = lead, min = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, c = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, c = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, c = lead & 0x07, min = 0x10000;
    } else {
      return std::wstring();
    }
    // The lead byte counts among those left, so E2 82 at the end (2 left, 2 extra) fails before
    // text[i + k] could run past it.
    if (text.size() - i <= static_cast<size_t>(extra)) return std::wstring();
    for (int k = 1; k <= extra; ++k) {
      const uint8_t next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::wstring();
      // E2 82 AC gives 0x2, then 0x82, then 0x20AC.
      c = (c << 6) | (next & 0x3F);
    }
    if (c < min || !IsScalarValue(c)) return std::wstring();
    out.push_back(static_cast<wchar_t>(c));
    i += extra + 1;
  }
  return out;
}

std::string WideToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    const uint32_t c = static_cast<uint32_t>(wc);
    if (!IsScalarValue(c)) return std::string();
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u16string WideToUtf16(const std::wstring& text) {
  std::u16string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    uint32_t c = static_cast<uint32_t>(wc);
    // Replacing the element keeps the rest of the text, where WideToUtf8 gives up the whole.
    if (!IsScalarValue(c)) c = 0xFFFD;
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      // 0x1F600 leaves 0xF600, which splits into D83D DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 | (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
    }
  }
  return out;
}
