// The name-service transport over TCP: one connection per exchange (and per
// redirect) to the server, the request written once, the reply cut from the
// byte stream by its 6-byte header.
//
// Connect time-out 2000 ms whatever the request time-out; the request timer
// (the caller's time-out) spans every redirect. Results: those of
// MivoNSTransport, plus 6100005 when the connect fails or times out,
// 6100006 when the connection closes and 7000003 when a send fails.
//
// Threading: see MivoNSTransport. The sockets belong to the thread that
// starts the exchange.
#ifndef MIVO_KERNEL_MODULES_DNS_MIVONS_TCP_IMPL_H_
#define MIVO_KERNEL_MODULES_DNS_MIVONS_TCP_IMPL_H_

#include <string>

#include "kernel/modules/dns/mivons_transport.h"
#include "xplatform/common/mivotcpsocket.h"

namespace MIVO {
namespace CONNECTION {

// The connect's own time-out.
const unsigned kMivoNSConnectTimeoutMs = 2000;

class MivoNSTCPImpl : public MivoNSTransport,
                      public CMIVOITCPSocketSink,
                      public CMIVOITCPCnnSocketSink {
 public:
  MivoNSTCPImpl(MivoNSRequestKind kind, const ConnectionAppInfo& appInfo);
  ~MivoNSTCPImpl() override;

 private:
  // MivoNSTransport
  bool StartExchange() override;
  void Restart() override { DoConnectRequest(); }
  void CloseSockets() override;

  // CMIVOITCPCnnSocketSink
  void OnConnect(bool connected, CMIVOITCPCnnSocket* socket,
                 bool error) override;
  // CMIVOITCPSocketSink
  void OnRecv(CMIVOITCPSocket* socket) override;
  void OnSend(CMIVOITCPSocket* socket) override;
  void OnClose(CMIVOITCPSocket* socket) override;

  // Drops the current connection and buffers and connects afresh.
  void DoConnectRequest();
  // Writes the request of the transport's kind.
  void DoSendRequest();
  // Sends what the send buffer holds; false when the socket failed.
  bool DoSend();

  std::string recvBuffer_;
  std::string sendBuffer_;
  CMIVOITCPCnnSocket* connector_ = nullptr;  // while connecting
  CMIVOITCPSocket* stream_ = nullptr;        // once connected
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MODULES_DNS_MIVONS_TCP_IMPL_H_
