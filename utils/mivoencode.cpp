#include "utils/mivoencode.h"

#include <string.h>

#include <openssl/evp.h>

namespace MIVO {
namespace UTILS {
namespace {

const char kHexDigits[] = "0123456789abcdef";

// 0-63 for a Base64 character, -1 for anything else.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

}  // namespace

int32_t Base64EncodedLength(int32_t length) {
  return length > 0 ? 4 * ((length + 2) / 3) : 0;
}

int32_t Base64Encode(char* out, const void* data, int32_t length) {
  if (!data || length <= 0) {
    out[0] = 0;
    return 0;
  }
  return EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out),
                         static_cast<const unsigned char*>(data), length);
}

namespace {

// How many characters the decoder reads: those before the end of the text,
// the first "=" or the first character outside the alphabet. The length and
// the decoder both stop here, so the length always covers what is written.
int32_t Base64DecodedRun(const char* text, int32_t text_length) {
  int32_t run = 0;
  while (text && run < text_length && Base64Value(text[run]) >= 0) ++run;
  return run;
}

}  // namespace

int32_t Base64DecodedLength(const char* text, int32_t text_length) {
  const int32_t run = Base64DecodedRun(text, text_length);
  // 3 bytes per whole group; a last group of k characters gives k - 1.
  const int32_t rest = run % 4;
  return run / 4 * 3 + (rest >= 2 ? rest - 1 : 0);
}

int32_t Base64Decode(u8* out, const char* text, int32_t text_length) {
  const int32_t run = Base64DecodedRun(text, text_length);
  int32_t written = 0;
  u32 group = 0;
  int count = 0;
  for (int32_t i = 0; i < run; ++i) {
    group = (group << 6) | u32(Base64Value(text[i]));
    if (++count == 4) {
      out[written++] = u8(group >> 16);
      out[written++] = u8(group >> 8);
      out[written++] = u8(group);
      group = 0;
      count = 0;
    }
  }
  // A last group of k characters carries k - 1 bytes.
  if (count >= 2) {
    group <<= 6 * (4 - count);
    out[written++] = u8(group >> 16);
    if (count == 3) out[written++] = u8(group >> 8);
  }
  out[written] = 0;
  return written;
}

mivo::strutf8 HexEncode(const void* data, u32 length) {
  mivo::strutf8 out;
  HexEncodeTo(data, length, out);
  return out;
}

void HexEncodeTo(const void* data, u32 length, mivo::strutf8& out) {
  if (!data) return;
  const u8* bytes = static_cast<const u8*>(data);
  out.resize(length * 2);
  char* text = out.data();
  for (u32 i = 0; i < length; ++i) {
    text[2 * i] = kHexDigits[bytes[i] >> 4];
    text[2 * i + 1] = kHexDigits[bytes[i] & 15];
  }
}

bool HexDecodeStrict(const std::string& text, std::string* out) {
  if (text.size() % 2 != 0) return false;
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes(text.size() / 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int high = digit(text[2 * i]);
    const int low = digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<char>(high << 4 | low);
  }
  out->swap(bytes);
  return true;
}

mivo::stream HexDecode(mivo::strutf8& text) {
  mivo::stream out;
  if (text.empty()) return out;
  text.to_lower();
  u32 count = text.length() / 2;
  out.resize(count);
  const char* digits = text.c_str();
  u8* bytes = reinterpret_cast<u8*>(out.data());
  for (u32 i = 0; i < count; ++i)
    bytes[i] = u8(HexValue(digits[2 * i]) << 4 | HexValue(digits[2 * i + 1]));
  return out;
}

bool Utf8ToAnsi(const std::string& in, std::string& out) {
  if (in.empty()) return false;
  out.assign(in.c_str());
  return true;
}

}  // namespace UTILS
}  // namespace MIVO
