// Restores the text of a scrambled log file, one line at a time.
//
// Each written unit (a line with its prefix, a header line, an error line)
// ends in '\n' and restarts the key position. A newline inside one unit does
// not restart it, so a line that continues a unit cannot be told from a new
// unit by its bytes alone. The restorer takes the reading that gives plain
// text and says whenever it had to guess.
//
// A unit cut short (a failed write, a process killed mid-line) ends in the
// writers' kLogCutUnitEnd. Files written before writers marked such units
// may hold a cut unit with the next unit glued to its end; the restorer
// splits such a line where a unit start restores as plain text.
#ifndef MIVO_LOGGER_MIVO_LOG_RESTORE_H_
#define MIVO_LOGGER_MIVO_LOG_RESTORE_H_

#include <stddef.h>

#include <string>
#include <vector>

namespace MIVO {
namespace LOGGER {

struct RestoredLogLine {
  enum Kind {
    // A unit of its own; its text is exact.
    kExact,
    // Read as the continuation of the unit before (a newline inside one
    // written unit): restored from its key position in that unit.
    kContinuation,
    // Neither reading gives plain text, or both do and disagree: the text
    // may be wrong.
    kUncertain,
    // A unit cut short: its end never reached the file. The text is what
    // did (empty when a whole unit may have been lost there).
    kCut,
  };
  std::string text;
  Kind kind = kExact;
};

class LogLineRestorer {
 public:
  // `line` is one line of a log file without its '\n'. Lines of one file
  // must be passed in order; call Reset() before the next file.
  RestoredLogLine Restore(const std::string& line);
  // As Restore, and also for lines that hold a cut unit: the cut unit,
  // then the unit glued to it when there is one.
  std::vector<RestoredLogLine> RestoreLine(const std::string& line);
  void Reset();

 private:
  bool has_unit_ = false;
  // Position in the current unit of the byte after the last line's '\n'.
  size_t unit_position_ = 0;
};

// The date and time of a restored unit that starts with a line prefix,
// "YYYY-MM-DD HH:MM:SS" (such texts sort in time order). False (and `stamp`
// untouched) for any other text.
bool ReadLogUnitStamp(const std::string& text, std::string* stamp);
// Whether `text` starts like a unit the writers produce: a prefixed line, a
// header line or the open-error line.
bool LooksLikeLogUnitStart(const std::string& text);
// Valid UTF-8 without control characters other than tab and carriage return.
bool LooksLikePlainText(const std::string& text);

}  // namespace LOGGER
}  // namespace MIVO

#endif  // MIVO_LOGGER_MIVO_LOG_RESTORE_H_
