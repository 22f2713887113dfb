/*
 * Keeps one datagram socket registered with an event object that calls back when it becomes
 * readable. Create and Attach both go through Watch, which hands the handle to fe_ and asks for
 * read events; OnRead then reads one datagram and passes it to the sink. socket_ is only a copy of
 * the handle fe_ holds, so the two must change together, and family_ decides which kinds of send
 * the socket accepts.
 */
#include "xplatform/common/mivoudpsocket.h"

#include <stdlib.h>
#include <string.h>

#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivosocket.h"

namespace {

const char kModule[] = "CFEventProxy";

// Socket buffers are raised to at least one receive buffer's worth.
const int kMinSocketBuffer = MIVOUDP_RECV_BUFFER_SIZE;

// Size of a sender's address text.
const int kAddressTextSize = 128;

// Raises a socket buffer below kMinSocketBuffer; returns the size in force.
int RaiseBuffer(int socket, bool (*get)(int, int*), bool (*set)(int, int)) {
  // A size the getter leaves unset counts as 0 and so triggers the raise. With 4096 in force,
  // 10240 is requested and the result read back, which on Linux can be 20480.
  int bytes = 0;
  get(socket, &bytes);
  if (bytes < kMinSocketBuffer) {
    set(socket, kMinSocketBuffer);
    get(socket, &bytes);
  }
  return bytes;
}

}  // namespace

CMIVOUDPSocket::CMIVOUDPSocket()
    : socket_(MIVOSOCKET_INVALID), family_(MIVONET_FAMILY_IPV4) {
  fe_.SetSink(this);
  // An empty datagram is a datagram, not the peer's close.
  fe_.SetPeekOnRead(false);
}

CMIVOUDPSocket::~CMIVOUDPSocket() { free(recv_buffer_); }

bool CMIVOUDPSocket::Create(int, const char*, u16 port) {
  const int socket =
      mivosocket_create_nonblock(false, false, MIVONET_FAMILY_IPV6);
  // Returns before Watch, so a socket already held stays attached and OnBind is not called.
  if (!mivosocket_isvalid(socket)) return false;
  Watch(socket, MIVONET_FAMILY_IPV6);

  const int send_bytes =
      RaiseBuffer(socket, mivosocket_get_sendbuf, mivosocket_set_sendbuf);
  const int recv_bytes =
      RaiseBuffer(socket, mivosocket_get_recvbuf, mivosocket_set_recvbuf);
  mivolog_report(MIVOLOG_NOTICE, kModule, __LINE__,
                 "Udp Create sendbufsize[%d] recvbufsize[%d]", send_bytes,
                 recv_bytes);
  // The sink may delete this object in OnBind, so no member is used afterwards.
  if (sink_) sink_->OnBind(true, port, this);
  return true;
}

void CMIVOUDPSocket::Attach(int socket, int family) {
  socket_ = MIVOSOCKET_INVALID;
  Watch(socket, family);
}

void CMIVOUDPSocket::Watch(int socket, int family) {
  family_ = family;
  fe_.Attach(socket);
  socket_ = socket;
  if (mivosocket_isvalid(socket)) fe_.SelectEvent(MIVOFE_READ, false);
}

int CMIVOUDPSocket::Detach() {
  // Clears the copy as ownership passes to the caller; later calls here must not reach that
  // handle.
  socket_ = MIVOSOCKET_INVALID;
  return fe_.Detach();
}

int CMIVOUDPSocket::SendTo(const char* ip, u16 port, const void* data,
                           int len) {
  return mivosocket_sendto(socket_, family_, data, len, ip, port);
}

int CMIVOUDPSocket::SendTo6(const char* ip, int ip_family, u16 port,
                            const void* data, int len) {
  if (family_ != MIVONET_FAMILY_IPV6) return -1;
  return mivosocket_sendto6(socket_, data, len, ip, ip_family, port);
}

int CMIVOUDPSocket::RecvFrom(void* buf, int size, char* from_ip,
                             u16* from_port) {
  return mivosocket_recvfrom(socket_, buf, size, from_ip, from_port);
}

bool CMIVOUDPSocket::SetSendBufSize(int bytes) {
  return mivosocket_set_sendbuf(socket_, bytes);
}

bool CMIVOUDPSocket::SetRecvBufSize(int bytes) {
  return mivosocket_set_recvbuf(socket_, bytes);
}

bool CMIVOUDPSocket::GetLocalPort(u16* port) {
  return mivosocket_get_local_port(socket_, port);
}

bool CMIVOUDPSocket::SelectEvent(int events, bool remove) {
  return fe_.SelectEvent(events, remove);
}

void CMIVOUDPSocket::Close() {
  socket_ = MIVOSOCKET_INVALID;
  fe_.Close();
}

void CMIVOUDPSocket::OnRead() {
  // Without a sink the datagram is left unread in the socket.
  if (!sink_) return;
  if (!recv_buffer_) {
    recv_buffer_ = static_cast<char*>(malloc(MIVOUDP_RECV_BUFFER_SIZE));
    if (!recv_buffer_) {
      mivolog_report(MIVOLOG_ERROR, kModule, __LINE__,
                     "malloc recvbuf fail len[%u]",
                     static_cast<unsigned>(MIVOUDP_RECV_BUFFER_SIZE));
      return;
    }
  }
  char from_ip[kAddressTextSize];
  memset(from_ip, 0, sizeof(from_ip));
  u16 from_port = 0;
  // One datagram per event; the persistent read interest brings the rest.
  const int len = RecvFrom(recv_buffer_, MIVOUDP_RECV_BUFFER_SIZE, from_ip,
                           &from_port);
  // Ends a failed read as well as an empty or oversized datagram; none of them reaches the sink.
  if (len <= 0) return;
  // Must stay the last statement: the sink may delete this object, which also frees recv_buffer_.
  sink_->OnRecv(recv_buffer_, len, from_ip, from_port, this);
}
