#include "logger/mivo_log_scramble.h"

#include "config/mivo_deployment.h"

namespace MIVO {
namespace LOGGER {

const char* LogScrambleKey() {
  // The configuration checks the key's length and never changes once read.
  static const char* const key =
      CONFIG::GetDeployment().log_scramble_key.c_str();
  return key;
}

void ScrambleLogBytes(char* data, size_t length, size_t keyOffset) {
  const char* const key = LogScrambleKey();
  size_t k = keyOffset % kLogScrambleKeyLength;
  for (size_t i = 0; i < length; ++i) {
    const char c = data[i];
    const char x = static_cast<char>(c ^ key[k]);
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
