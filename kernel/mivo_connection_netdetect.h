// The process-wide entry to the network detectors: reachability probes of an
// HTTP URL, a TCP endpoint or a UDP endpoint, run on the network library's
// "net" thread by the detection orchestrator.
//
// The facade only forwards. The orchestrator lives above the network client
// (it sends its HTTP probes through MivoConnectionHttp), so it is handed to
// the facade with SetDetector; until then every start returns 0 and every
// other operation does nothing. In this library the only caller is the HTTP
// engine's backup-domain check, which starts HTTP detects of "/ping" URLs
// with an empty result function.
//
// All operations may be called from any thread.
#ifndef MIVO_KERNEL_MIVO_CONNECTION_NETDETECT_H_
#define MIVO_KERNEL_MIVO_CONNECTION_NETDETECT_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "xplatform/common/mivodefs.h"

namespace MIVO {
namespace CONNECTION {

// What a caller gives for an HTTP detection (copied on entry).
struct HTTPDetectParam {
  std::string url;        // requested once; must not be empty
  bool useDNS = false;    // resolve the URL's host through the DNS front end
  std::string host;       // resolved by the system resolver when !useDNS
  u32 port = 0;           // 0: from the URL's scheme
  u32 timeoutMs = 0;      // whole request; 0: the detector's default
  bool postJson = false;  // POST the client's identity instead of a GET
  bool report = false;    // also hand the outcome to the report function
};

// Defined by the orchestrator.
struct SocketDetectParam;
struct MivoNetDetectResult;
struct MivoDetectReportInfo;

typedef std::function<void(std::shared_ptr<MivoNetDetectResult>)>
    NetDetectResultFunction;
typedef std::function<void(std::shared_ptr<MivoDetectReportInfo>)>
    NetDetectReportFunction;

// The orchestrator's operations, as the facade forwards them.
class NetDetector {
 public:
  virtual ~NetDetector() = default;

  // Detection id, or 0 when nothing was started.
  virtual u32 StartHTTPDetect(const HTTPDetectParam& param,
                              NetDetectResultFunction result) = 0;
  virtual u32 StartTCPDetect(const SocketDetectParam& param,
                             NetDetectResultFunction result) = 0;
  virtual u32 StartUDPDetect(const SocketDetectParam& param,
                             NetDetectResultFunction result) = 0;
  virtual void StopHTTPDetect(u32 id) = 0;
  virtual void StopTCPDetect(u32 id) = 0;
  virtual void StopUDPDetect(u32 id) = 0;
  virtual void SetDetectReportCallback(NetDetectReportFunction report) = 0;
  virtual void Init() = 0;
  virtual void UnInit() = 0;
};

class MivoConnectionNetDetect {
 public:
  // Creates the one facade on first use (thread-safe) and keeps it until the
  // library unloads.
  static std::shared_ptr<MivoConnectionNetDetect> GetInstance();

  virtual ~MivoConnectionNetDetect();

  MivoConnectionNetDetect(const MivoConnectionNetDetect&) = delete;
  MivoConnectionNetDetect& operator=(const MivoConnectionNetDetect&) = delete;

  // Installs the orchestrator (null removes it). The facade holds it in
  // shared ownership from then on.
  void SetDetector(std::shared_ptr<NetDetector> detector);
  // The installed orchestrator, or null.
  std::shared_ptr<NetDetector> Detector() const;

  // An empty result function is allowed for HTTP detections.
  u32 StartHTTPDetect(const HTTPDetectParam& param,
                      NetDetectResultFunction result);
  u32 StartTCPDetect(const SocketDetectParam& param,
                     NetDetectResultFunction result);
  u32 StartUDPDetect(const SocketDetectParam& param,
                     NetDetectResultFunction result);
  void StopHTTPDetect(u32 id);
  void StopTCPDetect(u32 id);
  void StopUDPDetect(u32 id);
  void SetDetectReportCallback(NetDetectReportFunction report);
  void Init();
  void UnInit();

 private:
  MivoConnectionNetDetect();

  mutable std::mutex lock_;  // guards detector_
  std::shared_ptr<NetDetector> detector_;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_CONNECTION_NETDETECT_H_
