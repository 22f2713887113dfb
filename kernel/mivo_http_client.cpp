#include "kernel/mivo_http_client.h"

#include <inttypes.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <utility>

#include "kernel/mivo_connection_util.h"
#include "kernel/mivo_curl_sockets.h"
#include "xplatform/common/mivofile.h"
#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivotime.h"

namespace MIVO {
namespace CONNECTION {
namespace {

const char kModule[] = "HttpClient";
const char kDefaultContentType[] = "Content-Type:application/json; charset=utf-8";

// Per-chunk lines are filtered out in normal runs: their arguments (the
// socket query, the debug text copy) are only computed when the line passes.
#define CLIENT_LOG(level, ...)                                  \
  do {                                                          \
    if (mivolog_would_write(1, level)) {                        \
      mivolog_write(1, level, kModule, __LINE__, __VA_ARGS__);  \
    }                                                           \
  } while (0)

// libcurl's default 16 KiB receive buffer costs one recv and one poll per
// 16 KiB; large buffers let a fast transfer move in few system calls.
const long kReceiveBufferBytes = 256 * 1024;
const long kUploadBufferBytes = 256 * 1024;

unsigned long long AsULL(u64 v) { return static_cast<unsigned long long>(v); }

// The socket libcurl currently uses for the transfer; -1 when none.
int ActiveSocket(CURL* handle) {
  curl_socket_t s = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &s) != CURLE_OK) {
    return -1;
  }
  return static_cast<int>(s);
}

// Counts are libcurl's 64-bit values cut to the 32 bits of ProgressInfo.
u32 Cut32(curl_off_t v) { return static_cast<u32>(v); }

u32 Delta(curl_off_t now, curl_off_t last) {
  return now > last ? Cut32(now - last) : 0;
}

// Host (IPv6 literals in brackets) and port (the scheme's default when none
// is named) of `url`, as libcurl reads them.
bool HostAndPortOf(const std::string& url, std::string* host,
                   std::string* port) {
  if (url.empty()) return false;
  CURLU* parsed = curl_url();
  if (!parsed) return false;
  char* hostText = nullptr;
  char* portText = nullptr;
  const bool ok =
      curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &hostText, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_PORT, &portText, CURLU_DEFAULT_PORT) ==
          CURLUE_OK;
  if (ok) {
    *host = hostText;
    *port = portText;
  }
  curl_free(hostText);
  curl_free(portText);
  curl_url_cleanup(parsed);
  return ok;
}

}  // namespace

