// Texts of a log file before scrambling: the line prefix, the header line
// and the error line written when a ring file cannot be opened.
//
// Prefix layout, nothing between the parts:
//   [2024-03-05 14:07:09,7][warn][docs_mt:4120]
// local date and time of the current second, a comma, the millisecond tick
// count modulo 1000 (not padded, and not in step with the seconds), the
// level tag, then the calling thread's name ("thread" when it has none) and
// its OS id.
#ifndef MIVO_LOGGER_MIVO_LOG_LINE_H_
#define MIVO_LOGGER_MIVO_LOG_LINE_H_

#include <time.h>

#include <string>

#include "xplatform/common/mivodefs.h"

namespace MIVO {
namespace LOGGER {

enum MivoLogLevel {
  kMivoLogPanic = 0,
  kMivoLogError = 1,
  kMivoLogWarn = 2,
  kMivoLogNotice = 3,
  kMivoLogDebug = 4,
};

// "[panic]", "[error]", "[warn]", "[notice]" or "[debug]". Levels below 0
// get the panic tag and levels above 4 the debug tag.
const char* LogLevelTag(int level);

// Appends the prefix made of the given parts to `out`. `threadName` may be
// null. The prefix grows with the name; it is never cut.
void AppendLogPrefixFrom(std::string* out, const struct tm& localTime,
                         u32 tick, int level, const char* threadName,
                         u32 threadId);

// Appends the prefix for a line written now, on the calling thread.
void AppendLogPrefix(std::string* out, int level);

// "[*** " + headText + " ***]\n".
std::string LogHeaderLine(const std::string& headText);

// "*** open log file error:" + path + "\n".
std::string LogOpenErrorLine(const std::string& path);

// What a writer puts after a unit that was cut short - a write that failed
// (disk full), a process that died in the middle of a line - before it
// writes the next unit: a 0 byte and '\n'. The next unit so starts a line of
// its own, and readers see which line lost its end: scrambling never makes
// a 0 byte, and the texts logged (formatted C strings) hold none.
constexpr char kLogCutUnitEnd[] = "\0\n";
constexpr size_t kLogCutUnitEndLength = 2;

}  // namespace LOGGER
}  // namespace MIVO

#endif  // MIVO_LOGGER_MIVO_LOG_LINE_H_
