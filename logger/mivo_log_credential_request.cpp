#include "logger/mivo_log_credential_request.h"

namespace MIVO {
namespace LOGGER {

void RequestCredentials(MivoLogUploadJob job) {
  FinishWithError(job, kMivoLogEmptyRequestUrl);
}

}  // namespace LOGGER
}  // namespace MIVO
