// The common part of the name-service requests. A request asks the name
// service one question: it takes the current address group from the address
// manager, starts one transport per address at the same time, lets the first
// successful answer win and stop the others, and answers its caller once.
//
// A request serves one start. It runs, with its transports, on the one task
// thread it was started on (a pool I/O thread) and takes no lock; only the
// address manager is shared between threads. Destroying a request destroys
// its running transports first, so no transport can call into a destroyed
// request; the request needs to live only while it has running transports.
#ifndef MIVO_KERNEL_MODULES_DNS_MIVONS_REQUEST_H_
#define MIVO_KERNEL_MODULES_DNS_MIVONS_REQUEST_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/modules/dns/mivo_connection_app_info.h"
#include "kernel/modules/dns/mivons_address_manager.h"
#include "kernel/modules/dns/mivons_impl.h"
#include "kernel/modules/dns/mivons_records.h"

namespace MIVO {
namespace CONNECTION {

class BaseImpl;

class MivoNSRequest {
 public:
  virtual ~MivoNSRequest();

  MivoNSRequest(const MivoNSRequest&) = delete;
  MivoNSRequest& operator=(const MivoNSRequest&) = delete;

 protected:
  // Holds `manager` weakly and copies `appInfo`.
  MivoNSRequest(const std::shared_ptr<MivoNSAddressManager>& manager,
                const ConnectionAppInfo& appInfo);

  // The address manager, or null when it has gone.
  std::shared_ptr<MivoNSAddressManager> LockAddressManager() const;

  // Makes the event of this start, begun now.
  void BeginEvent();
  const std::shared_ptr<MivoNSRequestEvent>& event() const { return event_; }

  // Hands a fresh transport the operation of the request's kind; true when
  // the transport took it.
  typedef std::function<bool(MivoNSImpl* transport,
                             const std::string& requestId)>
      StartOperation;
  // One attempt at `address`: a fresh request id, a transport of the
  // address's protocol, the operation. A transport that took the operation
  // joins the running list and the event's attempts; otherwise nothing is
  // recorded.
  void StartAttempt(MivoNSRequestKind kind, const NameServiceAddress& address,
                    const StartOperation& start);

  // A new transport for `address`, with its address set; null for an
  // invalid address, an unknown protocol or when there is no transport.
  std::unique_ptr<MivoNSImpl> CreateNSImpl(MivoNSRequestKind kind,
                                           const std::string& requestId,
                                           const NameServiceAddress& address);

  // Notes the result of the attempt `requestId` in the event.
  void EndAttempt(const std::string& requestId, int32_t code,
                  const std::string& message);

  // Success ends every running transport; a failure only the one started
  // with `requestId`.
  void UpdateRequestResult(int32_t code, const std::string& requestId);

  bool HasRunningTransports() const { return !running_.empty(); }
  // Whether the transport started with `requestId` still runs. A handler
  // call for one that no longer does (a second delivery, or one after the
  // request answered) is ignored.
  bool IsRunning(const std::string& requestId) const;

 private:
  struct RunningTransport {
    std::string requestId;
    std::unique_ptr<MivoNSImpl> transport;
  };

  std::vector<RunningTransport> running_;
  std::shared_ptr<MivoNSRequestEvent> event_;
  const std::weak_ptr<MivoNSAddressManager> addressManager_;
  const ConnectionAppInfo appInfo_;
  // Keeps the library's base (and its threads) alive while requests run.
  const std::shared_ptr<BaseImpl> base_;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MODULES_DNS_MIVONS_REQUEST_H_
