// One try of one HTTP request: a libcurl easy handle with the library's
// transfer defaults, the buffers that collect the reply, the local file of a
// download or an upload, the multipart form, the progress function, and the
// TLS hook that installs the configured trust roots and the trusted time.
//
// The engine creates a fresh client on "hc" for every try, hands it to the
// caller's set-up callback (directly or through the facade), adds the handle
// to its multi handle, and reads the results back when the transfer is done.
// The engine watches the transfer's sockets itself (one socket event per
// socket, see kernel/mivo_socket_event.h); the client only owns the easy
// handle. A client is used on one thread only.
//
// TLS: the peer is verified against the configured roots and the host name.
// When roots are configured they are the only ones trusted (no system
// bundle); certificate validity periods are checked against the trusted
// server time when one is known, else against the local clock.
//
// Secrets never reach the log: no request body, no header line, and URLs only
// without their query strings.
//
// Log lines go to channel 1 under the module word "HttpClient".
#ifndef MIVO_KERNEL_MIVO_HTTP_CLIENT_H_
#define MIVO_KERNEL_MIVO_HTTP_CLIENT_H_

#include <curl/curl.h>
#include <stdio.h>

#include <functional>
#include <string>

#include "kernel/mivo_http_types.h"
#include "kernel/mivo_upload_reply_clock.h"
#include "xplatform/common/mivodefs.h"
#include "xplatform/common/mivostream.h"

namespace MIVO {
namespace CONNECTION {

// What a client reports to its owner (the engine). Called on the client's
// thread from inside libcurl's transfer.
class CMivoHttpClientSink {
 public:
  virtual ~CMivoHttpClientSink() = default;

  virtual void OnClientProgress(HttpClient* client, curl_off_t downloadTotal,
                                curl_off_t downloadNow, curl_off_t uploadTotal,
                                curl_off_t uploadNow) = 0;
  virtual void OnClientStatus(HttpClient* client, u32 status) = 0;
};

class HttpClient {
 public:
  // Fills `out` with the PEM trust roots; false when none are configured.
  typedef std::function<bool(mivo::strutf8& out)> RootCertificateGetter;
  // Trusted server time in seconds since 1970; 0 when none is known.
  typedef std::function<u64()> TrustedTimeGetter;

  // Status before any reply.
  static constexpr u32 kInitialStatus = 97;
  // Bytes of a reply body kept in memory unless SetBodyLimit says otherwise:
  // every such body is a service's answer to parse, far below this.
  static constexpr size_t kDefaultBodyLimit = 32 * 1024 * 1024;

  // `forceFreshConnection`: the transfer may not reuse a cached connection
  // (after a network change).
  explicit HttpClient(bool forceFreshConnection);
  ~HttpClient();

  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  CURL* handle() const { return handle_; }
  bool forceFreshConnection() const { return forceFreshConnection_; }

  // Not owned; null for none.
  void SetSink(CMivoHttpClientSink* sink) { sink_ = sink; }
  void SetRootCertificateGetter(RootCertificateGetter getter);
  void SetTrustedTimeGetter(TrustedTimeGetter getter);

  // Status back to kInitialStatus, progress counts to 0, reply buffers
  // emptied, the file closed.
  void Reset();

  // Transfer set-up. An empty url leaves the handle's URL as it is.
  // Redirects are followed (up to 10) to http and https addresses; those of
  // a request whose URL is https only to https, so that nothing it carries
  // goes out in clear text: a redirect to plain http ends the transfer with
  // CURLE_UNSUPPORTED_PROTOCOL.

