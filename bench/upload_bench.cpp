// Uploads of a large file beside the curl command-line tool, in the same
// run and against the same fast local servers (files on tmpfs):
//   - a PUT through our object-storage client (OssClient: signing, its own
//     thread, progress) to an HTTPS server that drains the body, since the
//     client speaks only HTTPS;
//   - a multipart/form-data POST through the library's HTTP engine (as the
//     multipart upload task makes it) to the sendfile benchmark server.
// Prints the best of three rounds of each and the ratios ours/curl (goal:
// at most 1.3). The tool's figures are its wall times less its own
// start-up, measured in the same run: ours are taken in a process that
// runs already.
//
// Run by hand:
//   build/<dir>/bench/upload_bench [MiB]
// (256 MiB by default), then at ten times the size; each scale needs its
// size on /dev/shm and is skipped, with a line, without it.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "bench/sendfile_http_server.h"
#include "bench/tls_drain_server.h"
#include "bench/transfer_bench_files.h"
#include "docs/upload/mivo_object_storage.h"
#include "kernel/mivo_connection_http.h"
#include "testing/http/mivo_test_pki.h"

namespace {

using mivo_bench::Seconds;
using mivo_bench::TimedCommand;

const int kRounds = 3;

double OurPut(MIVO::OssClient* client, const std::string& source) {
  std::promise<MIVO::OssOutcome> done;
  const auto start = std::chrono::steady_clock::now();
  // A Content-MD5 line as the upload task sends (the drain server reads
  // none of it; the hash comes from the admission, not from this PUT).
  client->PutObjectAsync("bkt", "obj", source, "1B2M2Y8AsgTpgAmY7PhCfg==",
                         nullptr,
                         [&done](const MIVO::OssOutcome& o) { done.set_value(o); });
  const MIVO::OssOutcome outcome = done.get_future().get();
  const double wall = Seconds(start);
  if (!outcome.success) {
    fprintf(stderr, "PUT failed: %s %s\n", outcome.code.c_str(),
                    outcome.message.c_str());
    return -1;
  }
  return wall;
}

double OurMultipart(MIVO::CONNECTION::MivoConnectionHttp* http,
                    const std::string& url, const std::string& source) {
  std::promise<std::pair<unsigned, unsigned>> done;
  const auto start = std::chrono::steady_clock::now();
  MIVO::CONNECTION::HttpRequestOptions options;
  options.maxRetryTimes = 1;
  const unsigned seq = http->StartRequest(
      [http, url, source](u32, std::shared_ptr<MIVO::CONNECTION::HttpClient> client) {
        http->SetContentType(client, "multipart/form-data");
        http->AddMultiDataPart(client, "req", "{\"s\":\"00\"}");
        http->AddMultiFilePart(client, "document", "benchhash", source);
        return http->HttpClientPostMultipart(client, url);
      },
      [&done](std::shared_ptr<MIVO::CONNECTION::HttpContext> context) {
        done.set_value({context->error, context->httpStatus});
      },
      options);
  if (seq == 0) return -1;
  const auto result = done.get_future().get();
  const double wall = Seconds(start);
  if (result.first != 0 || result.second != 200) {
    fprintf(stderr, "multipart POST failed: %u / %u\n", result.first, result.second);
    return -1;
  }
  return wall;
}

void Keep(double t, double* best, int* status) {
  if (t < 0) {
    *status = 1;
  } else if (*best < 0 || t < *best) {
    *best = t;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? static_cast<size_t>(atoi(argv[1])) : 256;
  const size_t bytes = mib * 1024 * 1024;
  std::string dir, source;
  if (!mivo_bench::PrepareTransferFolder("mivo-upload-bench", bytes, &dir,
                                         &source)) {
    return 1;
  }
  const mivo_testing::TestPki pki;
  // Both forked before any thread starts.
  mivo_bench::TlsDrainServer tls(pki.good().certPath, pki.good().keyPath);
  mivo_bench::SendfileHttpServer plain("/unused", source, "/upload");
  if (!tls.Start() || !plain.Start()) {
    fprintf(stderr, "a benchmark server did not start\n");
    return 1;
  }
  const std::string putUrl =
      "https://127.0.0.1:" + std::to_string(tls.port()) + "/bkt/obj";
  const std::string postUrl = plain.Url("/upload");

  MIVO::InitializeSdk();
  MIVO::OssClientConfiguration configuration;
  const std::string roots = pki.root().certPem;
  configuration.root_certificates = [roots] { return roots; };
  MIVO::OssClient client("127.0.0.1:" + std::to_string(tls.port()), "id",
                         "secret", "token", configuration);
  std::shared_ptr<MIVO::CONNECTION::MivoConnectionHttp> http =
      MIVO::CONNECTION::MivoConnectionHttp::GetInstance();
  http->Init();
  http->SetFrequenceControlThreshold(0);

  const double curlStartUp = mivo_bench::CurlStartUpSeconds();
  int status = 0;
  for (int factor : mivo_bench::kScaleFactors) {
    const size_t scaled = mib * factor;
    if (mivo_bench::FreeBytes(source) + mivo_bench::FileSize(source) <
        scaled * 1024 * 1024) {
      printf("%zu MiB: skipped, /dev/shm has not room for the source\n",
             scaled);
      continue;
    }
    if (!mivo_bench::WritePatternFile(source, scaled * 1024 * 1024)) {
      fprintf(stderr, "cannot write %s\n", source.c_str());
      status = 1;
      continue;
    }
    printf("%zu MiB uploads over loopback, best of %d rounds\n", scaled,
           kRounds);
    double put = -1, curlPut = -1, post = -1, curlPost = -1;
    for (int round = 0; round < kRounds; ++round) {
      Keep(OurPut(&client, source), &put, &status);
      Keep(TimedCommand({"curl", "-sS", "--fail", "-o", "/dev/null", "-H",
                         "Expect:", "--cacert", pki.root().certPath, "-T",
                         source, putUrl}),
           &curlPut, &status);
      Keep(OurMultipart(http.get(), postUrl, source), &post, &status);
      Keep(TimedCommand({"curl", "-sS", "--fail", "-o", "/dev/null", "-F",
                         "req={\"s\":\"00\"}", "-F",
                         "document=@" + source + ";filename=benchhash",
                         postUrl}),
           &curlPost, &status);
    }
    curlPut -= curlStartUp;
    curlPost -= curlStartUp;
    printf("  object-storage PUT (HTTPS) %6.3f s %7.1f MiB/s\n"
           "  curl tool PUT (HTTPS)      %6.3f s %7.1f MiB/s\n"
           "  PUT ours/curl time ratio: %.2f (goal: at most 1.3)\n"
           "  multipart POST (engine)    %6.3f s %7.1f MiB/s\n"
           "  curl tool multipart POST   %6.3f s %7.1f MiB/s\n"
           "  POST ours/curl time ratio: %.2f (goal: at most 1.3)\n"
           "  (curl figures less %.3f s of the tool's start-up)\n",
           put, scaled / put, curlPut, scaled / curlPut, put / curlPut, post,
           scaled / post, curlPost, scaled / curlPost, post / curlPost,
           curlStartUp);
  }

  http->UnInit();
  MIVO::ShutdownSdk();
  tls.Stop();
  plain.Stop();
  unlink(source.c_str());
  system(("rm -rf " + dir).c_str());
  return status;
}
