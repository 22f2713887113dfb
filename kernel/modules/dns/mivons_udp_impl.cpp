/*
 * Runs a name-service exchange over UDP: StartExchange arms the request timer and sends, then
 * OnRecv filters what arrives and hands accepted datagrams to HandlePacket. A restart goes through
 * the same send. The state they share is socket_, which each send replaces, so OnRecv can tell the
 * current socket from an older one.
 */
#include "kernel/modules/dns/mivons_udp_impl.h"

#include <string>

#include "kernel/mivo_connection_util.h"
#include "kernel/modules/dns/mivons_codec.h"
#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivosocketfactory.h"

namespace MIVO {
namespace CONNECTION {
namespace {

const u32 kRequestTimerOffset = 10000;

// The operation named in the send lines of each kind.
const char* SendOperation(MivoNSRequestKind kind) {
  switch (kind) {
    case kMivoNSRequestInit:
      return "DoSendInitRequest";
    case kMivoNSRequestResolve:
      return "DoSendResolveRequest";
    case kMivoNSRequestNetworkTraceConfig:
      return "DoSendNetworkTraceConfigRequest";
    case kMivoNSRequestNtpServerConfig:
      return "DoSendNtpServerConfigRequest";
  }
  return "DoSendRequest";
}

}  // namespace

MivoNSUDPImpl::MivoNSUDPImpl(MivoNSRequestKind kind,
                             const ConnectionAppInfo& appInfo)
    : MivoNSTransport(kMivoNSProtocolUDP, kind, appInfo) {}

MivoNSUDPImpl::~MivoNSUDPImpl() {
  Log(MIVOLOG_NOTICE, __LINE__, "~MivoNSUDPImpl", "%s", "");
  // Timers go first, then the socket. This class closes it because a base destructor no longer
  // reaches the CloseSockets override.
  KillTimer(MIVOTIMER_ALL);
  CloseSockets();
}

bool MivoNSUDPImpl::StartExchange() {
  ArmRequestTimer(kRequestTimerOffset);
  const bool sent = DoSendRequest();
  // An init or resolve request that could not be encoded still reports true, leaving the armed
  // timer to end the exchange.
  return sent || kind() == kMivoNSRequestInit ||
         kind() == kMivoNSRequestResolve;
}

void MivoNSUDPImpl::CloseSockets() {
  if (!socket_) return;
  // The sink is detached before Close, so closing calls nothing back here. The null at the end
  // makes a repeated call a no-op.
  socket_->SetSink(nullptr);
  socket_->Close();
  delete socket_;
  socket_ = nullptr;
}

bool MivoNSUDPImpl::DoSendRequest() {
  const char* operation = SendOperation(kind());
  const bool configuration = kind() == kMivoNSRequestNetworkTraceConfig ||
                             kind() == kMivoNSRequestNtpServerConfig;
  if (!configuration) {
    Log(MIVOLOG_NOTICE, __LINE__, operation, "send udp to %s:%d", ip().c_str(),
        port());
  }
  CloseSockets();
  socket_ = mivosocket_create_udp_direct();
  socket_->Create(0, "", 0);
  // Only now, so that no OnBind arrives.
  socket_->SetSink(this);
  const std::string packet = EncodeRequest();
  if (packet.empty()) {
    Log(configuration ? MIVOLOG_ERROR : MIVOLOG_NOTICE, __LINE__, operation,
        "sendData is empty");
    return false;
  }
  // An IPv4 address goes out through both of its mapped forms. A failed
  // send shows as no reply.
  socket_->SendTo6(ip().c_str(), family(), static_cast<u16>(port()),
                   packet.data(), static_cast<int>(packet.size()));
  // True means only that a packet was encoded and passed to the socket.
  return true;
}

void MivoNSUDPImpl::OnRecv(const void* data, int len, const char* fromIp,
                           u16 fromPort, CMIVOIUDPSocket* socket) {
  if (delivered() || socket != socket_) return;
  // The header size is cast to int so that a negative len compares as too short instead of as a
  // huge unsigned number.
  if (!data || len < static_cast<int>(kMivoNSHeaderSize)) return;
  if (!fromIp || fromPort != port() || !SameAddressText(fromIp, ip())) {
    Log(MIVOLOG_NOTICE, __LINE__, "OnRecv", "drop datagram from %s:%u",
        fromIp ? fromIp : "", static_cast<unsigned>(fromPort));
    return;
  }
  HandlePacket(static_cast<const char*>(data), static_cast<size_t>(len));
}

}  // namespace CONNECTION
}  // namespace MIVO
