#include "logger/mivo_log_credential_request.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "logger/mivo_log_connection_center.h"
#include "logger/mivo_log_uploader_impl.h"
#include "logger/mivo_logger.h"

namespace MIVO {
namespace LOGGER {
namespace {

// A finish may be dropped unrun (a stopped engine drops requests in flight,
// a queue that is cleared destroys its calls): the job is shared so that
// whichever copy goes last can still end the package.
class PendingJob {
 public:
  explicit PendingJob(MivoLogUploadJob job) : job_(std::move(job)) {}
  // A package whose finish never came ends as never sent, on the worker
  // (the last copy may go on the engine's thread).
  ~PendingJob() {
    if (!job_.completion) return;
    auto job = std::make_shared<MivoLogUploadJob>(std::move(job_));
    RunOnLoggerWorker(
        [job] { FinishWithError(*job, kMivoLogRequestNotSent); });
  }
  MivoLogUploadJob Take() {
    MivoLogUploadJob job = std::move(job_);
    job_.completion = nullptr;
    return job;
  }

 private:
  MivoLogUploadJob job_;
};

void OnAuthResponse(MivoLogUploadJob job, std::shared_ptr<std::string> body,
                    uint32_t code) {
  MivoLogCredentials credentials;
  const MivoLogErrorCode result =
      ReadCredentialAnswer(body, code, &credentials);
  if (result != kMivoLogUploadOk) {
    FinishWithError(job, result);
    return;
  }
  PutPackage(std::move(job), credentials);
}

void OnPutFinished(MivoLogUploadJob job, uint32_t code) {
  if (code != 0) {
    FinishWithError(job, kMivoLogPutFailed);
    return;
  }
  FinishSuccess(job);
}

}  // namespace

void RequestCredentials(MivoLogUploadJob job) {
  const std::string url = BuildAuthUrl(*job.uploader, kLogAuthPath);
  if (url.empty()) {
    FinishWithError(job, kMivoLogEmptyRequestUrl);
    return;
  }
  const std::string body = BuildAuthRequest(*job.uploader, *job.package);
  if (body.empty()) {
    FinishWithError(job, kMivoLogEmptyRequestBody);
    return;
  }
  // When nothing is sent, the last copy of `pending` goes on return and
  // ends the package.
  auto pending = std::make_shared<PendingJob>(std::move(job));
  GetConnectionCenter()->PostRequest(
      url, body,
      [pending](uint32_t, std::shared_ptr<std::string> answer, uint32_t code) {
        OnAuthResponse(pending->Take(), std::move(answer), code);
      });
}

void PutPackage(MivoLogUploadJob job, const MivoLogCredentials& credentials) {
  const std::string url = BuildPutUrl(credentials);
  const std::vector<std::string> headers =
      BuildPutHeaders(credentials, FormatGmtDate());
  job.package->url = url;
  const std::string zip = job.package->zip_path;
  auto pending = std::make_shared<PendingJob>(std::move(job));
  GetConnectionCenter()->PutFile(
      url, headers, zip,
      [pending](uint32_t, std::shared_ptr<std::string>, uint32_t code) {
        OnPutFinished(pending->Take(), code);
      });
}

}  // namespace LOGGER
}  // namespace MIVO
