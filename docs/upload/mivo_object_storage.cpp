/*
 * Uploads files to an object store with PUT and downloads signed URLs with GET, both over libcurl.
 * A PUT is counted, signed and queued on the caller's thread, then run by the client's worker
 * thread, which calls its handler; a GET runs wholly on the caller's thread. Both fill a Transfer
 * that libcurl's callbacks read, share ConfigureHandle, and get their result from Perform. The
 * process-wide Support ties them to shutdown: BeginTransfer counts a transfer and hands out its
 * generation, and a matching EndTransfer must follow once its handler has returned. InitializeSdk
 * has to succeed first, or BeginTransfer refuses.
 */
#include "docs/upload/mivo_object_storage.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "docs/upload/mivo_oss_request.h"
#include "kernel/mivo_curl_sockets.h"
#include "kernel/mivo_upload_reply_clock.h"
#include "utils/mivo_oss_signature.h"

namespace MIVO {

// Must stay equal to what ClientFailure builds for CURLE_ABORTED_BY_CALLBACK: 200000 + 42 gives
// "ClientError:200042".
const char kOssAbortedCode[] = "ClientError:200042";

namespace {

constexpr long kTransferBufferBytes = 512 * 1024;
constexpr size_t kMaxErrorBodyBytes = 64 * 1024;
constexpr int kClientErrorBase = 200000;

// Process-wide state: whether transfers may run, a generation that every
// ShutdownSdk advances (transfers of an older one abort), and the number of
// transfers queued or running, which ShutdownSdk waits to reach zero.
struct Support {
  std::mutex mutex;
  std::condition_variable drained;
  bool started = false;
  // Kept apart from `started` because ShutdownSdk may stop the support and still leave libcurl
  // initialised.
  bool curl_ready = false;
  // Atomic because Transfer::Aborted reads it from libcurl's callbacks without the mutex. It
  // starts at 1 and only grows, which leaves 0 free for BeginTransfer to mean "stopped".
  std::atomic<u64> generation{1};
  long pending = 0;
};

Support& GetSupport() {
  static Support* support = new Support();  // lives until the process ends
  return *support;
}

// 1 on a worker's thread while it runs a job, otherwise 0. A GET does not raise it, since it has
// no worker thread.
thread_local int transfers_on_this_thread = 0;

// Counts one transfer from its acceptance to the return of its handler.
// Returns the generation it belongs to, or 0 when support is stopped.
u64 BeginTransfer() {
  Support& support = GetSupport();
  std::lock_guard<std::mutex> hold(support.mutex);
  if (!support.started) return 0;
  // Checked and counted under one lock, so a concurrent ShutdownSdk either has this transfer
  // refused or sees it in `pending`; it cannot slip in between.
  ++support.pending;
  return support.generation.load();
}

void EndTransfer() {
  Support& support = GetSupport();
  std::lock_guard<std::mutex> hold(support.mutex);
  if (--support.pending == 0) support.drained.notify_all();
}

// Puts a libcurl code into the client's own range, so a timeout (28) becomes "ClientError:200028".
// `aborted` follows the code alone, so callers that pass CURLE_ABORTED_BY_CALLBACK themselves, for
// a transfer that never started, get it set too.
OssOutcome ClientFailure(int curlCode, const std::string& message) {
  OssOutcome outcome;
  outcome.code = "ClientError:" + std::to_string(kClientErrorBase + curlCode);
  outcome.message = message;
  outcome.aborted = curlCode == CURLE_ABORTED_BY_CALLBACK;
  return outcome;
}

// What libcurl's callbacks of one transfer need.
struct Transfer {
  // Points into the Worker, which must outlive the transfer.
  const std::atomic<bool>* disabled = nullptr;
  u64 generation = 0;
  OssProgress progress;
  curl_off_t last_sent = 0;
  std::string body;
  FILE* sink = nullptr;  // GET: the target file
  std::function<std::string()> roots;
  CURL* handle = nullptr;
  // PUT: how long its answer may take once its body is sent.
  CONNECTION::UploadReplyClock reply_clock;

