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
  // Whole blocks of 16 key turns go through a key pattern laid out in
  // advance: without the wrap of the key position and without branches, the
  // compiler handles many bytes at once. Every log line passes here on the
  // calling thread.
  constexpr size_t kBlock = 16 * kLogScrambleKeyLength;
  if (length >= kBlock) {
    unsigned char pattern[kBlock];
    for (size_t j = 0; j < kBlock; ++j) {
      pattern[j] = static_cast<unsigned char>(key[(k + j) % kLogScrambleKeyLength]);
    }
    const size_t whole = length - length % kBlock;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(data);
    for (size_t i = 0; i < whole; i += kBlock) {
      for (size_t j = 0; j < kBlock; ++j) {
        const unsigned char c = bytes[i + j];
        const unsigned char x = static_cast<unsigned char>(c ^ pattern[j]);
        const bool keep = c == '\0' || c == '\n' || x == '\0' || x == '\n';
        bytes[i + j] = keep ? c : x;
      }
    }
    // A block is a whole number of key turns: the key position is unchanged.
    data += whole;
    length -= whole;
  }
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