HttpClient::HttpClient(bool forceFreshConnection)
    : handle_(curl_easy_init()), forceFreshConnection_(forceFreshConnection) {
  contentTypeLine_ = kDefaultContentType;
  if (!handle_) {
    CLIENT_LOG(MIVOLOG_ERROR, "[CMivoHttpClient::CMivoHttpClient] curl_easy_init failed");
    return;
  }
  if (forceFreshConnection) {
    CLIENT_LOG(MIVOLOG_NOTICE,
               "[CMivoHttpClient::CMivoHttpClient] FORCE NEW CONNECTION!");
    curl_easy_setopt(handle_, CURLOPT_FRESH_CONNECT, 1L);
  }
  curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &HttpClient::WriteHeader);
  curl_easy_setopt(handle_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &HttpClient::WriteBody);
  curl_easy_setopt(handle_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, &HttpClient::XferInfo);
  curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(handle_, CURLOPT_DEBUGFUNCTION, &HttpClient::Debug);
  curl_easy_setopt(handle_, CURLOPT_DEBUGDATA, this);
  curl_easy_setopt(handle_, CURLOPT_SSL_CTX_FUNCTION,
                   &HttpClient::CURLSSLCtxCallback);
  curl_easy_setopt(handle_, CURLOPT_SSL_CTX_DATA, this);
  curl_easy_setopt(handle_, CURLOPT_SSLVERSION, 0L);
  curl_easy_setopt(handle_, CURLOPT_SSL_SESSIONID_CACHE, 1L);
  curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
  UseCloseOnExecSockets(handle_);
  // A transfer that ends while libcurl's resolver thread still waits for a
  // name server leaves that thread behind instead of joining it: the join
  // would hold the engine's thread, and every other transfer, until the
  // system resolver gives up.
  curl_easy_setopt(handle_, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle_, CURLOPT_MAXREDIRS, 10L);
  // The web's protocols only, where a redirect leads too: addresses come
  // from services' replies, and libcurl would otherwise read local files
  // or speak its other protocols to whatever they name.
  curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle_, CURLOPT_AUTOREFERER, 1L);
  // A transfer slower than 1 byte per second for 10 seconds is aborted.
  curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_TIME, 10L);
  curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT_MS, 3000L);
  // No proxy, whatever the environment says.
  curl_easy_setopt(handle_, CURLOPT_PROXY, "");
  curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, 2L);
  // Trust only what the library is configured with: without these libcurl
  // would also load the system's certificate bundle.
  curl_easy_setopt(handle_, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  curl_easy_setopt(handle_, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  curl_easy_setopt(handle_, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(handle_, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
  // The debug function receives libcurl's texts only in verbose mode.
  curl_easy_setopt(handle_, CURLOPT_VERBOSE, 1L);
}

HttpClient::~HttpClient() {
  CloseFile();
  if (handle_) curl_easy_cleanup(handle_);
  // The form and the lists outlive the handle that points at them.
  curl_mime_free(form_);
  curl_slist_free_all(connectToList_);
  curl_slist_free_all(headerList_);
  curl_slist_free_all(postHeaderList_);
}

void HttpClient::SetRootCertificateGetter(RootCertificateGetter getter) {
  rootCertificateGetter_ = std::move(getter);
}

void HttpClient::SetTrustedTimeGetter(TrustedTimeGetter getter) {
  trustedTimeGetter_ = std::move(getter);
}

void HttpClient::Reset() {
  status_ = kInitialStatus;
  lastDownloadNow_ = 0;
  lastUploadNow_ = 0;
  headerBytes_.clear();
  bodyBytes_.clear();
  bodyLimitExceeded_ = false;
  replyStatus_ = 0;
  replyHeaders_.clear();
  replyRefused_ = false;
  CloseFile();
}

u32 HttpClient::SetURL(const std::string& url) {
  SetURLIfAny(url);
  return kConnOk;
}

void HttpClient::SetURLIfAny(const std::string& url) {
  if (url.empty()) return;
  curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
  // A request made over https would send its body and header lines in
  // clear text to a redirect's plain-http address: it follows https only.
  const bool secure = strncasecmp(url.c_str(), "https:", 6) == 0;
  curl_easy_setopt(handle_, CURLOPT_REDIR_PROTOCOLS_STR,
                   secure ? "https" : "http,https");
  url_ = url;
  ApplyConnectTo();
}

u32 HttpClient::SetPostData(const std::string& url, const char* data,
                            size_t size) {
  if (!data || size == 0) return kConnErrInvalidClient;
  SetURLIfAny(url);
  // The body goes out with the raw header lines added so far plus its
  // content type.
  curl_slist_free_all(postHeaderList_);
  postHeaderList_ = nullptr;
  for (curl_slist* l = headerList_; l; l = l->next) {
    postHeaderList_ = curl_slist_append(postHeaderList_, l->data);
  }
  postHeaderList_ = curl_slist_append(postHeaderList_, contentTypeLine_.c_str());
  curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, postHeaderList_);
  curl_easy_setopt(handle_, CURLOPT_POST, 1L);
  curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE,
                   static_cast<curl_off_t>(size));
  curl_easy_setopt(handle_, CURLOPT_COPYPOSTFIELDS, data);
  return kConnOk;
}

u32 HttpClient::SetMultipartPost(const std::string& url) {
  if (url.empty()) return kConnErrInvalidClient;
  if (!form_) return kConnErrNoFormParts;
  SetURLIfAny(url);
  curl_easy_setopt(handle_, CURLOPT_MIMEPOST, form_);
  return kConnOk;
}

void HttpClient::SetContentType(const std::string& type) {
  if (type.empty()) return;
  contentTypeLine_ = ("Content-Type:" + type).c_str();
}

void HttpClient::AddHeader(const char* line) {
  if (!line) return;
  headerList_ = curl_slist_append(headerList_, line);
  if (postHeaderList_) {
    // A body is set already: its list is the one that goes out.
    postHeaderList_ = curl_slist_append(postHeaderList_, line);
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, postHeaderList_);
  } else {
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headerList_);
  }
}

