// Text conversions of the whiteboard view. Wide texts (std::wstring) hold
// one Unicode code point per element; the drawing layer takes UTF-16 and the
// room library UTF-8.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_TEXT_CONVERT_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_TEXT_CONVERT_H_

#include <string>

// UTF-8 to wide text; any malformed sequence (overlong forms, surrogates,
// values past U+10FFFF, cut-off sequences) gives an empty string.
std::wstring Utf8ToWide(const std::string& text);
// Wide text to UTF-8; an element that is no Unicode scalar value gives an
// empty string.
std::string WideToUtf8(const std::wstring& text);
// Wide text to UTF-16 for the drawing layer; elements that are no Unicode
// scalar value become U+FFFD.
std::u16string WideToUtf16(const std::wstring& text);

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_TEXT_CONVERT_H_
