/*
 * Takes each detection through three stages. A Start call checks the arguments on the caller's
 * thread and posts a Run step; the Run step files an entry under the target's key and starts a
 * detector; the detector's completion leads to a Notify step, which calls the result function,
 * reports and drops the entry. Entries are found by key but recognised by seq, so a late
 * completion cannot end a newer detection of the same target. The maps and the report function
 * need no lock because these steps run on "net". Refusals before posting return 0; later ones
 * reach the result function under the seq already returned.
 */
#include "kernel/modules/net-detect/mivo_net_detector_impl.h"

#include <utility>

#include "kernel/mivo_base_impl.h"
#include "kernel/mivo_connection_util.h"
#include "kernel/mivo_http_client.h"
#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivotaskio.h"

#define NETDETECT_LOG(level, ...) \
  mivolog_write(1, level, "NetDetectImpl", __LINE__, __VA_ARGS__)

namespace MIVO {
namespace CONNECTION {

namespace {

// Target "host" with port 53 gives "host:53". useDNS is not part of the key, so two detections
// that differ only there are duplicates. TCP and UDP may share a key because each kind has its own
// map.
std::string SocketKey(const SocketDetectParam& param) {
  return param.target + ":" + std::to_string(param.port);
}

// Also the starting point of full results: the Notify steps pass the detector's code, 0 included,
// and fill in the rest.
std::shared_ptr<MivoNetDetectResult> ErrorResult(u32 seq, int error) {
  auto result = std::make_shared<MivoNetDetectResult>();
  result->seq = seq;
  result->error = error;
  return result;
}

// Removes the first entry of `map` (in key order) whose seq is `seq`.
template <typename Map>
void EraseBySeq(Map& map, u32 seq) {
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (it->second->seq == seq) {
      // Erasing invalidates the iterator, so the loop must end here. A seq that is not in the map
      // changes nothing.
      map.erase(it);
      return;
    }
  }
}

// The four times every detector result and record carry.
template <typename From, typename To>
void CopyTimes(const From& from, To& to) {
  to.startTime = from.startTime;
  to.endTime = from.endTime;
  to.resolveStart = from.resolveStart;
  to.resolveEnd = from.resolveEnd;
}

}  // namespace

NetDetectorImpl::NetDetectorImpl(std::shared_ptr<BaseImpl> base,
                                 HTTPDetector::Services services)
    : base_(std::move(base)), services_(std::move(services)) {}

NetDetectorImpl::~NetDetectorImpl() {
  // HTTP entries do not need the hop to "net"; they go with their map on whichever thread destroys
  // this object.
  if (tcpDetects_.empty() && udpDetects_.empty()) return;
  // Socket detectors own sockets and timers of "net" and must end there.
  auto leftovers = std::make_shared<std::pair<SocketMap, SocketMap>>(
      std::move(tcpDetects_), std::move(udpDetects_));
  base_->GetQueueRunner()->RunOrPost(
      [leftovers]() {
        // Cleared explicitly so that the detectors die inside this step, not wherever the last
        // copy of the closure is released. The closure holds the maps and not `this`, which is
        // gone by then.
        leftovers->first.clear();
        leftovers->second.clear();
      },
      base_->GetNetTask());
}

// For a URL U and port 443 the key is U without DNS and "U:443" with it. param.host is in neither
// form, so detections that differ only in host are duplicates. The Notify step computes the key
// again from its copy of the parameters, so it may depend on nothing but `param`.
std::string NetDetectorImpl::HTTPKey(const HTTPDetectParam& param) {
  if (!param.useDNS) return param.url;
  return param.url + ":" + std::to_string(param.port);
}

bool NetDetectorImpl::PostToNet(std::function<void(NetDetectorImpl*)> step) {
  CMIVOTaskIO* net = base_->GetNetTask();
  // A thread that could not be started runs nothing queued to it: a
  // detection posted there would be accepted and never answered.
  if (!net->IsStarted()) {
    NETDETECT_LOG(1, "[NetDetectorImpl::PostToNet] net is not running");
    return false;
  }
  // Empty when no shared_ptr owns the object; the posted steps would then do nothing.
  std::weak_ptr<NetDetectorImpl> weakSelf = weak_from_this();
  return base_->GetQueueRunner()->Post(
             [weakSelf, step]() {
               // The lock keeps the object alive for the whole step, even if a result function
               // lets go of the last outside reference.
               if (std::shared_ptr<NetDetectorImpl> self = weakSelf.lock()) {
                 step(self.get());
               }
             },
             net) != 0;
}

u32 NetDetectorImpl::StartHTTPDetect(const HTTPDetectParam& param,
                                     NetDetectResultFunction function) {
  if (param.url.empty()) return 0;
  // Drawn before posting because the step carries it. The step can run, and call `function`,
  // before the caller has received the seq.
  const u32 seq = GenerateSeq();
  const bool posted = PostToNet([seq, param, function](NetDetectorImpl* self) {
    self->RunHTTPDetect(seq, param, function);
  });
  return posted ? seq : 0;
}

u32 NetDetectorImpl::StartTCPDetect(const SocketDetectParam& param,
                                    NetDetectResultFunction function) {
  return StartSocketDetect(SocketKind::kTCP, param, std::move(function));
}

u32 NetDetectorImpl::StartUDPDetect(const SocketDetectParam& param,
                                    NetDetectResultFunction function) {
  return StartSocketDetect(SocketKind::kUDP, param, std::move(function));
}

u32 NetDetectorImpl::StartSocketDetect(SocketKind kind,
                                       const SocketDetectParam& param,
                                       NetDetectResultFunction function) {
  const bool tcp = kind == SocketKind::kTCP;
  if (tcp) {
    NETDETECT_LOG(3, "[NetDetectorImpl::StartTCPDetect] target %s, port %d",
                  param.target.c_str(), static_cast<int>(param.port));
  } else {
    NETDETECT_LOG(3, "[NetDetectorImpl::StartUDPDetect] target %s, port %d",
                  param.target.c_str(), static_cast<int>(param.port));
  }
  if (param.target.empty() || param.port == 0) return 0;
  // Refused here because RunSocketDetect calls the function unchecked when it finds a duplicate.
  if (!function) {
    if (tcp) {
      NETDETECT_LOG(3, "[NetDetectorImpl::StartTCPDetect] detect callback is "
                       "nullptr");
    } else {
      NETDETECT_LOG(3, "[NetDetectorImpl::StartUDPDetect] detect callback is "
                       "nullptr");
    }
    return 0;
  }
  const u32 seq = GenerateSeq();
  const bool posted =
      PostToNet([kind, seq, param, function](NetDetectorImpl* self) {
        self->RunSocketDetect(kind, seq, param, function);
      });
  return posted ? seq : 0;
}

void NetDetectorImpl::RunHTTPDetect(u32 seq, const HTTPDetectParam& param,
                                    NetDetectResultFunction function) {
  const std::string key = HTTPKey(param);
  if (httpDetects_.count(key) != 0) {
    if (!param.useDNS) {
      NETDETECT_LOG(3, "[NetDetectorImpl::StartHTTPDetect] already start the "
                       "detect");
    }
    // The duplicate is answered under its own seq; the running detection and its entry are left
    // alone.
    if (function) function(ErrorResult(seq, kDetectHTTPDuplicate));
    return;
  }

  auto entry = std::make_shared<HTTPDetectEntry>();
  entry->seq = seq;
  entry->function = std::move(function);
  std::shared_ptr<HTTPDetector> detector =
      std::make_shared<HTTPDetector>(services_);
  entry->detector = detector;
  // Filed before the start: NotifyHTTPDetectResult drops any outcome that has no entry with its
  // seq, including a refusal to start.
  httpDetects_[key] = entry;

  // The detector completes on "hc" when its request reached the engine and
  // on "net" otherwise; the maps are only ever touched on "net".
  std::weak_ptr<NetDetectorImpl> weakSelf = weak_from_this();
  // Held strongly so that the completion can reach the queue runner without the orchestrator. The
  // weak pointer is locked only inside the step on "net", which keeps the last reference from
  // being released on "hc".
  std::shared_ptr<BaseImpl> base = base_;
  HTTPDetector::Completion completion =
      [weakSelf, base, param](std::shared_ptr<HTTPDetectorResult> result) {
        base->GetQueueRunner()->RunOrPost(
            [weakSelf, param, result]() {
              if (std::shared_ptr<NetDetectorImpl> self = weakSelf.lock()) {
                self->NotifyHTTPDetectResult(param, result->seq, result->error,
                                             result);
              }
            },
            base->GetNetTask());
      };

  detector->SetTimeoutMs(param.timeoutMs);
  if (!detector->StartHTTPDetect(seq, param.url, param.useDNS, param.host,
                                 param.port, param.postJson, completion)) {
    // Without a result the caller gets only seq and error, and no report is made. Had the detector
    // completed already, the entry would be gone and this call would do nothing.
    NotifyHTTPDetectResult(param, seq, kDetectHTTPNotStarted, nullptr);
  }
}

void NetDetectorImpl::RunSocketDetect(SocketKind kind, u32 seq,
                                      const SocketDetectParam& param,
                                      NetDetectResultFunction function) {
  const bool tcp = kind == SocketKind::kTCP;
  const std::string key = SocketKey(param);
  SocketMap& map = MapOf(kind);
  if (map.count(key) != 0) {
    if (tcp) {
      NETDETECT_LOG(3, "[NetDetectorImpl::StartTCPDetect] already have the "
                       "request %s",
                    key.c_str());
    } else {
      NETDETECT_LOG(3, "[NetDetectorImpl::StartUDPDetect] already have the "
                       "request %s",
                    key.c_str());
    }
    // While a TCP detection of "host:80" runs as seq 7, a second one with seq 8 gets 1001010 here;
    // for UDP the code is 1001009.
    function(ErrorResult(seq, tcp ? kDetectTCPDuplicate : kDetectUDPDuplicate));
    return;
  }
  auto entry = std::make_shared<SocketDetectEntry>();
  entry->seq = seq;
  entry->function = std::move(function);
  // Must precede the start, since a completion inside the start call looks the entry up by key and
  // seq.
  map[key] = entry;

  // Detectors complete on "net", inside their socket or timer callbacks.
  std::weak_ptr<NetDetectorImpl> weakSelf = weak_from_this();
  // The capture is weak because the map owns the entry and the entry owns the detector: a strong
  // one would keep this object alive through its own map for as long as the detector held the
  // completion.
  auto completion = [weakSelf, kind, key,
                     param](std::shared_ptr<SocketDetectorResult> result) {
    if (std::shared_ptr<NetDetectorImpl> self = weakSelf.lock()) {
      self->NotifySocketDetectResult(kind, key, param, result->seq,
                                     result->error, result);
    }
  };
  // The local references keep each detector alive through its own start,
  // which may already complete the detection and drop the entry.
  bool started = false;
  if (tcp) {
    std::shared_ptr<TCPDetector> detector =
        std::make_shared<TCPDetector>(services_.dnsResolve);
    entry->tcp = detector;
    started = detector->StartTCPDetect(seq, param.target, param.port,
                                       param.useDNS, param.connectTimeout,
                                       param.payloads, completion);
  } else {
    std::shared_ptr<UDPDetector> detector =
        std::make_shared<UDPDetector>(services_.dnsResolve);
    entry->udp = detector;
    started = detector->StartUDPDetect(seq, param.target, param.port,
                                       param.useDNS, param.connectTimeout,
                                       param.payloads, completion);
  }
  // 1001003 serves both kinds. The call does nothing if a completion has already removed the
  // entry.
  if (!started) {
    NotifySocketDetectResult(kind, key, param, seq, kDetectTCPNotStarted,
                             nullptr);
  }
}

void NetDetectorImpl::NotifyHTTPDetectResult(
    const HTTPDetectParam& param, u32 seq, int error,
    std::shared_ptr<HTTPDetectorResult> result) {
  const std::string key = HTTPKey(param);
  auto it = httpDetects_.find(key);
  // A completion of a detection that was stopped, and whose key a newer
  // detection took since, is not that detection's outcome.
  if (it == httpDetects_.end() || it->second->seq != seq) return;
  // Keeps the entry, and the function about to be called, alive should the map lose it during the
  // call.
  std::shared_ptr<HTTPDetectEntry> entry = it->second;

  NETDETECT_LOG(3,
                "[NetDetectorImpl::NotifyHTTPDetectResult] detectUrl: %s, "
                "error: %d",
                StripQueryStrings(param.url).c_str(), error);

  auto detectResult = ErrorResult(seq, error);
  if (result) {
    detectResult->ip = result->ip;
    detectResult->port = result->port;
    // The times are unsigned, so an end before the start must not be subtracted: 1000 to 1250
    // costs 250, while an end still at 0 costs 0 instead of a huge number.
    detectResult->cost = result->endTime >= result->startTime
                             ? result->endTime - result->startTime
                             : 0;
    CopyTimes(*result, *detectResult);
    // Moved, not copied: `result` has no exchanges from here on, and the report below uses only
    // its other fields.
    detectResult->exchanges = std::move(result->exchanges);
  }
  // The entry is still in the map here, so the key counts as taken until the function has returned
  // and the erase below is done.
  if (entry->function) entry->function(detectResult);

  // A detection that never started has no result and is not reported; duplicates do not get as far
  // as this step.
  if (param.report && reportFunction_ && result) {
    auto info = std::make_shared<MivoDetectReportInfo>();
    info->kind = 1;
    info->reportValue = 0;
    info->error = error;
    info->target = param.url;
    info->ip = result->ip;
    info->port = result->port;
    CopyTimes(*result, *info);
    ReportDetectResult(info);
  }

  // The result function may have stopped the detection already.
  it = httpDetects_.find(key);
  // Compares the entry and not just the key, so a newer detection filed under the same key is
  // never erased.
  if (it != httpDetects_.end() && it->second == entry) httpDetects_.erase(it);
}

void NetDetectorImpl::NotifySocketDetectResult(
    SocketKind kind, const std::string& key, const SocketDetectParam& param,
    u32 seq, int error, std::shared_ptr<SocketDetectorResult> result) {
  const bool tcp = kind == SocketKind::kTCP;
  SocketMap& map = MapOf(kind);
  auto it = map.find(key);
  // Same rule as for HTTP: only the entry with this seq may be completed, so a second completion
  // or one after a stop ends here.
  if (it == map.end() || it->second->seq != seq) return;
  std::shared_ptr<SocketDetectEntry> entry = it->second;
  if (tcp) {
    NETDETECT_LOG(3, "[NetDetectorImpl::NotifyTCPDetectResult] key %s, "
                     "error %d",
                  key.c_str(), error);
  } else {
    NETDETECT_LOG(3, "[NetDetectorImpl::NotifyUDPDetectResult] key %s, "
                     "error %d",
                  key.c_str(), error);
  }

  auto detectResult = ErrorResult(seq, error);
  if (result) {
    // The detector's `target` is what the caller passed, so a host name stays a host name in `ip`.
    detectResult->ip = result->target;
    detectResult->port = result->port;
    // Connect time, not total time: a TCP detection from 1000 to 1900 that connected in 40 ms
    // costs 40. UDP has no connect step and costs 0.
    detectResult->cost = tcp ? result->connectTime : 0;
    CopyTimes(*result, *detectResult);
    detectResult->exchanges = std::move(result->exchanges);
  }
  if (entry->function) entry->function(detectResult);

  // UDP detections make no report.
  if (tcp && param.report && reportFunction_ && result) {
    auto info = std::make_shared<MivoDetectReportInfo>();
    info->kind = 0;
    info->reportValue = param.reportValue;
    info->error = error;
    // The key already has the "target:port" form that the report record asks for.
    info->target = key;
    info->ip = result->target;
    info->port = result->port;
    CopyTimes(*result, *info);
    ReportDetectResult(info);
  }

  // The result function may have stopped the detection already. Dropping
  // the entry destroys the detector, which calls nothing more.
  it = map.find(key);
  if (it != map.end() && it->second == entry) map.erase(it);
}

void NetDetectorImpl::ReportDetectResult(
    std::shared_ptr<MivoDetectReportInfo> info) {
  if (reportFunction_ && info) reportFunction_(std::move(info));
}

// Returns before the entry is gone, so a step already queued on "net" can still call the result
// function. Once the entry is erased, a later completion from the engine finds no matching seq and
// is dropped.
void NetDetectorImpl::StopHTTPDetect(u32 seq) {
  PostToNet([seq](NetDetectorImpl* self) {
    EraseBySeq(self->httpDetects_, seq);
  });
}

void NetDetectorImpl::StopTCPDetect(u32 seq) {
  PostToNet([seq](NetDetectorImpl* self) { self->Stop(SocketKind::kTCP, seq); });
}

void NetDetectorImpl::StopUDPDetect(u32 seq) {
  PostToNet([seq](NetDetectorImpl* self) { self->Stop(SocketKind::kUDP, seq); });
}

void NetDetectorImpl::Stop(SocketKind kind, u32 seq) {
  // Erasing the entry is the whole stop: it releases the detector here on "net", where its sockets
  // and timers must end.
  EraseBySeq(MapOf(kind), seq);
}

void NetDetectorImpl::SetDetectReportCallback(
    NetDetectReportFunction function) {
  // The function is read when a detection ends, not when it starts, so detections already running
  // report to the new one. An empty function turns reports off.
  PostToNet([function](NetDetectorImpl* self) {
    self->reportFunction_ = function;
  });
}

void NetDetectorImpl::Init() { base_->AddUser(BaseImpl::kUserNetDetector); }

void NetDetectorImpl::UnInit() {
  NETDETECT_LOG(3, "[NetDetectorImpl::UnInit] begin");
  // Posted while this object is still registered as a user of "net". UnInit does not wait for the
  // step, so a result function may still be called shortly after it returns.
  PostToNet([](NetDetectorImpl* self) { self->Clear(); });
  base_->RemoveUser(BaseImpl::kUserNetDetector);
}

// The report function goes too, so it has to be set again before later detections can report.
// Completions that arrive after this find no entry and are dropped.
void NetDetectorImpl::Clear() {
  NETDETECT_LOG(3, "[NetDetectorImpl::UnInit] enter");
  tcpDetects_.clear();
  httpDetects_.clear();
  udpDetects_.clear();
  reportFunction_ = nullptr;
}

}  // namespace CONNECTION
}  // namespace MIVO
