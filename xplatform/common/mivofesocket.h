// The socket holder under every socket object: it owns one OS socket,
// registers it with the readiness table of the I/O task thread that created
// it, and turns the table's events into calls on a sink.
//
// Each registration carries a CFEventProxy instead of the holder itself, so
// an event that arrives after the holder is gone (or a sink that destroys its
// socket object inside a callback) finds a cleared proxy and is dropped.
//
// Threading: create, use and destroy a holder on one CMIVOTaskIO thread, the
// thread whose table serves it. The holder keeps that task alive while it
// exists.
#ifndef MIVO_XPLATFORM_COMMON_MIVOFESOCKET_H_
#define MIVO_XPLATFORM_COMMON_MIVOFESOCKET_H_

#include "xplatform/common/mivodefs.h"
#include "xplatform/common/mivofevent.h"
#include "xplatform/common/mivorefcount.h"

class CMIVOFESocket;
class CMIVOTaskBase;

// SelectEvent / SelectEventOnce: readable, delivered as a plain read in
// accept mode (listening sockets), where no bytes are waiting by nature.
#define MIVOFE_ACCEPT 16

// Receives the events of one CMIVOFESocket. All calls come on the socket's
// thread; a sink may destroy its socket object inside any of them.
class CMIVOFESocketSink {
 public:
  virtual ~CMIVOFESocketSink() = default;
  // Bytes are waiting (or, in accept mode, a connection).
  virtual void OnRead() = 0;
  virtual void OnWrite() = 0;
  // The peer closed or the socket failed; the socket is already closed.
  virtual void OnClose() = 0;
  // The time-out of SelectEventOnce passed.
  virtual void OnTimeout() {}
};

// Weak link from a pump registration back to its socket holder. One
// reference is held by the holder and one by each registration.
class CFEventProxy : public CRefCountSafe {
 public:
  explicit CFEventProxy(CMIVOFESocket* target) : target_(target) {}

  // The holder served, or null once it is gone.
  CMIVOFESocket* target() const { return target_; }
  void ClearTarget() { target_ = nullptr; }

 private:
  // Read and written only on the owning thread.
  CMIVOFESocket* target_;
};

class CMIVOFESocket {
 public:
  // Binds to the calling thread's table and task; on a thread that runs no
  // task there is no table (reported as "get task error") and every
  // registering operation gives false.
  CMIVOFESocket();
  // Unregisters and closes the socket held.
  virtual ~CMIVOFESocket();

  CMIVOFESocket(const CMIVOFESocket&) = delete;
  CMIVOFESocket& operator=(const CMIVOFESocket&) = delete;

  // The object told about events; null delivers nothing.
  void SetSink(CMIVOFESocketSink* sink) { sink_ = sink; }
  CMIVOFESocketSink* sink() const { return sink_; }

  // On (the default), a readable event with no bytes waiting is taken for
  // the peer's close. Datagram sockets switch it off: an empty datagram is
  // no close.
  void SetPeekOnRead(bool on) { peek_on_read_ = on; }

  int GetSocket() const { return socket_; }
  mivofe_table* table() const { return table_; }

  // Adds `events` (MIVOFE_READ / MIVOFE_WRITE, or MIVOFE_ACCEPT) to the
  // registration, or removes them when `remove`. A new registration keeps
  // reading wanted across events while writing is wanted once. False
  // without a socket or a table, or when the table refuses.
  bool SelectEvent(int events, bool remove);
  // Registers `events` once, with a time-out of `ms` (0: none), replacing
  // any registration of the socket. False without a socket or a table.
  bool SelectEventOnce(int events, unsigned ms);

  // Unregisters and closes the socket; false when none is held or the close
  // failed.
  bool Close();
  // Closes any socket held and takes `socket` without registering it.
  void Attach(int socket);
  // Unregisters the socket and hands it back still open.
  int Detach();

  // The pump callback of every registration; `data` is the CFEventProxy.
  static void OnFESocketCallback(mivofe_table* table, int socket, int events,
                                 void* data);
  // A direct callback taking the holder itself as `data`: one event kind per
  // call, in the order read, write, time-out, error. Unsafe if the holder can
  // go while registered; the socket objects use the proxy instead.
  static void OnFESocketEvent(mivofe_table* table, int socket, int events,
                              void* data);

 private:
  // Step 3 and on of an event pass, for a holder known to be alive.
  void DeliverRead();
  void CloseAndNotify();
  // Drops the registration of the socket held, if any.
  void Unregister();

  bool peek_on_read_ = true;
  bool accept_mode_ = false;
  int socket_;
  mivofe_table* table_;
  CMIVOFESocketSink* sink_ = nullptr;
  CFEventProxy* proxy_;
  CMIVOTaskBase* task_;  // one reference, or null
};

#endif  // MIVO_XPLATFORM_COMMON_MIVOFESOCKET_H_
