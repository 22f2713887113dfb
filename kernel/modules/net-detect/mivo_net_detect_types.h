// Records of the network detections: what a caller asks for, what one
// detection found, and what goes to the report function. The HTTP request
// record (HTTPDetectParam) and the function types are the net-detect
// facade's.
//
// All of them are plain values; results travel in shared pointers from the
// thread that finished the detection to the caller's functions.
#ifndef MIVO_KERNEL_MODULES_NET_DETECT_MIVO_NET_DETECT_TYPES_H_
#define MIVO_KERNEL_MODULES_NET_DETECT_MIVO_NET_DETECT_TYPES_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/mivo_connection_netdetect.h"
#include "xplatform/common/mivodefs.h"

namespace MIVO {
namespace CONNECTION {

// Result codes of the detections themselves (the HTTP engine's codes pass
// through unchanged).
const int kDetectOk = 0;
const int kDetectNoAddress = 1000404;         // the host has no address
const int kDetectTCPNotStarted = 1001003;     // TCP or UDP detector refused
const int kDetectHTTPDuplicate = 1001005;     // same HTTP key running
const int kDetectHTTPNotStarted = 1001006;    // HTTP detector refused
const int kDetectUDPDuplicate = 1001009;      // same UDP key running
const int kDetectTCPDuplicate = 1001010;      // same TCP key running
const int kDetectConnectFailed = 1001004;     // TCP connect failed / timed out
const int kDetectSendFailed = 1001008;        // TCP send failed
const int kDetectNoConnector = 7000001;       // connect event without socket
const int kDetectNoReply = 6100004;           // UDP request unanswered
const int kDetectPeerClosed = 6100006;        // TCP peer closed

// One request and reply of a detection.
struct DetectExchange {
  int code = 0;         // 0 answered, 6100004 no reply in time
  u64 sendTime = 0;     // mivo_now_ms; 0 when the step did not happen
  u64 recvTime = 0;
  std::string payload;  // reply payload bytes
};

// One payload of a TCP or UDP detection, sent as one request packet.
struct DetectPayload {
  std::string data;
  u32 tag = 0;
};

// A TCP or UDP detection of `target`:`port`.
struct SocketDetectParam {
  std::string target;  // host name or address text; must not be empty
  bool useDNS = false;
  u32 port = 0;        // must not be 0
  u32 connectTimeout = 0;  // ms, TCP only
  u32 reportValue = 0;     // copied into the report, TCP only
  bool report = false;     // TCP only
  std::vector<DetectPayload> payloads;  // sent in order
};

// What one HTTP detector found.
struct HTTPDetectorResult {
  u32 seq = 0;
  int error = kDetectOk;  // 0, 1000404 or the HTTP engine's code
  std::string ip;         // address the request was pinned to
  u32 port = 0;
  u64 startTime = 0;
  u64 endTime = 0;
  u64 resolveStart = 0;
  u64 resolveEnd = 0;
  std::vector<DetectExchange> exchanges;  // at most one: a JSON POST's reply
};

// What one TCP or UDP detector found.
struct SocketDetectorResult {
  int error = kDetectOk;
  u32 seq = 0;
  std::string target;  // as the caller passed it, not the resolved address
  u32 port = 0;
  u32 connectTime = 0;  // ms from connect call to connect event; TCP only
  u64 startTime = 0;
  u64 endTime = 0;
  u64 resolveStart = 0;
  u64 resolveEnd = 0;
  // In the order they ended; a UDP detection puts the answered ones first.
  std::vector<DetectExchange> exchanges;
};
typedef SocketDetectorResult TCPDetectorResult;
typedef SocketDetectorResult UDPDetectorResult;

// Handed to a caller's result function. When the detection did not start or
// was refused as a duplicate only seq and error are set.
struct MivoNetDetectResult {
  u32 seq = 0;
  int error = kDetectOk;
  std::string ip;
  u32 port = 0;
  u64 cost = 0;  // ms
  u64 startTime = 0;
  u64 endTime = 0;
  u64 resolveStart = 0;
  u64 resolveEnd = 0;
  std::vector<DetectExchange> exchanges;
};

// Handed to the report function after a detection that asked for it.
struct MivoDetectReportInfo {
  u32 kind = 0;  // 1 HTTP, 0 TCP
  u32 reportValue = 0;
  int error = kDetectOk;
  std::string target;  // HTTP: the URL; TCP: "target:port"
  std::string ip;
  u32 port = 0;
  u64 startTime = 0;
  u64 endTime = 0;
  u64 resolveStart = 0;
  u64 resolveEnd = 0;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MODULES_NET_DETECT_MIVO_NET_DETECT_TYPES_H_
