#include "logger/mivo_log_scramble.h"

namespace MIVO {
namespace LOGGER {

const char kLogScrambleKey[] = "MvQ";
static_assert(sizeof(kLogScrambleKey) == kLogScrambleKeyLength + 1,
              "the key is three letters");

void ScrambleLogBytes(char* data, size_t length, size_t keyOffset) {
  size_t k = keyOffset % kLogScrambleKeyLength;
  for (size_t i = 0; i < length; ++i) {
    const char c = data[i];
    const char x = static_cast<char>(c ^ kLogScrambleKey[k]);
    if (c != '\0' && c != '\n' && x != '\0' && x != '\n') data[i] = x;
    if (++k == kLogScrambleKeyLength) k = 0;
  }
}

std::string ScrambleLogLine(const std::string& text) {
  std::string out(text);
  ScrambleLogBytes(&out[0], out.size(), 0);
  return out;
}

}  // namespace LOGGER
}  // namespace MIVO
