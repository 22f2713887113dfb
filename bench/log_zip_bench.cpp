// Packing a 100 MiB log file for upload, beside a bare minizip loop over the
// same file measured in the same run.
//
// The upload side runs the whole packing of an upload (file list, names,
// archive with its extra-info entry, size check) through UploadFiles and
// stops the clock at the completion; the baseline opens an archive, deflates
// the file into one entry at the same level in chunks of the same size and
// closes the archive. Each side runs the given number of rounds,
// alternating; the best time of each is compared. Peak memory growth is the rise of the process's
// peak resident size over one run (reset through /proc/self/clear_refs);
// later rounds reuse heap pages freed by earlier ones, so the first round
// and the figure over all rounds are the telling ones.
//
// Usage: log_zip_bench [folder [MiB [rounds]]]
// (default: $TMPDIR or /tmp, 100 MiB, 5 rounds)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logger/mivo_log_scramble.h"
#include "logger/mivo_log_uploader_impl.h"
#include "logger/mivo_log_zip.h"
#include "logger/mivo_logger.h"

namespace {

using MIVO::LOGGER::MivoLogErrorCode;
using MIVO::LOGGER::MivoLogUploaderImpl;
using MIVO::LOGGER::MivoLogUploadPkg;

// Scrambled log lines of the documents log's shape, up to `fileSize` bytes.
void WriteLogFile(const std::string& path, size_t fileSize) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) abort();
  std::string buffer;
  size_t written = 0;
  unsigned seed = 12345;
  char line[256];
  while (written < fileSize) {
    seed = seed * 1103515245 + 12345;
    const int n = snprintf(
        line, sizeof(line),
        "[2026-12-13 10:%02u:%02u,%u][notice][docs_mt:%u][KEY_DOCAPI]"
        "[MivoDocsImpl::OnPageReady][%u]:doc %u page %u ready in %u ms\n",
        (seed >> 8) % 60, (seed >> 14) % 60, (seed >> 4) % 1000,
        4711 + (seed >> 20) % 3, 300 + (seed >> 9) % 900, seed % 100000,
        (seed >> 3) % 400, (seed >> 17) % 50);
    std::string unit(line, n);
    MIVO::LOGGER::ScrambleLogBytes(&unit[0], unit.size(), 0);
    const size_t take = std::min(unit.size(), fileSize - written);
    buffer.append(unit, 0, take);
    written += take;
    if (buffer.size() >= (1u << 20) || written == fileSize) {
      if (fwrite(buffer.data(), 1, buffer.size(), file) != buffer.size()) abort();
      buffer.clear();
    }
  }
  fclose(file);
}

// kB figure of one /proc/self/status line, or -1.
long StatusKb(const char* key) {
  FILE* file = fopen("/proc/self/status", "r");
  if (file == nullptr) return -1;
  char line[256];
  long value = -1;
  const size_t keyLength = strlen(key);
  while (fgets(line, sizeof(line), file) != nullptr) {
    if (strncmp(line, key, keyLength) == 0) {
      value = strtol(line + keyLength, nullptr, 10);
      break;
    }
  }
  fclose(file);
  return value;
}

bool ResetPeak() {
  FILE* file = fopen("/proc/self/clear_refs", "w");
  if (file == nullptr) return false;
  const bool ok = fputs("5", file) >= 0;
  return fclose(file) == 0 && ok;
}

struct Run {
  double seconds = 0;
  long peak_growth_kb = -1;
};