  // Any difference in generation counts, so a PUT queued before ShutdownSdk stays aborted even if
  // InitializeSdk has been called again before its turn comes.
  bool Aborted() const {
    return disabled->load() || generation != GetSupport().generation.load();
  }
};

int OnTransferInfo(void* data, curl_off_t, curl_off_t, curl_off_t total,
                   curl_off_t sent) {
  Transfer* transfer = static_cast<Transfer*>(data);
  if (transfer->Aborted()) return 1;  // libcurl ends with code 42
  // libcurl calls this repeatedly, often with an unchanged count, so progress is reported only
  // when bytes were added. With last_sent at 1000 and sent at 1500 the increment is 500, and the
  // increments add up to the last count reported.
  if (transfer->progress && sent > transfer->last_sent) {
    const u64 increment = static_cast<u64>(sent - transfer->last_sent);
    transfer->last_sent = sent;
    transfer->progress(increment, static_cast<int64>(sent),
                       static_cast<int64>(total));
  }
  // Stopping here gives the same libcurl code as an abort; Perform asks the clock afterwards to
  // tell the two apart.
  return transfer->reply_clock.RunOut(transfer->handle, total, sent) ? 1 : 0;
}

size_t OnBody(char* data, size_t size, size_t count, void* context) {
  Transfer* transfer = static_cast<Transfer*>(context);
  const size_t bytes = size * count;
  // A short write returns fewer bytes than libcurl offered, which makes it end the transfer with
  // CURLE_WRITE_ERROR.
  if (transfer->sink) return fwrite(data, 1, bytes, transfer->sink);
  // The body never grows past the limit, so this subtraction cannot wrap. With 65000 bytes kept
  // and 1000 arriving, room is 536: 536 are appended and the rest dropped. The full 1000 is still
  // returned, because a smaller count would fail the transfer and lose the HTTP status.
  const size_t room = kMaxErrorBodyBytes - transfer->body.size();
  transfer->body.append(data, bytes < room ? bytes : room);
  return bytes;
}

// Runs while libcurl sets up a TLS connection, before the handshake. Returning CURLE_OK without
// adding a root does not let the connection through: peer verification stays on and finds no
// issuer.
CURLcode InstallRoots(CURL*, void* sslContext, void* data) {
  Transfer* transfer = static_cast<Transfer*>(data);
  const std::string pem = transfer->roots ? transfer->roots() : std::string();
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
  if (pem.empty() || !store) return CURLE_OK;  // nothing trusted
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return CURLE_OUT_OF_MEMORY;
  // Reads one certificate after another until the text ends or a block cannot be parsed; whatever
  // follows such a block is not added.
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    // The store takes its own reference, so ours is released right after.
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
  }
  BIO_free(bio);
  return CURLE_OK;
}

// Options shared by PUT and GET. `headers` stays owned by the caller.
void ConfigureHandle(CURL* handle, const std::string& url,
                     const OssClientConfiguration& configuration,
                     Transfer* transfer) {
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // A plain http endpoint fails with CURLE_UNSUPPORTED_PROTOCOL ("ClientError:200001") before
  // anything is sent, so the signature and token do not travel in clear.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  // Transfers run on several threads, where libcurl's signal-based timeouts must not be used.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  UseCloseOnExecSockets(handle);
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // Only the library's roots: no system bundle.
  curl_easy_setopt(handle, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  curl_easy_setopt(handle, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &InstallRoots);
  // libcurl keeps this bare pointer, here and for the two callbacks below, so the Transfer must
  // stay in place until the handle is done.
  curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, transfer);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                   configuration.connect_timeout_ms);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                   configuration.stall_timeout_s);
  // Progress calls are off by default. Without them OnTransferInfo would never run, and aborting,
  // progress reports and the limit on the answer time would all stop working.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &OnTransferInfo);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, transfer);
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kTransferBufferBytes);
  curl_easy_setopt(handle, CURLOPT_UPLOAD_BUFFERSIZE, kTransferBufferBytes);
}

// Runs the configured transfer and reads its outcome.
OssOutcome Perform(CURL* handle, const Transfer& transfer) {
  const CURLcode code = curl_easy_perform(handle);
  // Has to come before the general failure case, which would report an expired answer as 200042
  // with `aborted` set, as if the client had been stopped.
  if (code == CURLE_ABORTED_BY_CALLBACK && transfer.reply_clock.timedOut()) {
    return ClientFailure(CURLE_OPERATION_TIMEDOUT, "the answer took too long");
  }
  if (code != CURLE_OK) {
    return ClientFailure(static_cast<int>(code), curl_easy_strerror(code));
  }
  OssOutcome outcome;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &outcome.http_status);
  // Redirects are not followed, so a 3xx answer ends up below as a failure.
  if (outcome.http_status >= 200 && outcome.http_status < 300) {
    outcome.success = true;
    return outcome;
  }
  const OssErrorBody error = ParseOssErrorBody(transfer.body);
  outcome.code = error.code.empty()
                     ? "ServerError:" + std::to_string(outcome.http_status)
                     : error.code;
  outcome.message = error.message;
  outcome.request_id = error.request_id;
  return outcome;
}

}  // namespace

