// Helpers for upload tests: a folder fixture with a configured uploader,
// waiting for a package's completion (and for the zip removal after it), and
// reading an archive back with Python's zipfile module.
#ifndef MIVO_LOGGER_MIVO_LOG_UPLOAD_TEST_UTIL_H_
#define MIVO_LOGGER_MIVO_LOG_UPLOAD_TEST_UTIL_H_

#include <stdio.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "logger/mivo_log_test_util.h"
#include "logger/mivo_log_uploader_impl.h"
#include "logger/mivo_logger.h"
#include "utils/mivo_queue_runner.h"
#include "utils/mivoencode.h"
#include "utils/mivohash.h"
#include "xplatform/common/mivofile.h"
#include "xplatform/common/mivotaskio.h"

namespace MIVO {
namespace LOGGER {
namespace testing {

// One entry as Python's zipfile reads it.
struct ZipEntry {
  std::string name;  // decoded by zipfile, as UTF-8
  int flag_bits = 0;
  int compress_type = 0;
  std::string date_time;  // "Y-M-D-h-m-s"
  long external_attr = -1;
  long internal_attr = -1;
  size_t extra_length = 0;
  size_t comment_length = 0;
  long long size = -1;
  std::string sha1;  // of the content, checked against the CRC on reading
  std::string content;  // entries of up to 4096 bytes only
};

struct ZipListing {
  bool read = false;  // zipfile opened the archive and every CRC matched
  size_t comment_length = 0;
  std::vector<ZipEntry> entries;
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const ZipEntry& e : entries) names.push_back(e.name);
    return names;
  }
};

inline std::string Sha1Hex(const std::string& data) {
  u8 digest[21];
  UTILS::Sha1Digest(digest, data.data(), static_cast<u32>(data.size()));
  const mivo::strutf8 hex = UTILS::HexEncode(digest, 20);
  return std::string(hex.c_str(), hex.length());
}

inline std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// Returns once every call queued on the logger worker so far has run (at
// once while the worker is stopped).
inline void DrainLoggerWorker() {
  CMIVOTaskIO* worker = GetWorkerTask();
  if (!worker->IsStarted()) return;
  auto drained = std::make_shared<std::promise<void>>();
  std::function<void()> mark = [drained] { drained->set_value(); };
  if (MivoLogManager::Instance().queue_runner().Post(mark, worker, 0,
                                                     nullptr) != 0) {
    drained->get_future().wait();
  }
}

// What one package's completion saw.
struct UploadOutcome {
  bool called = false;
  int calls = 0;
  int32_t code = 1;
  const void* user_data = nullptr;
  bool on_worker = false;
  bool zip_existed = false;  // the zip was on disk during the completion
  std::shared_ptr<MivoLogUploadPkg> package;
};

class UploadTest : public LogFolderTest {
 protected:
  void SetUp() override {
    LogFolderTest::SetUp();
    uploader_ = std::make_shared<MivoLogUploaderImpl>();
    uploader_->SetAppInfo("1234", "", "MivoDocs", "1.0.0");
  }
  void TearDown() override {
    uploader_->UnInit();
    LogFolderTest::TearDown();
  }

  // A completion that records into `outcome` and keeps a hard link to the
  // zip as `capture` (when not empty).
  MivoLogUploadCallback Recorder(std::shared_ptr<UploadOutcome> outcome,
                                 const std::string& capture = std::string()) {
    return [this, outcome, capture](
               const std::shared_ptr<MivoLogUploadPkg>& package,
               MivoLogErrorCode code, const void* userData) {
      std::lock_guard<std::mutex> lock(lock_);
      outcome->called = true;
      ++outcome->calls;
      outcome->code = code;
      outcome->user_data = userData;
      outcome->package = package;
      outcome->on_worker = CMIVOTaskBase::GetCurrentTask() == GetWorkerTask();
      outcome->zip_existed = !package->zip_path.empty() &&
                             mivofile_exists(package->zip_path.c_str());
      if (outcome->zip_existed && !capture.empty()) {
        link(package->zip_path.c_str(), capture.c_str());
      }
      done_.notify_all();
    };
  }

  // Waits for the completion, then until the step that called it has ended
  // (the zip removal follows the completion in that step).
  void Wait(const std::shared_ptr<UploadOutcome>& outcome) {
    {
      std::unique_lock<std::mutex> lock(lock_);
      done_.wait(lock, [&] { return outcome->called; });
    }
    DrainWorker();
  }

  static void DrainWorker() { DrainLoggerWorker(); }

  // Uploads `files` and waits; the zip is kept as Path("captured.zip").
  std::shared_ptr<UploadOutcome> UploadFilesAndWait(
      const std::vector<std::string>& files) {
    auto outcome = std::make_shared<UploadOutcome>();
    uploader_->UploadFiles(files, Recorder(outcome, Path("captured.zip")),
                           nullptr);
    Wait(outcome);
    return outcome;
  }

  // Reads an archive with Python's zipfile module.
  ZipListing ReadZip(const std::string& zipPath) {
    static const char kScript[] =
        "import hashlib, sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "print(len(z.comment))\n"
        "for i in z.infolist():\n"
        "    data = z.read(i)\n"
        "    print(i.filename.encode('utf-8').hex(), i.flag_bits,\n"
        "          i.compress_type, '%d-%d-%d-%d-%d-%d' % i.date_time,\n"
        "          i.external_attr, i.internal_attr, len(i.extra),\n"
        "          len(i.comment), i.file_size,\n"
        "          hashlib.sha1(data).hexdigest(),\n"
        "          data.hex() if 0 < len(data) <= 4096 else '-')\n";
    const std::string script = Path("readzip.py");
    WriteBytes(script, kScript);
    ZipListing listing;
    // Debian's interpreter (scripts/setup installs it), not whichever one
    // the PATH finds first.
    const std::string command =
        "/usr/bin/python3 '" + script + "' '" + zipPath + "'";
    int status;
    const std::string output = RunCommand(command, &status);
    std::istringstream lines(output);
    if (!(lines >> listing.comment_length)) return listing;
    ZipEntry e;
    std::string hexName, hexContent;
    while (lines >> hexName >> e.flag_bits >> e.compress_type >> e.date_time >>
           e.external_attr >> e.internal_attr >> e.extra_length >>
           e.comment_length >> e.size >> e.sha1 >> hexContent) {
      e.name = FromHex(hexName);
      e.content = hexContent == "-" ? std::string() : FromHex(hexContent);
      listing.entries.push_back(e);
    }
    listing.read = status == 0;
    return listing;
  }

  std::shared_ptr<MivoLogUploaderImpl> uploader_;
  std::mutex lock_;
  std::condition_variable done_;
};

}  // namespace testing
}  // namespace LOGGER
}  // namespace MIVO

#endif  // MIVO_LOGGER_MIVO_LOG_UPLOAD_TEST_UTIL_H_
