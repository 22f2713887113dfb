// Large transfers through the HTTP engine beside the curl command-line tool,
// against the same loopback test server in the same run: a 256 MiB download
// into a file and a 256 MiB PUT upload of a file. Prints the throughput of
// both and the ratio of their times (engine / curl; the goal is at most 1.3).
//
// Run by hand: build/<dir>/bench/http_engine_bench [MiB]
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "kernel/mivo_connection_http.h"
#include "testing/http/mivo_test_http_server.h"

using MIVO::CONNECTION::HttpClient;
using MIVO::CONNECTION::HttpContext;
using MIVO::CONNECTION::HttpRequestOptions;
using MIVO::CONNECTION::MivoConnectionHttp;
using mivo_testing::ScriptedReply;
using mivo_testing::TestHttpServer;

namespace {

const int kRounds = 3;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since)
      .count();
}

long long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// One request through the engine; the time from start to finish callback,
// or a negative value when it failed.
double EngineTransfer(const std::shared_ptr<MivoConnectionHttp>& http, bool upload,
                      const std::string& url, const std::string& path) {
  std::promise<unsigned> done;
  const auto start = std::chrono::steady_clock::now();
  const unsigned seq = http->StartRequest(
      [=](unsigned, std::shared_ptr<HttpClient> client) {
        return upload ? http->HttpClientPut(client, url, path)
                      : http->HttpClientDownload(client, url, path);
      },
      [&done](std::shared_ptr<HttpContext> context) { done.set_value(context->error); },
      HttpRequestOptions());
  if (seq == 0) return -1;
  const unsigned error = done.get_future().get();
  const double seconds = Seconds(start);
  if (error != 0) {
    fprintf(stderr, "engine transfer failed: %u\n", error);
    return -1;
  }
  return seconds;
}

double CurlTransfer(bool upload, const std::string& url, const std::string& path) {
  const std::string command =
      upload ? "curl -sS --fail -o /dev/null -T '" + path + "' '" + url + "'"
             : "curl -sS --fail -o '" + path + "' '" + url + "'";
  const auto start = std::chrono::steady_clock::now();
  const int rc = system(command.c_str());
  const double seconds = Seconds(start);
  if (rc != 0) {
    fprintf(stderr, "curl failed: %s\n", command.c_str());
    return -1;
  }
  return seconds;
}

void Report(const char* what, double bytes, double engine, double curl) {
  const double mib = bytes / (1024.0 * 1024.0);
  printf("%-8s engine %7.3f s (%7.1f MiB/s)   curl %7.3f s (%7.1f MiB/s)   "
         "engine/curl time ratio %.2f\n",
         what, engine, mib / engine, curl, mib / curl, engine / curl);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? static_cast<size_t>(atoi(argv[1])) : 256;
  const size_t bytes = mib * 1024 * 1024;
  if (system("curl --version > /dev/null") != 0) {
    fprintf(stderr, "the curl command-line tool is missing\n");
    return 1;
  }
  char dirPattern[] = "/tmp/mivo-http-bench-XXXXXX";
  const std::string dir = mkdtemp(dirPattern);
  const std::string source = dir + "/source.bin";
  const std::string target = dir + "/target.bin";

  std::string payload(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i) payload[i] = static_cast<char>(i * 131 + i / 4096);
  {
    std::ofstream out(source, std::ios::binary);
    out.write(payload.data(), static_cast<std::streamsize>(payload.size()));
  }

  TestHttpServer server;
  ScriptedReply download;
  download.body = payload;
  payload.clear();
  payload.shrink_to_fit();
  server.Script("/download", download);
  download.body.clear();
  server.Script("/upload", ScriptedReply());
  const std::string downloadUrl = server.Url("/download");
  const std::string uploadUrl = server.Url("/upload");

  std::shared_ptr<MivoConnectionHttp> http = MivoConnectionHttp::GetInstance();
  http->Init();
  http->SetFrequenceControlThreshold(0);

  printf("%zu MiB over loopback HTTP, best of %d rounds\n", mib, kRounds);
  double best[2][2] = {{1e9, 1e9}, {1e9, 1e9}};  // [upload][curl]
  int status = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int upload = 0; upload < 2; ++upload) {
      for (int tool = 0; tool < 2; ++tool) {
        unlink(target.c_str());
        const std::string& url = upload ? uploadUrl : downloadUrl;
        const std::string& path = upload ? source : target;
        const double t = tool ? CurlTransfer(upload, url, path)
                              : EngineTransfer(http, upload, url, path);
        if (t < 0 || (!upload && FileSize(target) != static_cast<long long>(bytes))) {
          fprintf(stderr, "round %d: %s %s failed\n", round,
                  tool ? "curl" : "engine", upload ? "upload" : "download");
          status = 1;
          continue;
        }
        if (t < best[upload][tool]) best[upload][tool] = t;
      }
    }
  }
  Report("download", static_cast<double>(bytes), best[0][0], best[0][1]);
  Report("upload", static_cast<double>(bytes), best[1][0], best[1][1]);

  http->UnInit();
  server.Stop();
  unlink(target.c_str());
  unlink(source.c_str());
  rmdir(dir.c_str());
  return status;
}
