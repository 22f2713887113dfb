/*
 * Sends one entrances request to every address of the current group in parallel and gives the
 * caller a single outcome. Each address gets its own attempt, known by a request id, and its
 * result comes back through OnServiceResult, which tells the address manager how the address did
 * and passes the result to CheckServiceResult. There the result that leaves no transport running
 * ends the request. The user's callback comes last on each path, because it may destroy the
 * request.
 */
#include "kernel/modules/dns/mivons_init_request.h"

#include <utility>

#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivotime.h"

// A macro, so that __LINE__ is the line of the log call; `##__VA_ARGS__` drops the comma when a
// call has no arguments after the format.
#define NS_INIT_LOG(level, fmt, ...) \
  mivolog_write(1, level, "MivoNSInit", __LINE__, fmt, ##__VA_ARGS__)

namespace MIVO {
namespace CONNECTION {

MivoNSInitRequest::MivoNSInitRequest(
    const std::shared_ptr<MivoNSAddressManager>& manager,
    const ConnectionAppInfo& appInfo)
    : MivoNSRequest(manager, appInfo) {}

MivoNSInitRequest::~MivoNSInitRequest() {
  NS_INIT_LOG(MIVOLOG_NOTICE, "[MivoNSInitRequest::~MivoNSInitRequest]");
}

void MivoNSInitRequest::RequestInitService(int32_t timeoutMs, u8 flag,
                                           MivoNSInitRequestCallback callback) {
  callback_ = std::move(callback);
  NameServiceAddressList group;
  {
    // The strong reference ends with this block, so the manager is not held while transports start
    // or the callback runs.
    std::shared_ptr<MivoNSAddressManager> manager = LockAddressManager();
    if (!manager) return;
    group = manager->GetCurrentAddressGroup();
  }
  // Copied before the call: the callback may destroy this request.
  const MivoNSInitRequestCallback done = callback_;
  if (group.empty()) {
    NS_INIT_LOG(MIVOLOG_ERROR,
                "[MivoNSInitRequest::RequestInitService] service address is "
                "empty");
    if (done) done(nullptr, nullptr);
    return;
  }
  BeginEvent();
  const MivoNSServiceFlags flags = {1, flag};
  for (const NameServiceAddress& address : group) {
    RequestServiceWithAddress(address, timeoutMs, flags);
  }
  // Transports don't report from inside their start call, so with none running here no result will
  // follow and the caller must be told now.
  if (!HasRunningTransports() && done) done(nullptr, nullptr);
}

void MivoNSInitRequest::RequestServiceWithAddress(
    const NameServiceAddress& address, int32_t timeoutMs,
    const MivoNSServiceFlags& flags) {
  StartAttempt(kMivoNSRequestInit, address,
               [&](MivoNSImpl* transport, const std::string& requestId) {
                 MivoNSInitRequest* self = this;
                 // The outer lambda refers to this function's arguments and is valid only until it
                 // returns. The inner one runs later, so it owns copies of the address and id;
                 // `self` is a plain pointer that does not keep the request alive.
                 return transport->InitNameService(
                     requestId, timeoutMs, flags,
                     [self, address, requestId](
                         const std::shared_ptr<MivoNSInitResult>& result) {
                       self->OnServiceResult(address, requestId, result);
                     });
               });
}

void MivoNSInitRequest::OnServiceResult(
    NameServiceAddress address, std::string requestId,
    std::shared_ptr<MivoNSInitResult> result) {
  // A result whose attempt no longer runs is dropped before it can reach the address manager or
  // the callback.
  if (!IsRunning(requestId)) return;
  if (!result) {
    // A transport that delivers nothing counts as one that failed.
    result = std::make_shared<MivoNSInitResult>();
    result->code = kMivoNSDecodeError;
    result->message = MivoNSErrorText(result->code);
  }
  NS_INIT_LOG(MIVOLOG_NOTICE,
              "[MivoNSInitRequest::RequestServiceWithAddress] code = %d",
              result->code);
  {
    std::shared_ptr<MivoNSAddressManager> manager = LockAddressManager();
    if (!manager) {
      NS_INIT_LOG(MIVOLOG_ERROR,
                  "[MivoNSInitRequest::RequestServiceWithAddress] no address "
                  "manager");
      // Ends the request without a callback, as RequestInitService does when the manager has gone.
      return;
    }
    if (result->code != kMivoNSSuccess) {
      manager->NameServiceRequestFailed(address);
    } else {
      manager->NameServiceRequestSuccessed(address);
    }
  }
  CheckServiceResult(requestId, result);
}

void MivoNSInitRequest::CheckServiceResult(
    const std::string& requestId,
    const std::shared_ptr<MivoNSInitResult>& result) {
  EndAttempt(requestId, result->code, result->message);
  UpdateRequestResult(result->code, requestId);
  // With two addresses, a first result of 6100004 stops here while the other runs; if that one
  // then brings 0, its answer is delivered below.
  if (HasRunningTransports()) {
    NS_INIT_LOG(MIVOLOG_NOTICE,
                "[MivoNSInitRequest::CheckServiceResult] waiting other "
                "request finish");
    return;
  }
  const std::shared_ptr<MivoNSRequestEvent> event = this->event();
  // Stamped before the callback, which receives this same record; the local shared pointer keeps
  // it alive even if the request is destroyed.
  if (event) event->end = static_cast<u64>(mivo_now_ms());
  // Copied before the call: the callback may destroy this request.
  const MivoNSInitRequestCallback done = callback_;
  if (result->code == kMivoNSSuccess) {
    if (done) done(result, event);
    return;
  }
  // No member may be touched after this call; the log line below uses none.
  if (done) done(nullptr, event);
  NS_INIT_LOG(MIVOLOG_ERROR,
              "[MivoNSInitRequest::CheckServiceResult] no request success");
}

}  // namespace CONNECTION
}  // namespace MIVO
