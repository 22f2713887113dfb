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

// The 1-based index of the first ring file that is missing or smaller than
// maxFileSize; `current` when every file is at or above the limit.
int ChooseLogRingIndex(const std::string& folder, const std::string& fileName,
                       u64 maxFileSize, int fileCount, int current);

}  // namespace LOGGER
}  // namespace MIVO

#endif  // MIVO_LOGGER_MIVO_LOG_RING_H_
