// Lower-case hex text of a byte run, for comparing digests with published
// test vectors.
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

}  // namespace testing
}  // namespace mivo

#endif  // MIVO_TESTING_MIVO_HEX_TESTING_H_
