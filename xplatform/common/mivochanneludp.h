// The UDP request channel: requests as datagrams to one host and port, and
// every datagram from that host and port to the sink.
//
// Passes over the requests run when the socket is ready (right after
// Connect), at each Send once ready, and at every 1000 ms timer tick.
// Datagrams from any other sender are dropped.
//
// Reports go to mivolog_report under the module word "udpchannel".
#ifndef MIVO_XPLATFORM_COMMON_MIVOCHANNELUDP_H_
#define MIVO_XPLATFORM_COMMON_MIVOCHANNELUDP_H_

#include <atomic>

#include "xplatform/common/mivochannel.h"
#include "xplatform/common/mivochannelcore.h"
#include "xplatform/common/mivostream.h"
#include "xplatform/common/mivotimer.h"
#include "xplatform/common/mivoudpsocket.h"

class CBIUDPChannel : public CBIIChannel,
                      public CMIVOIUDPSocketSink,
                      public CMIVOTimer,
                      private CBIChannelTransport,
                      private CBIChannelHomeWork {
 public:
  CBIUDPChannel();
  ~CBIUDPChannel() override;

  bool Release() override;

  void SetSink(CBIIChannelSink* sink) override { core_.SetSink(sink); }
  void Connect(const char* host, u16 port) override;
  bool Send(void* data, u32 len, u32* seq, u32 tries, u32 interval_ms,
            bool notify) override;
  bool Cancel(u32 seq) override { return core_.Cancel(seq); }
  void Close(u32 reason) override;
  int GetSocket() override;

  // Frees every request without notification.
  void ClearRequests() { core_.RemoveAll(nullptr); }

 private:
  void OnBind(bool ok, u16 port, CMIVOIUDPSocket* socket) override;
  void OnRecv(const void* data, int len, const char* from_ip, u16 from_port,
              CMIVOIUDPSocket* socket) override;
  void OnTimer(unsigned id) override;

  Outcome Transmit(const tagChannelRequest& request) override;
  void OnHomeWork() override { Pass(); }

  void Pass();

  CBIChannelCore core_;
  // Written by Connect on the home thread before the socket exists, read
  // there by every pass.
  mivo::strutf8 host_;
  u16 port_ = 0;
  std::atomic<bool> not_bound_{true};
  CMIVOIUDPSocket* udp_ = nullptr;  // home thread only
};

#endif  // MIVO_XPLATFORM_COMMON_MIVOCHANNELUDP_H_
