#include "xplatform/common/mivotcpcnn.h"

#include <errno.h>
#include <sys/socket.h>

#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivosocket.h"

namespace {

const char kModule[] = "CFEventProxy";

// The pending error of a socket whose connect finished; errno-style, 0 when
// the connect succeeded.
int PendingError(int socket) {
  int error = 0;
  socklen_t len = sizeof(error);
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
    return errno ? errno : EBADF;
  return error;
}

}  // namespace

CMIVOTCPCnnSocket::CMIVOTCPCnnSocket() { fe_.SetSink(this); }

CMIVOTCPCnnSocket::~CMIVOTCPCnnSocket() = default;

void CMIVOTCPCnnSocket::SetBindAddr(const char* ip, u16 port) {
  bind_ip_.assign(ip);
  bind_port_ = port;
}

bool CMIVOTCPCnnSocket::Connect(const char* ip, u16 port,
                                unsigned timeout_ms) {
  // The socket's family follows the address text: resolvers may hand out
  // IPv6 addresses first.
  unsigned char v6[16];
  const int family = ip && mivonet_pton(MIVONET_FAMILY_IPV6, ip, v6) == 1
                         ? MIVONET_FAMILY_IPV6
                         : MIVONET_FAMILY_IPV4;
  const int socket = mivosocket_create_nonblock(true, false, family);
  if (!mivosocket_isvalid(socket)) return false;
  if (!bind_ip_.empty() &&
      !mivosocket_bind(socket, bind_ip_.c_str(), bind_port_)) {
    mivolog_report(MIVOLOG_ERROR, kModule, __LINE__,
                   "CMIVOTCPCnnSocket::Connect mivosocket_bind failed.");
  }
  if (!mivosocket_connect(socket, ip, port)) {
    mivosocket_close(socket);
    return false;
  }
  fe_.Attach(socket);
  return fe_.SelectEventOnce(MIVOFE_READ | MIVOFE_WRITE, timeout_ms);
}

void CMIVOTCPCnnSocket::OnWrite() {
  // A readable-and-empty socket in the same event was already reported as a
  // failure and closed.
  const int socket = fe_.GetSocket();
  if (!mivosocket_isvalid(socket)) return;
  // The outcome is final: whatever interest is left must not report again.
  fe_.SelectEvent(MIVOFE_ALL, true);
  // A failed non-blocking connect also shows as writable.
  if (PendingError(socket) != 0) {
    fe_.Close();
    if (sink_) sink_->OnConnect(false, this, true);
    return;
  }
  if (sink_) sink_->OnConnect(true, this, false);
}

void CMIVOTCPCnnSocket::OnClose() {
  if (sink_) sink_->OnConnect(false, this, true);
}

void CMIVOTCPCnnSocket::OnTimeout() {
  if (sink_) sink_->OnConnect(false, this, false);
}
