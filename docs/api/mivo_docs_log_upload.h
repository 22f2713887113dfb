// Upload of the documents log: the log uploader registered under the
// writer's name "MivoLogDocsSDK" packs the writer's ring of files and sends
// it to the log credential service and object storage.
//
// No export starts an upload; the routine is there for the library's own
// use. The configuration runs on the first upload after each start of the
// library (the library's shutdown stops the uploader).
#ifndef MIVO_DOCS_API_MIVO_DOCS_LOG_UPLOAD_H_
#define MIVO_DOCS_API_MIVO_DOCS_LOG_UPLOAD_H_

#include "logger/mivo_log_uploader.h"

namespace MIVO {

// The product name and the "systeminfo.txt" text of documents log uploads.
extern const char kDocsLogProductName[];  // "MivoDocs"
extern const char kDocsLogExtraInfo[];    // "Logs of MivoDocs"

// Configures the uploader: app info (the effective application id in
// decimal, the deployment's signing string, "MivoDocs", the library's
// version), the documents writer, a file path of the application id and the
// extra info text. Needs the controller.
void ConfigureDocsLogUploader();

// Runs ConfigureDocsLogUploader unless the uploader is configured (when it
// throws, the exception reaches the caller and the next call tries again),
// then uploads the documents writer's ring. `completion` (may be empty) is called once
// on the logger worker thread with the outcome.
void UploadDocsLogs();
void UploadDocsLogs(LOGGER::MivoLogUploadCallback completion);

}  // namespace MIVO

#endif  // MIVO_DOCS_API_MIVO_DOCS_LOG_UPLOAD_H_
