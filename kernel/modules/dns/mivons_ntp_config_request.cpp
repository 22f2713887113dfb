/*
 * Asks every address of the current group for the NTP server list in parallel and reports one
 * outcome. Each address gets an attempt with its own request id, and its answer returns to
 * CheckNtpServerConfigRequestResult, where the one that leaves no transport running ends the
 * request. Results go to neither the address manager nor the event, so the handler needs only the
 * id and the answer.
 */
#include "kernel/modules/dns/mivons_ntp_config_request.h"

#include <utility>

#include "xplatform/common/mivolog.h"

#define NS_NTP_LOG(level, fmt, ...) \
  mivolog_write(1, level, "ntp", __LINE__, fmt, ##__VA_ARGS__)

namespace MIVO {
namespace CONNECTION {

CMivoNSNtpServerConfigRequest::CMivoNSNtpServerConfigRequest(
    const std::shared_ptr<MivoNSAddressManager>& manager,
    const ConnectionAppInfo& appInfo)
    : MivoNSRequest(manager, appInfo) {}

CMivoNSNtpServerConfigRequest::~CMivoNSNtpServerConfigRequest() {
  NS_NTP_LOG(MIVOLOG_NOTICE,
             "[CMivoNSNtpServerConfigRequest::~"
             "CMivoNSNtpServerConfigRequest]");
}

void CMivoNSNtpServerConfigRequest::GetNtpServerConfig(
    int32_t timeoutMs, MivoNSNtpServerConfigRequestCallback callback) {
  callback_ = std::move(callback);
  NameServiceAddressList group;
  {
    std::shared_ptr<MivoNSAddressManager> manager = LockAddressManager();
    if (!manager) return;
    // The group is copied out, so the loop below does not depend on the manager staying alive.
    group = manager->GetCurrentAddressGroup();
  }
  // Copied before the call: the callback may destroy this request.
  const MivoNSNtpServerConfigRequestCallback done = callback_;
  if (group.empty()) {
    NS_NTP_LOG(MIVOLOG_ERROR,
               "[CMivoNSNtpServerConfigRequest::GetNtpServerConfig] "
               "server address is empty");
    if (done) done(nullptr, nullptr);
    return;
  }
  BeginEvent();
  for (const NameServiceAddress& address : group) {
    RequestNtpServerConfig(address, timeoutMs);
  }
  // Reached with nothing running when no address could be started; as transports report only
  // later, this cannot be a request that has already finished.
  if (!HasRunningTransports() && done) done(nullptr, nullptr);
}

void CMivoNSNtpServerConfigRequest::RequestNtpServerConfig(
    const NameServiceAddress& address, int32_t timeoutMs) {
  StartAttempt(
      kMivoNSRequestNtpServerConfig, address,
      [&](MivoNSImpl* transport, const std::string& requestId) {
        CMivoNSNtpServerConfigRequest* self = this;
        // `requestId` is captured by value because the answer arrives after this function has
        // returned, while `timeoutMs` is read during the start call only.
        return transport->GetNtpServerConfig(
            requestId, timeoutMs,
            [self, requestId](
                const std::shared_ptr<MivoNSNtpServerConfigResult>& result) {
              self->CheckNtpServerConfigRequestResult(requestId, result);
            });
      });
}

void CMivoNSNtpServerConfigRequest::CheckNtpServerConfigRequestResult(
    std::string requestId,
    std::shared_ptr<MivoNSNtpServerConfigResult> result) {
  // Ignores an answer whose attempt has already ended, so it cannot lead to a second callback.
  if (!IsRunning(requestId)) return;
  // A transport that delivers nothing counts as one that failed.
  const int32_t code = result ? result->code : kMivoNSDecodeError;
  NS_NTP_LOG(MIVOLOG_NOTICE,
             "[CMivoNSNtpServerConfigRequest::RequestNtpServerConfig] "
             "code = %d",
             code);
  UpdateRequestResult(code, requestId);
  // A failure is not reported while another address may still answer: if the first of two fails,
  // the caller hears only of the second.
  if (HasRunningTransports()) {
    NS_NTP_LOG(MIVOLOG_NOTICE,
               "[CMivoNSNtpServerConfigRequest::"
               "CheckNtpServerConfigRequestResult] waiting other request "
               "finish");
    return;
  }
  // Copied before the call: the callback may destroy this request.
  const MivoNSNtpServerConfigRequestCallback done = callback_;
  // `result` cannot be null here: a missing one was given kMivoNSDecodeError above, which is not
  // 0.
  if (code == kMivoNSSuccess) {
    if (done) done(result, nullptr);
    return;
  }
  // The caller gets null whatever the failure was; the code appears only in the log. No member is
  // used after this call.
  if (done) done(nullptr, nullptr);
  NS_NTP_LOG(MIVOLOG_ERROR,
             "[CMivoNSNtpServerConfigRequest::"
             "CheckNtpServerConfigRequestResult] no request success");
}

}  // namespace CONNECTION
}  // namespace MIVO
