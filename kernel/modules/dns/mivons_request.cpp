/*
 * Runs one question over several transports at once and keeps a record of them in a shared event.
 * StartAttempt builds and starts a transport, then files it in running_ and in the event under a
 * fresh request id. That id is the only link between the two: a failure is matched by it in both
 * places, by EndAttempt and by UpdateRequestResult. BeginEvent has to come before the first
 * StartAttempt for the attempts to be recorded.
 */
#include "kernel/modules/dns/mivons_request.h"

#include <utility>

#include "kernel/mivo_base_impl.h"
#include "kernel/mivo_connection_util.h"
#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivotime.h"

#define NS_REQUEST_LOG(fmt, ...)                                   \
  mivolog_write(1, MIVOLOG_NOTICE, "MivoNSResolve", __LINE__, fmt, \
                ##__VA_ARGS__)

namespace MIVO {
namespace CONNECTION {

MivoNSRequest::MivoNSRequest(
    const std::shared_ptr<MivoNSAddressManager>& manager,
    const ConnectionAppInfo& appInfo)
    : addressManager_(manager),
      appInfo_(appInfo),
      base_(BaseImpl::GetInstance()) {}

MivoNSRequest::~MivoNSRequest() {
  // Out of the list first, so the list never names a transport that is
  // being destroyed.
  std::vector<RunningTransport> running;
  running.swap(running_);
}

std::shared_ptr<MivoNSAddressManager> MivoNSRequest::LockAddressManager()
    const {
  return addressManager_.lock();
}

// Replaces any earlier event, so attempts noted before this call stay with the old one.
void MivoNSRequest::BeginEvent() {
  event_ = std::make_shared<MivoNSRequestEvent>();
  event_->begin = static_cast<u64>(mivo_now_ms());
}

void MivoNSRequest::StartAttempt(MivoNSRequestKind kind,
                                 const NameServiceAddress& address,
                                 const StartOperation& start) {
  const std::string requestId = GenerateRequestId();
  std::unique_ptr<MivoNSImpl> transport =
      CreateNSImpl(kind, requestId, address);
  if (!transport) return;
  // While start runs, the transport is not yet in running_, so IsRunning would answer false for a
  // result delivered from inside this call.
  if (!start(transport.get(), requestId)) return;  // refused: destroyed here
  running_.push_back(RunningTransport{requestId, std::move(transport)});

  // Without an event the transport still runs; only the bookkeeping is left out.
  if (!event_) return;
  MivoNSAttempt attempt;
  attempt.begin = static_cast<u64>(mivo_now_ms());
  // CreateNSImpl has let only the two known protocols through, so anything but TCP is UDP here.
  attempt.protocol = address.protocol == kMivoNSProtocolTCP ? "tcp" : "udp";
  attempt.ip = address.host;
  attempt.port = address.port;
  attempt.requestId = requestId;
  event_->attempts.push_back(std::move(attempt));
}

std::unique_ptr<MivoNSImpl> MivoNSRequest::CreateNSImpl(
    MivoNSRequestKind kind, const std::string& requestId,
    const NameServiceAddress& address) {
  if (address.host.empty() || address.port == 0) {
    NS_REQUEST_LOG("[MivoNSRequest::CreateNSImpl] address is invalid %s, %d",
                   address.host.c_str(), address.port);
    return nullptr;
  }
  if (address.protocol != kMivoNSProtocolUDP &&
      address.protocol != kMivoNSProtocolTCP) {
    return nullptr;
  }
  std::unique_ptr<MivoNSImpl> transport =
      CreateMivoNSImpl(address.protocol, kind, appInfo_);
  if (!transport) return nullptr;
  if (address.protocol == kMivoNSProtocolUDP) {
    NS_REQUEST_LOG(
        "[MivoNSRequest::CreateNSImpl] start udp request id: %s, "
        "address: %s",
        requestId.c_str(), address.host.c_str());
  } else {
    NS_REQUEST_LOG(
        "[MivoNSRequest::CreateNSImpl] start tcp request id: %s, "
        "address: %s",
        requestId.c_str(), address.host.c_str());
  }
  MivoNSIPInfo ip;
  ip.ip = address.host;
  ip.family = address.family;
  transport->SetAddress(ip, address.port);
  return transport;
}

bool MivoNSRequest::IsRunning(const std::string& requestId) const {
  for (const RunningTransport& entry : running_) {
    if (entry.requestId == requestId) return true;
  }
  return false;
}

void MivoNSRequest::EndAttempt(const std::string& requestId, int32_t code,
                               const std::string& message) {
  if (!event_) return;
  // Attempts that never get here, such as those stopped by another's success, keep the end value
  // they were made with.
  for (MivoNSAttempt& attempt : event_->attempts) {
    if (attempt.requestId != requestId) continue;
    attempt.code = code;
    attempt.message = message;
    attempt.end = static_cast<u64>(mivo_now_ms());
    return;
  }
}

void MivoNSRequest::UpdateRequestResult(int32_t code,
                                        const std::string& requestId) {
  NS_REQUEST_LOG(
      "[MivoNSRequest::UpdateRequestResult] request id: %s, "
      "code: %d, running count: %d",
      requestId.c_str(), code, static_cast<int>(running_.size()));
  // Finished transports leave the list before they are destroyed; the one
  // that is calling us may be among them.
  std::vector<RunningTransport> finished;
  if (code == kMivoNSSuccess) {
    // requestId plays no part on success: the whole list moves to finished, so running_ is already
    // empty when the transports are destroyed on return.
    finished.swap(running_);
    return;
  }
  for (auto it = running_.begin(); it != running_.end(); ++it) {
    if (it->requestId != requestId) continue;
    finished.push_back(std::move(*it));
    running_.erase(it);
    // The erase has invalidated the iterator, so the loop must stop here; the moved transport
    // lives on in finished until return.
    break;
  }
  NS_REQUEST_LOG("[MivoNSRequest::UpdateRequestResult] still running: %d",
                 static_cast<int>(running_.size()));
}

}  // namespace CONNECTION
}  // namespace MIVO