  u32 SetURL(const std::string& url);  // 0
  // POST of `size` bytes (copied) with the content-type line. 1102001 for no
  // data.
  u32 SetPostData(const std::string& url, const char* data, size_t size);
  // POST of the form. 1102001 for an empty url, 1100002 without form parts.
  u32 SetMultipartPost(const std::string& url);
  // "Content-Type:<type>" for SetPostData; an empty type changes nothing.
  void SetContentType(const std::string& type);
  // A raw request line "Name: value"; null adds nothing. The lines also go
  // out with a POST body.
  void AddHeader(const char* line);
  void AddMultiDataPart(const std::string& name, const std::string& data);
  // A form part whose content is the file at `localPath` (UTF-8), sent under
  // `remoteName`. Failures are logged and the part is left out.
  void AddMultiFilePart(const std::string& name, const std::string& remoteName,
                        const std::string& localPath);
  // Body into the file at `path`, resuming at its current size N with
  // "Range: bytes=N-". Only a reply with a 2xx status writes into the file:
  // a 206 is appended to the kept bytes; any other 2xx to a resume is the
  // whole file, so the kept bytes are dropped and its body written from the
  // first byte (a server that ignores Range, or one whose If-Range did not
  // match). 1102001 for an empty path, 1103001 when the file cannot be
  // opened.
  u32 Download(const std::string& url, const std::string& path);
  // Asked about every 2xx reply of a download before its body is written
  // (see DownloadReplyCheck); none: every such reply is written.
  void SetDownloadReplyCheck(DownloadReplyCheck check);
  // Whether the last try ended because the reply check refused its reply.
  bool ReplyRefused() const { return replyRefused_; }
  // PUT of the file at `path`. 1102001 for an empty path, 1103001 when the
  // file cannot be opened. A PUT follows no redirect: a 3xx answer is its
  // answer, and the header lines that go with it reach no other server.
  u32 Put(const std::string& url, const std::string& path);

  // Pins the connection to `ip` (family 23: IPv6, bracketed here) and `port`
  // while the URL's host stays in the Host header and in TLS. Only requests
  // to the URL's own host and port are pinned (whether the URL is given
  // before or after): a redirect to another server resolves as usual.
  void SetConnectTo(const std::string& ip, u32 family, u16 port);
  // `ipText` is an IPv4 address or a bracketed IPv6 one.
  void SetConnectToIPv4(const std::string& ipText, u16 port);
  void SetConnectTimeout(u32 ms);
  // Limit of the whole transfer, connect included; 0: none.
  void SetTimeout(u32 ms);
  u32 timeoutMs() const { return timeoutMs_; }
  // At most `maxBytes` of a reply body are kept. With `failBeyond` a longer
  // body ends the transfer with libcurl's write error (23); otherwise the
  // rest is read and dropped. Until this is called the limit is
  // kDefaultBodyLimit with `failBeyond`: a cut answer must not parse as a
  // shorter one. Bytes a download writes into its file do not count.
  void SetBodyLimit(size_t maxBytes, bool failBeyond);
  // Whether this try ended because its body passed the limit with
  // `failBeyond`: another try would only read the same body again.
  bool BodyLimitExceeded() const { return bodyLimitExceeded_; }
  // A download whose file would grow past `maxBytes` (the bytes it resumed
  // from included) ends with libcurl's write error (23), the file left at
  // most that long; 0: no limit (the start value).
  void SetFileLimit(u64 maxBytes);
  // An upload (PUT, POST) whose answer has not ended `ms` after the peer
  // took the last byte of its body is aborted (UploadReplyClock); 0: not
  // timed (the start value). Unlike SetTimeout it leaves the upload itself
  // as long as it needs. The try ends with ReplyTimedOut() true.
  void SetReplyTimeout(u32 ms) { replyClock_.SetLimit(ms); }
  // Whether the last try was aborted by the reply time-out.
  bool ReplyTimedOut() const { return replyClock_.timedOut(); }
  void SetMaxSendSpeed(int64 bytesPerSecond);
  void SetUserAgent(const std::string& agent);
  void SetProgressCallback(HttpProgressCallback callback);

  // Single options for special uses.
  void SetCAInfo(const std::string& path);  // empty: none
  void SetConnectOnly(bool on);
  void SetProxy(const std::string& proxy);
  void SetProxyAuth(const std::string& user, const std::string& password);
  void SetNoBody(bool body);  // false: headers only
  void SetVerbose(bool on);
  void SetVerifyPeer(bool on);
  void SetVerifyHost(bool on);
  void SetProgressEnabled(bool on);
  void SetURLIfAny(const std::string& url);
  void SetStatus(u32 status);

