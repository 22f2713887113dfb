/*
 * Plays a name service for tests, answering framed protobuf requests over TCP and UDP on one port
 * number. The server's thread polls the sockets, and HandleStream and HandleDatagram cut the bytes
 * into packets. Each packet goes to Record, which logs it and picks the scripted or default reply,
 * and then to Answer, which turns that reply into the bytes to send. The test's thread sets
 * answers and scripts and reads the log; both sides share that state under `mutex_`. A reply must
 * be scripted before the request it is meant for arrives.
 */
#include "testing/nameservice/mivo_test_nameservice_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "kernel/modules/dns/mivons.pb.h"
#include "testing/mivo_loopback_server_testing.h"

namespace mivo_testing {
namespace {

// Two magic bytes, the command and the body length, the latter two as big-endian 16-bit numbers;
// BuildNSPacket writes this layout and Record reads it.
const size_t kHeaderSize = 6;

// The address must be numeric, since inet_pton resolves no host names; other text ends the process
// through FailLoopbackServer.
sockaddr_in Ipv4(const std::string& address, int port) {
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    FailLoopbackServer("inet_pton");
  }
  return addr;
}

// A socket of `type` bound to address:port; -1 when the port is taken.
int BindTo(int type, const std::string& address, int port) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) FailLoopbackServer("socket");
  sockaddr_in addr = Ipv4(address, port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    // A taken port is the one failure the caller can get round by choosing another, so it alone is
    // reported; the rest abort.
    if (errno != EADDRINUSE) FailLoopbackServer("bind");
    close(fd);
    return -1;
  }
  return fd;
}

