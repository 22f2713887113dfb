// The datagram socket: one dual-stack UDP socket that sends to IPv4
// destinations through both the mapped (::ffff:) and the NAT64 (64:ff9b::)
// forms and reports every datagram it receives to its sink.
//
// Threading: like the TCP objects (mivotcpsocket.h), one CMIVOTaskIO thread
// per object; the sink may destroy the object inside its calls.
#ifndef MIVO_XPLATFORM_COMMON_MIVOUDPSOCKET_H_
#define MIVO_XPLATFORM_COMMON_MIVOUDPSOCKET_H_

#include "xplatform/common/mivodefs.h"
#include "xplatform/common/mivofesocket.h"

class CMIVOIUDPSocket;

// Size of the buffer one received datagram is read into; a larger datagram
// is dropped, never reported cut short.
#define MIVOUDP_RECV_BUFFER_SIZE 10240

class CMIVOIUDPSocketSink {
 public:
  virtual ~CMIVOIUDPSocketSink() = default;
  // Create finished; `port` is the one given to Create.
  virtual void OnBind(bool ok, u16 port, CMIVOIUDPSocket* socket) = 0;
  // One datagram from `from_ip` (dotted text for IPv4 senders, mapped and
  // NAT64 ones included). `data` is valid only during the call.
  virtual void OnRecv(const void* data, int len, const char* from_ip,
                      u16 from_port, CMIVOIUDPSocket* socket) = 0;
};

class CMIVOIUDPSocket {
 public:
  virtual ~CMIVOIUDPSocket() = default;
  // Makes a dual-stack socket and starts watching it; the system picks the
  // local port at the first send. The first two arguments are unused and
  // `port` is only echoed in OnBind. False when no socket can be made (any
  // socket held stays).
  virtual bool Create(int unused, const char* unused_ip, u16 port) = 0;
  virtual void SetSink(CMIVOIUDPSocketSink* sink) = 0;
  // Takes ownership of a datagram handle of family tag 2 or 23 (closing any
  // held) and starts watching it.
  virtual void Attach(int socket, int family) = 0;
  // Stops watching and hands the handle back, still open.
  virtual int Detach() = 0;
  virtual int GetSocket() = 0;
  // One datagram to the IPv4 address `ip` (twice on a dual-stack socket;
  // the larger count). See mivosocket_sendto.
  virtual int SendTo(const char* ip, u16 port, const void* data, int len) = 0;
  // To an address of family tag `ip_family` over a dual-stack socket; -1 on
  // a socket that is not IPv6. See mivosocket_sendto6.
  virtual int SendTo6(const char* ip, int ip_family, u16 port,
                      const void* data, int len) = 0;
  // See mivosocket_recvfrom; `from_ip` holds at least 128 bytes.
  virtual int RecvFrom(void* buf, int size, char* from_ip, u16* from_port) = 0;
  virtual bool SetSendBufSize(int bytes) = 0;
  virtual bool SetRecvBufSize(int bytes) = 0;
  virtual bool GetLocalPort(u16* port) = 0;
  virtual bool SelectEvent(int events, bool remove) = 0;
  virtual void Close() = 0;
};

class CMIVOUDPSocket : public CMIVOIUDPSocket, public CMIVOFESocketSink {
 public:
  CMIVOUDPSocket();
  ~CMIVOUDPSocket() override;

  bool Create(int unused, const char* unused_ip, u16 port) override;
  void SetSink(CMIVOIUDPSocketSink* sink) override { sink_ = sink; }
  void Attach(int socket, int family) override;
  int Detach() override;
  int GetSocket() override { return socket_; }
  int SendTo(const char* ip, u16 port, const void* data, int len) override;
  int SendTo6(const char* ip, int ip_family, u16 port, const void* data,
              int len) override;
  int RecvFrom(void* buf, int size, char* from_ip, u16* from_port) override;
  bool SetSendBufSize(int bytes) override;
  bool SetRecvBufSize(int bytes) override;
  bool GetLocalPort(u16* port) override;
  bool SelectEvent(int events, bool remove) override;
  void Close() override;

 private:
  // Takes `socket` and watches it for reading.
  void Watch(int socket, int family);

  void OnRead() override;
  void OnWrite() override {}
  void OnClose() override {}
  void OnTimeout() override {}

  CMIVOIUDPSocketSink* sink_ = nullptr;
  int socket_;  // copy of the handle fe_ holds
  CMIVOFESocket fe_;
  char* recv_buffer_ = nullptr;  // malloc'ed on the first readable event
  int family_;                   // tag of the socket held
};

#endif  // MIVO_XPLATFORM_COMMON_MIVOUDPSOCKET_H_
