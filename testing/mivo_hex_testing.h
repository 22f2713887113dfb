// Lower-case hex text of a byte run, for comparing digests with published
// test vectors, and bytes from hex text, for writing packets in tests.
#ifndef MIVO_TESTING_MIVO_HEX_TESTING_H_
#define MIVO_TESTING_MIVO_HEX_TESTING_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace mivo {
namespace testing {

inline std::string ToHex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

// Bytes of hex text such as "AF 00 0a"; blanks are skipped, either case is
// taken. Meant for literals in tests: a stray character is a test bug.
inline std::string FromHex(const std::string& hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  int high = -1;
  for (char c : hex) {
    const int d = digit(c);
    if (d < 0) continue;
    if (high < 0) {
      high = d;
    } else {
      out += static_cast<char>(high * 16 + d);
      high = -1;
    }
  }
  return out;
}

inline std::string ToHex(const std::string& bytes) {
  return ToHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace testing
}  // namespace mivo

#endif  // MIVO_TESTING_MIVO_HEX_TESTING_H_