bool HttpClient::EnsureForm() {
  if (!form_) form_ = curl_mime_init(handle_);
  return form_ != nullptr;
}

void HttpClient::AddMultiDataPart(const std::string& name,
                                  const std::string& data) {
  if (!EnsureForm()) return;
  curl_mimepart* part = curl_mime_addpart(form_);
  if (!part) return;
  curl_mime_data(part, data.data(), data.size());
  curl_mime_name(part, name.c_str());
}

void HttpClient::AddMultiFilePart(const std::string& name,
                                  const std::string& remoteName,
                                  const std::string& localPath) {
  if (!EnsureForm()) return;
  std::string path;
  if (!ConvertUtf8ToAnsi(localPath, path) || path.empty()) {
    CLIENT_LOG(MIVOLOG_ERROR, "[AddMultiFilePart] ansi path is empty");
    return;
  }
  // A part cannot be taken out of a form again, and a part whose file cannot
  // be read would fail the whole transfer: leave such a file out.
  if (access(path.c_str(), R_OK) != 0) {
    CLIENT_LOG(MIVOLOG_ERROR, "[AddMultiFilePart] set file path error %d",
               static_cast<int>(CURLE_READ_ERROR));
    return;
  }
  curl_mimepart* part = curl_mime_addpart(form_);
  if (!part) return;
  CURLcode r = curl_mime_filedata(part, path.c_str());
  if (r != CURLE_OK) {
    CLIENT_LOG(MIVOLOG_ERROR, "[AddMultiFilePart] set file path error %d",
               static_cast<int>(r));
    return;
  }
  r = curl_mime_filename(part, remoteName.c_str());
  if (r != CURLE_OK) {
    CLIENT_LOG(MIVOLOG_ERROR, "[AddMultiFilePart] set remote filename error %d",
               static_cast<int>(r));
    return;
  }
  r = curl_mime_name(part, name.c_str());
  if (r != CURLE_OK) {
    CLIENT_LOG(MIVOLOG_ERROR, "[AddMultiFilePart] set part name error %d",
               static_cast<int>(r));
  }
}

