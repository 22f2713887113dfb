// Helpers of the socket object tests: an I/O task thread to run the objects
// on, a log of what sinks saw, and loopback sockets made directly with the
// system calls.
#ifndef MIVO_XPLATFORM_COMMON_MIVOSOCKETOBJ_TESTING_H_
#define MIVO_XPLATFORM_COMMON_MIVOSOCKETOBJ_TESTING_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "xplatform/common/mivotask_testing.h"
#include "xplatform/common/mivotaskio.h"

namespace mivo_testing {

// What sinks report, from the I/O thread, in arrival order.
class EventLog {
 public:
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> hold(mutex_);
    events_.push_back(event);
    cv_.notify_all();
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> hold(mutex_);
    return events_;
  }
  // Waits until `n` events have arrived.
  bool WaitForCount(size_t n, int ms = kPatienceMs) {
    std::unique_lock<std::mutex> hold(mutex_);
    return cv_.wait_for(hold, std::chrono::milliseconds(ms),
                        [&] { return events_.size() >= n; });
  }
  // Waits until an event that `match` accepts has arrived.
  bool WaitFor(std::function<bool(const std::string&)> match,
               int ms = kPatienceMs) {
    std::unique_lock<std::mutex> hold(mutex_);
    return cv_.wait_for(hold, std::chrono::milliseconds(ms), [&] {
      for (const std::string& e : events_) {
        if (match(e)) return true;
      }
      return false;
    });
  }
  int Count(const std::string& event) {
    std::lock_guard<std::mutex> hold(mutex_);
    int n = 0;
    for (const std::string& e : events_) n += e == event;
    return n;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

// Runs the objects under test on an I/O task thread.
class IoThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(task_->Start()); }
  void TearDown() override { task_->Release(); }

  // Runs `fn` on the I/O thread and waits for it.
  void OnIo(std::function<void()> fn) { ASSERT_TRUE(RunOn(task_, fn)); }
  // Lets the thread run a few full passes (each with a dispatch of its
  // sockets), so that any event still due has been delivered.
  void LetPassesRun() {
    for (int i = 0; i < 3; ++i) OnIo([] {});
  }

  CMIVOTaskIO* task_ = new CMIVOTaskIO("sockio", 10, 1);
};

// A plain descriptor closed with its holder.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

inline u16 LocalPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

// A TCP socket listening on 127.0.0.1 at a free port.
inline int ListenLoopback(int backlog) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(fd, backlog) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Starts a non-blocking connect to 127.0.0.1:port.
inline int StartConnect(u16 port) {
  const int fd =
      socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  return fd;
}

inline bool WaitWritable(int fd, int ms) {
  pollfd p{fd, POLLOUT, 0};
  return poll(&p, 1, ms) == 1 && (p.revents & POLLOUT);
}

// A TCP socket bound to 127.0.0.1 that never listens: connects to its port
// are refused while it lives.
inline int BindLoopbackNoListen() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  return fd;
}

}  // namespace mivo_testing

#endif  // MIVO_XPLATFORM_COMMON_MIVOSOCKETOBJ_TESTING_H_