// Gives the number the kernel picked when a socket was bound to port 0.
int LocalPort(int fd) {
  sockaddr_in addr = {};
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// The fields every request message has, whatever their numbers.
template <typename Request>
void ParseRequest(const std::string& body, NSRequestRecord& record,
                  Request& request) {
  // A malformed body still leaves a record, with `parsed` false. The fields are copied either way,
  // so a test should look at `parsed` before it relies on them; fields the client left unset read
  // as protobuf defaults.
  record.parsed = request.ParseFromString(body);
  record.requestId = request.request_id();
  record.appId = request.app_id();
  record.bizType = request.biz_type();
  record.env = request.env();
  record.idName = request.id_name();
  record.secondId = request.second_id();
}

// Works with whichever generated endpoint message has IPv4 addresses and a port. An endpoint
// without addresses still gets its port set, so the entry is present in the answer.
template <typename Endpoint>
void FillEndpoint(const NSStandInEndpoint& from, Endpoint* to) {
  for (const std::string& ip : from.ipv4) to->add_ipv4_addrs(ip);
  to->set_port(from.port);
}

// Sets the outcome on a response whose data is already filled in, then frames it. The message goes
// in only with a non-zero code, so a successful answer carries none even if the caller passed one.
template <typename Response>
std::string Serialise(uint16_t command, Response& response, int32_t code,
                      const std::string& message) {
  response.set_code(code);
  if (code != 0) response.set_message(message);
  return BuildNSPacket(command, response.SerializeAsString());
}

// Protocol 1 makes a UDP entry, and every other value a TCP one.
void AddNSAddr(
    const NSStandInAddress& address,
    google::protobuf::RepeatedPtrField<proto_mivons::MivoNSAddr>* list) {
  proto_mivons::MivoNSAddr* entry = list->Add();
  if (address.protocol == 1) {
    entry->mutable_udp()->add_ipv4_addrs(address.host);
    entry->mutable_udp()->set_port(static_cast<uint32_t>(address.port));
  } else {
    entry->mutable_tcp()->add_ipv4_addrs(address.host);
    entry->mutable_tcp()->set_port(static_cast<uint32_t>(address.port));
  }
}

// The answer to a request of `command` for `requestId`.
std::string BuildAnswer(uint16_t command, const std::string& requestId,
                        const NSStandInAnswers& answers, int32_t code,
                        const std::string& message) {
  // The cases are request commands, and each answers with the matching response type. The data is
  // filled in even when `code` is non-zero, so a refusal still carries the request id and the
  // configured values.
  switch (command) {
    case proto_mivons::MSG_TYPE_GET_ENTRANCES_REQUEST: {
      proto_mivons::GetEntrancesResponse response;
      proto_mivons::GetEntrancesResponseData* data = response.mutable_data();
      data->set_request_id(requestId);
      data->set_strategy(answers.strategy);
      for (const NSStandInAddress& address : answers.nsAddrs) {
        AddNSAddr(address, data->mutable_ns_addrs());
      }
      // Each endpoint goes into a list entry of its own: two flexible entries and three unify
      // ones, in this order.
      FillEndpoint(answers.flexibleHttp,
                   data->add_flexible_addrs()->mutable_http());
      FillEndpoint(answers.flexibleHttps,
                   data->add_flexible_addrs()->mutable_https());
      FillEndpoint(answers.unifyHttp,
                   data->add_unifydispatch_addrs()->mutable_http());
      FillEndpoint(answers.unifyHttps,
                   data->add_unifydispatch_addrs()->mutable_https());
      FillEndpoint(answers.unifyQuic,
                   data->add_unifydispatch_addrs()->mutable_quic());
      data->set_ttl(answers.ttlSeconds);
      data->set_extra_value(answers.extraValue);
      return Serialise(proto_mivons::MSG_TYPE_GET_ENTRANCES_RESPONSE, response,
                       code, message);
    }
    case proto_mivons::MSG_TYPE_RESOLVE_DOMAIN_REQUEST: {
      proto_mivons::ResolveDomainResponse response;
      proto_mivons::ResolveDomainResponseData* data = response.mutable_data();
      data->set_request_id(requestId);
      for (const std::string& ip : answers.resolveIpv4)
        data->add_ipv4_addrs(ip);
      data->set_ttl(answers.resolveTtlSeconds);
      return Serialise(proto_mivons::MSG_TYPE_RESOLVE_DOMAIN_RESPONSE, response,
                       code, message);
    }
    case proto_mivons::MSG_TYPE_GET_DETECT_CONFIG_ADDR_REQUEST: {
      proto_mivons::GetDetectConfigAddrResponse response;
      response.mutable_data()->set_request_id(requestId);
      response.mutable_data()->set_detect_config_addr(answers.detectConfigAddr);
      return Serialise(proto_mivons::MSG_TYPE_GET_DETECT_CONFIG_ADDR_RESPONSE,
                       response, code, message);
    }
    case proto_mivons::MSG_TYPE_GET_NTP_ADDRS_REQUEST: {
      proto_mivons::GetNtpAddrsResponse response;
      response.mutable_data()->set_request_id(requestId);
      for (const std::string& ntp : answers.ntpAddrs) {
        response.mutable_data()->add_ntp_addrs(ntp);
      }
      return Serialise(proto_mivons::MSG_TYPE_GET_NTP_ADDRS_RESPONSE, response,
                       code, message);
    }
    default:
      // An unknown command gives no packet at all, which the senders treat as nothing to send.
      return std::string();
  }
}

}  // namespace

// The explicit length of 2 keeps the zero byte in the string, which would otherwise end at it. The
// length field has 16 bits, so a body must stay below 65536 bytes; one of 300 bytes is written as
// 0x01 0x2C.
std::string BuildNSPacket(uint16_t command, const std::string& body) {
  std::string packet("\xAF\x00", 2);
  packet.push_back(static_cast<char>(command >> 8));
  packet.push_back(static_cast<char>(command & 0xFF));
  packet.push_back(static_cast<char>((body.size() >> 8) & 0xFF));
  packet.push_back(static_cast<char>(body.size() & 0xFF));
  return packet + body;
}

