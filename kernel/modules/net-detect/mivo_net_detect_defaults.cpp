// The detections' links to the rest of the network library: the DNS front
// end and the HTTP engine.
#include "kernel/mivo_base_impl.h"
#include "kernel/mivo_connection_dns.h"
#include "kernel/mivo_connection_http.h"
#include "kernel/mivo_connection_netdetect.h"
#include "kernel/modules/net-detect/mivo_http_detector.h"
#include "kernel/modules/net-detect/mivo_net_detector_impl.h"

namespace MIVO {
namespace CONNECTION {

// The lambdas capture nothing and ask for the DNS and HTTP singletons on every call, so building
// the services touches neither of them.
HTTPDetector::Services HTTPDetector::DefaultServices() {
  Services services;
  services.dnsResolve = [](const std::string& host, int timeoutMs,
                           bool isHttps) {
    return MivoConnectionDNS::GetInstance()->DNSResolve(host, timeoutMs,
                                                        isHttps);
  };
  services.startRequest = [](HttpSetupCallback setup, HttpFinishCallback finish,
                             HttpRequestOptions options) {
    return MivoConnectionHttp::GetInstance()->StartRequest(
        std::move(setup), std::move(finish), options);
  };
  return services;
}

// Delegates to the constructor that takes its dependencies, so this default wiring adds no logic
// of its own.
NetDetectorImpl::NetDetectorImpl()
    : NetDetectorImpl(BaseImpl::GetInstance(), HTTPDetector::DefaultServices()) {}

// Gives the facade a detector only when it has none: one set earlier stays in place, and calling
// this again does not replace a detector that may have detections running.
void InstallDefaultNetDetector() {
  std::shared_ptr<MivoConnectionNetDetect> facade =
      MivoConnectionNetDetect::GetInstance();
  if (!facade->Detector()) facade->SetDetector(std::make_shared<NetDetectorImpl>());
}

}  // namespace CONNECTION
}  // namespace MIVO
