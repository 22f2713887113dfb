/*
 * Runs a name-service exchange over a TCP connection, driven by socket events. StartExchange arms
 * the timer and connects; OnConnect turns the connector into a stream and sends the request;
 * OnRecv cuts packets from the stream and passes them to HandlePacket, whose redirect comes back
 * in through Restart. The socket events first check delivered() and the socket's identity, so one
 * from a finished exchange or a replaced connection has no effect. Delivering may destroy this
 * object, so a handler returns right after it.
 */
#include "kernel/modules/dns/mivons_tcp_impl.h"

#include "kernel/modules/dns/mivons_framing.h"
#include "xplatform/common/mivofevent.h"
#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivosocketfactory.h"

namespace MIVO {
namespace CONNECTION {
namespace {

// Added to the exchange's sequence number to form the timer id: sequence 5 gives id 10006.
const u32 kRequestTimerOffset = 10001;

}  // namespace

MivoNSTCPImpl::MivoNSTCPImpl(MivoNSRequestKind kind,
                             const ConnectionAppInfo& appInfo)
    : MivoNSTransport(kMivoNSProtocolTCP, kind, appInfo) {}

MivoNSTCPImpl::~MivoNSTCPImpl() {
  Log(MIVOLOG_NOTICE, __LINE__, "~MivoNSTCPImpl", "%s", "");
  KillTimer(MIVOTIMER_ALL);
  // Has to happen in this destructor: once the base destructor runs, a virtual call no longer
  // reaches this override.
  CloseSockets();
}

bool MivoNSTCPImpl::StartExchange() {
  // Armed here and not in DoConnectRequest, which also runs for each redirect and would restart
  // the clock. With a 5000 ms time-out, a redirect after 1200 ms leaves 3800 ms.
  ArmRequestTimer(kRequestTimerOffset);
  DoConnectRequest();
  return true;
}

void MivoNSTCPImpl::CloseSockets() {
  if (stream_) {
    // The sink is detached first so that closing cannot call back into this object. Nulling the
    // pointers makes repeated calls harmless, as when the destructor follows a delivery.
    stream_->SetSink(nullptr);
    stream_->Close();
    delete stream_;
    stream_ = nullptr;
  }
  if (connector_) {
    connector_->SetSink(nullptr);
    delete connector_;
    connector_ = nullptr;
  }
}

void MivoNSTCPImpl::DoConnectRequest() {
  // Bytes left from the previous server would otherwise be joined to the new server's reply and
  // break its framing.
  recvBuffer_.clear();
  sendBuffer_.clear();
  CloseSockets();
  // No socket while a proxy is configured: the request timer ends it.
  connector_ = mivosocket_create_tcpcnn();
  if (!connector_) return;
  connector_->SetSink(this);
  Log(MIVOLOG_NOTICE, __LINE__, "DoConnectRequest", "connect ip: %s, port: %d",
      ip().c_str(), port());
  // The connector takes IPv4 and IPv6 texts alike. When the connect cannot
  // even start, the request timer ends the exchange.
  connector_->Connect(ip().c_str(), static_cast<u16>(port()),
                      kMivoNSConnectTimeoutMs);
}

void MivoNSTCPImpl::OnConnect(bool connected, CMIVOITCPCnnSocket* socket,
                              bool error) {
  (void)error;  // a refusal and a time-out end alike
  if (delivered() || socket != connector_) return;
  if (!connected) {
    DeliverFailure(kMivoNSConnectTimeout);
    return;
  }
  if (stream_) {
    stream_->SetSink(nullptr);
    delete stream_;
  }
  stream_ = mivosocket_take_connected(connector_, this);
  connector_ = nullptr;
  DoSendRequest();
}

void MivoNSTCPImpl::DoSendRequest() {
  const std::string packet = EncodeRequest();
  if (packet.empty()) {
    Log(MIVOLOG_NOTICE, __LINE__, "DoSendRequest", "sendData is empty");
    return;
  }
  sendBuffer_ += packet;
  // A failure shows again at the next write readiness (OnSend).
  DoSend();
}

bool MivoNSTCPImpl::DoSend() {
  if (sendBuffer_.empty()) return true;
  // Send may take only part. Of 60 bytes with 40 accepted, the first 40 are erased, 20 stay, and
  // write readiness is requested so that OnSend continues. A result of 0 keeps the whole buffer.
  const int sent =
      stream_->Send(sendBuffer_.data(), static_cast<int>(sendBuffer_.size()));
  if (sent < 0) {
    Log(MIVOLOG_ERROR, __LINE__, "DoSend", "socket error.");
    return false;
  }
  if (sent > 0) sendBuffer_.erase(0, static_cast<size_t>(sent));
  if (!sendBuffer_.empty()) stream_->SelectEvent(MIVOFE_WRITE, false);
  return true;
}

void MivoNSTCPImpl::OnSend(CMIVOITCPSocket* socket) {
  if (delivered() || socket != stream_) return;
  if (!DoSend()) DeliverFailure(kMivoNSSendFailed);
}

void MivoNSTCPImpl::OnClose(CMIVOITCPSocket* socket) {
  if (delivered() || socket != stream_) return;
  DeliverFailure(kMivoNSConnectionClosed);
}

void MivoNSTCPImpl::OnRecv(CMIVOITCPSocket* socket) {
  if (delivered() || socket != stream_) return;
  const unsigned available = stream_->GetRecvAvailable();
  if (available == 0) return;
  std::string bytes(available, '\0');
  const int got = stream_->Recv(&bytes[0], static_cast<int>(available));
  if (got <= 0) return;

  // Every whole packet of this read is handled in order, until one ends
  // the exchange or moves it elsewhere.
  const char* data = bytes.data();
  size_t size = static_cast<size_t>(got);
  for (;;) {
    // Only the first pass brings new bytes; later ones pass null and size 0 to work on what
    // recvBuffer_ still holds. If a read held one packet and 3 bytes more, the second pass logs a
    // wait for the rest of the header; with nothing left over it returns silently.
    const bool fresh = data != nullptr;
    std::string packet;
    const MivoNSFrameResult framed =
        TakeMivoNSPacket(recvBuffer_, data, size, packet);
    data = nullptr;
    size = 0;
    if (framed == kMivoNSFrameNeedHeader) {
      if (fresh || !recvBuffer_.empty()) {
        Log(MIVOLOG_NOTICE, __LINE__, "OnRecv",
            "less than header wait continue");
      }
      return;
    }
    if (framed == kMivoNSFrameNeedBody) {
      Log(MIVOLOG_NOTICE, __LINE__, "OnRecv", "not rev body will continue");
      return;
    }
    // After a delivery this object may be gone, and after a redirect the stream and buffer have
    // been replaced, so no member is touched on the way out. Only an ignored packet lets the loop
    // go on.
    if (HandlePacket(packet.data(), packet.size()) != kPacketIgnored) return;
  }
}

}  // namespace CONNECTION
}  // namespace MIVO
