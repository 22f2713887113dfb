// Interfaces of the TCP socket objects: an asynchronous connector, a stream
// socket and a listening socket, each with the sink its user implements.
// Objects come from the factories of mivosocketfactory.h and are destroyed
// through their interface's virtual destructor.
//
// Threading: every object is created, used and destroyed on one CMIVOTaskIO
// thread, and all sink calls arrive there. A sink may destroy the object that
// calls it from inside the call.
//
// Socket handles are descriptors; MIVOSOCKET_INVALID (mivosocket.h) names
// none.
#ifndef MIVO_XPLATFORM_COMMON_MIVOTCPSOCKET_H_
#define MIVO_XPLATFORM_COMMON_MIVOTCPSOCKET_H_

#include "xplatform/common/mivodefs.h"

class CMIVOITCPCnnSocket;
class CMIVOITCPSocket;
class CMIVOITCPListenSocket;

class CMIVOITCPCnnSocketSink {
 public:
  virtual ~CMIVOITCPCnnSocketSink() = default;
  // The outcome of Connect, delivered once: `connected`, or a failure that
  // is an error (refused, reset, ...) when `error` and a time-out otherwise.
  // After a success the user takes the handle with Detach.
  virtual void OnConnect(bool connected, CMIVOITCPCnnSocket* socket,
                         bool error) = 0;
};

// Connects one TCP socket without blocking, to a dotted IPv4 or an IPv6
// address text.
class CMIVOITCPCnnSocket {
 public:
  virtual ~CMIVOITCPCnnSocket() = default;
  // Local address to bind before connecting; a failed bind is only reported.
  virtual void SetBindAddr(const char* ip, u16 port) {}
  virtual void SetSink(CMIVOITCPCnnSocketSink* sink) = 0;
  // Starts the connect; the outcome arrives through OnConnect. `timeout_ms`
  // 0 waits without limit. False (and no OnConnect) when the socket cannot
  // be made or the system refuses the connect at once.
  virtual bool Connect(const char* ip, u16 port, unsigned timeout_ms) = 0;
  // The connected handle, still open and now the caller's.
  virtual int Detach() = 0;
};

class CMIVOITCPSocketSink {
 public:
  virtual ~CMIVOITCPSocketSink() = default;
  // Bytes are waiting; read them with Recv.
  virtual void OnRecv(CMIVOITCPSocket* socket) = 0;
  // The socket is writable again after a Send.
  virtual void OnSend(CMIVOITCPSocket* socket) = 0;
  // The peer closed or the connection failed; the handle is already closed.
  // Delivered once.
  virtual void OnClose(CMIVOITCPSocket* socket) = 0;
};

// A connected TCP stream.
class CMIVOITCPSocket {
 public:
  virtual ~CMIVOITCPSocket() = default;
  virtual void SetSink(CMIVOITCPSocketSink* sink) = 0;
  // Takes ownership of a connected handle (closing any held) and starts
  // watching it: reading throughout, writing once.
  virtual void Attach(int socket) = 0;
  // Stops watching and hands the handle back, still open.
  virtual int Detach() = 0;
  virtual int GetSocket() = 0;
  // Re-arms OnSend, then sends. -1 for null data, zero length or no handle;
  // else the system's result.
  virtual int Send(const void* data, int len) = 0;
  // -1 for a null buffer, zero size or no handle; else the system's result.
  virtual int Recv(void* buf, int size) = 0;
  // Bytes waiting to be read; 0 without a handle.
  virtual unsigned GetRecvAvailable() = 0;
  // Option calls: false without a handle or when the system refuses.
  virtual bool SetSendBufSize(int bytes) = 0;
  virtual bool GetSendBufSize(int* bytes) = 0;
  virtual bool SetRecvBufSize(int bytes) = 0;
  virtual bool GetRecvBufSize(int* bytes) = 0;
  virtual bool SetNoDelay(bool on) = 0;
  virtual bool GetLocalPort(u16* port) = 0;
  virtual bool GetPeerPort(u16* port) = 0;
  // Adds (or with `remove`, drops) MIVOFE_READ / MIVOFE_WRITE interest.
  virtual bool SelectEvent(int events, bool remove) = 0;
  virtual void Close() = 0;
};

class CMIVOITCPListenSocketSink {
 public:
  virtual ~CMIVOITCPListenSocketSink() = default;
  // Listen succeeded on `port`.
  virtual void OnListen(u16 port, CMIVOITCPListenSocket* socket) = 0;
  // A connection is waiting; take it with Accept.
  virtual void OnAccept(CMIVOITCPListenSocket* socket) = 0;
  // No connection arrived within the accept time-out, or the socket failed.
  virtual void OnClose(CMIVOITCPListenSocket* socket) = 0;
};

// A listening IPv4 TCP socket. With an accept time-out of -1 it reports every
// connection; with another value OnClose follows when no connection arrives
// within that many milliseconds, and each connection restarts the wait.
class CMIVOITCPListenSocket {
 public:
  virtual ~CMIVOITCPListenSocket() = default;
  virtual void SetSink(CMIVOITCPListenSocketSink* sink) = 0;
  // Binds (port 0: any free port), listens and starts watching; OnListen
  // follows at once when a sink is set.
  virtual bool Listen(const char* ip, u16 port, int accept_timeout_ms,
                      int backlog) = 0;
  virtual bool GetLocalPort(u16* port) = 0;
  // Takes ownership of a listening handle; false for MIVOSOCKET_INVALID.
  virtual bool Attach(int socket, int accept_timeout_ms) = 0;
  // One waiting connection, or MIVOSOCKET_INVALID.
  virtual int Accept() = 0;
  virtual void Close() = 0;
};

#endif  // MIVO_XPLATFORM_COMMON_MIVOTCPSOCKET_H_
