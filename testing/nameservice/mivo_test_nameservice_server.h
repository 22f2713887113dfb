// A loopback stand-in for a name-service server. It listens for TCP and
// receives datagrams on the same port number of the address it is given
// (127.0.0.x), so one configured address can be tried over both protocols.
//
// Every request packet (6-byte header: magic, command, body length; then
// the request message) is recorded and, unless scripted otherwise, answered
// with the response of its kind that echoes the request id and carries the
// server's answer data. TCP connections are served as a loop over requests;
// every datagram is one request.
//
// Scripts are per protocol and per request index (counted from 0 over the
// server's life); a default reply covers every index without a script. The
// server runs on its own thread; every method may be called from any thread.
#ifndef MIVO_TESTING_NAMESERVICE_MIVO_TEST_NAMESERVICE_SERVER_H_
#define MIVO_TESTING_NAMESERVICE_MIVO_TEST_NAMESERVICE_SERVER_H_

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/mivo_loopback_server_testing.h"

namespace mivo_testing {

// One name-service address as the server hands it out.
struct NSStandInAddress {
  int protocol = 0;  // 0 TCP, 1 UDP
  std::string host;  // IPv4 text
  int port = 0;
};

// One service endpoint of the entrances answer.
struct NSStandInEndpoint {
  std::vector<std::string> ipv4;
  uint32_t port = 0;
};

// What a normal answer carries.
struct NSStandInAnswers {
  int32_t strategy = 1;
  std::vector<NSStandInAddress> nsAddrs;
  NSStandInEndpoint flexibleHttp;
  NSStandInEndpoint flexibleHttps;
  NSStandInEndpoint unifyHttp;
  NSStandInEndpoint unifyHttps;
  NSStandInEndpoint unifyQuic;
  int32_t ttlSeconds = 60;
  uint64_t extraValue = 0;
  std::vector<std::string> resolveIpv4;  // any domain resolves to these
  int32_t resolveTtlSeconds = 30;
  std::string detectConfigAddr;
  std::vector<std::string> ntpAddrs;
};

// One request as the server received it.
struct NSRequestRecord {
  uint16_t magic = 0;  // bytes 0-1, least significant first
  uint16_t command = 0;
  uint16_t length = 0;
  bool parsed = false;  // the body parsed as the request of its command
  std::string requestId;
  uint32_t appId = 0;
  uint32_t bizType = 0;
  std::string env;
  std::string idName;
  std::string secondId;
  uint32_t serviceFlags = 0;  // entrances requests
  std::string domain;         // resolve requests
  int fromPort = 0;           // UDP: the sender's port
};

struct NSReply {
  enum Action {
    kAnswer,      // the answer of the request's kind, id echoed
    kServerCode,  // the answer of its kind with `code` and `message`, id
                  // echoed with `idSuffix`
    kRedirect,    // a redirect to `redirect`, id echoed
    kRefusedRedirect,  // a redirect with `code` and `message`, id echoed
                       // with `idSuffix`
    kWrongId,     // the answer with another request id
    kOtherKind,   // another kind's answer with the right id
    kSilence,     // say nothing
    kClose,       // TCP: close the connection instead of answering
    kSplit,       // TCP: the answer in three pieces with pauses between
    kTwoAnswers,  // the answer, then one with a server code, in one write
    kRaw,         // send `raw` as it is
    kOtherPort,   // UDP: the answer from another source port
  };
  Action action = kAnswer;
  int32_t code = 5;
  std::string message = "stand-in refuses";
  std::string idSuffix;  // makes the echoed id another request's
  std::vector<NSStandInAddress> redirect;
  std::string raw;
};

class NameServiceServer : public StandInLog<NSRequestRecord> {
 public:
  explicit NameServiceServer(const std::string& address = "127.0.0.1");
  ~NameServiceServer();

  NameServiceServer(const NameServiceServer&) = delete;
  NameServiceServer& operator=(const NameServiceServer&) = delete;

  const std::string& address() const { return address_; }
  // The port of both protocols.
  int port() const { return port_; }

  void SetAnswers(const NSStandInAnswers& answers);
  void Script(bool udp, size_t index, const NSReply& reply);
  void SetDefaultReply(const NSReply& reply);

  // Requests and accepted connections: see StandInLog.

  // Sends the normal answer of UDP request `index` once more, from the
  // server's port to that request's sender.
  void ResendAnswer(size_t index);

 private:
  struct Datagram {
    std::string packet;
    std::vector<unsigned char> from;  // sockaddr bytes
  };

  void Serve();
  void HandleStream(StreamConnection& connection, bool& keep);
  void HandleDatagram();
  // Records one request; returns its reply script.
  NSReply Record(bool udp, const std::string& packet, int fromPort);
  // The answer bytes of `reply` to `record` (empty for silence and close).
  std::string Answer(const NSRequestRecord& record, const NSReply& reply) const;

  std::string address_;
  int port_ = 0;
  int listenFd_ = -1;
  int udpFd_ = -1;
  int otherUdpFd_ = -1;  // the other source port of kOtherPort
  int wakeFd_ = -1;
  std::vector<StreamConnection> connections_;  // Serve's thread only

  // Under mutex_.
  NSStandInAnswers answers_;
  NSReply defaultReply_;
  std::map<size_t, NSReply> tcpScript_;
  std::map<size_t, NSReply> udpScript_;
  std::vector<Datagram> datagrams_;  // every UDP request, for ResendAnswer

  std::thread thread_;
};

// A packet: magic AF 00, `command`, body length, `body`.
std::string BuildNSPacket(uint16_t command, const std::string& body);

}  // namespace mivo_testing

#endif  // MIVO_TESTING_NAMESERVICE_MIVO_TEST_NAMESERVICE_SERVER_H_
