// Many page files of a converted-cache download (TaskManager::DownloadFile
// with the cache flag, as a cache save issues them: six transfers at a time
// through the download queue, "_tmp" files and renames) beside the curl
// command-line tool fetching the same files six at a time, in the same run
// and against the same fast local server (sendfile from tmpfs). Both write
// into tmpfs. Prints both times and rates, best of three rounds, and the
// ratio ours/curl (goal: at most 1.3). The tool's figure is its wall time
// less its own start-up, measured in the same run: ours is taken in a
// process that runs already.
//
// Run by hand, inside the private network namespace:
//   build/<dir>/testing/netns/mivo-netns-run build/<dir>/bench/cache_download_bench [FILES] [MiB]
// (64 files of 4 MiB by default), then with ten times the files; each
// scale needs twice its bytes on /dev/shm and is skipped, with a line,
// without it.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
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
const char kHash[] = "benchcache";

std::string NameOf(int i) { return "part" + std::to_string(i); }
std::string UrlOf(const std::string& base, int i) {
  return base + "?f=" + std::to_string(i);
}

// Seconds of one cache download of `files` files; negative on failure.
double OurDownload(const std::shared_ptr<MIVO::TaskManager>& manager,
                   const std::string& base, int files, u32 seq) {
  std::mutex lock;
  std::condition_variable done;
  int ended = 0, failed = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < files; ++i) {
    manager->DownloadFile(
        {UrlOf(base, i)}, NameOf(i), kHash, "bench",
        [&](const std::string&, u32 code) {
          std::lock_guard<std::mutex> hold(lock);
          ++ended;
          if (code != 0) ++failed;
          done.notify_all();
        },
        nullptr, seq, true, 0);
  }
  std::unique_lock<std::mutex> hold(lock);
  done.wait(hold, [&] { return ended == files; });
  const double wall = Seconds(start);
  return failed == 0 ? wall : -1;
}

double CurlDownload(const std::string& base, int files,
                    const std::string& dir) {
  std::vector<std::string> args = {"curl", "-sS", "--fail", "--parallel",
                                   "--parallel-max", "6"};
  for (int i = 0; i < files; ++i) {
    args.push_back("-o");
    args.push_back(dir + "/curl_" + NameOf(i));
    args.push_back(UrlOf(base, i));
  }
  return mivo_bench::TimedCommand(args);
}

void RemoveAll(const std::string& dir, int files) {
  for (int i = 0; i < files; ++i) {
    unlink(MIVO::GetLocalFilePath(kHash, NameOf(i)).c_str());
    unlink((dir + "/curl_" + NameOf(i)).c_str());
  }
}

bool AllComplete(const std::string& dir, int files, long long bytes,
                 bool ours) {
  for (int i = 0; i < files; ++i) {
    const std::string path = ours ? MIVO::GetLocalFilePath(kHash, NameOf(i))
                                  : dir + "/curl_" + NameOf(i);
    if (FileSize(path) != bytes) return false;
  }
  return true;
}

// One scale: `files` files of `mib` MiB; false when a transfer failed.
bool RunScale(const std::shared_ptr<MIVO::TaskManager>& manager,
              const std::string& base, const std::string& dir, int files,
              size_t mib, double curlStartUp) {
  const size_t bytes = mib * 1024 * 1024;
  // Our files, their "_tmp" files while they land (six at a time) and
  // curl's files.
  if (mivo_bench::FreeBytes(dir) <
      (2ull * static_cast<unsigned long long>(files) + 6) * bytes) {
    printf("%d files of %zu MiB: skipped, /dev/shm has not room for two "
           "copies\n",
           files, mib);
    return true;
  }
  printf("%d page files of %zu MiB over loopback HTTP, six at a time, best "
         "of %d rounds\n",
         files, mib, kRounds);
  double bestOurs = -1, bestCurl = -1;
  bool ok = true;
  for (int round = 0; round < kRounds; ++round) {
    RemoveAll(dir, files);
    const double t = OurDownload(manager, base, files, 100 + round);
    if (!mivo_bench::KeepBest(
            t, AllComplete(dir, files, static_cast<long long>(bytes), true),
            &bestOurs)) {
      fprintf(stderr, "round %d: our download failed\n", round);
      ok = false;
    }
    const double c = CurlDownload(base, files, dir);
    if (!mivo_bench::KeepBest(
            c, AllComplete(dir, files, static_cast<long long>(bytes), false),
            &bestCurl)) {
      fprintf(stderr, "round %d: curl failed\n", round);
      ok = false;
    }
  }
  const double total = static_cast<double>(files) * mib;
  printf("  cache download %6.3f s %7.1f MiB/s\n", bestOurs, total / bestOurs);
  const double curl = mivo_bench::PrintCurlFigure("curl tool     ", bestCurl,
                                                  curlStartUp, total);
  printf("  ours/curl time ratio: %.2f (goal: at most 1.3)\n",
         bestOurs / curl);
  RemoveAll(dir, files);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? atoi(argv[1]) : 64;
  const size_t mib = argc > 2 ? static_cast<size_t>(atoi(argv[2])) : 4;
  const size_t bytes = mib * 1024 * 1024;
  std::string dir, source;
  if (files <= 0 ||
      !mivo_bench::PrepareTransferFolder("mivo-cache-bench", bytes, &dir,
                                         &source)) {
    return 1;
  }
  // Forked before the engine starts any thread.
  mivo_bench::SendfileHttpServer server("/part", source, "/unused");
  if (!server.Start()) {
    fprintf(stderr, "the benchmark server did not start\n");
    return 1;
  }
  const std::string base = server.Url("/part");
  const double curlStartUp = mivo_bench::CurlStartUpSeconds();

  MIVO::SetDocsCacheDirectory(dir + "/cache");
  std::shared_ptr<MIVO::CONNECTION::MivoConnectionHttp> http =
      MIVO::CONNECTION::MivoConnectionHttp::GetInstance();
  http->Init();
  http->SetFrequenceControlThreshold(0);
  std::shared_ptr<MIVO::TaskManager> manager =
      MIVO::TaskManager::Create(MIVO::DownloadHooks());

  int status = 0;
  for (int factor : mivo_bench::kScaleFactors) {
    if (!RunScale(manager, base, dir, files * factor, mib, curlStartUp)) {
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
