#include "kernel/mivo_socket_event.h"

#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivosocket.h"
#include "xplatform/common/mivotaskio.h"

namespace MIVO {
namespace CONNECTION {

namespace {

const char kModule[] = "SocketEvent";
const int kReadWrite = MIVOFE_READ | MIVOFE_WRITE;

}  // namespace

CMivoSocketEvent::CMivoSocketEvent(mivofe_table* table)
    : socket_(MIVOSOCKET_INVALID),
      table_(table),
      sink_(nullptr),
      proxy_(nullptr),
      selected_(0) {
  if (CMIVOTaskBase::GetCurrentTask() == nullptr) {
    mivolog_write(1, MIVOLOG_ERROR, kModule, __LINE__,
                  "[CMivoSocketEvent::CMivoSocketEvent] task is nullptr");
  } else if (mivofe_table* current = CMIVOTaskIO::GetCurrentFE()) {
    // The table must be the one the creating thread dispatches.
    table_ = current;
  }
  proxy_ = new CMivoSocketEventProxy(this);
}

CMivoSocketEvent::~CMivoSocketEvent() {
  // Registrations may outlive the event; they find the proxy empty.
  proxy_->ClearEvent();
  proxy_->Release();
}

void CMivoSocketEvent::SetSocket(int socket) { socket_ = socket; }

void CMivoSocketEvent::SetSink(CMivoSocketEventSink* sink) { sink_ = sink; }

bool CMivoSocketEvent::SelectEvent(int mask, bool remove) {
  if (socket_ == MIVOSOCKET_INVALID) return false;

  if (remove) {
    selected_ &= ~mask;
    const int r = mivofe_unset(table_, socket_, mask);
    mivolog_write(1, MIVOLOG_DEBUG, kModule, __LINE__,
                  "[CMivoSocketEvent::SelectEvent] mivofe_unset socket:%d "
                  "event:%d result:%d",
                  socket_, mask, r);
    return r == 0;
  }

  if (mivofe_isset(table_, socket_)) {
    if (mivofe_set(table_, socket_, mask) != 0) return false;
    selected_ |= mask & kReadWrite;
    return true;
  }

  // The registration's own reference; ReleaseProxy returns it.
  proxy_->AddRef();
  const int r = mivofe_add(table_, socket_, mask, mask & ~MIVOFE_WRITE,
                           &CMivoSocketEvent::OnFEEvent, proxy_,
                           &CMivoSocketEvent::ReleaseProxy);
  if (r == 0) {
    selected_ = mask & kReadWrite;
  } else {
    proxy_->Release();
  }
  mivolog_write(1, MIVOLOG_DEBUG, kModule, __LINE__,
                "[CMivoSocketEvent::SelectEvent] mivofe_add socket:%d "
                "event:%d result:%d",
                socket_, mask, r);
  return r == 0;
}

bool CMivoSocketEvent::Unselect() {
  if (socket_ == MIVOSOCKET_INVALID) return false;
  const int r = mivofe_unset(table_, socket_, MIVOFE_ALL);
  socket_ = MIVOSOCKET_INVALID;
  selected_ = 0;
  return r == 0;
}

void CMivoSocketEvent::OnFESocketCallback(int events) {
  if (events & MIVOFE_READ) {
    if (sink_) sink_->OnSocketRead(socket_);
  } else if (events & MIVOFE_WRITE) {
    if (sink_) sink_->OnSocketWrite(socket_);
  } else if (events & MIVOFE_TIMEOUT) {
    if (sink_) sink_->OnSocketDeadline(socket_);
  } else if (events & MIVOFE_ERROR) {
    mivolog_write(1, MIVOLOG_ERROR, kModule, __LINE__,
                  "[CMivoSocketEvent::OnFESocketCallback] %x",
                  static_cast<unsigned>(events));
  }
}

void CMivoSocketEvent::OnFEEvent(mivofe_table* table, int socket, int events,
                                 void* data) {
  (void)table;
  CMivoSocketEventProxy* proxy = static_cast<CMivoSocketEventProxy*>(data);
  // A sink call may destroy the event and drop the registration; this
  // reference keeps the proxy readable until the end.
  proxy->AddRef();
  if (CMivoSocketEvent* event = proxy->event()) {
    event->Dispatch(socket, events, proxy);
  }
  proxy->Release();
}

void CMivoSocketEvent::Dispatch(int socket, int events,
                                CMivoSocketEventProxy* proxy) {
  // Only the first sink call may use `this`: after it, the event may be gone
  // and is looked up through the proxy again.
  const int selected = socket == socket_ ? selected_ : 0;
  if (events & MIVOFE_ERROR) {
    if (sink_) {
      sink_->OnSocketError(socket,
                           MIVOFE_ERROR | ((events | selected) & kReadWrite));
    }
    return;
  }

  CMivoSocketEvent* event = proxy->event();
  if (event && (events & MIVOFE_READ) && event->sink_) {
    event->sink_->OnSocketRead(socket);
  }
  event = proxy->event();
  if (event && (events & MIVOFE_WRITE) && event->sink_) {
    event->sink_->OnSocketWrite(socket);
  }
  event = proxy->event();
  if (event && (events & MIVOFE_TIMEOUT) && event->sink_) {
    event->sink_->OnSocketDeadline(socket);
  }
  event = proxy->event();
  if (event) event->Rearm(socket);
}

void CMivoSocketEvent::Rearm(int socket) {
  // The table takes a one-shot bit when it fires: always the write bit, and
  // the read bit too when it was added to a registration made for writing.
  // What is still selected stays wanted.
  if (socket != socket_ || (selected_ & kReadWrite) == 0) return;
  if (mivofe_isset(table_, socket_)) mivofe_set(table_, socket_, selected_);
}

void CMivoSocketEvent::ReleaseProxy(mivofe_table* table, int socket,
                                    void* data) {
  (void)table;
  (void)socket;
  static_cast<CMivoSocketEventProxy*>(data)->Release();
}

}  // namespace CONNECTION
}  // namespace MIVO
