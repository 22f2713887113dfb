// Attempt files left by processes that have ended. A download whose shared
// temporary file another process is writing goes into a file of its own,
// "<name>_tmp_<pid>_<seq>" (with its resume record "..._resume" beside it),
// which it removes when it ends; a process killed meanwhile leaves it in
// the cache folder. A later process removes those whose process is gone.
//
// Pure file-system work; any thread.
#ifndef MIVO_DOCS_DOWNLOAD_MIVO_STALE_ATTEMPT_FILES_H_
#define MIVO_DOCS_DOWNLOAD_MIVO_STALE_ATTEMPT_FILES_H_

#include <sys/types.h>

#include <string>

namespace MIVO {

// The attempt file of process `pid`, request `seq`, beside `temporary`.
std::string OwnAttemptFileOf(const std::string& temporary, pid_t pid,
                             unsigned seq);

// The process id an attempt file (or its resume record) named `name`
// belongs to; 0 when the name is no attempt file's.
pid_t AttemptFileOwner(const std::string& name);

// Removes from `folder` every attempt file, and resume record of one, whose
// process no longer runs. Returns how many files went.
size_t RemoveStaleAttemptFiles(const std::string& folder);

}  // namespace MIVO

#endif  // MIVO_DOCS_DOWNLOAD_MIVO_STALE_ATTEMPT_FILES_H_
