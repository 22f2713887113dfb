// The controller's preference fetch cycle and root-certificate handling.
//
// Trust anchors come only over HTTPS: the preference document (which names
// the service hosts) and the root certificate (trusted at the next start)
// are never fetched over plain HTTP, neither at the first try nor on retry.
#include <inttypes.h>
#include <stdio.h>

#include "docs/api/mivo_docs_impl.h"
#include "docs/api/log/mivo_docs_log.h"
#include "docs/api/mivo_reply_timeout.h"
#include "docs/api/mivo_root_cert.h"
#include "kernel/mivo_connection_http.h"
#include "kernel/mivo_http_types.h"
#include "utils/mivo_queue_runner.h"
#include "xplatform/common/mivotaskio.h"
#include "xplatform/common/mivotime.h"

namespace MIVO {
namespace {

constexpr u32 kFetchTries = 6;
// Transfer-library codes that mean the network failed rather than the
// server: could not resolve/connect, timed out, send/receive failed.
constexpr u32 kNetworkFailureCodes[] = {4, 5, 6, 7, 8, 28, 55, 56};

// `url` with an "http://" scheme turned into "https://"; other URLs as
// they are.
std::string SecureUrl(const std::string& url) {
  static const char kPlain[] = "http://";
  if (url.compare(0, sizeof(kPlain) - 1, kPlain) == 0) {
    return "https://" + url.substr(sizeof(kPlain) - 1);
  }
  return url;
}

// A fresh query value so no cache in between answers with an old copy.
std::string WithFreshToken(const std::string& url) {
  char token[32];
  snprintf(token, sizeof(token), "%" PRIu64,
           static_cast<uint64_t>(mivo_tick64()));
  return url + "?mivotoken=" + token;
}

int ResultForLog(u32 resultCode) {
  for (u32 code : kNetworkFailureCodes) {
    if (resultCode == CONNECTION::kConnErrCurlBase + code) {
      return kMivoDocsNetworkFailed;
    }
  }
  return kMivoDocsRequestFailed;
}

CONNECTION::HttpRequestOptions FetchOptions() {
  CONNECTION::HttpRequestOptions options;
  options.needResponseHeaders = false;
  options.maxRetryTimes = kFetchTries;
  return options;
}

}  // namespace

u32 MivoDocsImpl::FetchPreferenceData() {
  const u32 active = preference_fetch_seq_.load();
  if (active != 0) {
    MIVO_DOCS_LOG(kDocsLogWarning, kLogLocal,
                  "already fetching now... seq: %u", active);
    return 0;
  }
  const u32 cycleSeq = NextRequestSeq();
  preference_fetch_seq_.store(cycleSeq);
  PostTask([this, cycleSeq] { FetchPreferenceDataInner(cycleSeq, 0); });
  return cycleSeq;
}

void MivoDocsImpl::FetchPreferenceDataInner(u32 cycleSeq, int retry) {
  if (preference_fetch_seq_.load() != cycleSeq) return;  // torn down since
  const std::string base = settings_->GetPreferenceUrl();
  if (base.empty()) {
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal, "empty host");
    FinishPreferenceCycle(cycleSeq, false);
    return;
  }
  const std::string url = SecureUrl(base);
  std::shared_ptr<CONNECTION::MivoConnectionHttp> http = http_;
  const u32 requestSeq = http == nullptr ? 0 : http->StartRequest(
      [http, url](u32, std::shared_ptr<CONNECTION::HttpClient> client) {
        const std::string address = WithFreshToken(url);
        MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal,
                      "FetchPreferenceDataInner REQ, url = %s",
                      address.c_str());
        http->SetTimeout(client, ReplyTimeoutMs());
        return http->HttpClientGet(client, address);
      },
      [this, cycleSeq, retry](std::shared_ptr<CONNECTION::HttpContext> ctx) {
        MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal,
                      "FetchPreferenceDataInner RSP, get preference data, "
                      "seq: %u, error code: %u",
                      ctx->seq, ctx->error);
        // A teardown since the request started drops its result.
        if (preference_fetch_seq_.load() != cycleSeq) return;
        const u32 code = ctx->error;
        std::shared_ptr<std::string> body = ctx->responseBody;
        PostTask([this, cycleSeq, code, body, retry] {
          OnPreferenceFetched(cycleSeq, code, body, retry);
        });
      },
      FetchOptions());
  if (requestSeq == 0) {
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal,
                  "preference request not started, retry = %d", retry);
    OnPreferenceFetched(cycleSeq, CONNECTION::kConnErrCurlBase, nullptr,
                        retry);
  }
}

