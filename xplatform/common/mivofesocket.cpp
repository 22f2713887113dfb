#include "xplatform/common/mivofesocket.h"

#include "xplatform/common/mivosocket.h"
#include "xplatform/common/mivotask.h"
#include "xplatform/common/mivotaskio.h"

namespace {

// Removal callback of every registration: returns the registration's
// reference on the proxy.
void ReleaseProxy(mivofe_table*, int, void* data) {
  static_cast<CFEventProxy*>(data)->Release();
}

}  // namespace

CMIVOFESocket::CMIVOFESocket()
    : socket_(MIVOSOCKET_INVALID),
      table_(CMIVOTaskIO::GetCurrentFE()),
      proxy_(new CFEventProxy(this)),
      task_(CMIVOTaskBase::GetCurrentTask()) {
  // The table belongs to the task: holding the task keeps the table alive
  // for as long as this socket may be registered in it.
  if (task_) task_->AddRef();
}

CMIVOFESocket::~CMIVOFESocket() {
  // Events already collected by a running pass hold their own reference on
  // the proxy and find it cleared.
  proxy_->ClearTarget();
  proxy_->Release();
  if (mivosocket_isvalid(socket_)) {
    Unregister();
    mivosocket_close(socket_);
  }
  if (task_) task_->Release();
}

bool CMIVOFESocket::SelectEvent(int events, bool remove) {
  if (!mivosocket_isvalid(socket_) || !table_) return false;
  if (events == MIVOFE_ACCEPT) {
    events = MIVOFE_READ;
    accept_mode_ = !remove;
  }
  if (remove) return mivofe_unset(table_, socket_, events) == 0;
  if (mivofe_isset(table_, socket_))
    return mivofe_set(table_, socket_, events) == 0;

  proxy_->AddRef();
  // Reading stays wanted across events; writing is wanted once per arming.
  if (mivofe_add(table_, socket_, events, events & ~MIVOFE_WRITE,
                 &CMIVOFESocket::OnFESocketCallback, proxy_,
                 &ReleaseProxy) != 0) {
    proxy_->Release();
    return false;
  }
  return true;
}

bool CMIVOFESocket::SelectEventOnce(int events, unsigned ms) {
  if (!mivosocket_isvalid(socket_) || !table_) return false;
  accept_mode_ = events == MIVOFE_ACCEPT;
  if (accept_mode_) events = MIVOFE_READ;
  // A one-shot registration replaces whatever the socket had (for example
  // the spent registration of the event being handled right now).
  Unregister();

  proxy_->AddRef();
  if (mivofe_addonce(table_, socket_, events,
                     &CMIVOFESocket::OnFESocketCallback, proxy_, ms,
                     &ReleaseProxy) != 0) {
    proxy_->Release();
    return false;
  }
  return true;
}

bool CMIVOFESocket::Close() {
  if (!mivosocket_isvalid(socket_)) return false;
  Unregister();
  const bool closed = mivosocket_close(socket_);
  socket_ = MIVOSOCKET_INVALID;
  return closed;
}

void CMIVOFESocket::Attach(int socket) {
  if (mivosocket_isvalid(socket_)) {
    Unregister();
    mivosocket_close(socket_);
  }
  socket_ = socket;
}

int CMIVOFESocket::Detach() {
  if (mivosocket_isvalid(socket_)) Unregister();
  const int socket = socket_;
  socket_ = MIVOSOCKET_INVALID;
  return socket;
}

void CMIVOFESocket::Unregister() {
  if (table_ && mivofe_isset(table_, socket_))
    mivofe_unset(table_, socket_, MIVOFE_ALL);
}

void CMIVOFESocket::DeliverRead() {
  if (accept_mode_ || !peek_on_read_ ||
      mivosocket_get_recv_available(socket_) > 0) {
    sink_->OnRead();
  } else {
    // Readable with nothing to read: the peer closed the stream.
    CloseAndNotify();
  }
}

void CMIVOFESocket::CloseAndNotify() {
  Close();
  sink_->OnClose();  // may destroy this socket: nothing may follow
}

void CMIVOFESocket::OnFESocketCallback(mivofe_table*, int, int events,
                                       void* data) {
  CFEventProxy* proxy = static_cast<CFEventProxy*>(data);
  // Keeps the proxy alive when a sink destroys its socket object (and with
  // it the registration) during this call.
  proxy->AddRef();
  CMIVOFESocket* self = proxy->target();
  if (self && (events & MIVOFE_ERROR)) {
    if (self->sink_) self->CloseAndNotify();
  } else if (self) {
    if ((events & MIVOFE_READ) && self->sink_) self->DeliverRead();
    // Each step looks the target up again: the sink may be gone.
    self = proxy->target();
    if (self && (events & MIVOFE_WRITE) && self->sink_) self->sink_->OnWrite();
    self = proxy->target();
    if (self && (events & MIVOFE_TIMEOUT) && self->sink_)
      self->sink_->OnTimeout();
  }
  proxy->Release();
}

void CMIVOFESocket::OnFESocketEvent(mivofe_table*, int, int events,
                                    void* data) {
  CMIVOFESocket* self = static_cast<CMIVOFESocket*>(data);
  if (!self || !self->sink_) return;
  if (events & MIVOFE_READ) {
    self->DeliverRead();
  } else if (events & MIVOFE_WRITE) {
    self->sink_->OnWrite();
  } else if (events & MIVOFE_TIMEOUT) {
    self->sink_->OnTimeout();
  } else if (events & MIVOFE_ERROR) {
    self->CloseAndNotify();
  }
}
