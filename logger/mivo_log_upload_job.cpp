/*
 * Carries an upload job from one step to the next and ends it; both outcomes pass through
 * EndPackage, so the completion and the zip's removal keep one order.
 */
#include "logger/mivo_log_upload_job.h"

#include <functional>
#include <utility>

#include "logger/mivo_log_zip.h"
#include "logger/mivo_logger.h"
#include "xplatform/common/mivofile.h"

namespace MIVO {
namespace LOGGER {
namespace {

void EndPackage(MivoLogUploadJob& job, MivoLogErrorCode code) {
  MivoLogUploadCallback completion = std::move(job.completion);
  // A move need not leave its source empty, so the job's completion is cleared: ending the same
  // job again calls nothing.
  job.completion = nullptr;
  if (completion) completion(job.package, code, job.user_data);
  RemoveUploadZip(*job.package);
}

}  // namespace

void HandOnUploadStep(MivoLogUploadJob job, MivoLogUploadStep step) {
  // Copies of the lambda share this one job, and the step moves it out, so the lambda is good for
  // a single run.
  auto held = std::make_shared<MivoLogUploadJob>(std::move(job));
  RunOnLoggerWorker([held, step] { step(std::move(*held)); });
}

void FinishWithError(MivoLogUploadJob& job, MivoLogErrorCode code) {
  EndPackage(job, code);
}

void FinishSuccess(MivoLogUploadJob& job) {
  job.package->uploaded = 1;
  EndPackage(job, kMivoLogUploadOk);
}

void RemoveUploadZip(const MivoLogUploadPkg& package) {
  if (package.zip_path.empty() || package.file_name.empty()) return;
  if (!HasZipSuffix(package.file_name)) return;
  if (mivofile_exists(package.zip_path.c_str())) {
    mivofile_remove(package.zip_path.c_str());
  }
}

}  // namespace LOGGER
}  // namespace MIVO
