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

namespace {

// Sixteen key turns: a whole number of them, so that the key position is the
// same at the start of every block.
constexpr size_t kBlock = 16 * kLogScrambleKeyLength;

// The key laid out over one block, once from each key position: the loops
// below then need neither the wrap of the key position nor branches, so the
// compiler handles many bytes at once. Every log line passes here on the
// calling thread.
struct KeyPatterns {
  unsigned char from[kLogScrambleKeyLength][kBlock];
};

const KeyPatterns& Patterns() {
  static const KeyPatterns patterns = [] {
    const char* const key = LogScrambleKey();
    KeyPatterns laid_out;
    for (size_t k = 0; k < kLogScrambleKeyLength; ++k) {
      for (size_t j = 0; j < kBlock; ++j) {
        laid_out.from[k][j] =
            static_cast<unsigned char>(key[(k + j) % kLogScrambleKeyLength]);
      }
    }
    return laid_out;
  }();
  return patterns;
}

// A byte keeps its value when it, or what the key would make of it, is a
// NUL or a line feed: both must stay recognisable in the file.
inline unsigned char ScrambleByte(unsigned char c, unsigned char key) {
  const unsigned char x = static_cast<unsigned char>(c ^ key);
  const bool keep = c == '\0' || c == '\n' || x == '\0' || x == '\n';
  return keep ? c : x;
}

}  // namespace

void ScrambleLogBytes(char* data, size_t length, size_t keyOffset) {
  const unsigned char* const pattern =
      Patterns().from[keyOffset % kLogScrambleKeyLength];
  unsigned char* bytes = reinterpret_cast<unsigned char*>(data);
  for (; length >= kBlock; bytes += kBlock, length -= kBlock) {
    for (size_t j = 0; j < kBlock; ++j) {
      bytes[j] = ScrambleByte(bytes[j], pattern[j]);
    }
  }
  for (size_t j = 0; j < length; ++j) {
    bytes[j] = ScrambleByte(bytes[j], pattern[j]);
  }
}

std::string ScrambleLogLine(const std::string& text) {
  std::string out(text);
  ScrambleLogBytes(&out[0], out.size(), 0);
  return out;
}

}  // namespace LOGGER
}  // namespace MIVO
