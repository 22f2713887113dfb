// Attempt files left by downloads that have ended. A download whose shared
// temporary file another process is writing goes into a file of its own,
// "<name>_tmp_<token>" (with its resume record "..._resume" beside it),
// which it removes when it ends; a process killed meanwhile leaves it in
// the cache folder. So does one killed between a download's end and the
// release of its lock ("<name>_tmp_lock", CacheFileLock). A later process
// removes them: before a download into the folder, and when it opens a
// document there, since a document whose page files are whole is fetched no
// more.
//
// Whether an attempt file is still written is told by its lock
// ("<attempt file>_lock", CacheFileLock), which its writer holds from
// before the file exists until after it is gone, never by a process id: the
// processes sharing a cache folder may run in PID namespaces of their own
// (sandboxed applications, containers sharing a volume) or on other hosts,
// where one process's id means nothing, or another process, to the next.
// For the same reason the token is random, not a process id and a count.
//
// Earlier versions named their attempt files "<name>_tmp_<pid>_<seq>" and
// held no lock on them: such a file counts as ended once nothing has
// written it for kEarlierAttemptFileQuietSeconds.
//
// Pure file-system work; any thread.
#ifndef MIVO_DOCS_CONTENT_MIVO_STALE_ATTEMPT_FILES_H_
#define MIVO_DOCS_CONTENT_MIVO_STALE_ATTEMPT_FILES_H_

#include <stddef.h>

#include <string>

namespace MIVO {

// Hex digits of an attempt file's token (128 random bits).
constexpr size_t kAttemptTokenDigits = 32;

// An earlier version wrote its attempt file within one try of a download,
// whose whole-transfer limit was 50 s; a file left unwritten ten times as
// long, and more, has no writer any more.
constexpr long kEarlierAttemptFileQuietSeconds = 600;

// A new attempt file's name beside the shared temporary file `temporary`,
// unique across processes, namespaces and hosts. Its writer takes its lock
// (CacheFileLock on the returned path) before it creates the file.
std::string NewAttemptFileOf(const std::string& temporary);

// What a cache-folder entry named `name` is, as far as the sweep goes.
enum class AttemptFileKind {
  kNone,            // no file of an attempt of its own
  kAttempt,         // an attempt file, its resume record or its lock file
  kEarlierAttempt,  // an earlier version's attempt file or resume record
};
// The kind of `name`; for kAttempt, `*attempt` (when given) receives the
// attempt file's name that it belongs to.
AttemptFileKind AttemptFileKindOf(const std::string& name,
                                  std::string* attempt = nullptr);

// Removes from `folder` every attempt file, with its resume record and lock
// file, whose lock nobody holds; every earlier version's attempt file and
// resume record left unwritten for kEarlierAttemptFileQuietSeconds; every
// shared temporary file "<name>_tmp" kept for resuming (its resume record
// or lock file beside it) whose file "<name>" is whole (more than
// kDownloadedFileMinSize bytes: fetched no more), with its resume record
// and lock file, when nobody holds its lock; and every lock file of a
// shared temporary file that nobody holds and whose temporary file is gone
// (one kept for resuming keeps its lock file until its download ends). One
// read of the folder. Returns how many files went.
size_t RemoveStaleAttemptFiles(const std::string& folder);
// RemoveStaleAttemptFiles in the folder that holds the file at `path`.
size_t RemoveStaleAttemptFilesBeside(const std::string& path);

}  // namespace MIVO

#endif  // MIVO_DOCS_CONTENT_MIVO_STALE_ATTEMPT_FILES_H_
