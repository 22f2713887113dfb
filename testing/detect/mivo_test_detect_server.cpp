/*
 * Runs a scripted TCP and UDP responder on one background thread. The constructor binds the
 * sockets and starts the thread, where ServeLoopback hands stream bytes to HandleStream and
 * datagrams to HandleDatagram. Both pass a complete request packet to Record, which parses and
 * stores it and looks up the action scripted for its position among that protocol's requests; they
 * then send what BuildDetectResponse makes, altered as the action asks. Request lists, scripts and
 * the closed count are shared with the test's threads under mutex_. An action takes effect only if
 * it is scripted before its request is recorded.
 */
#include "testing/detect/mivo_test_detect_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "kernel/modules/net-detect/mivodetect.pb.h"
#include "testing/mivo_loopback_server_testing.h"

namespace mivo_testing {
namespace {

const size_t kHeaderSize = 8;

// Keeps the low 16 bits only, high byte first: 300 (0x012C) is written as 01 2C. Lengths passed
// here have to stay below 65536 to survive.
void PutReadBigEndian16(std::string& out, size_t value) {
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
  out.push_back(static_cast<char>(value & 0xFF));
}

// A socket of `type` bound to `address` at a free port; the port is stored.
int BoundSocket(int family, int type, const std::string& address, int* port) {
  const int fd = socket(family, type | SOCK_CLOEXEC, 0);
  if (fd < 0) FailLoopbackServer("socket");
  sockaddr_storage storage = {};
  socklen_t len = 0;
  // The storage was zeroed, so the port in either branch stays 0 and bind picks a free one.
  if (family == AF_INET) {
    sockaddr_in* addr = reinterpret_cast<sockaddr_in*>(&storage);
    addr->sin_family = AF_INET;
    if (inet_pton(AF_INET, address.c_str(), &addr->sin_addr) != 1) {
      FailLoopbackServer("inet_pton");
    }
    len = sizeof(*addr);
  } else {
    sockaddr_in6* addr = reinterpret_cast<sockaddr_in6*>(&storage);
    addr->sin6_family = AF_INET6;
    if (inet_pton(AF_INET6, address.c_str(), &addr->sin6_addr) != 1) {
      FailLoopbackServer("inet_pton");
    }
    len = sizeof(*addr);
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&storage), len) != 0) {
    FailLoopbackServer("bind");
  }
  // getsockname reads len as the room available and then overwrites it, so it is set back to the
  // whole storage before the chosen port is asked for.
  len = sizeof(storage);
  getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &len);
  *port = ntohs(family == AF_INET
                    ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                    : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  return fd;
}

}  // namespace

std::string BuildDetectResponse(const std::string& requestId,
                                const std::string& payload, uint16_t type) {
  proto_detect::DetectResponse response;
  response.set_request_id(requestId);
  response.set_extra("stand-in");
  std::string message;
  response.SerializeToString(&message);
  // The explicit length 2 keeps the zero byte, which would end a plain C string. With the three
  // 16-bit fields that follow, the header comes to kHeaderSize bytes.
  std::string packet("\xAF\x00", 2);
  PutReadBigEndian16(packet, message.size());
  PutReadBigEndian16(packet, payload.size());
  PutReadBigEndian16(packet, type);
  packet += message;
  packet += payload;
  return packet;
}

DetectServer::DetectServer(const std::string& address) : address_(address) {
  // A colon occurs in IPv6 text such as ::1 and not in dotted IPv4, so it decides the family.
  family_ = address.find(':') == std::string::npos ? AF_INET : AF_INET6;
  listenFd_ = BoundSocket(family_, SOCK_STREAM, address, &tcpPort_);
  if (listen(listenFd_, 16) != 0) FailLoopbackServer("listen");
  udpFd_ = BoundSocket(family_, SOCK_DGRAM, address, &udpPort_);
  int otherPort = 0;
  // This socket is only ever sent from, as the second source port; nothing reads it, so its port
  // number is dropped.
  otherUdpFd_ = BoundSocket(family_, SOCK_DGRAM, address, &otherPort);
  wakeFd_ = eventfd(0, EFD_CLOEXEC);
  if (wakeFd_ < 0) FailLoopbackServer("eventfd");
  // Started last, because Serve uses the descriptors set above without a lock.
  thread_ = std::thread([this] { Serve(); });
}

