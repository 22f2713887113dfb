// Attempt files left by processes that have ended. A download whose shared
// temporary file another process is writing goes into a file of its own,
// "<name>_tmp_<pid>_<seq>" (with its resume record "..._resume" beside it),
// which it removes when it ends; a process killed meanwhile leaves it in
// the cache folder. So does one killed between a download's end and the
// release of its lock ("<name>_tmp_lock", CacheFileLock). A later process
// removes them: before a download into the folder, and when it opens a
// document there, since a document whose page files are whole is fetched no
// more.
//
// Pure file-system work; any thread.
#ifndef MIVO_DOCS_CONTENT_MIVO_STALE_ATTEMPT_FILES_H_
#define MIVO_DOCS_CONTENT_MIVO_STALE_ATTEMPT_FILES_H_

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
// process no longer runs, and every lock file that nobody holds and whose
// shared temporary file is gone (one kept for resuming keeps its lock file
// until its download ends). One read of the folder. Returns how many files
// went.
size_t RemoveStaleAttemptFiles(const std::string& folder);
// RemoveStaleAttemptFiles in the folder that holds the file at `path`.
size_t RemoveStaleAttemptFilesBeside(const std::string& path);

}  // namespace MIVO

#endif  // MIVO_DOCS_CONTENT_MIVO_STALE_ATTEMPT_FILES_H_
