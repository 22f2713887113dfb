#include "docs/api/mivo_docs_log_upload.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "config/mivo_deployment.h"
#include "docs/api/log/mivo_docs_log.h"
#include "docs/api/mivo_docs_impl.h"
#include "docs/api/mivo_settings.h"
#include "logger/mivo_log_uploader_impl.h"
#include "logger/mivo_logger.h"

namespace MIVO {

const char kDocsLogProductName[] = "MivoDocs";
const char kDocsLogExtraInfo[] = "Logs of MivoDocs";

namespace {

std::shared_ptr<LOGGER::MivoLogUploader> DocsLogUploader() {
  return LOGGER::GetLogUploader(kDocsLogWriterName);
}

}  // namespace

void ConfigureDocsLogUploader() {
  const std::shared_ptr<LOGGER::MivoLogUploader> uploader = DocsLogUploader();
  const std::string appId =
      std::to_string(MivoDocsImpl::GetInstance()->settings()->GetAppID(false));
  LOGGER::MivoLogAppInfo info;
  info.appId = appId;
  info.appSign = CONFIG::GetDeployment().log_upload_signing;
  info.appName = kDocsLogProductName;
  info.appVersion = DocsVersionText();
  uploader->SetAppInfo(info);
  uploader->AddLogWriters({kDocsLogWriterName});
  uploader->SetFilePathCallback(
      [appId](const std::shared_ptr<LOGGER::MivoLogUploadPkg>&,
              const void*) { return appId; },
      nullptr);
  uploader->SetExtraInfoCallback(
      [](const std::shared_ptr<LOGGER::MivoLogUploadPkg>&, const void*) {
        return std::string(kDocsLogExtraInfo);
      },
      nullptr);
}

void UploadDocsLogs() { UploadDocsLogs(nullptr); }

void UploadDocsLogs(LOGGER::MivoLogUploadCallback completion) {
  {
    // The library's shutdown stops the uploader (UninitDocsLog), and a
    // stopped uploader drops uploads without a word: configure it again on
    // the first upload after each start. When the configuration throws the
    // uploader stays unconfigured and the next call tries again.
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    auto uploader =
        std::static_pointer_cast<LOGGER::MivoLogUploaderImpl>(DocsLogUploader());
    if (!uploader->IsInitialised()) ConfigureDocsLogUploader();
  }
  if (!completion) {
    completion = [](const std::shared_ptr<LOGGER::MivoLogUploadPkg>&,
                    LOGGER::MivoLogErrorCode, const void*) {};
  }
  DocsLogUploader()->UploadLogs(std::move(completion), nullptr);
}

}  // namespace MIVO
