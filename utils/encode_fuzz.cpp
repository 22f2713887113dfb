// libFuzzer entry: the Base64 and hex decoders on arbitrary text. Each
// decoder writes into a buffer of exactly the size its contract promises,
// so AddressSanitizer sees any byte written past it; what encodes must
// decode back to the same bytes.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <limits>
#include <memory>
#include <string>

#include "utils/mivoencode.h"

namespace {

using MIVO::UTILS::Base64Decode;
using MIVO::UTILS::Base64DecodedLength;
using MIVO::UTILS::Base64Encode;
using MIVO::UTILS::Base64EncodedLength;

void CheckBase64(const char* text, int32_t length) {
  const int32_t room = Base64DecodedLength(text, length);
  if (room < 0) __builtin_trap();
  std::unique_ptr<u8[]> out(new u8[size_t(room) + 1]);
  const int32_t written = Base64Decode(out.get(), text, length);
  if (written < 0 || written > room || out[size_t(written)] != 0) {
    __builtin_trap();
  }
  // The decoded bytes encode to a text that decodes to them again.
  std::unique_ptr<char[]> again(new char[size_t(Base64EncodedLength(written)) + 1]);
  const int32_t againLength = Base64Encode(again.get(), out.get(), written);
  std::unique_ptr<u8[]> back(
      new u8[size_t(Base64DecodedLength(again.get(), againLength)) + 1]);
  if (Base64Decode(back.get(), again.get(), againLength) != written ||
      memcmp(back.get(), out.get(), size_t(written)) != 0) {
    __builtin_trap();
  }
}

void CheckHex(const std::string& text) {
  std::string strict;
  const bool ok = MIVO::UTILS::HexDecodeStrict(text, &strict);
  if (ok && strict.size() * 2 != text.size()) __builtin_trap();

  // (A length of 0 means the C length here: the empty text stays empty.)
  mivo::strutf8 lenient(text.c_str(), static_cast<int>(text.size()));
  const mivo::stream bytes = MIVO::UTILS::HexDecode(lenient);
  if (bytes.length() != lenient.length() / 2) __builtin_trap();
  // Where the strict form accepts, both read the same bytes.
  if (ok && (bytes.length() != strict.size() ||
             memcmp(bytes.data(), strict.data(), strict.size()) != 0)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > size_t(std::numeric_limits<int32_t>::max())) return 0;
  // A heap copy of exactly the input, so a read past the text is seen too.
  std::unique_ptr<char[]> text(new char[size ? size : 1]);
  if (size) memcpy(text.get(), data, size);
  CheckBase64(text.get(), static_cast<int32_t>(size));
  CheckHex(std::string(text.get(), size));
  return 0;
}