void MivoDocsImpl::OnPreferenceFetched(u32 cycleSeq, u32 resultCode,
                                       std::shared_ptr<std::string> body,
                                       int retry) {
  if (preference_fetch_seq_.load() != cycleSeq) return;
  const bool success =
      resultCode == 0 && body != nullptr && settings_->SavePreference(body);
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "ec=%d",
                success ? 0 : ResultForLog(resultCode));
  if (!success && retry == 0) {
    FetchPreferenceDataInner(cycleSeq, 1);
    return;
  }
  RequestRootCert(settings_->GetRootCertUrl(), 0);
  FinishPreferenceCycle(cycleSeq, success);
}

void MivoDocsImpl::FinishPreferenceCycle(u32 cycleSeq, bool success) {
  if (!success && !IsInited()) {
    bool waited;
    {
      std::lock_guard<std::recursive_mutex> hold(state_lock_);
      waited = !waiting_inits_.empty();
    }
    // A start-up that failed: the library goes down (the teardown drops
    // this cycle, and nothing refetches).
    if (waited) {
      EndFailedStartUp();
      return;
    }
  }
  AnswerWaitingInits(success ? 0 : kMivoDocsInitFailed);
  if (success && !IsInited()) {
    // A refetch that succeeds while no init waits still marks the library
    // initialised, without a callback.
    PostInitResult(0, 0, true);
  }
  const u32 delay = success ? kPreferenceRefetchAfterSuccessMs
                            : kPreferenceRefetchAfterFailureMs;
  std::function<void()> refetch = [this, cycleSeq] {
    // Only the cycle that armed this timer restarts; after a teardown (or a
    // newer cycle) it is stale.
    u32 expected = cycleSeq;
    if (!preference_fetch_seq_.compare_exchange_strong(expected, 0)) return;
    FetchPreferenceData();
  };
  queue_runner_->Post(refetch, docs_thread_, delay, nullptr);
}

void MivoDocsImpl::RequestRootCert(const std::string& base, int retry) {
  if (!IsOnDocsThread()) {
    PostTask([this, base, retry] { RequestRootCert(base, retry); });
    return;
  }
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "start request root cert!");
  std::shared_ptr<CONNECTION::MivoConnectionHttp> http = http_;
  if (http == nullptr || base.empty()) return;
  const std::string url = SecureUrl(base);
  std::shared_ptr<MivoSettings> settings = settings_;
  http->StartRequest(
      [http, url](u32, std::shared_ptr<CONNECTION::HttpClient> client) {
        http->SetTimeout(client, ReplyTimeoutMs());
        return http->HttpClientGet(client, WithFreshToken(url));
      },
      [this, http, settings, url,
       retry](std::shared_ptr<CONNECTION::HttpContext> ctx) {
        if (ctx->error != 0 || ctx->httpStatus != 200) {
          mivo::strutf8 cached;
          settings->LoadRootCert(cached);
          if (!cached.empty()) {
            http->SetRootCertificate(std::string(cached.c_str()));
            MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "set root cert success");
          } else if (retry == 0) {
            RequestRootCert(url, 1);
          }
          return;
        }
        if (ctx->responseBody == nullptr || ctx->responseBody->empty()) return;
        // Stored for the next start; this process keeps its roots.
        if (settings->SaveRootCert(ctx->responseBody)) {
          MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "set root cert success");
        }
      },
      FetchOptions());
}

std::string MivoDocsImpl::LoadRootCertPem() {
  mivo::strutf8 cached;
  settings_->LoadRootCert(cached);
  std::string pem(cached.c_str() == nullptr ? "" : cached.c_str());
  if (pem.empty()) {
    FormatDocsLog(kDocsLogNotice, "SetRootCert", __LINE__, kLogLocal, "%s",
                  "load default root cert");
    const char* builtIn = LoadDefaultCACert(false);
    if (builtIn != nullptr) pem = builtIn;
  }
  return pem;
}

void MivoDocsImpl::SetRootCert() {
  if (root_cert_set_.load()) return;
  FormatDocsLog(kDocsLogNotice, "SetRootCert", __LINE__, kLogLocal, "%s",
                "load root cert");
  const std::string pem = LoadRootCertPem();
  if (pem.empty()) {
    FormatDocsLog(kDocsLogError, "SetRootCert", __LINE__, kLogLocal, "%s",
                  "get root cert fail");
    return;
  }
  if (http_ != nullptr && http_->SetRootCertificate(pem) == 0) {
    root_cert_set_.store(true);
  }
}

}  // namespace MIVO
