/*
 * Gives the process one HTTP object whose calls all end in a single HttpImpl. StartRequest hands
 * two callbacks to that engine, which later calls the set-up callback with a client; the callback
 * brings this client back through the per-client calls and one request-type call. Arguments are
 * not checked here, so a null client or an empty text is refused by the engine and its code is
 * returned unchanged. Only the two certificate calls do more, writing a log line before they
 * forward.
 */
#include "kernel/mivo_connection_http.h"

#include <utility>

#include "kernel/mivo_http_impl.h"
#include "kernel/mivo_http_target_selection.h"
#include "xplatform/common/mivolog.h"

namespace MIVO {
namespace CONNECTION {

std::shared_ptr<MivoConnectionHttp> MivoConnectionHttp::GetInstance() {
  // The private constructor rules out std::make_shared, so the object is created with new.
  static const std::shared_ptr<MivoConnectionHttp> instance(
      new MivoConnectionHttp());
  return instance;
}

// The engine object exists before Init, so early calls reach it and get its refusal instead of
// meeting a null pointer.
MivoConnectionHttp::MivoConnectionHttp() : impl_(new HttpImpl()) {}

// Defined here because std::unique_ptr needs the complete HttpImpl to delete it, and the header
// only declares that class. Defaulting it in the header would not compile for files that see just
// the declaration.
MivoConnectionHttp::~MivoConnectionHttp() = default;

u32 MivoConnectionHttp::Init() { return impl_->Init(); }

void MivoConnectionHttp::UnInit() { impl_->UnInit(); }

void MivoConnectionHttp::SetFrequenceControlThreshold(u32 threshold) {
  impl_->SetFrequenceControlThreshold(threshold);
}

u32 MivoConnectionHttp::SetRootCertificate(const std::string& pem) {
  // Logged before the engine judges the text, so a refused certificate leaves a line too. Only the
  // size is written, not the text.
  mivolog_write(1, MIVOLOG_NOTICE, "MivoConnectionHttp", __LINE__,
                "[MivoConnectionHttp::SetRootCertificate], root ca content size :%u",
                static_cast<unsigned>(pem.size()));
  return impl_->SetRootCertificate(pem);
}

void MivoConnectionHttp::SetCertTime(u64 seconds, bool trusted) {
  // The line holds the time alone; the trusted flag goes only to the engine.
  mivolog_write(1, MIVOLOG_NOTICE, "MivoConnectionHttp", __LINE__,
                "[MivoConnectionHttp::SetCertTime], cert time:%llu",
                static_cast<unsigned long long>(seconds));
  impl_->SetCertTime(seconds, trusted);
}

u32 MivoConnectionHttp::StartRequest(HttpSetupCallback setup,
                                     HttpFinishCallback finish,
                                     HttpRequestOptions options) {
  // The callbacks were taken by value and are moved on, which avoids a second copy of their
  // captures; setup and finish must not be used after this line.
  return impl_->StartRequest(std::move(setup), std::move(finish), options);
}

u32 MivoConnectionHttp::AddHeader(const std::shared_ptr<HttpClient>& client,
                                  const std::string& line) {
  return impl_->AddHeader(client, line);
}

u32 MivoConnectionHttp::AddMultiDataPart(const std::shared_ptr<HttpClient>& client,
                                         const std::string& name,
                                         const std::string& data) {
  return impl_->AddMultiDataPart(client, name, data);
}

// Three strings in a row compile in any order: the form field's name, the file name to send, then
// the local path.
u32 MivoConnectionHttp::AddMultiFilePart(const std::shared_ptr<HttpClient>& client,
                                         const std::string& name,
                                         const std::string& remoteName,
                                         const std::string& localPath) {
  return impl_->AddMultiFilePart(client, name, remoteName, localPath);
}

u32 MivoConnectionHttp::SetConnectTimeout(const std::shared_ptr<HttpClient>& client,
                                          u32 ms) {
  return impl_->SetConnectTimeout(client, ms);
}

u32 MivoConnectionHttp::SetTimeout(const std::shared_ptr<HttpClient>& client,
                                   u32 ms) {
  return impl_->SetTimeout(client, ms);
}

// The limit is 64 bits wide, unlike the u32 time-outs; narrowed to 32 bits, a limit of 4294967296
// bytes would become 0.
u32 MivoConnectionHttp::SetFileLimit(const std::shared_ptr<HttpClient>& client,
                                     u64 maxBytes) {
  return impl_->SetFileLimit(client, maxBytes);
}

u32 MivoConnectionHttp::SetReplyTimeout(
    const std::shared_ptr<HttpClient>& client, u32 ms) {
  return impl_->SetReplyTimeout(client, ms);
}

u32 MivoConnectionHttp::SetContentType(const std::shared_ptr<HttpClient>& client,
                                       const std::string& type) {
  return impl_->SetContentType(client, type);
}

// The speed is signed and is not checked here, so zero or a negative value reaches the engine as
// given.
u32 MivoConnectionHttp::SetMaxSendSpeed(const std::shared_ptr<HttpClient>& client,
                                        int bytesPerSecond) {
  return impl_->SetMaxSendSpeed(client, bytesPerSecond);
}

// The callback is moved, so its captures now live as long as the engine keeps it and must not
// refer to locals of the set-up callback.
u32 MivoConnectionHttp::SetProgressCallback(
    const std::shared_ptr<HttpClient>& client, HttpProgressCallback callback) {
  return impl_->SetProgressCallback(client, std::move(callback));
}

u32 MivoConnectionHttp::SetDownloadReplyCheck(
    const std::shared_ptr<HttpClient>& client, DownloadReplyCheck check) {
  return impl_->SetDownloadReplyCheck(client, std::move(check));
}

u32 MivoConnectionHttp::SetUserAgent(const std::shared_ptr<HttpClient>& client,
                                     const std::string& agent) {
  return impl_->SetUserAgent(client, agent);
}

// A set-up callback should return this value as its own; one that drops it and returns 0 hides a
// refusal from the engine.
u32 MivoConnectionHttp::HttpClientGet(const std::shared_ptr<HttpClient>& client,
                                      const std::string& url) {
  return impl_->HttpClientGet(client, url);
}

u32 MivoConnectionHttp::HttpClientPost(const std::shared_ptr<HttpClient>& client,
                                       const std::string& url,
                                       const std::string& body) {
  return impl_->HttpClientPost(client, url, body);
}

// Takes no body, since the content comes from parts added earlier to the same client.
u32 MivoConnectionHttp::HttpClientPostMultipart(
    const std::shared_ptr<HttpClient>& client, const std::string& url) {
  return impl_->HttpClientPostMultipart(client, url);
}

// The path names the file to send. HttpClientDownload takes the same parameter types but writes to
// its path, so mixing up the two calls compiles and may change the local file.
u32 MivoConnectionHttp::HttpClientPut(const std::shared_ptr<HttpClient>& client,
                                      const std::string& url,
                                      const std::string& filePath) {
  return impl_->HttpClientPut(client, url, filePath);
}

u32 MivoConnectionHttp::HttpClientDownload(
    const std::shared_ptr<HttpClient>& client, const std::string& url,
    const std::string& filePath) {
  return impl_->HttpClientDownload(client, url, filePath);
}

}  // namespace CONNECTION
}  // namespace MIVO