u32 HttpClient::Download(const std::string& url, const std::string& path) {
  CloseFile();
  if (path.empty()) {
    CLIENT_LOG(MIVOLOG_ERROR,
               "[HttpClient::Download] open file error, file path is empty");
    return kConnErrInvalidClient;
  }
  const int64 size = mivofile_getsize(path.c_str());
  fileTotal_ = static_cast<u64>(size);
  CLIENT_LOG(MIVOLOG_NOTICE, "[HttpClient::Download] m_currentTmpSize:%llu",
             AsULL(fileTotal_));
  file_ = mivofile_fopen(path.c_str(), size != 0 ? "ab+" : "wb+");
  if (!file_) {
    CLIENT_LOG(MIVOLOG_ERROR, "[HttpClient::Download] open file error, file_path:%s",
               path.c_str());
    return kConnErrFileOpenFailed;
  }
  SetURLIfAny(url);
  curl_easy_setopt(handle_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &HttpClient::WriteFile);
  // The range is asked for as a plain header rather than as libcurl's
  // resume: libcurl would take a 200 of the kept length as the file already
  // there without reading its body, and refuse a 200 of any other length,
  // where the whole file is what came.
  downloading_ = true;
  resumedFrom_ = static_cast<u64>(size);
  const std::string range =
      size > 0 ? std::to_string(resumedFrom_) + "-" : std::string();
  curl_easy_setopt(handle_, CURLOPT_RANGE,
                   range.empty() ? static_cast<const char*>(nullptr) : range.c_str());
  // A proxy's answer to CONNECT is no reply to judge.
  curl_easy_setopt(handle_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  return kConnOk;
}

void HttpClient::SetDownloadReplyCheck(DownloadReplyCheck check) {
  replyCheck_ = std::move(check);
}

bool HttpClient::EmptyFile() {
  if (!file_) return false;
  if (fflush(file_) != 0 || ftruncate(fileno(file_), 0) != 0) return false;
  rewind(file_);
  fileTotal_ = 0;
  return true;
}

bool HttpClient::OnDownloadHeaderLine(const char* bytes, size_t n) {
  if (n >= 5 && memcmp(bytes, "HTTP/", 5) == 0) {
    // A status line begins a response: a redirect's, an interim one's, or
    // the one whose body the file gets.
    const char* space = static_cast<const char*>(memchr(bytes, ' ', n));
    u32 status = 0;
    for (const char* p = space ? space + 1 : bytes + n;
         p < bytes + n && *p >= '0' && *p <= '9' && status < 1000; ++p) {
      status = status * 10 + static_cast<u32>(*p - '0');
    }
    replyStatus_ = status;
    replyHeaders_.assign(bytes, n);
    return true;
  }
  if (replyStatus_ == 0) return true;  // trailers after a body
  replyHeaders_.append(bytes, n);
  const bool lastLine = (n == 2 && bytes[0] == '\r') || (n == 1 && bytes[0] == '\n');
  if (!lastLine) return true;
  const bool judged = replyStatus_ < 200 || replyStatus_ >= 300 || JudgeDownloadReply();
  replyStatus_ = 0;
  replyHeaders_.clear();
  return judged;
}

bool HttpClient::JudgeDownloadReply() {
  DownloadReply reply;
  reply.status = replyStatus_;
  reply.resumedFrom = resumedFrom_;
  reply.startsFile = resumedFrom_ == 0 || replyStatus_ != 206;
  bool accepted = true;
  if (resumedFrom_ != 0 && reply.startsFile) {
    // The whole file came to a request for its rest: it replaces what was
    // kept, which cannot be told to belong to it.
    CLIENT_LOG(MIVOLOG_NOTICE,
               "[HttpClient::Download] handle: %p, status: %u to a resume from "
               "%llu, the file starts again",
               static_cast<void*>(handle_), replyStatus_, AsULL(resumedFrom_));
    accepted = EmptyFile();
  }
  if (accepted && replyCheck_) {
    reply.headers.swap(replyHeaders_);
    accepted = replyCheck_(reply);
  }
  if (accepted) return true;
  CLIENT_LOG(MIVOLOG_ERROR,
             "[HttpClient::Download] handle: %p, status: %u, reply refused for "
             "the file kept from %llu",
             static_cast<void*>(handle_), replyStatus_, AsULL(resumedFrom_));
  EmptyFile();
  replyRefused_ = true;
  return false;
}

u32 HttpClient::Put(const std::string& url, const std::string& path) {
  CloseFile();
  downloading_ = false;
  if (path.empty()) {
    CLIENT_LOG(MIVOLOG_ERROR, "[HttpClient::Put] open file error, file path is empty");
    return kConnErrInvalidClient;
  }
  file_ = mivofile_fopen(path.c_str(), "rb");
  if (!file_) {
    CLIENT_LOG(MIVOLOG_ERROR, "[HttpClient::Put] open file error, file_path:%s",
               path.c_str());
    return kConnErrFileOpenFailed;
  }
  const int64 size = mivofile_getsize(path.c_str());
  CLIENT_LOG(MIVOLOG_NOTICE, "[HttpClient::Put] file size:%" PRIu64,
             static_cast<u64>(size));
  SetURLIfAny(url);
  // An upload over HTTP is a PUT.
  curl_easy_setopt(handle_, CURLOPT_UPLOAD, 1L);
  // A PUT carries the store's credentials in header lines of its own,
  // which libcurl would send on to wherever a redirect points (it keeps back
  // only Authorization and Cookie): the store's answer stands instead.
  curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 0L);
  // libcurl's own read function freads from this stream.
  curl_easy_setopt(handle_, CURLOPT_READDATA, file_);
  curl_easy_setopt(handle_, CURLOPT_INFILESIZE_LARGE,
                   static_cast<curl_off_t>(size));
  return kConnOk;
}

