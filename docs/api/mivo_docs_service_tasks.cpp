// The controller's side of the document service client: the manager's world
// (task thread, HTTPS, identity and hosts) and the cache-exist questions,
// which ask the service only when the local history record cannot answer and
// then one at a time.
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "docs/api/log/mivo_docs_log.h"
#include "docs/api/mivo_docs_impl.h"
#include "docs/api/mivo_reply_timeout.h"
#include "docs/content/mivo_data_operation.h"
#include "docs/content/mivo_docs_file.h"
#include "docs/service/mivo_doc_conver_manager.h"
#include "docs/service/mivo_retry_after.h"
#include "docs/service/mivo_service_reply.h"
#include "kernel/mivo_connection_http.h"
#include "kernel/mivo_http_client.h"
#include "kernel/mivo_http_types.h"
#include "utils/mivo_queue_runner.h"
#include "xplatform/common/mivofile.h"
#include "xplatform/common/mivotaskio.h"
#include "xplatform/common/mivotime.h"

namespace MIVO {
namespace {

constexpr char kHighDefinitionKey[] = "dynamicPPT_HD";

// The names a history record lists after its ":", each ended by ";"; a
// trailing name without its ";" is not one of them.
std::vector<std::string> RecordedNames(const std::string& rest) {
  std::vector<std::string> names;
  size_t start = 0;
  for (size_t end = rest.find(';'); end != std::string::npos;
       end = rest.find(';', start)) {
    names.push_back(rest.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

}  // namespace

void MivoDocsImpl::CreateConverManager() {
  auto callbacks = std::make_shared<DocConverManagerCallback>();
  callbacks->OnUploading = [this](u32 seq, int error, u64, int64 transferred,
                                  int64 total, const std::string& hash) {
    OnUploading(seq, error, transferred, total, hash);
  };
  callbacks->OnConvertStatus = [this](u32 seq, int error,
                                      const MivoDocsConvertInfo* info) {
    OnConvertStatus(seq, error, info);
  };
  callbacks->OnCancelUpload = [this](u32 seq, int error) {
    OnCancelUpload(seq, error);
  };
  callbacks->OnLoad = [this](u32 seq, int error, MivoDocsType type,
                             const std::string& fileName,
                             const std::string& fileHash,
                             const std::vector<PdfPage>& pages,
                             int splitFileCount, bool lowDisk) {
    OnLoad(seq, error, static_cast<int>(type), fileName, fileHash, pages,
           splitFileCount, lowDisk);
  };
  callbacks->OnQueryFileInfo = [this](u32 seq, int error,
                                      const MivoDocsFileInfo* info) {
    OnQueryFileInfo(seq, error, info);
  };
  callbacks->OnFileSaveAs = [this](u32 seq, int error) {
    OnFileSaveAs(seq, error);
  };
  callbacks->OnFileCacheSave = [this](u32 seq, int error) {
    OnFileCacheSave(seq, error);
  };
  callbacks->OnQueryCacheExist = [this](u32 seq, int error, bool exists) {
    OnQueryCacheExist(seq, error, exists);
  };
  callbacks->OnCancelCache = [this](u32 seq, int error) {
    OnCancelCache(seq, error);
  };
  callbacks->OnDownloading = [this](u32 seq, int error, float rate) {
    OnDownloading(seq, error, rate);
  };
  conver_manager_ = std::make_shared<MivoDocConverManager>(
      MakeServiceClientEnv(), std::move(callbacks));
  ConnectConversionStatus(conver_manager_.get(), &upload_records_);
}

ServiceClientEnv MivoDocsImpl::MakeServiceClientEnv() {
  ServiceClientEnv env;
  env.post = [this](std::function<void()> task, u32 delayMs) {
    queue_runner_->Post(task, docs_thread_, delayMs, nullptr);
  };
  // On "docs_mt", where http_ is set and cleared.
  env.http_post = [this](const std::string& url, const std::string& body,
                         HttpRequestFinish finish) -> u32 {
    std::shared_ptr<CONNECTION::MivoConnectionHttp> http = http_;
    if (!http) return 0;
    CONNECTION::HttpRequestOptions options;
    // A busy service's answer may say when to ask again (Retry-After).
    options.needResponseHeaders = true;
    options.maxRetryTimes = kServiceRequestTries;
    // Every conversion polls "/doc/query_status" at the service's interval,
    // and uploads, loads and cache questions share the service's other
    // URLs: a window filled by the library's own questions waits, instead of
    // failing an application's upload or load at once.
    options.waitForFrequencyRoom = true;
    // The engine may finish a request refused during set-up twice; only
    // the first finish counts.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    return http->StartRequest(
        [http, url, body](u32, std::shared_ptr<CONNECTION::HttpClient> client) {
          http->SetTimeout(client, ReplyTimeoutMs());
          // The sealed form of the longest reply that may be read, not
          // that reply's own length: the hex of its cipher text is twice
          // as long.
          client->SetBodyLimit(kMaxSealedReplyBytes, true);
          return http->HttpClientPost(client, url, body);
        },
        [finish, finished](std::shared_ptr<CONNECTION::HttpContext> context) {
          if (finished->exchange(true)) return;
          const u32 waitMs =
              context->error != 0 && context->responseHeaders
                  ? RetryAfterMs(*context->responseHeaders,
                                 static_cast<u64>(mivo_time()))
                  : 0;
          finish(context->seq, context->error, context->responseBody, waitMs);
        },
        options);
  };
  std::weak_ptr<MivoSettings> weak = settings_;
  env.identity = [weak] {
    ServiceIdentity identity;
    std::shared_ptr<MivoSettings> settings = weak.lock();
    if (!settings) return identity;
    identity.app_id = settings->GetAppID(true);
    identity.device_id = settings->GetDeviceId();
    identity.platform = static_cast<uint32_t>(settings->GetPlatform());
    const mivo::stream sign = settings->GetAppSign(true);
    identity.app_sign.assign(sign.data() ? sign.data() : "", sign.length());
    return identity;
  };
  env.service_url = [weak](const std::string& path) {
    std::shared_ptr<MivoSettings> settings = weak.lock();
    return settings ? settings->GetDocDomainHost(path) : std::string();
  };
  env.size_limit = [weak](int32_t type) {
    std::shared_ptr<MivoSettings> settings = weak.lock();
    return settings ? settings->GetFileTypeSizeLimit(static_cast<u32>(type))
                    : u64{0};
  };
  env.high_definition = [weak] {
    std::shared_ptr<MivoSettings> settings = weak.lock();
    return settings && settings->CustomConfigValue(kHighDefinitionKey) == "true";
  };
  return env;
}

// ---- cache-exist questions ----

void MivoDocsImpl::CacheExistTask(u32 seq, const std::string& fileId,
                                  const std::string& authKey) {
  if (fileId.empty()) {
    OnQueryCacheExist(seq, kMivoDocsInvalidArgument, false);
    return;
  }
  // Tracked from now on: a shutdown while the record is read answers it,
  // and the read's result then finds no entry.
  CacheExistQuery query;
  query.file_id = fileId;
  query.auth_key = authKey;
  query.reading = true;
  cache_exist_queries_[seq] = query;
  record_store_->LoadData(
      [this, seq, fileId, authKey](bool found, const std::string& value) {
        PostTask([this, seq, fileId, authKey, found, value] {
          OnHistoryRecord(seq, fileId, authKey, found, value);
        });
      },
      fileId);
}

void MivoDocsImpl::OnHistoryRecord(u32 seq, const std::string& fileId,
                                   const std::string& authKey, bool found,
                                   const std::string& value) {
  auto query = cache_exist_queries_.find(seq);
  // Answered by a shutdown while the record was read.
  if (query == cache_exist_queries_.end() || !query->second.reading) return;
  const size_t colon = found ? value.find(':') : std::string::npos;
  if (colon != std::string::npos) {
    MIVO_DOCS_LOG(kDocsLogNotice, kLogQuery,
                  "GetHistoryRecord, success, fileId = %s, uSeq = %u",
                  fileId.c_str(), seq);
    const std::string hash = value.substr(0, colon);
    const std::vector<std::string> names =
        RecordedNames(value.substr(colon + 1));
    if (!names.empty()) {
      bool exists = true;
      for (const std::string& name : names) {
        if (!mivofile_exists(GetLocalFilePath(hash, name).c_str())) {
          exists = false;
          break;
        }
      }
      OnQueryCacheExist(seq, 0, exists);
      return;
    }
  }
  if (!found) {
    MIVO_DOCS_LOG(kDocsLogError, kLogQuery,
                  "GetHistoryRecord, failed to read, fileId = %s, uSeq = %u",
                  fileId.c_str(), seq);
  }
  query->second.reading = false;
  MIVO_DOCS_LOG(kDocsLogNotice, kLogQuery, "put queue, fileId = %s, uSeq = %u",
                fileId.c_str(), seq);
  StartNextCacheExistQuery();
}

void MivoDocsImpl::StartNextCacheExistQuery() {
  auto next = cache_exist_queries_.end();
  for (auto entry = cache_exist_queries_.begin();
       entry != cache_exist_queries_.end(); ++entry) {
    if (entry->second.started) return;  // one service question at a time
    if (!entry->second.reading && next == cache_exist_queries_.end()) {
      next = entry;
    }
  }
  if (next == cache_exist_queries_.end()) return;
  next->second.started = true;
  conver_manager_->QueryDocsInfo(next->first, next->second.file_id,
                                 Query_Cache, next->second.auth_key,
                                 std::string());
}

void MivoDocsImpl::DropQueuedCacheExistQueries() {
  std::map<u32, CacheExistQuery> queued;
  queued.swap(cache_exist_queries_);
  // A question already with the service is answered by the client's own
  // shutdown; the others (also those whose record is still being read) are
  // answered here, once.
  for (const auto& entry : queued) {
    if (!entry.second.started) {
      OnQueryCacheExist(entry.first, kMivoDocsRequestDropped, false);
    }
  }
}

}  // namespace MIVO
