// A small object-storage client over libcurl: what the upload tasks need of
// an object store, and nothing more.
//
// Lifecycle: InitializeSdk before the first client is used, ShutdownSdk at
// shutdown. ShutdownSdk aborts every transfer still queued or running, waits
// until their handlers have returned, and refuses later transfers until the
// next InitializeSdk. libcurl's global state is reference-counted, so the
// HTTP engine's keeps running across these calls.
//
// Threads: every PUT of a client runs on that client's own thread, one after
// the other; progress and completion functions are called there. A client
// may be released from inside its own completion. DisableRequest and the
// destructor may be called from any thread.
//
// TLS: only https; only the certificates that the configuration's root
// function returns are trusted; the server's name and the validity dates
// are checked. The secret and the token are never logged.
#ifndef MIVO_DOCS_UPLOAD_MIVO_OBJECT_STORAGE_H_
#define MIVO_DOCS_UPLOAD_MIVO_OBJECT_STORAGE_H_

#include <functional>
#include <memory>
#include <string>

#include "xplatform/common/mivodefs.h"

namespace MIVO {

// Starts the process-wide object-storage client support; idempotent.
void InitializeSdk();
// See above. Called on a client's own thread it does not wait for that
// thread's transfer (which ends aborted).
void ShutdownSdk();

// The result of a request. A failure carries the service's error code,
// message and request id from its XML error body ("ServerError:<status>"
// when the body names no code), or "ClientError:<200000 + libcurl code>" for
// a transfer that failed on this side: an aborted one is
// "ClientError:200042", a PUT whose answer did not end in time after its
// body was sent "ClientError:200028".
struct OssOutcome {
  bool success = false;
  // Ended by DisableRequest or ShutdownSdk. Set on this side only: a store
  // whose error body names kOssAbortedCode has not aborted anything.
  bool aborted = false;
  long http_status = 0;
  std::string code;
  std::string message;
  std::string request_id;
};

extern const char kOssAbortedCode[];  // "ClientError:200042"

struct OssClientConfiguration {
  // PEM text of the trusted roots; empty trusts nothing.
  std::function<std::string()> root_certificates;
  long connect_timeout_ms = 10000;
  // A transfer that moves no byte for this long fails.
  long stall_timeout_s = 30;
  // A PUT whose answer has not ended this long after the last byte of its
  // body was sent fails. Only the answer is timed: a large file on a slow
  // line may take as long as it needs to go up (an upload that fails cannot
  // resume), while a store keeping its answer alive a byte at a time, which
  // the stall guard lets through, no longer holds the upload for ever.
  long reply_timeout_ms = 60000;
};

// (increment, transferred, total) of a running PUT.
using OssProgress = std::function<void(u64, int64, int64)>;
using OssPutHandler = std::function<void(const OssOutcome&)>;

class OssClient {
 public:
  OssClient(const std::string& endpoint, const std::string& accessKeyId,
            const std::string& accessKeySecret,
            const std::string& securityToken,
            OssClientConfiguration configuration);
  // Aborts what this client still runs and, unless called on the client's
  // own thread, waits for it (handlers included).
  ~OssClient();

  OssClient(const OssClient&) = delete;
  OssClient& operator=(const OssClient&) = delete;

  // Queues a PUT of the file at `filePath` (UTF-8) as `object` of `bucket`.
  // `contentMd5` (OssContentMd5 of the hash the object is known by) goes
  // out as the signed Content-MD5 header, so the store keeps the body only
  // when it holds those bytes: a file changed since it was hashed is
  // refused ("BadDigest"), never stored under the old hash. Empty sends
  // none.
  // `handler` is called exactly once on the client's thread, also for a
  // refused PUT (disabled client, unreadable file); at once on the caller's
  // thread when the support is stopped or the client's thread cannot start.
  void PutObjectAsync(const std::string& bucket, const std::string& object,
                      const std::string& filePath,
                      const std::string& contentMd5, OssProgress progress,
                      OssPutHandler handler);
  // Refuses every later request of this client and aborts the running one.
  void DisableRequest();
  // GET of a signed URL into `filePath`, on the calling thread. A failed
  // GET leaves no file.
  OssOutcome GetObjectByUrl(const std::string& url, const std::string& filePath);

  // The URL a PUT of `object` goes to.
  std::string ObjectUrl(const std::string& bucket,
                        const std::string& object) const;

 private:
  class Worker;

  const std::string endpoint_;
  const std::string access_key_id_;
  const std::string access_key_secret_;
  const std::string security_token_;
  const OssClientConfiguration configuration_;
  std::shared_ptr<Worker> worker_;
};

}  // namespace MIVO

#endif  // MIVO_DOCS_UPLOAD_MIVO_OBJECT_STORAGE_H_