void HttpClient::SetConnectTo(const std::string& ip, u32 family, u16 port) {
  SetConnectToIPv4(family == 23 ? "[" + ip + "]" : ip, port);
}

void HttpClient::SetConnectToIPv4(const std::string& ipText, u16 port) {
  connectIp_ = ipText;
  connectPort_ = port;
  ApplyConnectTo();
}

void HttpClient::ApplyConnectTo() {
  if (connectIp_.empty()) return;
  // The entry names the URL's own host and port: an entry without them
  // would also catch every redirect to another server.
  std::string host;
  std::string port;
  if (!HostAndPortOf(url_, &host, &port)) return;  // until the URL is known
  const std::string entry = host + ":" + port + ":" + connectIp_ + ":" +
                            std::to_string(connectPort_);
  curl_slist_free_all(connectToList_);
  connectToList_ = curl_slist_append(nullptr, entry.c_str());
  curl_easy_setopt(handle_, CURLOPT_CONNECT_TO, connectToList_);
}

void HttpClient::SetConnectTimeout(u32 ms) {
  curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ms));
}

void HttpClient::SetTimeout(u32 ms) {
  timeoutMs_ = ms;
  curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, static_cast<long>(ms));
}

void HttpClient::SetBodyLimit(size_t maxBytes, bool failBeyond) {
  bodyLimit_ = maxBytes;
  failBeyondBodyLimit_ = failBeyond;
}

void HttpClient::SetFileLimit(u64 maxBytes) { fileLimit_ = maxBytes; }

void HttpClient::SetMaxSendSpeed(int64 bytesPerSecond) {
  curl_easy_setopt(handle_, CURLOPT_MAX_SEND_SPEED_LARGE,
                   static_cast<curl_off_t>(bytesPerSecond));
}

void HttpClient::SetUserAgent(const std::string& agent) {
  curl_easy_setopt(handle_, CURLOPT_USERAGENT, agent.c_str());
}

void HttpClient::SetProgressCallback(HttpProgressCallback callback) {
  progressFunction_ = std::move(callback);
}

void HttpClient::SetCAInfo(const std::string& path) {
  curl_easy_setopt(handle_, CURLOPT_CAINFO,
                   path.empty() ? static_cast<const char*>(nullptr) : path.c_str());
}

void HttpClient::SetConnectOnly(bool on) {
  curl_easy_setopt(handle_, CURLOPT_CONNECT_ONLY, on ? 1L : 0L);
}

void HttpClient::SetProxy(const std::string& proxy) {
  curl_easy_setopt(handle_, CURLOPT_PROXY, proxy.c_str());
}

void HttpClient::SetProxyAuth(const std::string& user,
                              const std::string& password) {
  curl_easy_setopt(handle_, CURLOPT_PROXYUSERNAME, user.c_str());
  curl_easy_setopt(handle_, CURLOPT_PROXYPASSWORD, password.c_str());
}

void HttpClient::SetNoBody(bool body) {
  curl_easy_setopt(handle_, CURLOPT_NOBODY, body ? 0L : 1L);
}