void InitializeSdk() {
  Support& support = GetSupport();
  std::lock_guard<std::mutex> hold(support.mutex);
  if (support.started) return;
  if (!support.curl_ready) {
    // If this fails, `started` stays false and transfers are refused; a later InitializeSdk tries
    // again.
    support.curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  }
  support.started = support.curl_ready;
}

void ShutdownSdk() {
  Support& support = GetSupport();
  std::unique_lock<std::mutex> hold(support.mutex);
  if (!support.started) return;
  support.started = false;
  support.generation.fetch_add(1);
  const long own = transfers_on_this_thread;
  support.drained.wait(hold, [&] { return support.pending <= own; });
  // When called from a handler, that handler's own transfer is still counted and its thread still
  // uses libcurl, so the cleanup is skipped. curl_ready then stays true, and the next
  // InitializeSdk does not initialise a second time.
  if (support.curl_ready && support.pending == 0) {
    curl_global_cleanup();
    support.curl_ready = false;
  }
}

// The client's thread and its queue. The thread holds the worker, never the
// client, so the client may go from inside a handler.
class OssClient::Worker : public std::enable_shared_from_this<Worker> {
 public:
  ~Worker() = default;

  // Queues `job` for the thread, starting it when needed. False, with
  // nothing queued, when the thread cannot start.
  bool Post(std::function<void()> job) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!thread_.joinable()) {
      try {
        // The thread owns a reference to the worker, so a client destroyed inside its own handler
        // does not free the worker under the running Loop.
        thread_ = std::thread([keep = shared_from_this()] { keep->Loop(); });
      } catch (const std::system_error&) {
        return false;
      }
    }
    jobs_.push_back(std::move(job));
    changed_.notify_all();
    return true;
  }

  // Lets the thread end once its queue is empty; waits for it unless called
  // on it.
  void Stop() {
    std::thread thread;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stopping_ = true;
      changed_.notify_all();
      // Emptying thread_ matters because the last reference to the worker may go on its own
      // thread, and destroying a joinable std::thread ends the process. The join below happens
      // outside the lock, since Loop needs mutex_ to finish.
      thread.swap(thread_);
    }
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // it ends after the running job returns
    } else {
      thread.join();
    }
  }

  std::atomic<bool> disabled{false};

 private:
  void Loop() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
      changed_.wait(hold, [this] { return stopping_ || !jobs_.empty(); });
      // Stopping does not drop queued jobs: they still run, so each handler gets its call and each
      // counted transfer its EndTransfer.
      if (jobs_.empty()) break;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      // Run unlocked, so that a handler can queue another PUT or release the client without
      // deadlocking on mutex_.
      hold.unlock();
      ++transfers_on_this_thread;
      job();
      job = nullptr;  // the handler's captures go before the count drops
      --transfers_on_this_thread;
      EndTransfer();
      hold.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

OssClient::OssClient(const std::string& endpoint,
                     const std::string& accessKeyId,
                     const std::string& accessKeySecret,
                     const std::string& securityToken,
                     OssClientConfiguration configuration)
    : endpoint_(endpoint),
      access_key_id_(accessKeyId),
      access_key_secret_(accessKeySecret),
      security_token_(securityToken),
      configuration_(std::move(configuration)),
      worker_(std::make_shared<Worker>()) {}

OssClient::~OssClient() {
  // Set before Stop, so the jobs still queued end as aborted instead of uploading first.
  worker_->disabled.store(true);
  worker_->Stop();
}

std::string OssClient::ObjectUrl(const std::string& bucket,
                                 const std::string& object) const {
  return BuildOssObjectUrl(ParseOssEndpoint(endpoint_), bucket, object);
}

void OssClient::DisableRequest() { worker_->disabled.store(true); }