  // Results.

  // Leaves `out` unchanged when libcurl has no URL.
  void GetEffectiveURL(std::string& out) const;
  // The address libcurl connected to, else the pinned address.
  std::string GetPrimaryIP() const;
  std::string GetLocalIP() const;
  const std::string& GetConnectIP() const { return connectIp_; }
  u16 GetConnectPort() const { return connectPort_; }
  u32 GetResponseCode() const;  // 0 before a reply
  u32 status() const { return status_; }
  const std::string& headerBytes() const { return headerBytes_; }
  const std::string& bodyBytes() const { return bodyBytes_; }
  // Bytes of the download file: its size when opened plus what was written.
  u64 fileTotal() const { return fileTotal_; }
  // Closes the download or upload file, if any. False when bytes still
  // buffered for it could not be written (a full disk): the file then lacks
  // its end, whatever the transfer reported.
  bool CloseFile();

 private:
  static size_t WriteHeader(char* bytes, size_t size, size_t count,
                            void* client);
  static size_t WriteBody(char* bytes, size_t size, size_t count,
                          void* client);
  static size_t WriteFile(char* bytes, size_t size, size_t count,
                          void* client);
  static int Debug(CURL* handle, curl_infotype type, char* text, size_t size,
                   void* client);
  static int XferInfo(void* client, curl_off_t downloadTotal,
                      curl_off_t downloadNow, curl_off_t uploadTotal,
                      curl_off_t uploadNow);
  static CURLcode CURLSSLCtxCallback(CURL* handle, void* sslContext,
                                     void* client);

  // A header line of a download's reply: collects the response's lines
  // and, at their end, judges a 2xx reply. False refuses it.
  bool OnDownloadHeaderLine(const char* bytes, size_t n);
  bool JudgeDownloadReply();
  // Drops every byte of the download file; false when it cannot be.
  bool EmptyFile();
  void OnProgress(curl_off_t downloadTotal, curl_off_t downloadNow,
                  curl_off_t uploadTotal, curl_off_t uploadNow);
  bool EnsureForm();
  bool ReplyAllowsFileWrite() const;
  void InstallTrustRoots(void* sslContext);
  void InstallCheckTime(void* sslContext);
  // Writes the connect-to entry once both the pin and the URL are known.
  void ApplyConnectTo();

  CURL* handle_;
  CMivoHttpClientSink* sink_ = nullptr;
  std::string headerBytes_;
  std::string bodyBytes_;
  size_t bodyLimit_ = kDefaultBodyLimit;
  bool failBeyondBodyLimit_ = true;
  bool bodyLimitExceeded_ = false;
  u32 status_ = kInitialStatus;
  curl_slist* connectToList_ = nullptr;
  std::string url_;  // the URL last given to libcurl
  std::string connectIp_;
  u16 connectPort_ = 0;
  u32 timeoutMs_ = 0;
  curl_mime* form_ = nullptr;
  curl_slist* headerList_ = nullptr;
  curl_slist* postHeaderList_ = nullptr;
  mivo::strutf8 contentTypeLine_;
  bool forceFreshConnection_;
  curl_off_t lastDownloadNow_ = 0;
  curl_off_t lastUploadNow_ = 0;
  u64 fileTotal_ = 0;
  u64 fileLimit_ = 0;
  // Download replies: the bytes the file held when the try began, the
  // response being received (status 0 between responses) and its lines.
  bool downloading_ = false;
  u64 resumedFrom_ = 0;
  u32 replyStatus_ = 0;
  std::string replyHeaders_;
  DownloadReplyCheck replyCheck_;
  bool replyRefused_ = false;
  UploadReplyClock replyClock_;
  HttpProgressCallback progressFunction_;
  FILE* file_ = nullptr;
  RootCertificateGetter rootCertificateGetter_;
  TrustedTimeGetter trustedTimeGetter_;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_HTTP_CLIENT_H_
