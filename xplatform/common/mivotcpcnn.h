// The connector: connects one non-blocking TCP socket, IPv4 or IPv6 as the
// address text is, and reports the outcome once through its sink.
#ifndef MIVO_XPLATFORM_COMMON_MIVOTCPCNN_H_
#define MIVO_XPLATFORM_COMMON_MIVOTCPCNN_H_

#include "xplatform/common/mivofesocket.h"
#include "xplatform/common/mivostream.h"
#include "xplatform/common/mivotcpsocket.h"

class CMIVOTCPCnnSocket : public CMIVOFESocketSink, public CMIVOITCPCnnSocket {
 public:
  CMIVOTCPCnnSocket();
  ~CMIVOTCPCnnSocket() override;

  void SetBindAddr(const char* ip, u16 port) override;
  void SetSink(CMIVOITCPCnnSocketSink* sink) override { sink_ = sink; }
  bool Connect(const char* ip, u16 port, unsigned timeout_ms) override;
  int Detach() override { return fe_.Detach(); }

 private:
  // Connect outcome, from the socket's events.
  void OnRead() override {}
  void OnWrite() override;
  void OnClose() override;
  void OnTimeout() override;

  mivo::strutf8 bind_ip_;
  u16 bind_port_ = 0;
  CMIVOFESocket fe_;
  CMIVOITCPCnnSocketSink* sink_ = nullptr;
};

#endif  // MIVO_XPLATFORM_COMMON_MIVOTCPCNN_H_