void OssClient::PutObjectAsync(const std::string& bucket,
                               const std::string& object,
                               const std::string& filePath,
                               const std::string& contentMd5,
                               OssProgress progress, OssPutHandler handler) {
  const u64 generation = BeginTransfer();
  if (generation == 0) {
    // Support stopped: refused at once, on the caller's thread.
    if (handler) handler(ClientFailure(CURLE_FAILED_INIT, "not started"));
    return;
  }
  const std::string url = ObjectUrl(bucket, object);
  const std::vector<std::string> headers = BuildOssPutHeaders(
      access_key_id_, access_key_secret_, security_token_, bucket, object,
      UTILS::FormatHttpDate(time(nullptr)), contentMd5);
  // A bare pointer is enough, as the thread running the job holds the worker. A shared_ptr would
  // make the worker's own queue keep it alive.
  Worker* worker = worker_.get();
  OssClientConfiguration configuration = configuration_;
  // Kept to answer a PUT whose thread cannot start.
  OssPutHandler refused = handler;
  const bool queued = worker_->Post([worker, generation, url, headers,
                                     filePath, configuration,
                                     progress = std::move(progress),
                                     handler = std::move(handler)] {
    Transfer transfer;
    transfer.disabled = &worker->disabled;
    transfer.generation = generation;
    transfer.progress = progress;
    transfer.roots = configuration.root_certificates;
    OssOutcome outcome;
    FILE* file = nullptr;
    struct stat info;
    // Checked before the file is opened, so a PUT that waited behind a stopped one makes no
    // connection.
    if (transfer.Aborted()) {
      outcome = ClientFailure(CURLE_ABORTED_BY_CALLBACK, "aborted");
    } else if ((file = fopen(filePath.c_str(), "rbe")) == nullptr ||
               fstat(fileno(file), &info) != 0) {
      outcome = ClientFailure(CURLE_READ_ERROR, "cannot open the file");
    } else {
      CURL* handle = curl_easy_init();
      curl_slist* list = nullptr;
      for (const std::string& line : headers) {
        list = curl_slist_append(list, line.c_str());
      }
      // No "Expect: 100-continue" round trip before the body.
      list = curl_slist_append(list, "Expect:");
      if (!handle || !list) {
        outcome = ClientFailure(CURLE_OUT_OF_MEMORY, "no handle");
      } else {
        ConfigureHandle(handle, url, configuration, &transfer);
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list);
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(handle, CURLOPT_READDATA, file);
        curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE,
                         static_cast<curl_off_t>(info.st_size));
        transfer.handle = handle;
        transfer.reply_clock.SetLimit(
            static_cast<u32>(configuration.reply_timeout_ms));
        outcome = Perform(handle, transfer);
      }
      // libcurl does not copy the header list, so it may be freed only after Perform has returned.
      curl_slist_free_all(list);
      if (handle) curl_easy_cleanup(handle);
    }
    // Closed before the handler runs, which may therefore delete or replace the file.
    if (file) fclose(file);
    if (handler) handler(outcome);
  });
  if (queued) return;
  // No thread to run it: refused at once, on the caller's thread, and no
  // longer counted as running.
  if (refused) refused(ClientFailure(CURLE_FAILED_INIT, "no client thread"));
  // The handler's captures go before the count drops, as in Loop. No member is used after the
  // handler's call, since it may have released the client.
  refused = nullptr;
  EndTransfer();
}

// The caller must keep the client alive until this returns: the configuration and the worker's
// `disabled` flag are read throughout.
OssOutcome OssClient::GetObjectByUrl(const std::string& url,
                                     const std::string& filePath) {
  const u64 generation = BeginTransfer();
  if (generation == 0) return ClientFailure(CURLE_FAILED_INIT, "not started");
  Transfer transfer;
  transfer.disabled = &worker_->disabled;
  transfer.generation = generation;
  transfer.roots = configuration_.root_certificates;
  OssOutcome outcome;
  if (transfer.Aborted()) {
    outcome = ClientFailure(CURLE_ABORTED_BY_CALLBACK, "aborted");
  } else if ((transfer.sink = fopen(filePath.c_str(), "wbe")) == nullptr) {
    outcome = ClientFailure(CURLE_WRITE_ERROR, "cannot create the file");
  } else {
    CURL* handle = curl_easy_init();
    if (!handle) {
      outcome = ClientFailure(CURLE_OUT_OF_MEMORY, "no handle");
    } else {
      ConfigureHandle(handle, url, configuration_, &transfer);
      // A status of 400 or above ends as CURLE_HTTP_RETURNED_ERROR, so the error page is not saved
      // as the object. The outcome is then "ClientError:200022" with http_status left at 0, not
      // the service's own code.
      curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
      outcome = Perform(handle, transfer);
      curl_easy_cleanup(handle);
    }
    // Buffered bytes may reach the disk only here, so a full disk can show up after a successful
    // transfer. An earlier failure keeps its own code.
    if (fclose(transfer.sink) != 0 && outcome.success) {
      outcome = ClientFailure(CURLE_WRITE_ERROR, "cannot write the file");
    }
    // Opening the target has already truncated it, so a failed GET also removes a file that was
    // there before. An abort seen before the open leaves that file alone.
    if (!outcome.success) unlink(filePath.c_str());
  }
  EndTransfer();
  return outcome;
}

}  // namespace MIVO
