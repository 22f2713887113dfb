#include "logger/mivo_log_pack_steps.h"

#include <set>
#include <string>
#include <utility>

#include "logger/mivo_log_credential_request.h"
#include "logger/mivo_log_scramble.h"
#include "logger/mivo_log_uploader_impl.h"
#include "logger/mivo_log_writer_impl.h"
#include "logger/mivo_log_zip.h"

namespace MIVO {
namespace LOGGER {
namespace {

// Longest an upload waits for one writer to write its queued lines.
constexpr int kUploadWriteWaitMs = 2000;

}  // namespace

void CollectWriterFiles(MivoLogUploadJob job) {
  MivoLogUploadPkg& package = *job.package;
  if (package.writers.empty()) {
    FinishWithError(job, kMivoLogNoWriter);
    return;
  }
  for (const std::shared_ptr<MivoLogWriter>& writer : package.writers) {
    auto* impl = dynamic_cast<MivoLogWriterImpl*>(writer.get());
    if (impl == nullptr) {
      const std::vector<std::string>& ring = writer->GetLogFiles();
      package.files.insert(package.files.end(), ring.begin(), ring.end());
      continue;
    }
    // Lines wait a moment before the writer takes them; an upload carries
    // every line written before it was asked for.
    impl->WriteQueuedLines(kUploadWriteWaitMs);
    // The owner may start the writer again in another folder meanwhile.
    std::vector<std::string> ring;
    impl->GetRing(&ring, &package.folder);
    package.files.insert(package.files.end(), ring.begin(), ring.end());
  }
  HandOnUploadStep(std::move(job), PackAndRequest);
}

void NormaliseFiles(MivoLogUploadJob job) {
  MivoLogUploadPkg& package = *job.package;
  if (package.files.empty()) {
    FinishWithError(job, kMivoLogNoFile);
    return;
  }
  for (std::string& path : package.files) {
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
  }
  const std::string& first = package.files.front();
  const size_t slash = first.rfind('/');
  package.folder =
      slash == std::string::npos ? std::string() : first.substr(0, slash + 1);
  HandOnUploadStep(std::move(job), PackAndRequest);
}

void PackAndRequest(MivoLogUploadJob job) {
  MivoLogUploadPkg& package = *job.package;
  const std::set<std::string> sorted(package.files.begin(),
                                     package.files.end());
  package.files.assign(sorted.begin(), sorted.end());
  if (package.files.empty()) {
    FinishWithError(job, kMivoLogNoFile);
    return;
  }

  package.file_path = job.uploader->FilePathText(job.package);
  package.file_name = job.uploader->ZipNameText(job.package);
  if (package.file_name.empty()) {
    FinishWithError(job, kMivoLogEmptyZipName);
    return;
  }
  if (!HasZipSuffix(package.file_name)) package.file_name += ".zip";
  package.zip_path = package.folder + package.file_name;

  MivoZipHandle zip = nullptr;
  const int32_t code = ZipFiles(package.zip_path, package.files, &zip);
  if (code != 0) {
    CloseZip(zip);
    FinishWithError(job, static_cast<MivoLogErrorCode>(code));
    return;
  }

  std::string extra = job.uploader->ExtraInfoText(job.package);
  if (!extra.empty() && extra.size() <= kMaxExtraInfoLength) {
    extra += '\n';
    // An entry that cannot be opened is only left out; bytes the archive
    // refused leave it broken, and a broken archive is never sent.
    if (AddZipEntry(zip, ScrambleLogLine(extra), "systeminfo.txt") ==
        kMivoLogZipCreateFailed) {
      CloseZip(zip);
      FinishWithError(job, kMivoLogZipCreateFailed);
      return;
    }
  }
  // An archive that cannot be completed must not be sent.
  if (!CloseZip(zip) || !CheckZipArchive(package.zip_path)) {
    FinishWithError(job, kMivoLogZipCheckFailed);
    return;
  }
  RequestCredentials(std::move(job));
}

}  // namespace LOGGER
}  // namespace MIVO