NameServiceServer::NameServiceServer(const std::string& address)
    : address_(address) {
  // TCP on an ephemeral port, then UDP on the same number; try again while
  // that number is taken for UDP.
  for (int attempt = 0; attempt < 100 && udpFd_ < 0; ++attempt) {
    // From the second attempt on, gives back the TCP socket whose number UDP could not get, before
    // asking the kernel for another.
    if (listenFd_ >= 0) close(listenFd_);
    listenFd_ = BindTo(SOCK_STREAM, address, 0);
    if (listenFd_ < 0) FailLoopbackServer("bind tcp");
    port_ = LocalPort(listenFd_);
    udpFd_ = BindTo(SOCK_DGRAM, address, port_);
  }
  if (udpFd_ < 0) FailLoopbackServer("no port free for both protocols");
  if (listen(listenFd_, 16) != 0) FailLoopbackServer("listen");
  // A second UDP socket on a port of its own, from which kOtherPort replies are sent.
  otherUdpFd_ = BindTo(SOCK_DGRAM, address, 0);
  wakeFd_ = eventfd(0, EFD_CLOEXEC);
  if (wakeFd_ < 0) FailLoopbackServer("eventfd");
  // Started last, because Serve uses the descriptors set up above without a lock.
  thread_ = std::thread([this] { Serve(); });
}

NameServiceServer::~NameServiceServer() {
  // Adding to the eventfd's counter makes it readable, which ends the poll in ServeLoopback and
  // lets the thread finish.
  uint64_t one = 1;
  if (write(wakeFd_, &one, sizeof(one)) != sizeof(one))
    FailLoopbackServer("eventfd write");
  // The join has to come before the closing: until then the server's thread may still be using the
  // connections and the sockets.
  thread_.join();
  for (StreamConnection& connection : connections_) close(connection.fd);
  close(wakeFd_);
  close(otherUdpFd_);
  close(udpFd_);
  close(listenFd_);
}

// Takes effect from the next answer built, resent ones included, because Answer reads `answers_`
// at that moment.
void NameServiceServer::SetAnswers(const NSStandInAnswers& answers) {
  std::lock_guard<std::mutex> hold(mutex_);
  answers_ = answers;
}

// `index` counts the requests of one protocol from 0, so TCP and UDP are scripted separately.
// Scripting the same index again replaces the earlier reply.
void NameServiceServer::Script(bool udp, size_t index, const NSReply& reply) {
  std::lock_guard<std::mutex> hold(mutex_);
  (udp ? udpScript_ : tcpScript_)[index] = reply;
}

void NameServiceServer::SetDefaultReply(const NSReply& reply) {
  std::lock_guard<std::mutex> hold(mutex_);
  defaultReply_ = reply;
}

// Builds the answer anew from the logged request, with a default NSReply in place of the scripted
// one, and sends it to the address the datagram came from. `index` counts UDP requests from 0; one
// out of range makes `at` throw std::out_of_range.
void NameServiceServer::ResendAnswer(size_t index) {
  std::string answer;
  Datagram datagram;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    datagram = datagrams_.at(index);
    answer = Answer(udpRequests_.at(index), NSReply());
  }
  sendto(udpFd_, answer.data(), answer.size(), 0,
         reinterpret_cast<const sockaddr*>(datagram.from.data()),
         static_cast<socklen_t>(datagram.from.size()));
}

