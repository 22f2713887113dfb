// A large page file through the download path (TaskManager::DownloadFile:
// task manager, queue, runner, HTTP engine, "_tmp" file and rename) beside
// the curl command-line tool, in the same run and against the same fast
// local server (sendfile from tmpfs). Both write into tmpfs. Prints both
// times and rates, best of three rounds, and the ratio ours/curl (goal: at
// most 1.3). The tool's figure is its wall time less its own start-up,
// measured in the same run: ours is taken in a process that runs already.
//
// Run by hand, inside the private network namespace:
//   build/<dir>/testing/netns/mivo-netns-run build/<dir>/bench/download_file_bench [MiB]
// (256 MiB by default), then at ten times the size; each scale needs three
// times its size on /dev/shm and is skipped, with a line, without it.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "bench/sendfile_http_server.h"
#include "bench/transfer_bench_files.h"
#include "docs/content/mivo_docs_file.h"
#include "docs/download/mivo_task_manager.h"
#include "kernel/mivo_connection_http.h"

namespace {

using mivo_bench::FileSize;
using mivo_bench::Seconds;

const int kRounds = 3;
const char kHash[] = "benchhash";
const char kName[] = "page.pdf";

// Seconds of one download through the task manager; negative on failure.
double OurDownload(const std::shared_ptr<MIVO::TaskManager>& manager,
                   const std::string& url) {
  std::promise<unsigned> done;
  const auto start = std::chrono::steady_clock::now();
  manager->DownloadFile({url}, kName, kHash, "bench",
                        [&done](const std::string&, u32 code) { done.set_value(code); },
                        nullptr, 1, false, 0);
  const unsigned code = done.get_future().get();
  const double wall = Seconds(start);
  if (code != 0) {
    fprintf(stderr, "download failed: %d\n", static_cast<int>(code));
    return -1;
  }
  return wall;
}

double CurlDownload(const std::string& url, const std::string& path) {
  return mivo_bench::TimedCommand({"curl", "-sS", "--fail", "-o", path, url});
}

// One scale: `mib` MiB served from `source`; false when a transfer failed.
bool RunScale(const std::shared_ptr<MIVO::TaskManager>& manager,
              const std::string& url, const std::string& source,
              const std::string& ours, const std::string& curlTarget,
              size_t mib, double curlStartUp) {
  const size_t bytes = mib * 1024 * 1024;
  // Our file, its "_tmp" while it lands, curl's file and the source.
  if (mivo_bench::FreeBytes(source) + mivo_bench::FileSize(source) <
      3ull * bytes) {
    printf("%zu MiB: skipped, /dev/shm has not room for three copies\n", mib);
    return true;
  }
  if (!mivo_bench::WritePatternFile(source, bytes)) {
    fprintf(stderr, "cannot write %s\n", source.c_str());
    return false;
  }
  printf("%zu MiB page file over loopback HTTP, best of %d rounds\n", mib,
         kRounds);
  double bestOurs = -1, bestCurl = -1;
  bool ok = true;
  for (int round = 0; round < kRounds; ++round) {
    unlink(ours.c_str());
    const double t = OurDownload(manager, url);
    if (!mivo_bench::KeepBest(
            t, FileSize(ours) == static_cast<long long>(bytes), &bestOurs)) {
      fprintf(stderr, "round %d: our download failed\n", round);
      ok = false;
    }
    unlink(curlTarget.c_str());
    const double c = CurlDownload(url, curlTarget);
    if (!mivo_bench::KeepBest(
            c, FileSize(curlTarget) == static_cast<long long>(bytes),
            &bestCurl)) {
      fprintf(stderr, "round %d: curl failed\n", round);
      ok = false;
    }
  }
  printf("  DownloadFile %6.3f s %7.1f MiB/s\n", bestOurs, mib / bestOurs);
  const double curl = mivo_bench::PrintCurlFigure(
      "curl tool   ", bestCurl, curlStartUp, static_cast<double>(mib));
  printf("  DownloadFile/curl time ratio: %.2f (goal: at most 1.3)\n",
         bestOurs / curl);
  unlink(ours.c_str());
  unlink(curlTarget.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? static_cast<size_t>(atoi(argv[1])) : 256;
  std::string dir, source;
  if (!mivo_bench::PrepareTransferFolder("mivo-download-bench", 0, &dir,
                                         &source)) {
    return 1;
  }
  const std::string curlTarget = dir + "/curl.bin";
  // Forked before the engine starts any thread; it opens the source anew
  // for every request, so each scale rewrites it.
  mivo_bench::SendfileHttpServer server("/page", source, "/unused");
  if (!server.Start()) {
    fprintf(stderr, "the benchmark server did not start\n");
    return 1;
  }
  const std::string url = server.Url("/page");
  const double curlStartUp = mivo_bench::CurlStartUpSeconds();

  MIVO::SetDocsCacheDirectory(dir + "/cache");
  const std::string ours = MIVO::GetLocalFilePath(kHash, kName);
  std::shared_ptr<MIVO::CONNECTION::MivoConnectionHttp> http =
      MIVO::CONNECTION::MivoConnectionHttp::GetInstance();
  http->Init();
  http->SetFrequenceControlThreshold(0);
  std::shared_ptr<MIVO::TaskManager> manager =
      MIVO::TaskManager::Create(MIVO::DownloadHooks());

  int status = 0;
  for (int factor : mivo_bench::kScaleFactors) {
    if (!RunScale(manager, url, source, ours, curlTarget, mib * factor,
                  curlStartUp)) {
      status = 1;
    }
  }

  manager->UnInit();
  http->UnInit();
  server.Stop();
  unlink(source.c_str());
  system(("rm -rf " + dir).c_str());
  return status;
}
