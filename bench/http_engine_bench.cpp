// Large transfers through the HTTP engine beside the curl command-line tool,
// in the same run and against the same fast local server (sendfile from
// tmpfs, bodies drained without copying), so the server is never the
// bottleneck: a download into a tmpfs file, the same download into /dev/null,
// and a PUT upload of a tmpfs file.
// For each it prints wall time, throughput and CPU seconds per GiB of both
// clients, best of three rounds, and the ratios engine/curl (goal: throughput
// at least 0.9 of curl's, CPU per GiB at most 1.2 of curl's).
//
// Engine CPU is this process's CPU time (the server runs in a child process);
// curl CPU is the curl process's own, from wait4. The server's CPU per GiB
// is printed too, to show it stays far from being the bottleneck.
//
// Run by hand, inside the private network namespace:
//   build/<dir>/testing/netns/mivo-netns-run build/<dir>/bench/http_engine_bench [MiB]
// (1024 MiB by default; needs twice that on /dev/shm).
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "bench/sendfile_http_server.h"
#include "bench/transfer_bench_files.h"
#include "kernel/mivo_connection_http.h"

extern char** environ;

using MIVO::CONNECTION::HttpClient;
using MIVO::CONNECTION::HttpContext;
using MIVO::CONNECTION::HttpRequestOptions;
using MIVO::CONNECTION::MivoConnectionHttp;
using mivo_bench::FileSize;
using mivo_bench::PrepareTransferFolder;
using mivo_bench::Seconds;
using mivo_bench::SendfileHttpServer;

namespace {

const int kRounds = 3;

struct Cost {
  double wall = -1;  // seconds; negative when the transfer failed
  double cpu = 0;    // user + system seconds of the client
  double server = 0;  // CPU seconds of the server during the transfer
};

double CpuSeconds(const struct rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double ProcessCpuSeconds() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return CpuSeconds(usage);
}

// One request through the engine, from start to finish callback.
Cost EngineTransfer(const std::shared_ptr<MivoConnectionHttp>& http, bool upload,
                    const std::string& url, const std::string& path) {
  Cost cost;
  std::promise<unsigned> done;
  const double cpuBefore = ProcessCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const unsigned seq = http->StartRequest(
      [=](unsigned, std::shared_ptr<HttpClient> client) {
        return upload ? http->HttpClientPut(client, url, path)
                      : http->HttpClientDownload(client, url, path);
      },
      [&done](std::shared_ptr<HttpContext> context) { done.set_value(context->error); },
      HttpRequestOptions());
  if (seq == 0) return cost;
  const unsigned error = done.get_future().get();
  const double wall = Seconds(start);
  cost.cpu = ProcessCpuSeconds() - cpuBefore;
  if (error != 0) {
    fprintf(stderr, "engine transfer failed: %u\n", error);
    return cost;
  }
  cost.wall = wall;
  return cost;
}

// One run of the curl tool; its CPU time comes from wait4.
Cost CurlTransfer(bool upload, const std::string& url, const std::string& path) {
  Cost cost;
  std::vector<std::string> args = {"curl", "-sS", "--fail"};
  if (upload) {
    args.insert(args.end(), {"-o", "/dev/null", "-T", path, url});
  } else {
    args.insert(args.end(), {"-o", path, url});
  }
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
    fprintf(stderr, "curl did not start\n");
    return cost;
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return cost;
  const double wall = Seconds(start);
  cost.cpu = CpuSeconds(usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "curl failed (status %d)\n", status);
    return cost;
  }
  cost.wall = wall;
  return cost;
}

void Report(const char* what, double bytes, const Cost& engine, const Cost& curl) {
  const double mib = bytes / (1024.0 * 1024.0);
  const double gib = mib / 1024.0;
  printf("%s\n  engine %6.3f s %7.1f MiB/s %5.2f CPU s/GiB\n"
         "  curl   %6.3f s %7.1f MiB/s %5.2f CPU s/GiB\n"
         "  engine/curl: throughput %.2f, CPU per GiB %.2f"
         "   (server at most %.2f CPU s/GiB)\n",
         what, engine.wall, mib / engine.wall, engine.cpu / gib, curl.wall,
         mib / curl.wall, curl.cpu / gib, curl.wall / engine.wall,
         engine.cpu / curl.cpu, std::max(engine.server, curl.server) / gib);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? static_cast<size_t>(atoi(argv[1])) : 1024;
  const size_t bytes = mib * 1024 * 1024;
  std::string dir, source;
  if (!PrepareTransferFolder("mivo-http-bench", bytes, &dir, &source)) return 1;
  const std::string target = dir + "/target.bin";

  // Forked before the engine starts any thread.
  SendfileHttpServer server("/download", source, "/upload");
  if (!server.Start()) {
    fprintf(stderr, "the benchmark server did not start\n");
    return 1;
  }
  const std::string downloadUrl = server.Url("/download");
  const std::string uploadUrl = server.Url("/upload");

  std::shared_ptr<MivoConnectionHttp> http = MivoConnectionHttp::GetInstance();
  http->Init();
  http->SetFrequenceControlThreshold(0);

  // Downloads into a tmpfs file (size checked) and into /dev/null, which
  // leaves the network path alone (libcurl checks the length).
  struct Transfer {
    const char* name;
    bool upload;
    std::string url;
    std::string path;
  };
  const Transfer transfers[] = {
      {"download to tmpfs file", false, downloadUrl, target},
      {"download to /dev/null", false, downloadUrl, "/dev/null"},
      {"upload from tmpfs file", true, uploadUrl, source},
  };
  const int kTransfers = sizeof(transfers) / sizeof(transfers[0]);

  printf("%zu MiB over loopback HTTP, best of %d rounds\n", mib, kRounds);
  Cost best[kTransfers][2];  // [transfer][curl]
  int status = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int t = 0; t < kTransfers; ++t) {
      const Transfer& transfer = transfers[t];
      for (int tool = 0; tool < 2; ++tool) {
        unlink(target.c_str());
        const double serverBefore = server.CpuSeconds();
        Cost cost = tool ? CurlTransfer(transfer.upload, transfer.url, transfer.path)
                         : EngineTransfer(http, transfer.upload, transfer.url,
                                          transfer.path);
        cost.server = server.CpuSeconds() - serverBefore;
        if (cost.wall < 0 ||
            (transfer.path == target &&
             FileSize(target) != static_cast<long long>(bytes))) {
          fprintf(stderr, "round %d: %s %s failed\n", round,
                  tool ? "curl" : "engine", transfer.name);
          status = 1;
          continue;
        }
        Cost& kept = best[t][tool];
        if (kept.wall < 0 || cost.wall < kept.wall) kept.wall = cost.wall;
        if (kept.cpu == 0 || cost.cpu < kept.cpu) kept.cpu = cost.cpu;
        kept.server = std::max(kept.server, cost.server);
      }
    }
  }
  for (int t = 0; t < kTransfers; ++t) {
    Report(transfers[t].name, static_cast<double>(bytes), best[t][0], best[t][1]);
  }

  http->UnInit();
  server.Stop();
  unlink(target.c_str());
  unlink(source.c_str());
  rmdir(dir.c_str());
  return status;
}