// The wake-up and the join come before any close: until the thread has ended it may still be using
// the sockets and connections_. An eventfd write must be exactly eight bytes, hence the uint64_t.
DetectServer::~DetectServer() {
  uint64_t one = 1;
  if (write(wakeFd_, &one, sizeof(one)) != sizeof(one)) {
    FailLoopbackServer("eventfd write");
  }
  thread_.join();
  for (StreamConnection& connection : connections_) close(connection.fd);
  close(wakeFd_);
  close(otherUdpFd_);
  close(udpFd_);
  close(listenFd_);
}

void DetectServer::Script(bool udp, size_t index, Action action) {
  std::lock_guard<std::mutex> hold(mutex_);
  (udp ? udpScript_ : tcpScript_)[index] = action;
}

int DetectServer::ClosedByClient() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return closedByClient_;
}

// Returns at once if the count has already been reached, and false if it is still short after `ms`
// milliseconds.
bool DetectServer::WaitForClosedByClient(int count, int ms) const {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, std::chrono::milliseconds(ms),
                           [&] { return closedByClient_ >= count; });
}

// Reads the script maps without locking, so the caller must hold mutex_, as Record does. An index
// with no entry gets kReply.
DetectServer::Action DetectServer::ActionOf(bool udp, size_t index) const {
  const std::map<size_t, Action>& script = udp ? udpScript_ : tcpScript_;
  auto it = script.find(index);
  return it == script.end() ? kReply : it->second;
}

// `packet` must hold the header and both announced lengths; the two callers check this first. A
// message that fails to parse is still recorded, with parsed false, and still gets an action.
DetectServer::Action DetectServer::Record(bool udp, const std::string& packet,
                                          std::string& requestId,
                                          std::string& payload) {
  DetectRequestRecord record;
  record.marker = static_cast<uint16_t>(
      static_cast<unsigned char>(packet[0]) |
      (static_cast<unsigned char>(packet[1]) << 8));
  record.messageLength = ReadBigEndian16(packet, 2);
  record.payloadLength = ReadBigEndian16(packet, 4);
  record.type = ReadBigEndian16(packet, 6);
  proto_detect::DetectRequest request;
  record.parsed = request.ParseFromArray(packet.data() + kHeaderSize,
                                         record.messageLength);
  record.appId = request.app_id();
  record.bizType = request.biz_type();
  record.env = request.env();
  record.requestId = request.request_id();
  record.hasTag = request.has_payload_tag();
  record.payloadTag = request.payload_tag();
  record.payload = packet.substr(kHeaderSize + record.messageLength,
                                 record.payloadLength);
  requestId = record.requestId;
  payload = record.payload;

  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<DetectRequestRecord>& list = udp ? udpRequests_ : tcpRequests_;
  // The list size before the append is this request's index, so the first one is 0. Lookup and
  // append share one lock, so a waiting test sees the record only once its action is settled.
  const Action action = ActionOf(udp, list.size());
  list.push_back(std::move(record));
  changed_.notify_all();
  return action;
}

void DetectServer::Serve() {
  LoopbackHandlers handlers;
  handlers.onAccept = [this] { CountAccepted(); };
  handlers.onDatagram = [this] { HandleDatagram(); };
  handlers.onStream = [this](StreamConnection& connection) {
    // HandleStream clears `keep` exactly when it has closed the descriptor itself.
    bool keep = true;
    HandleStream(connection, keep);
    return keep;
  };
  ServeLoopback(wakeFd_, listenFd_, udpFd_, connections_, handlers);
}

