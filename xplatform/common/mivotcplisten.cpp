/*
 * Opens or adopts a listening TCP handle, watches it through `fe_` and turns its events into sink
 * calls. Listen and Attach both end in Watch, which arms accept interest either for good or for
 * one event with a time-out. In the second form OnRead arms it again before the sink hears of the
 * connection and can take it with Accept. `socket_` mirrors the handle given to `fe_`, so the two
 * must change together.
 */
#include "xplatform/common/mivotcplisten.h"

#include "xplatform/common/mivosocket.h"

namespace {

// Accept time-out that means "wait for connections without limit".
const int kNoTimeout = -1;

}  // namespace

CMIVOTCPListenSocket::CMIVOTCPListenSocket() : socket_(MIVOSOCKET_INVALID) {
  fe_.SetSink(this);
}

CMIVOTCPListenSocket::~CMIVOTCPListenSocket() = default;

bool CMIVOTCPListenSocket::Listen(const char* ip, u16 port,
                                  int accept_timeout_ms, int backlog) {
  const int socket =
      mivosocket_create_nonblock(true, false, MIVONET_FAMILY_IPV4);
  if (!mivosocket_isvalid(socket)) return false;
  u16 local_port = 0;
  // The port is read back after the bind because a request for port 0 gets its real number only
  // then.
  if (!mivosocket_bind(socket, ip, port) ||
      !mivosocket_listen(socket, backlog) ||
      !mivosocket_get_local_port(socket, &local_port)) {
    // `fe_` does not hold the handle until Watch, so a failure here must close it directly.
    mivosocket_close(socket);
    return false;
  }
  Watch(socket, accept_timeout_ms);
  // Comes last and touches no member afterwards, since the sink may destroy this object inside the
  // call.
  if (sink_) sink_->OnListen(local_port, this);
  return true;
}

bool CMIVOTCPListenSocket::GetLocalPort(u16* port) {
  return mivosocket_isvalid(socket_) &&
         mivosocket_get_local_port(socket_, port);
}

bool CMIVOTCPListenSocket::Attach(int socket, int accept_timeout_ms) {
  if (!mivosocket_isvalid(socket)) return false;
  Watch(socket, accept_timeout_ms);
  return true;
}

void CMIVOTCPListenSocket::Watch(int socket, int accept_timeout_ms) {
  socket_ = socket;
  fe_.Attach(socket);
  accept_timeout_ms_ = accept_timeout_ms;
  if (accept_timeout_ms == kNoTimeout) {
    fe_.SelectEvent(MIVOFE_ACCEPT, false);
  } else {
    fe_.SelectEventOnce(MIVOFE_ACCEPT,
                        static_cast<unsigned>(accept_timeout_ms));
  }
}

int CMIVOTCPListenSocket::Accept() { return mivosocket_accept(socket_); }

void CMIVOTCPListenSocket::Close() {
  fe_.Close();
  socket_ = MIVOSOCKET_INVALID;
  accept_timeout_ms_ = 0;
}

void CMIVOTCPListenSocket::OnRead() {
  // Each connection restarts the wait for the next one.
  if (accept_timeout_ms_ != kNoTimeout) {
    fe_.SelectEventOnce(MIVOFE_ACCEPT,
                        static_cast<unsigned>(accept_timeout_ms_));
  }
  // The re-arming stands before this call because the sink may close or destroy the listener in
  // it.
  if (sink_) sink_->OnAccept(this);
}

void CMIVOTCPListenSocket::OnClose() {
  socket_ = fe_.GetSocket();  // invalid once the holder closed it on error
  if (sink_) sink_->OnClose(this);
}

void CMIVOTCPListenSocket::OnTimeout() {
  if (sink_) sink_->OnClose(this);
}