void HttpClient::SetVerbose(bool on) {
  curl_easy_setopt(handle_, CURLOPT_VERBOSE, on ? 1L : 0L);
}

void HttpClient::SetVerifyPeer(bool on) {
  curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, on ? 1L : 0L);
}

void HttpClient::SetVerifyHost(bool on) {
  curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, on ? 2L : 0L);
}

void HttpClient::SetProgressEnabled(bool on) {
  curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, on ? 0L : 1L);
}

void HttpClient::SetStatus(u32 status) {
  status_ = status;
  if (sink_) sink_->OnClientStatus(this, status);
}

void HttpClient::GetEffectiveURL(std::string& out) const {
  char* url = nullptr;
  if (curl_easy_getinfo(handle_, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK &&
      url) {
    out = url;
  }
}

std::string HttpClient::GetPrimaryIP() const {
  char* ip = nullptr;
  if (curl_easy_getinfo(handle_, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip &&
      *ip) {
    return ip;
  }
  return connectIp_;
}

std::string HttpClient::GetLocalIP() const {
  char* ip = nullptr;
  if (curl_easy_getinfo(handle_, CURLINFO_LOCAL_IP, &ip) == CURLE_OK && ip) {
    return ip;
  }
  return std::string();
}

u32 HttpClient::GetResponseCode() const {
  long code = 0;
  if (curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) {
    return 0;
  }
  return static_cast<u32>(code);
}

bool HttpClient::CloseFile() {
  if (!file_) return true;
  const bool written = fclose(file_) == 0;
  file_ = nullptr;
  return written;
}

size_t HttpClient::WriteHeader(char* bytes, size_t size, size_t count,
                               void* data) {
  HttpClient* client = static_cast<HttpClient*>(data);
  const size_t n = size * count;
  client->headerBytes_.append(bytes, n);
  // A refused reply ends the transfer: a count other than n is libcurl's
  // write error.
  if (client->downloading_ && !client->OnDownloadHeaderLine(bytes, n)) {
    return 0;
  }
  if (n == 2) {
    CLIENT_LOG(MIVOLOG_NOTICE,
               "[CMivoHttpClient::WriteHeader] handle: %p, socket: %d, total: %d",
               static_cast<void*>(client->handle_), ActiveSocket(client->handle_),
               static_cast<int>(client->headerBytes_.size()));
  }
  return n;
}

size_t HttpClient::WriteBody(char* bytes, size_t size, size_t count,
                             void* data) {
  HttpClient* client = static_cast<HttpClient*>(data);
  const size_t n = size * count;
  const size_t kept = client->bodyBytes_.size();
  const size_t room =
      client->bodyLimit_ > kept ? client->bodyLimit_ - kept : 0;
  if (n > room && client->failBeyondBodyLimit_) {
    CLIENT_LOG(MIVOLOG_WARN,
               "[CMivoHttpClient::WriteBody] handle: %p, body beyond %zu bytes",
               static_cast<void*>(client->handle_), client->bodyLimit_);
    client->bodyLimitExceeded_ = true;
    return 0;  // libcurl ends the transfer: write error
  }
  client->bodyBytes_.append(bytes, n < room ? n : room);
  CLIENT_LOG(MIVOLOG_NOTICE,
             "[CMivoHttpClient::WriteBody] handle: %p, socket: %d, length: %d, "
             "total: %d",
             static_cast<void*>(client->handle_), ActiveSocket(client->handle_),
             static_cast<int>(n), static_cast<int>(client->bodyBytes_.size()));
  return n;
}

bool HttpClient::ReplyAllowsFileWrite() const {
  const u32 status = GetResponseCode();
  return status >= 200 && status < 300;
}

size_t HttpClient::WriteFile(char* bytes, size_t size, size_t count,
                             void* data) {
  HttpClient* client = static_cast<HttpClient*>(data);
  if (!client->file_) return 0;  // libcurl ends the transfer: write error
  const size_t n = size * count;
  // An error page must not land in the file: a later try would resume after
  // it and the file would never match the server's.
  if (!client->ReplyAllowsFileWrite()) {
    CLIENT_LOG(MIVOLOG_WARN,
               "[CMivoHttpClient::WriteFile] handle: %p, status: %u, error reply "
               "not written, length: %d",
               static_cast<void*>(client->handle_), client->GetResponseCode(),
               static_cast<int>(n));
    return n;
  }
  // A body that does not fit under the limit ends the transfer; what came
  // before it stays for a later try to judge.
  if (client->fileLimit_ != 0 &&
      (client->fileTotal_ >= client->fileLimit_ ||
       n > client->fileLimit_ - client->fileTotal_)) {
    CLIENT_LOG(MIVOLOG_ERROR,
               "[CMivoHttpClient::WriteFile] handle: %p, file would pass its "
               "limit %llu",
               static_cast<void*>(client->handle_), AsULL(client->fileLimit_));
    return 0;
  }
  const size_t written = fwrite(bytes, 1, n, client->file_);
  client->fileTotal_ += written;
  CLIENT_LOG(MIVOLOG_NOTICE,
             "[CMivoHttpClient::WriteFile] handle: %p, socket: %d, length: %d, "
             "total: %d",
             static_cast<void*>(client->handle_), ActiveSocket(client->handle_),
             static_cast<int>(n), static_cast<int>(client->fileTotal_));
  // A short write (disk full) fails the transfer rather than leaving a hole.
  return written;
}

int HttpClient::Debug(CURL* handle, curl_infotype type, char* text, size_t size,
                      void* data) {
  if (type != CURLINFO_TEXT || !mivolog_would_write(1, MIVOLOG_DEBUG)) return 0;
  std::string line(text, size);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.pop_back();
  }
  CLIENT_LOG(MIVOLOG_DEBUG,
             "[CMivoHttpClient::Debug] handle: %p, socket: %d, type: %d, "
             "content: %s",
             static_cast<void*>(handle), ActiveSocket(handle),
             static_cast<int>(type), StripQueryStrings(line).c_str());
  return 0;
}

int HttpClient::XferInfo(void* data, curl_off_t downloadTotal,
                         curl_off_t downloadNow, curl_off_t uploadTotal,
                         curl_off_t uploadNow) {
  HttpClient* client = static_cast<HttpClient*>(data);
  client->OnProgress(downloadTotal, downloadNow, uploadTotal, uploadNow);
  return client->replyClock_.RunOut(client->handle_, uploadTotal, uploadNow)
             ? 1
             : 0;
}

void HttpClient::OnProgress(curl_off_t downloadTotal, curl_off_t downloadNow,
                            curl_off_t uploadTotal, curl_off_t uploadNow) {
  if (sink_) {
    sink_->OnClientProgress(this, downloadTotal, downloadNow, uploadTotal,
                            uploadNow);
  }
  if (!progressFunction_) return;
  ProgressInfo info;
  info.downloadTotal = Cut32(downloadTotal);
  info.downloadNow = Cut32(downloadNow);
  info.downloadDelta = Delta(downloadNow, lastDownloadNow_);
  info.uploadTotal = Cut32(uploadTotal);
  info.uploadNow = Cut32(uploadNow);
  info.uploadDelta = Delta(uploadNow, lastUploadNow_);
  lastDownloadNow_ = downloadNow;
  lastUploadNow_ = uploadNow;
  progressFunction_(info);
}

CURLcode HttpClient::CURLSSLCtxCallback(CURL* handle, void* sslContext,
                                        void* data) {
  HttpClient* client = static_cast<HttpClient*>(data);
  client->InstallTrustRoots(sslContext);
  client->InstallCheckTime(sslContext);
  // The handshake always proceeds; verification decides.
  return CURLE_OK;
}

void HttpClient::InstallTrustRoots(void* sslContext) {
  SSL_CTX* ctx = static_cast<SSL_CTX*>(sslContext);
  const u64 t0 = static_cast<u64>(mivo_now_ms());
  mivo::strutf8 text;
  if (!rootCertificateGetter_ || !rootCertificateGetter_(text) || text.empty()) {
    // Nothing configured: libcurl's own settings, which trust no bundle.
    CLIENT_LOG(MIVOLOG_ERROR, "[CMivoHttpClient::CURLSSLCtxCallback] bio == NULL");
    return;
  }
  CLIENT_LOG(MIVOLOG_NOTICE,
             "[CMivoHttpClient::CURLSSLCtxCallback] use pem from config file");
  BIO* bio = BIO_new_mem_buf(text.c_str(), -1);
  if (!bio) {
    CLIENT_LOG(MIVOLOG_ERROR, "[CMivoHttpClient::CURLSSLCtxCallback] bio == NULL");
    return;
  }
  const u64 t1 = static_cast<u64>(mivo_now_ms());
  // A store of its own, so that the configured roots are the only ones.
  X509_STORE* store = X509_STORE_new();
  int count = 0;
  for (;;) {
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    if (!cert) {
      CLIENT_LOG(MIVOLOG_NOTICE,
                 "[CMivoHttpClient::CURLSSLCtxCallback] PEM read bio x509 return null");
      break;
    }
    const int added = store ? X509_STORE_add_cert(store, cert) : 0;
    X509_free(cert);
    if (!added) {
      CLIENT_LOG(MIVOLOG_ERROR,
                 "[CMivoHttpClient::CURLSSLCtxCallback] error adding certificate");
      break;
    }
    ++count;
  }
  BIO_free(bio);
  // The end of the text leaves a "no start line" error queued; libcurl would
  // report it as the cause of any later handshake failure.
  ERR_clear_error();
  if (store) SSL_CTX_set_cert_store(ctx, store);  // the context owns it now
  const u64 t2 = static_cast<u64>(mivo_now_ms());
  CLIENT_LOG(MIVOLOG_NOTICE,
             "[CMivoHttpClient::CURLSSLCtxCallback] certificate added, ca count: "
             "%d, consume time load: %llu ms, add: %llu ms, total: %llu ms",
             count, AsULL(t1 - t0), AsULL(t2 - t1), AsULL(t2 - t0));
}

void HttpClient::InstallCheckTime(void* sslContext) {
  SSL_CTX* ctx = static_cast<SSL_CTX*>(sslContext);
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  X509_VERIFY_PARAM* storeParam = store ? X509_STORE_get0_param(store) : nullptr;
  X509_VERIFY_PARAM* ctxParam = SSL_CTX_get0_param(ctx);
  if (!storeParam || !ctxParam) {
    CLIENT_LOG(MIVOLOG_NOTICE,
               "[CMivoHttpClient::CURLSSLCtxCallback] can not get verify param");
    return;
  }
  const u64 now = trustedTimeGetter_ ? trustedTimeGetter_() : 0;
  CLIENT_LOG(MIVOLOG_NOTICE, "[CMivoHttpClient::CURLSSLCtxCallback] currentTime %llu",
             AsULL(now));
  if (now == 0) {
    // No trusted server time: validity periods are checked against the
    // local clock.
    return;
  }
  const time_t t = static_cast<time_t>(now);
  X509_VERIFY_PARAM_set_time(storeParam, t);
  X509_VERIFY_PARAM_set_time(ctxParam, t);
  if (X509_VERIFY_PARAM_get_time(ctxParam) == t) {
    CLIENT_LOG(MIVOLOG_NOTICE,
               "[CMivoHttpClient::CURLSSLCtxCallback] set check time %llu",
               AsULL(now));
  } else {
    CLIENT_LOG(MIVOLOG_ERROR,
               "[CMivoHttpClient::CURLSSLCtxCallback] set check time FAILED, check "
               "against the local clock");
  }
}

}  // namespace CONNECTION
}  // namespace MIVO
