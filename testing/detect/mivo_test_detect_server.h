// A loopback stand-in for a detection server, for tests of the TCP and UDP
// detectors. It listens for TCP on one ephemeral port and receives
// datagrams on another, both on the address it is given (127.0.0.x or ::1).
//
// Each request packet (8-byte header: marker, L, P, type; then the request
// message and the payload) is recorded and, unless scripted otherwise,
// answered with a response packet that echoes the request id and the
// payload. TCP connections are served as a loop over requests; every
// datagram is one request.
//
// Scripts are per protocol and per request index (counted from 0 over the
// server's life). The server runs on its own thread; every method may be
// called from any thread.
#ifndef MIVO_TESTING_DETECT_MIVO_TEST_DETECT_SERVER_H_
#define MIVO_TESTING_DETECT_MIVO_TEST_DETECT_SERVER_H_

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

// One request as the server received it.
struct DetectRequestRecord {
  uint16_t marker = 0;  // first two bytes, least significant first
  uint16_t type = 0;
  uint16_t messageLength = 0;  // L
  uint16_t payloadLength = 0;  // P
  bool parsed = false;         // the message parsed as a detect request
  uint32_t appId = 0;
  uint32_t bizType = 0;
  std::string env;
  std::string requestId;
  bool hasTag = false;
  uint32_t payloadTag = 0;
  std::string payload;
};

class DetectServer : public StandInLog<DetectRequestRecord> {
 public:
  enum Action {
    kReply,          // echo id and payload
    kNoReply,        // say nothing
    kWrongId,        // answer with another request id
    kTypeOne,        // answer with header type 1
    kClose,          // TCP: close the connection instead of answering
    kSplit,          // TCP: answer in three pieces with pauses between
    kOtherPort,      // UDP: answer from another source port
    kJunkFirst,      // UDP: send two broken datagrams, then the answer
    kHoldUntilNext,  // UDP: send this answer only when the next request
                     // arrives, once that one is recorded and before it is
                     // answered
    kTwice,          // UDP: send the answer twice, as a network that carries
                     // the request over two paths does
  };

  explicit DetectServer(const std::string& address = "127.0.0.1");
  ~DetectServer();

  DetectServer(const DetectServer&) = delete;
  DetectServer& operator=(const DetectServer&) = delete;

  const std::string& address() const { return address_; }
  int tcpPort() const { return tcpPort_; }
  int udpPort() const { return udpPort_; }

  void Script(bool udp, size_t index, Action action);

  // Requests and accepted connections: see StandInLog. TCP connections the
  // client closed:
  int ClosedByClient() const;
  bool WaitForClosedByClient(int count, int ms = 10000) const;

 private:
  void Serve();
  void HandleStream(StreamConnection& connection, bool& keep);
  void HandleDatagram();
  // Records one request packet; returns its action.
  Action Record(bool udp, const std::string& packet, std::string& requestId,
                std::string& payload);
  Action ActionOf(bool udp, size_t index) const;

  std::string address_;
  int family_ = 0;
  int tcpPort_ = 0;
  int udpPort_ = 0;
  int listenFd_ = -1;
  int udpFd_ = -1;
  int otherUdpFd_ = -1;  // the other source port of kOtherPort
  int wakeFd_ = -1;
  std::vector<StreamConnection> connections_;  // Serve's thread only
  std::string held_;                     // a kHoldUntilNext answer
  std::vector<unsigned char> heldTo_;    // its destination address

  // Under mutex_.
  std::map<size_t, Action> tcpScript_;
  std::map<size_t, Action> udpScript_;
  int closedByClient_ = 0;

  std::thread thread_;
};

// The response packet for `requestId`, header type `type`.
std::string BuildDetectResponse(const std::string& requestId,
                                const std::string& payload,
                                uint16_t type = 2);

}  // namespace mivo_testing

#endif  // MIVO_TESTING_DETECT_MIVO_TEST_DETECT_SERVER_H_
