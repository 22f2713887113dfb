// Bridge between libcurl's wishes for one socket and the socket readiness
// table of the I/O task thread that watches it (xplatform/common/mivofevent.h).
//
// One CMivoSocketEvent watches one socket; a transfer that uses several
// sockets at once (libcurl tries IPv6 and IPv4 side by side) needs one event
// per socket. The event registers its socket in the table of the thread that
// created it, changes the interest as it is told, and forwards readiness to
// its sink.
//
// Interest: what is selected stays wanted until removed. Reading is
// registered as persistent; writing is one-shot in the table, but after each
// report the event re-arms every bit still selected (also a read bit added to
// a registration first made for writing). A sink that keeps wanting to write
// (an upload) thus gets a report on every pass of the thread, not only the
// first.
//
// Errors: when the table reports an error on the socket the sink gets one
// OnSocketError call carrying MIVOFE_ERROR together with the read/write bits
// the socket is selected for, and no read or write call for that event. The
// table drops a failed socket's registration unless the sink selects it
// again during that call.
//
// Lifetime: registrations hold a reference on a small proxy, not on the
// event, so the event may be destroyed while its socket is still registered;
// a later report for that registration calls nothing.
//
// Threading: everything runs on the creating thread. Log lines go to channel
// 1 under the module word "SocketEvent".
#ifndef MIVO_KERNEL_MIVO_SOCKET_EVENT_H_
#define MIVO_KERNEL_MIVO_SOCKET_EVENT_H_

#include "xplatform/common/mivofevent.h"
#include "xplatform/common/mivorefcount.h"

namespace MIVO {
namespace CONNECTION {

// Receives the readiness of a socket. `socket` is the socket that fired.
// A call may destroy the event that made it.
class CMivoSocketEventSink {
 public:
  virtual ~CMivoSocketEventSink() = default;

  virtual void OnSocketRead(int socket) = 0;
  virtual void OnSocketWrite(int socket) = 0;
  // A deadline of the registration passed; the bridge sets none itself.
  virtual void OnSocketDeadline(int socket) { (void)socket; }
  // The socket failed. `events` is MIVOFE_ERROR plus the MIVOFE_READ /
  // MIVOFE_WRITE bits it is selected for (and any that fired), so that the
  // failure can be handed on in one report (libcurl: CURL_CSELECT_ERR with
  // CURL_CSELECT_IN / CURL_CSELECT_OUT) instead of waiting for a time-out.
  virtual void OnSocketError(int socket, int events) = 0;
};

class CMivoSocketEvent;

// What the table's registrations point at: the event while it lives, null
// after it has gone.
class CMivoSocketEventProxy : public CRefCountSafe {
 public:
  explicit CMivoSocketEventProxy(CMivoSocketEvent* event) : event_(event) {}

  CMivoSocketEvent* event() const { return event_; }
  void ClearEvent() { event_ = nullptr; }

 private:
  CMivoSocketEvent* event_;  // not owned; only touched on the table's thread
};

class CMivoSocketEvent {
 public:
  // Watches through the table of the calling thread's I/O task; `table` is
  // used only when the caller runs no I/O task (the event must then be used
  // on the thread that owns `table`).
  explicit CMivoSocketEvent(mivofe_table* table);
  // Does not unregister the socket (Unselect does); see Lifetime above.
  virtual ~CMivoSocketEvent();

  CMivoSocketEvent(const CMivoSocketEvent&) = delete;
  CMivoSocketEvent& operator=(const CMivoSocketEvent&) = delete;

  // The socket to watch; MIVOSOCKET_INVALID (-1) for none. Does not touch a
  // registration of the previous socket: Unselect first.
  void SetSocket(int socket);
  int GetSocket() const { return socket_; }
  // Not owned; null stops the reports.
  void SetSink(CMivoSocketEventSink* sink);

  // Adds (remove false) or removes the MIVOFE_READ / MIVOFE_WRITE bits of
  // `mask`. The first add registers the socket. False without a socket or
  // when the table refuses (full, or nothing left to add).
  bool SelectEvent(int mask, bool remove);
  // Drops the socket's registration and forgets the socket. False when no
  // socket is set or it was not registered.
  bool Unselect();

  // Dispatcher for a caller that reports events itself: one sink call, read
  // before write before deadline; an error alone is only logged.
  void OnFESocketCallback(int events);

  // The table callbacks of every registration made here; `data` is the
  // registration's proxy reference.
  static void OnFEEvent(mivofe_table* table, int socket, int events,
                        void* data);
  static void ReleaseProxy(mivofe_table* table, int socket, void* data);

  mivofe_table* table() const { return table_; }
  CMivoSocketEventProxy* proxy() const { return proxy_; }

 private:
  void Dispatch(int socket, int events, CMivoSocketEventProxy* proxy);
  void Rearm(int socket);

  int socket_;
  mivofe_table* table_;
  CMivoSocketEventSink* sink_;
  CMivoSocketEventProxy* proxy_;  // one reference held by the event
  // MIVOFE_READ / MIVOFE_WRITE bits of the current registration that were
  // selected and not removed since; set afresh when a registration is made.
  int selected_;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_SOCKET_EVENT_H_
