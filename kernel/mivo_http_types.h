// Records of the HTTP request interface: result codes, request options, the
// two callbacks that drive a request, the progress record, and the result
// handed to the finish callback with its per-try statistics.
//
// A request is asynchronous: StartRequest returns its sequence number at
// once; before every try the engine's thread "hc" calls the set-up callback
// with a fresh HttpClient; when the request has ended it calls the finish
// callback exactly once, also on "hc", with the HttpContext.
#ifndef MIVO_KERNEL_MIVO_HTTP_TYPES_H_
#define MIVO_KERNEL_MIVO_HTTP_TYPES_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/mivo_dns_result.h"
#include "xplatform/common/mivodefs.h"

namespace MIVO {
namespace CONNECTION {

// Result codes of the whole network library (facade results and
// HttpContext::error).
enum ConnectionErrorCode : u32 {
  kConnOk = 0,
  // The engine (or the DNS front end, the network monitor) is not
  // initialised.
  kConnErrInitFailed = 1100001,
  // A multipart POST on a client that has no form part.
  kConnErrNoFormParts = 1100002,
  // Refused by the per-URL frequency control.
  kConnErrFrequenceControlled = 1101001,
  // The client is null, belongs to no running request, or a required
  // argument is empty.
  kConnErrInvalidClient = 1102001,
  // The local file of a download or an upload cannot be opened.
  kConnErrFileOpenFailed = 1103001,
  // Plus the libcurl code the final try ended with.
  kConnErrCurlBase = 1200000,
  // Plus the HTTP status (anything but 200) the final try ended with.
  kConnErrHttpStatusBase = 1300000,
};

// Whether a request's result says the connection itself failed: the proxy
// or host could not be resolved, the connection could not be made, the
// transfer timed out, or sending or receiving broke off (libcurl's codes 4
// to 8, 28, 55 and 56). Callers report these apart from other failures.
inline bool IsConnectionFailure(u32 result) {
  if (result < kConnErrCurlBase || result >= kConnErrHttpStatusBase) {
    return false;
  }
  switch (result - kConnErrCurlBase) {
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 28:
    case 55:
    case 56:
      return true;
    default:
      return false;
  }
}

struct HttpRequestOptions {
  // Copy the raw response headers into the result (on any final status).
  bool needResponseHeaders = false;
  // Tries of the request, the first included; 0 and 1 both mean one try.
  u32 maxRetryTimes = 0;
  // A try the frequency control refuses waits for room in the window and
  // is set up again then, instead of ending the request with 1101001 at
  // once; it still ends so when no room comes before its limit (SetTimeout,
  // from its first set-up). For a caller's own requests to its service
  // (status polls, and the questions that share their URL), which must not
  // fail an application's request by filling the window: they are paced
  // by it, and repetition beyond it still never reaches the server.
  bool waitForFrequencyRoom = false;
};

// Progress of one try. Totals and current counts are libcurl's, cut to 32
// bits; a delta is the growth of the current count since the previous call
// for the same client, 0 when it did not grow.
struct ProgressInfo {
  u32 downloadTotal = 0;
  u32 downloadNow = 0;
  u32 downloadDelta = 0;
  u32 uploadTotal = 0;
  u32 uploadNow = 0;
  u32 uploadDelta = 0;
};

typedef std::function<void(const ProgressInfo&)> HttpProgressCallback;

// A download's reply with a 2xx status, once its header lines are complete
// and before any of its body reaches the file.
struct DownloadReply {
  u32 status = 0;
  // This response's header lines as received, its status line first
  // (never those of a redirect before it).
  std::string headers;
  // Bytes the file held when the try began, for which the request asked
  // for the rest ("Range: bytes=N-"); 0 when it asked for the whole file.
  u64 resumedFrom = 0;
  // The body is written from the file's first byte: nothing was kept, or
  // the reply is not a 206 and so carries the whole file, whose body has
  // replaced the kept bytes.
  bool startsFile = false;
};

// Judges a download's reply on "hc". True lets the body be written; false
// says the reply does not belong to the kept bytes: the file is emptied,
// none of the body is written, and the try ends with libcurl's range error
// (33), which the engine does not try again.
typedef std::function<bool(const DownloadReply&)> DownloadReplyCheck;

class HttpClient;
struct HttpContext;

// Configures the try's client through the facade's per-client operations and
// one request-type operation. 0 starts the try; any other value ends the
// request with that value as its error.
typedef std::function<u32(u32 seq, std::shared_ptr<HttpClient> client)>
    HttpSetupCallback;
// Called once per started request, on "hc". Must not block: every transfer
// of the process waits while it runs.
typedef std::function<void(std::shared_ptr<HttpContext> context)>
    HttpFinishCallback;

// What one try did.
struct HttpTryRecord {
  std::string url;  // effective URL at the end of the try
  u64 startTime = 0;  // wall-clock ms since 1970
  u64 endTime = 0;
  std::string connectIp;  // address the try was pinned to; empty when none
  std::string primaryIp;  // address libcurl used, else connectIp
  // libcurl's timings in seconds; appConnectTime is 0 for plain http.
  double dnsTime = 0;
  double connectTime = 0;
  double appConnectTime = 0;
  double preTransferTime = 0;
  double startTransferTime = 0;
  double totalTime = 0;
  double uploadSpeed = 0;  // bytes per second
  double downloadSpeed = 0;
  double uploadBytes = 0;
  double downloadBytes = 0;
  double uploadContentLength = 0;
  double downloadContentLength = 0;
  std::string localIp;
  u16 localPort = 0;
  u32 curlCode = 0;
  u32 httpStatus = 0;  // read only when curlCode is 0
  bool forceNewConnection = false;
};

struct HttpCollectedData {
  // URL of the first Get, Post or PostMultipart of the request; empty for
  // Put and Download requests.
  std::string url;
  std::vector<HttpTryRecord> tries;  // one per started try, in order
  // DNS answers the target selection used: one for the first try, one more
  // each time a later try switched to a detected backup domain.
  std::vector<DNSResult> dnsResults;
};

struct HttpContext {
  u32 seq = 0;  // the value StartRequest returned
  u32 error = kConnOk;
  // 200 until the final try ends without a libcurl error; then its status.
  u32 httpStatus = 200;
  // Only with needResponseHeaders, on any final status (not on a libcurl
  // error): every header byte of the final try as received (redirect
  // responses included).
  std::shared_ptr<std::string> responseHeaders;
  // Only on a final status 200: the body of the final try (empty for a
  // download, whose body is in its file).
  std::shared_ptr<std::string> responseBody;
  u64 startTime = 0;   // wall-clock ms when the request was first queued
  u64 finishTime = 0;  // wall-clock ms when the finish callback was called
  std::shared_ptr<HttpCollectedData> collectedData;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_HTTP_TYPES_H_
