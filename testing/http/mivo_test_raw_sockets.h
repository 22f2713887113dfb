// Loopback TCP endpoints that misbehave on purpose, for tests of how clients
// cope with broken servers:
//   kRefuse         the port is reserved but nothing listens: connecting is
//                   refused at once
//   kAcceptAndClose every connection is accepted and closed straight away
//   kNeverAnswer    connections are accepted and kept open without a byte
//                   being read or sent (until the object goes)
//   kTrickle        every connection gets an HTTP 200 head announcing a body
//                   of 64 GiB, then one body byte per 100 ms for as long as
//                   it stays open (the request is never read)
//   kFullBacklog    a listener that never accepts, its queue filled by
//                   connections of its own: loopback drops further SYNs, so
//                   a connect neither succeeds nor fails until the client's
//                   own time-out
#ifndef MIVO_TESTING_HTTP_MIVO_TEST_RAW_SOCKETS_H_
#define MIVO_TESTING_HTTP_MIVO_TEST_RAW_SOCKETS_H_

#include <netinet/in.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace mivo_testing {

class MisbehavingEndpoint {
 public:
  enum Mode { kRefuse, kAcceptAndClose, kNeverAnswer, kTrickle, kFullBacklog };

  explicit MisbehavingEndpoint(Mode mode,
                               const std::string& address = "127.0.0.1");
  ~MisbehavingEndpoint();

  MisbehavingEndpoint(const MisbehavingEndpoint&) = delete;
  MisbehavingEndpoint& operator=(const MisbehavingEndpoint&) = delete;

  const std::string& address() const { return address_; }
  int port() const { return port_; }
  // Connections accepted so far (0 for kRefuse and kFullBacklog).
  int accepted() const { return accepted_.load(); }

 private:
  void Serve();
  void FillBacklog(const sockaddr_in& addr);
  // kTrickle: one body byte to every held connection.
  void TrickleOneByte();

  Mode mode_;
  std::string address_;
  int port_ = 0;
  int listenFd_ = -1;
  int wakeFd_ = -1;  // eventfd that ends Serve
  std::atomic<int> accepted_{0};
  // kNeverAnswer and kTrickle connections (Serve's thread only), or the
  // connections that
  // fill a kFullBacklog queue.
  std::vector<int> held_;
  std::thread thread_;
};

}  // namespace mivo_testing

#endif  // MIVO_TESTING_HTTP_MIVO_TEST_RAW_SOCKETS_H_
