// Names and choice of the numbered files that make up one writer's ring.
//
// The file name is split at its first '.': "mivodocslog.txt" gives the ring
// files mivodocslog1.txt, mivodocslog2.txt, ... in the writer's folder. A
// name without a dot is all base with an empty extension.
#ifndef MIVO_LOGGER_MIVO_LOG_RING_H_
#define MIVO_LOGGER_MIVO_LOG_RING_H_

#include <string>

#include "xplatform/common/mivodefs.h"

namespace MIVO {
namespace LOGGER {

// The two halves of a ring file name: base and extension (with its dot).
struct LogRingName {
  std::string base;
  std::string extension;
};
LogRingName SplitLogRingName(const std::string& fileName);

// folder + base + index + extension; `folder` already ends in '/'.
std::string LogRingFilePath(const std::string& folder,
                            const std::string& fileName, int index);

// The folder with every '\' turned into '/' and one trailing '/' dropped.
std::string NormalizeLogFolder(const std::string& folder);

// Where a starting writer goes on in its ring, so that a new run follows the
// last one: the ring file the last run was writing, or the one after it when
// that one is full. The file after a full one holds the ring's oldest lines;
// it is emptied before the first line, as a switch to it would.
struct LogRingStart {
  int index;        // 1-based
  bool emptyFirst;  // delete the file before opening it
};

// How a writer counts a file against its limit. The document library's
// writer counts every line one byte more than it has and leaves a file once
// that count is above the limit; the whiteboard's counts the bytes it wrote
// and a file of the limit's size or more is not taken up again.
enum class LogRingCount {
  kLineAndOneMore,
  kBytesWritten,
};

// Tells from the files which one the last run was writing. The writer fills
// them in index order, going back to 1 after the last, and leaves one only
// once it is full as `count` says: the last file is the one that is not full, or when every file
// is full, the one a missing file follows. These come from sizes alone, so a
// clock set back cannot mislead them. Only when sizes do not tell (several
// files not full, as after the limit was raised; every file full and none
// missing, which a run leaves when its last line filled its file) does the
// latest modification time decide, and among equal times `current`.
// Reads the files whose count is near the limit; call it where waiting for
// the disk does no harm.
LogRingStart ChooseLogRingStart(const std::string& folder,
                                const std::string& fileName, u64 maxFileSize,
                                int fileCount, int current,
                                LogRingCount count);

}  // namespace LOGGER
}  // namespace MIVO

#endif  // MIVO_LOGGER_MIVO_LOG_RING_H_
