// The credential request of an upload: after packing, the package asks the
// log credential service for temporary storage credentials.
//
// No credential service address is configured in this build yet, so the
// request URL is empty and every packed package ends with -11 (its zip
// removed).
#ifndef MIVO_LOGGER_MIVO_LOG_CREDENTIAL_REQUEST_H_
#define MIVO_LOGGER_MIVO_LOG_CREDENTIAL_REQUEST_H_

#include "logger/mivo_log_upload_job.h"

namespace MIVO {
namespace LOGGER {

// Runs on the logger worker thread with a packed, checked package.
void RequestCredentials(MivoLogUploadJob job);

}  // namespace LOGGER
}  // namespace MIVO

#endif  // MIVO_LOGGER_MIVO_LOG_CREDENTIAL_REQUEST_H_
