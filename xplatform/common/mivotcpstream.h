// The stream socket: a connected TCP handle watched for reading throughout
// and for writing after each Send.
#ifndef MIVO_XPLATFORM_COMMON_MIVOTCPSTREAM_H_
#define MIVO_XPLATFORM_COMMON_MIVOTCPSTREAM_H_

#include "xplatform/common/mivofesocket.h"
#include "xplatform/common/mivotcpsocket.h"

// Acts as the sink of its own fe_ and forwards events to the sink set by the user. The constructor
// gives fe_ this object's address, so the object must stay where it was built.
class CMIVOTCPSocket : public CMIVOFESocketSink, public CMIVOITCPSocket {
 public:
  CMIVOTCPSocket();
  ~CMIVOTCPSocket() override;

  // Keeps a plain pointer without ownership: the sink must outlive the socket or be replaced by
  // null, which drops later events.
  void SetSink(CMIVOITCPSocketSink* sink) override { sink_ = sink; }
  void Attach(int socket) override;
  int Detach() override;
  int GetSocket() override { return socket_; }
  int Send(const void* data, int len) override;
  int Recv(void* buf, int size) override;
  unsigned GetRecvAvailable() override;
  bool SetSendBufSize(int bytes) override;
  bool GetSendBufSize(int* bytes) override;
  bool SetRecvBufSize(int bytes) override;
  bool GetRecvBufSize(int* bytes) override;
  bool SetNoDelay(bool on) override;
  bool GetLocalPort(u16* port) override;
  bool GetPeerPort(u16* port) override;
  bool SelectEvent(int events, bool remove) override;
  void Close() override;

 private:
  bool HasSocket() const;

  void OnRead() override;
  void OnWrite() override;
  void OnClose() override;
  // Nothing in this class asks for a time-out, so there is nothing to forward.
  void OnTimeout() override {}

  CMIVOFESocket fe_;
  int socket_;  // copy of the handle fe_ holds
  CMIVOITCPSocketSink* sink_ = nullptr;
};

#endif  // MIVO_XPLATFORM_COMMON_MIVOTCPSTREAM_H_
