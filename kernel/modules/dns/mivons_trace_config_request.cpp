/*
 * Asks every address of the current group for the trace configuration and calls back once no
 * attempt is running. GetNetworkTraceConfig copies the group and starts the attempts through
 * RequestNetworkTraceConfig, and their answers meet in CheckNetworkTraceConfigRequestResult. The
 * base class's running attempts, known by request id, link the two halves: they filter out late
 * answers and show when the last one is in.
 */
#include "kernel/modules/dns/mivons_trace_config_request.h"

#include <utility>

#include "xplatform/common/mivolog.h"

// The ## drops the comma before an empty argument list, so messages without arguments, such as the
// destructor's, still compile.
#define NS_TRACE_LOG(level, fmt, ...) \
  mivolog_write(1, level, "net_trace", __LINE__, fmt, ##__VA_ARGS__)

namespace MIVO {
namespace CONNECTION {

CMivoNSNetworkTraceConfigRequest::CMivoNSNetworkTraceConfigRequest(
    const std::shared_ptr<MivoNSAddressManager>& manager,
    const ConnectionAppInfo& appInfo)
    : MivoNSRequest(manager, appInfo) {}

CMivoNSNetworkTraceConfigRequest::~CMivoNSNetworkTraceConfigRequest() {
  NS_TRACE_LOG(MIVOLOG_NOTICE,
               "[CMivoNSNetworkTraceConfigRequest::~"
               "CMivoNSNetworkTraceConfigRequest]");
}

void CMivoNSNetworkTraceConfigRequest::GetNetworkTraceConfig(
    int32_t timeoutMs, MivoNSNetworkTraceConfigRequestCallback callback) {
  callback_ = std::move(callback);
  NameServiceAddressList group;
  {
    std::shared_ptr<MivoNSAddressManager> manager = LockAddressManager();
    if (!manager) return;
    // A copy, so the loop below works on a fixed list after the manager reference has been
    // released.
    group = manager->GetCurrentAddressGroup();
  }
  // Copied before the call: the callback may destroy this request.
  const MivoNSNetworkTraceConfigRequestCallback done = callback_;
  if (group.empty()) {
    NS_TRACE_LOG(MIVOLOG_ERROR,
                 "[CMivoNSNetworkTraceConfigRequest::GetNetworkTraceConfig] "
                 "server address is empty");
    if (done) done(nullptr, nullptr);
    return;
  }
  BeginEvent();
  for (const NameServiceAddress& address : group) {
    RequestNetworkTraceConfig(address, timeoutMs);
  }
  // Covers the case where no attempt is running after the loop, since no answer would then arrive
  // to make the call.
  if (!HasRunningTransports() && done) done(nullptr, nullptr);
}

void CMivoNSNetworkTraceConfigRequest::RequestNetworkTraceConfig(
    const NameServiceAddress& address, int32_t timeoutMs) {
  StartAttempt(
      kMivoNSRequestNetworkTraceConfig, address,
      [&](MivoNSImpl* transport, const std::string& requestId) {
        CMivoNSNetworkTraceConfigRequest* self = this;
        return transport->GetNetworkTraceConfig(
            requestId, timeoutMs,
            [self, requestId](
                const std::shared_ptr<MivoNSNetworkTraceConfigResult>& result) {
              self->CheckNetworkTraceConfigRequestResult(requestId, result);
            });
      });
}

void CMivoNSNetworkTraceConfigRequest::CheckNetworkTraceConfigRequestResult(
    std::string requestId,
    std::shared_ptr<MivoNSNetworkTraceConfigResult> result) {
  // An answer for an attempt that is no longer running must not reach the callback a second time.
  if (!IsRunning(requestId)) return;
  // A transport that delivers nothing counts as one that failed.
  const int32_t code = result ? result->code : kMivoNSDecodeError;
  NS_TRACE_LOG(MIVOLOG_NOTICE,
               "[CMivoNSNetworkTraceConfigRequest::RequestNetworkTraceConfig] "
               "code = %d",
               code);
  // Must precede the check below, which has to see the running attempts with this answer already
  // counted.
  UpdateRequestResult(code, requestId);
  if (HasRunningTransports()) {
    NS_TRACE_LOG(MIVOLOG_NOTICE,
                 "[CMivoNSNetworkTraceConfigRequest::"
                 "CheckNetworkTraceConfigRequestResult] waiting other request "
                 "finish");
    return;
  }
  // Copied before the call: the callback may destroy this request.
  const MivoNSNetworkTraceConfigRequestCallback done = callback_;
  // A null result was given an error code above, so the result passed on here is never null.
  if (code == kMivoNSSuccess) {
    if (done) done(result, nullptr);
    return;
  }
  if (done) done(nullptr, nullptr);
  // Logs literals only: the callback may already have destroyed this request.
  NS_TRACE_LOG(MIVOLOG_ERROR,
               "[CMivoNSNetworkTraceConfigRequest::"
               "CheckNetworkTraceConfigRequestResult] no request success");
}

}  // namespace CONNECTION
}  // namespace MIVO
