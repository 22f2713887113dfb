// The listening socket: reports waiting connections, optionally giving up
// after an accept time-out without one.
#ifndef MIVO_XPLATFORM_COMMON_MIVOTCPLISTEN_H_
#define MIVO_XPLATFORM_COMMON_MIVOTCPLISTEN_H_

#include "xplatform/common/mivofesocket.h"
#include "xplatform/common/mivotcpsocket.h"

class CMIVOTCPListenSocket : public CMIVOITCPListenSocket,
                             public CMIVOFESocketSink {
 public:
  CMIVOTCPListenSocket();
  ~CMIVOTCPListenSocket() override;

  void SetSink(CMIVOITCPListenSocketSink* sink) override { sink_ = sink; }
  bool Listen(const char* ip, u16 port, int accept_timeout_ms,
              int backlog) override;
  bool GetLocalPort(u16* port) override;
  bool Attach(int socket, int accept_timeout_ms) override;
  int Accept() override;
  void Close() override;

 private:
  // Takes `socket` as the listening handle and starts watching it.
  void Watch(int socket, int accept_timeout_ms);

  void OnRead() override;
  void OnWrite() override {}
  void OnClose() override;
  void OnTimeout() override;

  int accept_timeout_ms_ = 0;  // -1: no time-out
  int socket_;                 // copy of the handle fe_ holds
  CMIVOFESocket fe_;
  CMIVOITCPListenSocketSink* sink_ = nullptr;
};

#endif  // MIVO_XPLATFORM_COMMON_MIVOTCPLISTEN_H_
