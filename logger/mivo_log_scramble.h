// The byte scrambling applied to every log line before it reaches a disk.
//
// This is obfuscation, not protection: anyone holding this library (or the
// log-reading tool) can restore the text. No caller may log secrets - tokens,
// signatures, keys, passwords or signed URLs - in any form.
//
// Rule: for byte i of a unit (counted from 0 at the unit's first byte) with
// key letter k = LogScrambleKey()[i % 3], a byte that is 0 or '\n' stays; any
// other byte c becomes c ^ k unless that would give 0 or '\n', in which case
// c stays. The rule is its own inverse, and the key position restarts for
// every unit: a whole line, a header line or an error line.
#ifndef MIVO_LOGGER_MIVO_LOG_SCRAMBLE_H_
#define MIVO_LOGGER_MIVO_LOG_SCRAMBLE_H_

#include <stddef.h>

#include <string>

namespace MIVO {
namespace LOGGER {

// Three ASCII letters, NUL-terminated, from the deployment configuration.
// Every log of both libraries uses the same key, so that whoever reads the
// logs back (with the same configuration) can restore them.
const char* LogScrambleKey();
constexpr size_t kLogScrambleKeyLength = 3;

// The scrambled (or, applied again, the restored) copy of one unit.
std::string ScrambleLogLine(const std::string& text);

// Applies the rule in place to `length` bytes whose first byte sits at
// position `keyOffset` of its unit. Readers restoring a line that continues
// a unit after an embedded newline need the non-zero offset.
void ScrambleLogBytes(char* data, size_t length, size_t keyOffset);

}  // namespace LOGGER
}  // namespace MIVO

#endif  // MIVO_LOGGER_MIVO_LOG_SCRAMBLE_H_
