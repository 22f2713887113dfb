// The network part of an upload, on the logger worker thread: after packing,
// the package asks the log credential service for temporary storage
// credentials, then PUTs its zip to object storage with them.
//
//   RequestCredentials -> (POST) OnAuthResponse -> PutPackage
//     -> (PUT) OnPutFinished -> FinishSuccess
//
// Every way out ends the package through FinishWithError or FinishSuccess,
// which also remove its zip: -11 no https credential service URL, -10 no
// request body, -12 a request that could not be sent (logger or HTTP engine
// stopped), -13 the credential request failed or its answer is unusable,
// -14 the PUT failed (transfer error or a status other than 200).
#ifndef MIVO_LOGGER_MIVO_LOG_CREDENTIAL_REQUEST_H_
#define MIVO_LOGGER_MIVO_LOG_CREDENTIAL_REQUEST_H_

#include "logger/mivo_log_protocol.h"
#include "logger/mivo_log_upload_job.h"

namespace MIVO {
namespace LOGGER {

// Runs with a packed, checked package.
void RequestCredentials(MivoLogUploadJob job);
// Sends the signed PUT of the package's zip.
void PutPackage(MivoLogUploadJob job, const MivoLogCredentials& credentials);

}  // namespace LOGGER
}  // namespace MIVO

#endif  // MIVO_LOGGER_MIVO_LOG_CREDENTIAL_REQUEST_H_
