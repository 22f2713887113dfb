// The name-service transport over UDP: each exchange sends the request as
// one datagram from a fresh socket to the server and waits for the reply
// datagram; no connection, no retransmission. A redirect resends from yet
// another socket, so a late reply to an earlier send reaches no one.
//
// Only datagrams from the address and port the request went to are taken:
// answers feed the DNS cache and request ids are predictable, so anyone else
// could otherwise steer the library's connections. Each datagram is one
// packet; one shorter than the 6-byte header is dropped.
//
// Results: those of MivoNSTransport (0, 6200000 + server code, 6100001,
// 6100003, 6100004).
//
// Threading: see MivoNSTransport. The socket belongs to the thread that
// starts the exchange.
#ifndef MIVO_KERNEL_MODULES_DNS_MIVONS_UDP_IMPL_H_
#define MIVO_KERNEL_MODULES_DNS_MIVONS_UDP_IMPL_H_

#include "kernel/modules/dns/mivons_transport.h"
#include "xplatform/common/mivoudpsocket.h"

namespace MIVO {
namespace CONNECTION {

class MivoNSUDPImpl : public MivoNSTransport, public CMIVOIUDPSocketSink {
 public:
  MivoNSUDPImpl(MivoNSRequestKind kind, const ConnectionAppInfo& appInfo);
  ~MivoNSUDPImpl() override;

 private:
  // MivoNSTransport. The configuration kinds return whether the request
  // went out; the others always take it (the request timer ends it).
  bool StartExchange() override;
  void Restart() override { DoSendRequest(); }
  void CloseSockets() override;

  // CMIVOIUDPSocketSink
  void OnBind(bool, u16, CMIVOIUDPSocket*) override {}
  void OnRecv(const void* data, int len, const char* fromIp, u16 fromPort,
              CMIVOIUDPSocket* socket) override;

  // Sends the request of the transport's kind from a new socket; false
  // when it could not be encoded.
  bool DoSendRequest();

  CMIVOIUDPSocket* socket_ = nullptr;  // of the last send
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MODULES_DNS_MIVONS_UDP_IMPL_H_
