// What every step of one upload carries, and the rules shared by all steps:
// how a step hands on to the next one and how a package ends.
//
// Each step owns its copy of the job. The uploader pointer is not owning:
// uploaders are registered by the logger facade and live until the process
// ends.
#ifndef MIVO_LOGGER_MIVO_LOG_UPLOAD_JOB_H_
#define MIVO_LOGGER_MIVO_LOG_UPLOAD_JOB_H_

#include <memory>

#include "logger/mivo_log_uploader.h"

namespace MIVO {
namespace LOGGER {

struct MivoLogUploadJob {
  std::shared_ptr<MivoLogUploadPkg> package;
  MivoLogUploadCallback completion;
  const void* user_data = nullptr;
  MivoLogUploaderImpl* uploader = nullptr;
};

using MivoLogUploadStep = void (*)(MivoLogUploadJob job);

// Runs `step` with `job` on the logger worker thread: posted when the worker
// is running and the caller is another thread, at once otherwise (on the
// worker itself, or on the caller's thread while no worker runs, so that a
// stopped worker never swallows a package).
void HandOnUploadStep(MivoLogUploadJob job, MivoLogUploadStep step);

// Ends the package: completion(package, code, user data), then the zip goes
// (see RemoveUploadZip). The completion is called exactly once per package.
void FinishWithError(MivoLogUploadJob& job, MivoLogErrorCode code);
// Marks the package uploaded, reports 0, then removes the zip.
void FinishSuccess(MivoLogUploadJob& job);

// Removes the package's zip when its zip path and file name are set, the
// file exists and the name ends in ".zip". A package that ended before its
// zip was made has no zip path and keeps every file.
void RemoveUploadZip(const MivoLogUploadPkg& package);

}  // namespace LOGGER
}  // namespace MIVO

#endif  // MIVO_LOGGER_MIVO_LOG_UPLOAD_JOB_H_
