// The id of the calling process, for code that must tell a child forked
// from the process apart from the process that set it up, on paths too hot
// for a system call per use (every log line).
//
// Any thread, also in a forked child, where it takes no lock and allocates
// nothing: a fork handler sets the child's id before fork() returns there.
#ifndef MIVO_LOGGER_MIVO_LOG_PROCESS_ID_H_
#define MIVO_LOGGER_MIVO_LOG_PROCESS_ID_H_

#include <sys/types.h>

namespace MIVO {
namespace LOGGER {

// getpid() as of the last fork. Call it once before the process forks (a
// writer does at Init), so that the fork handler is in place by then.
pid_t LogProcessId();

}  // namespace LOGGER
}  // namespace MIVO

#endif  // MIVO_LOGGER_MIVO_LOG_PROCESS_ID_H_