void DetectServer::HandleStream(StreamConnection& connection, bool& keep) {
  char buffer[4096];
  const ssize_t got = recv(connection.fd, buffer, sizeof(buffer), 0);
  // An orderly end (0) and a receive error (negative) both count as closed by the client.
  if (got <= 0) {
    close(connection.fd);
    keep = false;
    std::lock_guard<std::mutex> hold(mutex_);
    ++closedByClient_;
    changed_.notify_all();
    return;
  }
  connection.pending.append(buffer, static_cast<size_t>(got));
  // One read may bring part of a request or several. With L = 20 and P = 100 a packet is 128
  // bytes; if only 90 are pending, they wait for the next call.
  while (connection.pending.size() >= kHeaderSize) {
    const size_t length = kHeaderSize + ReadBigEndian16(connection.pending, 2) +
                          ReadBigEndian16(connection.pending, 4);
    if (connection.pending.size() < length) return;
    const std::string packet = connection.pending.substr(0, length);
    connection.pending.erase(0, length);
    std::string requestId;
    std::string payload;
    switch (Record(false, packet, requestId, payload)) {
      // The actions meant for UDP get a plain answer here.
      case kReply:
      case kOtherPort:
      case kJunkFirst:
      case kHoldUntilNext:
      case kTwice:
        SendAllBytes(connection.fd, BuildDetectResponse(requestId, payload));
        break;
      case kNoReply:
        break;
      case kWrongId:
        SendAllBytes(connection.fd,
                     BuildDetectResponse(requestId + "x", payload));
        break;
      case kTypeOne:
        SendAllBytes(connection.fd, BuildDetectResponse(requestId, payload, 1));
        break;
      case kClose:
        // Closing from this side leaves closedByClient_ alone, and requests still pending on the
        // connection are dropped.
        close(connection.fd);
        keep = false;
        return;
      case kSplit: {
        // Three pieces: inside the header, inside the message, the rest.
        const std::string reply = BuildDetectResponse(requestId, payload);
        // Cuts at 0, 3, 10 and the end: a 60-byte reply goes out as 3, 7 and 50 bytes. The pauses
        // keep TCP from simply joining the pieces, and they hold up the whole serving thread.
        const size_t cuts[] = {0, 3, kHeaderSize + 2, reply.size()};
        for (int piece = 0; piece < 3; ++piece) {
          if (piece > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
          }
          SendAllBytes(connection.fd,
                  reply.substr(cuts[piece], cuts[piece + 1] - cuts[piece]));
        }
        break;
      }
    }
  }
}

void DetectServer::HandleDatagram() {
  char buffer[65536];
  sockaddr_storage from = {};
  socklen_t fromLen = sizeof(from);
  const ssize_t got = recvfrom(udpFd_, buffer, sizeof(buffer), 0,
                               reinterpret_cast<sockaddr*>(&from), &fromLen);
  if (got <= 0) return;
  const sockaddr* to = reinterpret_cast<const sockaddr*>(&from);
  const std::string packet(buffer, static_cast<size_t>(got));
  // Bytes beyond the announced lengths are tolerated. A datagram that is too short is neither
  // recorded nor answered, yet it still releases a held answer below.
  const bool request =
      packet.size() >= kHeaderSize &&
      packet.size() >= kHeaderSize + ReadBigEndian16(packet, 2) +
                           ReadBigEndian16(packet, 4);
  // The request is on record before the held answer goes out: a client
  // that the late answer ends has then been seen to send it.
  std::string requestId;
  std::string payload;
  const Action action =
      request ? Record(true, packet, requestId, payload) : kNoReply;
  if (!held_.empty()) {
    sendto(udpFd_, held_.data(), held_.size(), 0,
           reinterpret_cast<const sockaddr*>(heldTo_.data()),
           static_cast<socklen_t>(heldTo_.size()));
    held_.clear();
  }
  if (!request) return;
  std::string reply = BuildDetectResponse(requestId, payload);
  int fd = udpFd_;
  switch (action) {
    // The actions meant for TCP get a plain answer here.
    case kReply:
    case kClose:
    case kSplit:
      break;
    case kNoReply:
      return;
    case kWrongId:
      reply = BuildDetectResponse(requestId + "x", payload);
      break;
    case kTypeOne:
      reply = BuildDetectResponse(requestId, payload, 1);
      break;
    case kOtherPort:
      fd = otherUdpFd_;
      break;
    case kJunkFirst: {
      // Too short for a header, then a header promising more than comes.
      sendto(udpFd_, "\xAF\x00\x00", 3, 0, to, fromLen);
      // One byte short, so the header's lengths exceed what arrives; the intact reply follows at
      // the end of the method.
      const std::string cut = reply.substr(0, reply.size() - 1);
      sendto(udpFd_, cut.data(), cut.size(), 0, to, fromLen);
      break;
    }
    case kTwice:
      // The first copy; the send at the end of the method is the second.
      sendto(udpFd_, reply.data(), reply.size(), 0, to, fromLen);
      break;
    case kHoldUntilNext:
      // Any earlier held answer has gone out above, so none is overwritten. The address is copied
      // because `from` ends with this call.
      held_ = reply;
      heldTo_.assign(reinterpret_cast<unsigned char*>(&from),
                     reinterpret_cast<unsigned char*>(&from) + fromLen);
      return;
  }
  sendto(fd, reply.data(), reply.size(), 0, to, fromLen);
}

}  // namespace mivo_testing
