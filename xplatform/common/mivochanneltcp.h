// The TCP request channel: requests and replies framed over one connection
// by a packet-combining socket without send lock.
//
// Passes over the requests run when the connection is writable with
// nothing pending. Writability is asked for only while a request can go
// (or the framing socket holds a pending packet, which asks by itself); the
// 1000 ms timer asks again when a request falls due. A request the framing
// socket never took holds the later ones back until it is taken or dropped,
// so replies never meet reordered requests.
//
// Reports go to mivolog_report under the module word "tcpchannel".
#ifndef MIVO_XPLATFORM_COMMON_MIVOCHANNELTCP_H_
#define MIVO_XPLATFORM_COMMON_MIVOCHANNELTCP_H_

#include <atomic>

#include "xplatform/common/mivochannel.h"
#include "xplatform/common/mivochannelcore.h"
#include "xplatform/common/mivostream.h"
#include "xplatform/common/mivotcpsocket.h"
#include "xplatform/common/mivotimer.h"

// Time-out of the connector, in milliseconds.
#define MIVOCHANNEL_CONNECT_TIMEOUT_MS 5000

class CBITCPChannel : public CBIITCPChannel,
                      public CMIVOICombineTCPSocketSink,
                      public CMIVOITCPCnnSocketSink,
                      public CMIVOTimer,
                      private CBIChannelTransport,
                      private CBIChannelHomeWork {
 public:
  CBITCPChannel();
  ~CBITCPChannel() override;

  bool Release() override;

  void SetSink(CBIIChannelSink* sink) override { core_.SetSink(sink); }
  void Connect(const char* host, u16 port) override;
  bool Send(void* data, u32 len, u32* seq, u32 tries, u32 interval_ms,
            bool notify) override;
  bool Cancel(u32 seq) override { return core_.Cancel(seq); }
  void Close(u32 reason) override;
  int GetSocket() override { return socket_; }

  // Null restores the default.
  void SetPacketLengthFunc(mivo_getpklen_fn fn) override;
  void SetMaxPacketSize(u32 n) override { max_packet_size_ = n; }
  void SetHeaderLength(u32 n) override { header_len_ = n; }

  // Frees every request without notification.
  void ClearRequests() { core_.RemoveAll(nullptr); }
  // Whether a request can go now.
  bool HasDueRequest();
  // Passes run so far, for diagnostics.
  u32 pass_count() const { return passes_.load(); }

  // The default framing: a big-endian u16 total length at the start.
  static bool DefaultPacketLength(const void* data, u32 len, u32* total);

 private:
  // Framing socket events.
  void OnRecv(const void* packet, u32 len,
              CMIVOICombineTCPSocket* socket) override;
  void OnSend(CMIVOICombineTCPSocket* socket) override;
  void OnClose(CMIVOICombineTCPSocket* socket) override;
  // Connector outcome.
  void OnConnect(bool connected, CMIVOITCPCnnSocket* connector,
                 bool error) override;
  void OnTimer(unsigned id) override;

  Outcome Transmit(const tagChannelRequest& request) override;
  void OnExpire(const tagChannelRequest& request) override;
  void OnHomeWork() override;

  void Pass();
  // Asks the framing socket for writability when a request can go.
  void ArmIfDue();
  void DestroySockets();

  CBIChannelCore core_;
  int socket_ = -1;  // handle of the last established connection
  mivo::strutf8 host_;
  u16 port_ = 0;
  mivo_getpklen_fn getpklen_ = &CBITCPChannel::DefaultPacketLength;
  u32 max_packet_size_ = 5120;
  u32 header_len_ = 2;
  // Home thread only.
  CMIVOITCPCnnSocket* connector_ = nullptr;
  CMIVOICombineTCPSocket* framing_ = nullptr;
  std::atomic<u32> passes_{0};
};

#endif  // MIVO_XPLATFORM_COMMON_MIVOCHANNELTCP_H_
