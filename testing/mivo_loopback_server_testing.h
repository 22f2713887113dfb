// Pieces shared by the loopback stand-ins of the test fixtures (detection
// and name-service servers): plain POSIX sockets served by one thread that
// polls a wake-up descriptor, a listening socket, a datagram socket and the
// accepted connections.
#ifndef MIVO_TESTING_MIVO_LOOPBACK_SERVER_TESTING_H_
#define MIVO_TESTING_MIVO_LOOPBACK_SERVER_TESTING_H_

#include <poll.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace mivo_testing {

// A fixture that cannot set itself up has no way to go on.
[[noreturn]] inline void FailLoopbackServer(const char* what) {
  perror(what);
  abort();
}

inline uint16_t ReadBigEndian16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                               static_cast<unsigned char>(bytes[at + 1]));
}

// Sends every byte unless the client went away.
inline void SendAllBytes(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t sent =
        send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return;
    done += static_cast<size_t>(sent);
  }
}

// One accepted connection and the bytes of its unfinished request.
struct StreamConnection {
  int fd;
  std::string pending;
};

struct LoopbackHandlers {
  std::function<void()> onAccept;    // after a connection was accepted
  std::function<void()> onDatagram;  // the datagram socket is readable
  // A connection is readable; false drops it (the handler closed it).
  std::function<bool(StreamConnection&)> onStream;
};

// Serves until `wakeFd` becomes readable. Runs on the server's thread,
// which alone touches `connections`.
inline void ServeLoopback(int wakeFd, int listenFd, int udpFd,
                          std::vector<StreamConnection>& connections,
                          const LoopbackHandlers& handlers) {
  for (;;) {
    std::vector<pollfd> fds = {
        {wakeFd, POLLIN, 0}, {listenFd, POLLIN, 0}, {udpFd, POLLIN, 0}};
    for (const StreamConnection& connection : connections) {
      fds.push_back({connection.fd, POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) return;
    if (fds[1].revents & POLLIN) {
      const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        connections.push_back({fd, std::string()});
        handlers.onAccept();
      }
    }
    if (fds[2].revents & POLLIN) handlers.onDatagram();
    // From the back, so that dropping one keeps the indexes of the others.
    for (size_t i = fds.size(); i-- > 3;) {
      if (!fds[i].revents) continue;
      if (!handlers.onStream(connections[i - 3])) {
        connections.erase(connections.begin() + (i - 3));
      }
    }
  }
}

// What a stand-in received, per protocol, and the connections it accepted:
// written on the server's thread under `mutex_`, read from the test's. The
// stand-in keeps its own script state under the same lock.
template <typename Record>
class StandInLog {
 public:
  std::vector<Record> Requests(bool udp) const {
    std::lock_guard<std::mutex> hold(mutex_);
    return udp ? udpRequests_ : tcpRequests_;
  }
  // Waits until at least `count` requests of the protocol arrived.
  bool WaitForRequests(bool udp, size_t count, int ms = 10000) const {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::milliseconds(ms), [&] {
      return (udp ? udpRequests_ : tcpRequests_).size() >= count;
    });
  }
  // TCP connections accepted.
  int Accepted() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return accepted_;
  }
  bool WaitForAccepted(int count, int ms = 10000) const {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::milliseconds(ms),
                             [&] { return accepted_ >= count; });
  }

 protected:
  // The server's thread took one more connection.
  void CountAccepted() {
    std::lock_guard<std::mutex> hold(mutex_);
    ++accepted_;
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Record> tcpRequests_;
  std::vector<Record> udpRequests_;
  int accepted_ = 0;
};

}  // namespace mivo_testing

#endif  // MIVO_TESTING_MIVO_LOOPBACK_SERVER_TESTING_H_
