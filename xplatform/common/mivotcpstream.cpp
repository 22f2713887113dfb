/*
 * Puts a connected stream on top of fe_, which holds the handle, watches it and calls back on
 * read, write and close; those calls are passed on to the sink. Data, option and port calls go
 * straight to the system through socket_, a copy of the handle, and fail early when it is invalid.
 * The copy must therefore change whenever fe_ gains or loses the handle.
 */
#include "xplatform/common/mivotcpstream.h"

#include "xplatform/common/mivosocket.h"

CMIVOTCPSocket::CMIVOTCPSocket() : socket_(MIVOSOCKET_INVALID) {
  fe_.SetSink(this);
}

CMIVOTCPSocket::~CMIVOTCPSocket() = default;

bool CMIVOTCPSocket::HasSocket() const { return mivosocket_isvalid(socket_); }

void CMIVOTCPSocket::Attach(int socket) {
  fe_.Attach(socket);
  socket_ = socket;
  // Reading stays wanted; writing is armed once so the first OnSend comes.
  if (HasSocket()) fe_.SelectEvent(MIVOFE_READ | MIVOFE_WRITE, false);
}

int CMIVOTCPSocket::Detach() {
  // Only the copy is cleared here; the handle returned to the caller comes from fe_.
  socket_ = MIVOSOCKET_INVALID;
  return fe_.Detach();
}

int CMIVOTCPSocket::Send(const void* data, int len) {
  // Re-armed before sending so an OnSend follows this send.
  fe_.SelectEvent(MIVOFE_READ | MIVOFE_WRITE, false);
  if (!data || len <= 0 || !HasSocket()) return -1;
  return mivosocket_send(socket_, data, len);
}

int CMIVOTCPSocket::Recv(void* buf, int size) {
  if (!buf || size <= 0 || !HasSocket()) return -1;
  return mivosocket_recv(socket_, buf, size);
}

unsigned CMIVOTCPSocket::GetRecvAvailable() {
  return HasSocket() ? mivosocket_get_recv_available(socket_) : 0;
}

bool CMIVOTCPSocket::SetSendBufSize(int bytes) {
  return HasSocket() && mivosocket_set_sendbuf(socket_, bytes);
}

bool CMIVOTCPSocket::GetSendBufSize(int* bytes) {
  return HasSocket() && mivosocket_get_sendbuf(socket_, bytes);
}

bool CMIVOTCPSocket::SetRecvBufSize(int bytes) {
  return HasSocket() && mivosocket_set_recvbuf(socket_, bytes);
}

bool CMIVOTCPSocket::GetRecvBufSize(int* bytes) {
  return HasSocket() && mivosocket_get_recvbuf(socket_, bytes);
}

bool CMIVOTCPSocket::SetNoDelay(bool on) {
  return HasSocket() && mivosocket_set_nodelay(socket_, on);
}

bool CMIVOTCPSocket::GetLocalPort(u16* port) {
  return HasSocket() && mivosocket_get_local_port(socket_, port);
}

bool CMIVOTCPSocket::GetPeerPort(u16* port) {
  return HasSocket() && mivosocket_get_peer_port(socket_, port);
}

bool CMIVOTCPSocket::SelectEvent(int events, bool remove) {
  return fe_.SelectEvent(events, remove);
}

void CMIVOTCPSocket::Close() {
  fe_.Close();
  socket_ = MIVOSOCKET_INVALID;
}

void CMIVOTCPSocket::OnRead() {
  // The sink may delete this object during the call, so no member may be touched afterwards. The
  // same holds for OnWrite and OnClose.
  if (sink_) sink_->OnRecv(this);
}

void CMIVOTCPSocket::OnWrite() {
  if (sink_) sink_->OnSend(this);
}

void CMIVOTCPSocket::OnClose() {
  socket_ = MIVOSOCKET_INVALID;  // the holder has closed it already
  // Runs after the reset above, so GetSocket already gives MIVOSOCKET_INVALID inside the sink's
  // OnClose.
  if (sink_) sink_->OnClose(this);
}