// The packet must hold at least the six header bytes, which both callers check first. Parsing
// happens before the lock is taken, so the lock covers just the choice of the reply and the
// logging.
NSReply NameServiceServer::Record(bool udp, const std::string& packet,
                                  int fromPort) {
  NSRequestRecord record;
  // The magic is read low byte first, unlike the other header fields: the bytes AF 00 give 0x00AF.
  record.magic =
      static_cast<uint16_t>(static_cast<unsigned char>(packet[0]) |
                            (static_cast<unsigned char>(packet[1]) << 8));
  record.command = ReadBigEndian16(packet, 2);
  record.length = ReadBigEndian16(packet, 4);
  record.fromPort = fromPort;
  // For a datagram shorter than its header claims, substr takes what is there, while
  // `record.length` keeps the claimed number.
  const std::string body = packet.substr(kHeaderSize, record.length);
  switch (record.command) {
    case proto_mivons::MSG_TYPE_GET_ENTRANCES_REQUEST: {
      proto_mivons::GetEntrancesRequest request;
      ParseRequest(body, record, request);
      record.serviceFlags = request.service_flags();
      break;
    }
    case proto_mivons::MSG_TYPE_RESOLVE_DOMAIN_REQUEST: {
      proto_mivons::ResolveDomainRequest request;
      ParseRequest(body, record, request);
      record.domain = request.domain();
      break;
    }
    case proto_mivons::MSG_TYPE_GET_DETECT_CONFIG_ADDR_REQUEST: {
      proto_mivons::GetDetectConfigAddrRequest request;
      ParseRequest(body, record, request);
      break;
    }
    case proto_mivons::MSG_TYPE_GET_NTP_ADDRS_REQUEST: {
      proto_mivons::GetNtpAddrsRequest request;
      ParseRequest(body, record, request);
      break;
    }
    default:
      break;
  }

  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<NSRequestRecord>& list = udp ? udpRequests_ : tcpRequests_;
  const std::map<size_t, NSReply>& script = udp ? udpScript_ : tcpScript_;
  // Looked up before the record is added, so the list's size is this request's index: the first
  // request finds script entry 0. Choosing and adding under one lock keeps the two in step.
  auto it = script.find(list.size());
  const NSReply reply = it == script.end() ? defaultReply_ : it->second;
  list.push_back(std::move(record));
  changed_.notify_all();
  return reply;
}

// Call with `mutex_` held: it reads `answers_`, and the callers pass a record that lives in the
// shared log. An empty result means that nothing is sent.
std::string NameServiceServer::Answer(const NSRequestRecord& record,
                                      const NSReply& reply) const {
  const std::string& id = record.requestId;
  switch (reply.action) {
    case NSReply::kSilence:
    case NSReply::kClose:
      return std::string();
    // Sent exactly as the test gave it, with no header added.
    case NSReply::kRaw:
      return reply.raw;
    case NSReply::kServerCode:
      return BuildAnswer(record.command, id + reply.idSuffix, answers_,
                         reply.code, reply.message);
    case NSReply::kWrongId:
      return BuildAnswer(record.command, id + "x", answers_, 0, "");
    case NSReply::kOtherKind: {
      // An entrances answer to everything but entrances requests.
      const uint16_t other =
          record.command == proto_mivons::MSG_TYPE_GET_ENTRANCES_REQUEST
              ? proto_mivons::MSG_TYPE_RESOLVE_DOMAIN_REQUEST
              : proto_mivons::MSG_TYPE_GET_ENTRANCES_REQUEST;
      // Passes a request command, since BuildAnswer picks the response type from it; the id stays
      // the right one, so only the kind is wrong.
      return BuildAnswer(other, id, answers_, 0, "");
    }
    case NSReply::kRedirect: {
      proto_mivons::Redirect redirect;
      redirect.mutable_data()->set_request_id(id);
      for (const NSStandInAddress& address : reply.redirect) {
        AddNSAddr(address, redirect.mutable_data()->mutable_ns_addrs());
      }
      return Serialise(proto_mivons::MSG_TYPE_REDIRECT, redirect, 0, "");
    }
    case NSReply::kRefusedRedirect: {
      proto_mivons::Redirect redirect;
      redirect.mutable_data()->set_request_id(id + reply.idSuffix);
      return Serialise(proto_mivons::MSG_TYPE_REDIRECT, redirect, reply.code,
                       reply.message);
    }
    // Two whole packets back to back: over TCP they follow each other in the stream, over UDP they
    // share one datagram. The first succeeds and the second carries the scripted code.
    case NSReply::kTwoAnswers:
      return BuildAnswer(record.command, id, answers_, 0, "") +
             BuildAnswer(record.command, id, answers_, reply.code,
                         reply.message);
    // These differ in how the bytes are sent, not in what they are, so the handlers deal with
    // them. A split over UDP or another port over TCP therefore gives an ordinary answer.
    case NSReply::kAnswer:
    case NSReply::kSplit:
    case NSReply::kOtherPort:
      break;
  }
  return BuildAnswer(record.command, id, answers_, 0, "");
}

