// The process-wide HTTP facade. Every HTTP request of the library goes
// through it; the engine behind it (HttpImpl) runs every transfer and every
// callback on its own thread "hc".
//
// Calling order:
//   1. once per process: GetInstance, Init, SetFrequenceControlThreshold,
//      SetRootCertificate;
//   2. per request: StartRequest(setup, finish, options), keeping the seq to
//      match the finish callback;
//   3. in the set-up callback, on every try: any per-client operations, then
//      exactly one request-type operation, returning its result;
//   4. in the finish callback: error, httpStatus and responseBody of the
//      context (a download's data is in its file);
//   5. at shutdown: UnInit.
//
// The set-up callback runs again with a new client for every retry, so all
// configuration is set again on each try; a download reopens its file and
// resumes at the file's current size, unless the reply brings the whole
// file (HttpClient::Download).
//
// Log lines of the facade go to channel 1 under "MivoConnectionHttp", those
// of the per-client and request-type operations under "HttpImpl".
#ifndef MIVO_KERNEL_MIVO_CONNECTION_HTTP_H_
#define MIVO_KERNEL_MIVO_CONNECTION_HTTP_H_

#include <memory>
#include <string>

#include "kernel/mivo_http_types.h"
#include "xplatform/common/mivodefs.h"

namespace MIVO {
namespace CONNECTION {

class HttpImpl;

class MivoConnectionHttp {
 public:
  // Creates the one facade on first use (thread-safe) and keeps it until the
  // library unloads.
  static std::shared_ptr<MivoConnectionHttp> GetInstance();

  virtual ~MivoConnectionHttp();

  MivoConnectionHttp(const MivoConnectionHttp&) = delete;
  MivoConnectionHttp& operator=(const MivoConnectionHttp&) = delete;

  // Engine operations; any thread.

  // Starts the engine; does nothing when it runs already. Returns 0.
  u32 Init();
  // Stops the engine; requests in flight are dropped without their finish
  // callback. A later Init serves new requests.
  void UnInit();
  // Per-URL limit of the frequency control (default 60). Ignored before Init.
  void SetFrequenceControlThreshold(u32 threshold);
  // PEM text of one or more certificates: the only trust roots of every
  // later TLS handshake. 1100001 before Init, 1102001 for an empty text.
  u32 SetRootCertificate(const std::string& pem);
  // Server time in seconds against which certificate validity is checked;
  // an untrusted time never replaces a trusted one. Ignored before Init.
  void SetCertTime(u64 seconds, bool trusted);
  // Returns the request's non-zero, process-unique seq, or 0 when nothing
  // was started (before Init, or with an empty callback); then no callback
  // is ever called.
  u32 StartRequest(HttpSetupCallback setup, HttpFinishCallback finish,
                   HttpRequestOptions options);

  // Per-client operations, for the set-up callback. Each returns 0, or
  // 1102001 for a null client or an empty required text.

  u32 AddHeader(const std::shared_ptr<HttpClient>& client,
                const std::string& line);  // "Name: value"
  u32 AddMultiDataPart(const std::shared_ptr<HttpClient>& client,
                       const std::string& name, const std::string& data);
  // `localPath` is UTF-8.
  u32 AddMultiFilePart(const std::shared_ptr<HttpClient>& client,
                       const std::string& name, const std::string& remoteName,
                       const std::string& localPath);
  u32 SetConnectTimeout(const std::shared_ptr<HttpClient>& client, u32 ms);
  u32 SetTimeout(const std::shared_ptr<HttpClient>& client, u32 ms);
  // The longest file a download may leave (HttpClient::SetFileLimit).
  u32 SetFileLimit(const std::shared_ptr<HttpClient>& client, u64 maxBytes);
  // How long an upload's answer may take once its body is sent
  // (HttpClient::SetReplyTimeout).
  u32 SetReplyTimeout(const std::shared_ptr<HttpClient>& client, u32 ms);
  // Replaces the Content-Type of HttpClientPost.
  u32 SetContentType(const std::shared_ptr<HttpClient>& client,
                     const std::string& type);
  u32 SetMaxSendSpeed(const std::shared_ptr<HttpClient>& client,
                      int bytesPerSecond);
  u32 SetProgressCallback(const std::shared_ptr<HttpClient>& client,
                          HttpProgressCallback callback);
  // Judges each 2xx reply of a download before its body is written
  // (HttpClient::SetDownloadReplyCheck).
  u32 SetDownloadReplyCheck(const std::shared_ptr<HttpClient>& client,
                            DownloadReplyCheck check);
  u32 SetUserAgent(const std::shared_ptr<HttpClient>& client,
                   const std::string& agent);

  // Request-type operations: exactly one per set-up. They run the frequency
  // control and the target selection, then configure the client. 0 lets the
  // try start; 1102001 for a null client, an empty argument or a client of
  // no running request; 1101001 when the frequency control refuses;
  // otherwise the client's own failure (1103001 file not opened, 1100002
  // multipart without parts).

  u32 HttpClientGet(const std::shared_ptr<HttpClient>& client,
                    const std::string& url);
  u32 HttpClientPost(const std::shared_ptr<HttpClient>& client,
                     const std::string& url, const std::string& body);
  // Form parts are added before.
  u32 HttpClientPostMultipart(const std::shared_ptr<HttpClient>& client,
                              const std::string& url);
  u32 HttpClientPut(const std::shared_ptr<HttpClient>& client,
                    const std::string& url, const std::string& filePath);
  u32 HttpClientDownload(const std::shared_ptr<HttpClient>& client,
                         const std::string& url, const std::string& filePath);

 private:
  MivoConnectionHttp();

  std::unique_ptr<HttpImpl> impl_;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_CONNECTION_HTTP_H_