template <typename Body>
Run Measure(Body body) {
  Run run;
  const bool peakReset = ResetPeak();
  const long rssBefore = StatusKb("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  body();
  run.seconds = std::chrono::duration<double>(
                    std::chrono::steady_clock::now() - start).count();
  if (peakReset && rssBefore >= 0) run.peak_growth_kb = StatusKb("VmHWM:") - rssBefore;
  return run;
}

void BareMinizip(const std::string& source, const std::string& zipPath) {
  zipFile zip = zipOpen(zipPath.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) abort();
  zip_fileinfo info = {};
  if (zipOpenNewFileInZip(zip, "log.txt", &info, nullptr, 0, nullptr, 0,
                          nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION) != ZIP_OK) {
    abort();
  }
  FILE* file = fopen(source.c_str(), "rb");
  if (file == nullptr) abort();
  std::vector<char> chunk(MIVO::LOGGER::kZipChunkSize);
  size_t got;
  while ((got = fread(chunk.data(), 1, chunk.size(), file)) > 0) {
    zipWriteInFileInZip(zip, chunk.data(), static_cast<unsigned>(got));
  }
  fclose(file);
  zipCloseFileInZip(zip);
  zipClose(zip, nullptr);
}

class UploadPacker {
 public:
  UploadPacker() : uploader_(std::make_shared<MivoLogUploaderImpl>()) {
    uploader_->SetAppInfo("1234", "", "MivoDocs", "1.0.0");
    uploader_->SetExtraInfoCallback(
        [](const std::shared_ptr<MivoLogUploadPkg>&, const void*) {
          return std::string("Logs of MivoDocs");
        },
        nullptr);
  }
  ~UploadPacker() { uploader_->UnInit(); }

  // Packs `source` and returns the code its completion got.
  int32_t Pack(const std::string& source) {
    bool done = false;
    int32_t result = 1;
    uploader_->UploadFiles(
        {source},
        [&](const std::shared_ptr<MivoLogUploadPkg>&, MivoLogErrorCode code,
            const void*) {
          std::lock_guard<std::mutex> lock(lock_);
          result = code;
          done = true;
          finished_.notify_all();
        },
        nullptr);
    std::unique_lock<std::mutex> lock(lock_);
    finished_.wait(lock, [&] { return done; });
    return result;
  }

 private:
  std::shared_ptr<MivoLogUploaderImpl> uploader_;
  std::mutex lock_;
  std::condition_variable finished_;
};

}  // namespace

int main(int argc, char** argv) {
  const char* base = argc > 1 ? argv[1] : getenv("TMPDIR");
  const size_t fileSize =
      (argc > 2 ? std::max(1L, strtol(argv[2], nullptr, 10)) : 100L) << 20;
  const int rounds = argc > 3 ? std::max(1, atoi(argv[3])) : 5;
  std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") +
                        "/mivozip_bench_XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) abort();
  const std::string folder = pattern + "/";
  const std::string source = folder + "mivodocslog1.txt";
  WriteLogFile(source, fileSize);

  const bool overallReset = ResetPeak();
  const long overallBefore = StatusKb("VmRSS:");
  auto packer = std::make_unique<UploadPacker>();
  Run bestUpload, bestBare;
  bestUpload.seconds = bestBare.seconds = 1e9;
  long firstBarePeak = -1, firstUploadPeak = -1;
  for (int round = 0; round < rounds; ++round) {
    Run bare = Measure([&] { BareMinizip(source, folder + "bare.zip"); });
    unlink((folder + "bare.zip").c_str());
    int32_t code = 0;
    Run upload = Measure([&] { code = packer->Pack(source); });
    // Packed and checked, then handed to the HTTP engine for the
    // credential request, which nothing runs here: the package ends as
    // not sent, and nothing leaves the machine.
    if (code != MIVO::LOGGER::kMivoLogRequestNotSent) {
      fprintf(stderr, "packing ended with %d\n", code);
      return 1;
    }
    printf("round %d: bare minizip %.3f s (peak +%ld KiB), upload packing "
           "%.3f s (peak +%ld KiB)\n",
           round + 1, bare.seconds, bare.peak_growth_kb, upload.seconds,
           upload.peak_growth_kb);
    if (round == 0) {
      firstBarePeak = bare.peak_growth_kb;
      firstUploadPeak = upload.peak_growth_kb;
    }
    if (bare.seconds < bestBare.seconds) bestBare = bare;
    if (upload.seconds < bestUpload.seconds) bestUpload = upload;
  }
  const double mib = static_cast<double>(fileSize) / (1 << 20);
  printf("bare minizip:   best %.3f s  %.1f MiB/s  first-round peak growth "
         "%ld KiB\n",
         bestBare.seconds, mib / bestBare.seconds, firstBarePeak);
  printf("upload packing: best %.3f s  %.1f MiB/s  first-round peak growth "
         "%ld KiB\n",
         bestUpload.seconds, mib / bestUpload.seconds, firstUploadPeak);
  printf("ratio upload/bare: %.3f (goal <= 1.2)\n",
         bestUpload.seconds / bestBare.seconds);
  if (overallReset && overallBefore >= 0) {
    printf("peak growth over all rounds (both sides, uploader set-up "
           "included): %ld KiB\n",
           StatusKb("VmHWM:") - overallBefore);
  }
  // The uploader removes a package's zip after its completion: it has
  // stopped once it is gone, and the folder is empty.
  packer.reset();
  unlink(source.c_str());
  rmdir(pattern.c_str());
  return 0;
}