void NameServiceServer::Serve() {
  LoopbackHandlers handlers;
  handlers.onAccept = [this] { CountAccepted(); };
  handlers.onDatagram = [this] { HandleDatagram(); };
  handlers.onStream = [this](StreamConnection& connection) {
    bool keep = true;
    HandleStream(connection, keep);
    // The descriptor is closed here because ServeLoopback merely forgets a connection whose
    // handler returned false.
    if (!keep) close(connection.fd);
    return keep;
  };
  ServeLoopback(wakeFd_, listenFd_, udpFd_, connections_, handlers);
}

void NameServiceServer::HandleStream(StreamConnection& connection, bool& keep) {
  char buffer[4096];
  // One read per wake-up is enough: poll reports the connection again while bytes remain.
  const ssize_t got = recv(connection.fd, buffer, sizeof(buffer), 0);
  if (got <= 0) {
    keep = false;
    return;
  }
  connection.pending.append(buffer, static_cast<size_t>(got));
  // One read may bring part of a request or several at once. With a body length of 10 a packet
  // takes 16 bytes, so 14 pending bytes wait for the next read, while 32 bytes of two such packets
  // are both answered here, in order.
  while (connection.pending.size() >= kHeaderSize) {
    const size_t length = kHeaderSize + ReadBigEndian16(connection.pending, 4);
    if (connection.pending.size() < length) return;
    const std::string packet = connection.pending.substr(0, length);
    connection.pending.erase(0, length);
    const NSReply reply = Record(false, packet, 0);
    // The request is already logged at this point, so a test can wait for it although the client
    // just sees the connection end.
    if (reply.action == NSReply::kClose) {
      keep = false;
      return;
    }
    std::string answer;
    {
      // The lock ends with this block, before the sending and the pauses below, so a slow client
      // does not hold up a test that reads the log.
      std::lock_guard<std::mutex> hold(mutex_);
      answer = Answer(tcpRequests_.back(), reply);
    }
    if (reply.action != NSReply::kSplit) {
      SendAllBytes(connection.fd, answer);
      continue;
    }
    // Three pieces: inside the header, inside the body, the rest.
    const size_t cuts[] = {0, 3, kHeaderSize + 2, answer.size()};
    // With a 20-byte answer the cuts are 0, 3, 8 and 20, giving pieces of 3, 5 and 12 bytes. The
    // pause lets the client read one piece before the next arrives.
    for (int piece = 0; piece < 3; ++piece) {
      if (piece > 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
      SendAllBytes(connection.fd,
                   answer.substr(cuts[piece], cuts[piece + 1] - cuts[piece]));
    }
  }
}

void NameServiceServer::HandleDatagram() {
  char buffer[65536];
  sockaddr_storage from = {};
  socklen_t fromLen = sizeof(from);
  const ssize_t got = recvfrom(udpFd_, buffer, sizeof(buffer), 0,
                               reinterpret_cast<sockaddr*>(&from), &fromLen);
  // Too short for a header: dropped without being logged, so it uses up no script index.
  if (got < static_cast<ssize_t>(kHeaderSize)) return;
  const std::string packet(buffer, static_cast<size_t>(got));
  const int fromPort =
      ntohs(reinterpret_cast<const sockaddr_in*>(&from)->sin_port);
  const NSReply reply = Record(true, packet, fromPort);
  std::string answer;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Stored even when the reply is silence, so that entry n here belongs to UDP request n, as
    // ResendAnswer needs. The sender's address is kept as raw bytes, ready to be handed back to
    // sendto.
    datagrams_.push_back(
        {packet, std::vector<unsigned char>(
                     reinterpret_cast<unsigned char*>(&from),
                     reinterpret_cast<unsigned char*>(&from) + fromLen)});
    answer = Answer(udpRequests_.back(), reply);
  }
  // With no connection to drop, kClose acts like kSilence here.
  if (answer.empty()) return;
  const int fd = reply.action == NSReply::kOtherPort ? otherUdpFd_ : udpFd_;
  sendto(fd, answer.data(), answer.size(), 0,
         reinterpret_cast<const sockaddr*>(&from), fromLen);
}

}  // namespace mivo_testing
