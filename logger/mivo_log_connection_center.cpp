/*
 * Sends the two kinds of log upload request through the shared HTTP facade and brings their
 * results back to the logger worker. Start and Stop only take and drop a reference to that facade,
 * under lock_. PostRequest and PutFile copy the reference, describe the transfer in a setup
 * function and let StartRequest run it. MoveFinishToWorker wraps the caller's callback, reducing
 * engine error and HTTP status to one code.
 */
#include "logger/mivo_log_connection_center.h"

#include <atomic>
#include <utility>

#include "kernel/mivo_connection_http.h"
#include "logger/mivo_logger.h"

namespace MIVO {
namespace LOGGER {
namespace {

using CONNECTION::HttpClient;
using CONNECTION::HttpContext;
using CONNECTION::HttpRequestOptions;
using CONNECTION::MivoConnectionHttp;

constexpr uint32_t kPostConnectTimeoutMs = 30000;
constexpr uint32_t kPutConnectTimeoutMs = 60000;
// Whole-transfer limits of one try: the engine's stall guard ends a transfer
// that stops, not one a server keeps alive a byte at a time. The file upload
// gets room for a large file on a slow line.
constexpr uint32_t kPostTimeoutMs = 60000;
constexpr uint32_t kPutTimeoutMs = 600000;
// The limits above apply to each try, so a POST may spend up to 6 x 60 s = 360 s in transfers
// before it fails, and a PUT up to 3600 s.
constexpr uint32_t kTries = 6;

// Atomic because a test may change the limits while another thread is setting up a request.
std::atomic<uint32_t> g_post_timeout_ms{kPostTimeoutMs};
std::atomic<uint32_t> g_put_timeout_ms{kPutTimeoutMs};

HttpRequestOptions RequestOptions() {
  HttpRequestOptions options;
  options.needResponseHeaders = true;
  options.maxRetryTimes = kTries;
  return options;
}

// On "hc": the finish code, then the caller's finish on the logger worker.
CONNECTION::HttpFinishCallback MoveFinishToWorker(
    MivoLogRequestCallback finish) {
  return [finish = std::move(finish)](std::shared_ptr<HttpContext> context) {
    uint32_t code = context->error;
    // An engine error wins over the status. Only 200 counts as success: 404 becomes 1000000404,
    // and even 204 becomes 1000000204. Statuses below 512 share no bits with the flag, so the OR
    // equals a sum.
    if (code == 0 && context->httpStatus != 200) {
      code = context->httpStatus | kMivoLogHttpStatusFlag;
    }
    // The needed values are copied out, so the task posted to the worker does not hold the
    // context.
    const uint32_t seq = context->seq;
    std::shared_ptr<std::string> body = context->responseBody;
    RunOnLoggerWorker([finish, seq, body, code] { finish(seq, body, code); });
  };
}

}  // namespace

void SetLogTransferTimeoutsForTesting(uint32_t postMs, uint32_t putMs) {
  g_post_timeout_ms.store(postMs != 0 ? postMs : kPostTimeoutMs);
  g_put_timeout_ms.store(putMs != 0 ? putMs : kPutTimeoutMs);
}

void MivoLogConnectionCenter::Start() {
  std::lock_guard<std::mutex> lock(lock_);
  if (started_) return;
  started_ = true;
  facade_ = MivoConnectionHttp::GetInstance();
}

void MivoLogConnectionCenter::Stop() {
  std::lock_guard<std::mutex> lock(lock_);
  if (!started_) return;
  started_ = false;
  // Drops this reference only; a request call that already copied the pointer carries on with it.
  facade_.reset();
}

bool MivoLogConnectionCenter::IsStarted() {
  std::lock_guard<std::mutex> lock(lock_);
  return started_;
}

std::shared_ptr<MivoConnectionHttp> MivoLogConnectionCenter::Facade() {
  std::lock_guard<std::mutex> lock(lock_);
  // Returns a copy, so callers use the facade without holding lock_, and a Stop in between cannot
  // leave them with a null pointer.
  return facade_;
}

uint32_t MivoLogConnectionCenter::PostRequest(const std::string& url,
                                              const std::string& body,
                                              MivoLogRequestCallback finish) {
  std::shared_ptr<MivoConnectionHttp> facade = Facade();
  // Returns before anything is queued, so 0 also tells the caller that finish will not run.
  if (!facade || !finish) return 0;
  MivoConnectionHttp* http = facade.get();  // the facade lives until unload
  const uint32_t timeoutMs = g_post_timeout_ms.load();
  auto setup = [http, url, body, timeoutMs](
                   uint32_t, std::shared_ptr<HttpClient> client) {
    http->SetConnectTimeout(client, kPostConnectTimeoutMs);
    http->SetTimeout(client, timeoutMs);
    return http->HttpClientPost(client, url, body);
  };
  return facade->StartRequest(setup, MoveFinishToWorker(std::move(finish)),
                              RequestOptions());
}

uint32_t MivoLogConnectionCenter::PutFile(
    const std::string& url, const std::vector<std::string>& headers,
    const std::string& filePath, MivoLogRequestCallback finish) {
  std::shared_ptr<MivoConnectionHttp> facade = Facade();
  if (!facade || !finish) return 0;
  MivoConnectionHttp* http = facade.get();
  const uint32_t timeoutMs = g_put_timeout_ms.load();
  // Captures by value, including the time limit read just above, so a later change of the limit
  // leaves this request alone. Only the path is held; the file is not opened or checked here.
  auto setup = [http, url, headers, filePath, timeoutMs](
                   uint32_t, std::shared_ptr<HttpClient> client) {
    for (const std::string& line : headers) http->AddHeader(client, line);
    http->SetConnectTimeout(client, kPutConnectTimeoutMs);
    http->SetTimeout(client, timeoutMs);
    return http->HttpClientPut(client, url, filePath);
  };
  return facade->StartRequest(setup, MoveFinishToWorker(std::move(finish)),
                              RequestOptions());
}

}  // namespace LOGGER
}  // namespace MIVO
