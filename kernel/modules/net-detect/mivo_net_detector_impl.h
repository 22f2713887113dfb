// The network library's detection orchestrator: starts HTTP, TCP and UDP
// reachability detections, one detector per detection, refuses a second
// detection of a target while one runs, and turns each detector's outcome
// into a result for the caller and, when asked, a report.
//
// Start, stop and report calls may come from any thread: they copy their
// arguments, take a sequence number and post the work to the library's
// "net" thread, which alone touches the running detections. An HTTP
// detection's request runs on the HTTP engine's thread "hc"; its outcome is
// posted back to "net".
//
// Create the object with std::make_shared and hand it to the net-detect
// facade (MivoConnectionNetDetect::SetDetector); posted steps hold it weakly
// and do nothing once it is gone.
//
// Log lines go to channel 1 under "NetDetectImpl".
#ifndef MIVO_KERNEL_MODULES_NET_DETECT_MIVO_NET_DETECTOR_IMPL_H_
#define MIVO_KERNEL_MODULES_NET_DETECT_MIVO_NET_DETECTOR_IMPL_H_

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "kernel/modules/net-detect/mivo_http_detector.h"
#include "kernel/modules/net-detect/mivo_net_detect_types.h"
#include "kernel/modules/net-detect/mivo_tcp_detector.h"
#include "kernel/modules/net-detect/mivo_udp_detector.h"
#include "xplatform/common/mivodefs.h"

namespace MIVO {
namespace CONNECTION {

class BaseImpl;

class NetDetectorImpl : public NetDetector,
                        public std::enable_shared_from_this<NetDetectorImpl> {
 public:
  // Work runs on the library's "net" thread; HTTP detections resolve through
  // the DNS front end and send through the HTTP engine.
  NetDetectorImpl();
  // Work runs on `base`'s "net" thread through its queue runner; detectors
  // get `services` (TCP and UDP ones only its DNS front end).
  NetDetectorImpl(std::shared_ptr<BaseImpl> base,
                  HTTPDetector::Services services);
  // TCP and UDP detections still running end on "net" without a result.
  ~NetDetectorImpl() override;

  NetDetectorImpl(const NetDetectorImpl&) = delete;
  NetDetectorImpl& operator=(const NetDetectorImpl&) = delete;

  // The detection's seq, or 0 when the URL is empty or "net" cannot run
  // (then nothing runs and `function` is not called).
  // `function` may be empty.
  u32 StartHTTPDetect(const HTTPDetectParam& param,
                      NetDetectResultFunction function) override;
  // The seq, or 0 for an empty target, a port of 0, an empty function or a
  // "net" that cannot run.
  u32 StartTCPDetect(const SocketDetectParam& param,
                     NetDetectResultFunction function) override;
  u32 StartUDPDetect(const SocketDetectParam& param,
                     NetDetectResultFunction function) override;

  // Forget the running detection with that seq; its result function is not
  // called.
  void StopHTTPDetect(u32 seq) override;
  void StopTCPDetect(u32 seq) override;
  void StopUDPDetect(u32 seq) override;

  // Receives a report after every detection that asked for one.
  void SetDetectReportCallback(NetDetectReportFunction function) override;

  // Registers as a user of "net" / ends every detection without a result and
  // gives up the registration.
  void Init() override;
  void UnInit() override;

  // Running-detection key of an HTTP detection.
  static std::string HTTPKey(const HTTPDetectParam& param);

 private:
  enum class SocketKind { kTCP, kUDP };

  struct HTTPDetectEntry {
    u32 seq = 0;
    NetDetectResultFunction function;
    std::shared_ptr<HTTPDetector> detector;
  };
  // One of the two detectors is set, as the map's kind says.
  struct SocketDetectEntry {
    u32 seq = 0;
    NetDetectResultFunction function;
    std::shared_ptr<TCPDetector> tcp;
    std::shared_ptr<UDPDetector> udp;
  };
  typedef std::map<std::string, std::shared_ptr<HTTPDetectEntry>> HTTPMap;
  typedef std::map<std::string, std::shared_ptr<SocketDetectEntry>> SocketMap;

  // Runs `step` on "net" with this object, unless the object is gone by then.
  // False, with `step` dropped unrun, when "net" is not running (its thread
  // could not be started) or the post was refused.
  bool PostToNet(std::function<void(NetDetectorImpl*)> step);

  u32 StartSocketDetect(SocketKind kind, const SocketDetectParam& param,
                        NetDetectResultFunction function);

  // Steps on "net".
  void RunHTTPDetect(u32 seq, const HTTPDetectParam& param,
                     NetDetectResultFunction function);
  void RunSocketDetect(SocketKind kind, u32 seq, const SocketDetectParam& param,
                       NetDetectResultFunction function);
  void NotifyHTTPDetectResult(const HTTPDetectParam& param, u32 seq, int error,
                              std::shared_ptr<HTTPDetectorResult> result);
  void NotifySocketDetectResult(SocketKind kind, const std::string& key,
                                const SocketDetectParam& param, u32 seq,
                                int error,
                                std::shared_ptr<SocketDetectorResult> result);
  void ReportDetectResult(std::shared_ptr<MivoDetectReportInfo> info);
  void Stop(SocketKind kind, u32 seq);
  void Clear();

  SocketMap& MapOf(SocketKind kind) {
    return kind == SocketKind::kTCP ? tcpDetects_ : udpDetects_;
  }

  const std::shared_ptr<BaseImpl> base_;
  const HTTPDetector::Services services_;
  // "net" only.
  SocketMap tcpDetects_;
  HTTPMap httpDetects_;
  SocketMap udpDetects_;
  NetDetectReportFunction reportFunction_;
};

// Puts a NetDetectorImpl behind MivoConnectionNetDetect, so that the HTTP
// engine's backup-domain probes run. The library calls it once at start-up,
// before the HTTP engine is initialised.
void InstallDefaultNetDetector();

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MODULES_NET_DETECT_MIVO_NET_DETECTOR_IMPL_H_
