// The packaging steps of an upload, run on the logger worker thread: they
// gather the files of a package, make its zip archive with a
// "systeminfo.txt" entry from the extra-info callback, check it, and hand
// the package on to the credential request.
#ifndef MIVO_LOGGER_MIVO_LOG_PACK_STEPS_H_
#define MIVO_LOGGER_MIVO_LOG_PACK_STEPS_H_

#include <stddef.h>

#include "logger/mivo_log_upload_job.h"

namespace MIVO {
namespace LOGGER {

// Extra-info texts of 1 to this many bytes become "systeminfo.txt".
constexpr size_t kMaxExtraInfoLength = 10485759;

// Writer-based uploads: the ring files of every writer of the package, the
// zip made in the last writer's folder. No writer: -5.
void CollectWriterFiles(MivoLogUploadJob job);
// File uploads: "\" becomes "/" in every path, and the zip is made in the
// folder of the first path (the current directory when it has none). No
// file: -3.
void NormaliseFiles(MivoLogUploadJob job);
// Sorts and de-duplicates the files, names the zip (file-path callback,
// then zip-name callback; ".zip" appended when missing), packs it, adds
// the scrambled extra info and checks the archive: -3, -4, -6 or -9, else
// on to the credential request.
void PackAndRequest(MivoLogUploadJob job);

}  // namespace LOGGER
}  // namespace MIVO

#endif  // MIVO_LOGGER_MIVO_LOG_PACK_STEPS_H_
