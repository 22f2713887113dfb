/*
 * Puts one domain query to every address of the current group without waiting between them, and
 * reduces the answers to a single callback. ResolveDomain copies the group and starts the
 * attempts; an answer returns through OnResolveResult, which tells the address manager how that
 * address did, and then CheckResolveResult, which closes the attempt. The running attempts, known
 * by request id, are the shared state: an answer whose id is not running is dropped, and the
 * callback waits until none is left.
 */
#include "kernel/modules/dns/mivons_resolve_request.h"

#include <utility>

#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivotime.h"

#define NS_RESOLVE_LOG(level, fmt, ...) \
  mivolog_write(1, level, "MivoNSResolve", __LINE__, fmt, ##__VA_ARGS__)

namespace MIVO {
namespace CONNECTION {

MivoNSResolveRequest::MivoNSResolveRequest(
    const std::shared_ptr<MivoNSAddressManager>& manager,
    const ConnectionAppInfo& appInfo)
    : MivoNSRequest(manager, appInfo) {}

MivoNSResolveRequest::~MivoNSResolveRequest() = default;

void MivoNSResolveRequest::ResolveDomain(
    const std::string& domain, int32_t timeoutMs,
    MivoNSResolveRequestCallback callback) {
  callback_ = std::move(callback);
  NameServiceAddressList group;
  {
    // The manager is held only while the group is copied, so neither the attempts nor the callback
    // run with this reference alive.
    std::shared_ptr<MivoNSAddressManager> manager = LockAddressManager();
    if (!manager) return;
    group = manager->GetCurrentAddressGroup();
  }
  // Copied before the call: the callback may destroy this request.
  const MivoNSResolveRequestCallback done = callback_;
  if (group.empty()) {
    NS_RESOLVE_LOG(MIVOLOG_ERROR,
                   "[MivoNSResolveRequest::ResolveDomain] resolve %s server "
                   "address is empty",
                   domain.c_str());
    if (done) done(nullptr, nullptr);
    return;
  }
  BeginEvent();
  for (const NameServiceAddress& address : group) {
    RequestServiceWithAddress(address, timeoutMs, domain);
  }
  // With nothing running, no later answer can trigger the callback, so the failure goes out here.
  // If one of three attempts is running, this line does nothing and CheckResolveResult reports.
  if (!HasRunningTransports() && done) done(nullptr, nullptr);
}

void MivoNSResolveRequest::RequestServiceWithAddress(
    const NameServiceAddress& address, int32_t timeoutMs,
    const std::string& domain) {
  StartAttempt(
      kMivoNSRequestResolve, address,
      [&](MivoNSImpl* transport, const std::string& requestId) {
        // The answer may come after this call has returned, so the handler owns copies of the
        // address and id. self is a plain pointer and does not keep the request alive.
        MivoNSResolveRequest* self = this;
        return transport->DomainResolve(
            requestId, timeoutMs, domain,
            [self, address, requestId](
                const std::shared_ptr<MivoNSDomainResolveResult>& result) {
              self->OnResolveResult(address, requestId, result);
            });
      });
}

void MivoNSResolveRequest::OnResolveResult(
    NameServiceAddress address, std::string requestId,
    std::shared_ptr<MivoNSDomainResolveResult> result) {
  if (!IsRunning(requestId)) return;
  if (!result) {
    // A transport that delivers nothing counts as one that failed.
    result = std::make_shared<MivoNSDomainResolveResult>();
    result->code = kMivoNSDecodeError;
    result->message = MivoNSErrorText(result->code);
  }
  NS_RESOLVE_LOG(MIVOLOG_NOTICE,
                 "[MivoNSResolveRequest::RequestServiceWithAddress] code = %d",
                 result->code);
  {
    std::shared_ptr<MivoNSAddressManager> manager = LockAddressManager();
    if (!manager) {
      NS_RESOLVE_LOG(MIVOLOG_ERROR,
                     "[MivoNSResolveRequest::RequestServiceWithAddress] no "
                     "address manager");
      return;
    }
    if (result->code != kMivoNSSuccess) {
      manager->NameServiceRequestFailed(address);
    } else {
      manager->NameServiceRequestSuccessed(address);
    }
  }
  // Comes last because the callback made from here may destroy this request: the address has to be
  // scored before that.
  CheckResolveResult(requestId, result);
}

void MivoNSResolveRequest::CheckResolveResult(
    const std::string& requestId,
    const std::shared_ptr<MivoNSDomainResolveResult>& result) {
  EndAttempt(requestId, result->code, result->message);
  UpdateRequestResult(result->code, requestId);
  if (HasRunningTransports()) {
    NS_RESOLVE_LOG(MIVOLOG_NOTICE,
                   "[MivoNSResolveRequest::CheckResolveResult] waiting other "
                   "request finish");
    return;
  }
  const std::shared_ptr<MivoNSRequestEvent> event = this->event();
  if (event) event->end = static_cast<u64>(mivo_now_ms());
  // Copied before the call: the callback may destroy this request.
  const MivoNSResolveRequestCallback done = callback_;
  // Reached only by an answer that leaves nothing running; its own code decides between a result
  // and null.
  if (result->code == kMivoNSSuccess) {
    if (done) done(result, event);
    return;
  }
  if (done) done(nullptr, event);
  // Reads no member, since the callback just made may have destroyed the request.
  NS_RESOLVE_LOG(MIVOLOG_ERROR,
                 "[MivoNSResolveRequest::CheckResolveResult] no request "
                 "success");
}

}  // namespace CONNECTION
}  // namespace MIVO
