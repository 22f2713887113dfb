/*
 * Opens a loopback listener whose faulty behaviour is chosen by mode. The constructor binds a free
 * port and then either stops there, fills the accept queue, or starts a thread that runs Serve.
 * That thread polls the listener together with an eventfd, which the destructor writes to end it.
 */
#include "testing/http/mivo_test_raw_sockets.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mivo_testing {
namespace {

[[noreturn]] void Fail(const char* what) {
  perror(what);
  abort();
}

}  // namespace

MisbehavingEndpoint::MisbehavingEndpoint(Mode mode, const std::string& address)
    : mode_(mode), address_(address) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) Fail("socket");
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) Fail("inet_pton");
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    Fail("bind");
  }
  // The bind used port 0, so the kernel picked a free one. Reading it back also puts it into addr,
  // which FillBacklog connects to.
  socklen_t len = sizeof(addr);
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // A bound socket that does not listen keeps the port ours while the
  // kernel refuses every connection to it.
  if (mode == kRefuse) return;
  if (mode == kFullBacklog) {
    FillBacklog(addr);
    return;
  }
  if (listen(listenFd_, 16) != 0) Fail("listen");
  wakeFd_ = eventfd(0, EFD_CLOEXEC);
  if (wakeFd_ < 0) Fail("eventfd");
  // Started last, because Serve uses both descriptors at once.
  thread_ = std::thread([this] { Serve(); });
}

MisbehavingEndpoint::~MisbehavingEndpoint() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    if (write(wakeFd_, &one, sizeof(one)) != sizeof(one)) Fail("eventfd write");
    thread_.join();
  }
  // Serve changes held_ without a lock, so the sockets are closed only after the join. In modes
  // without a thread the join is skipped.
  for (int fd : held_) close(fd);
  if (wakeFd_ >= 0) close(wakeFd_);
  close(listenFd_);
}

void MisbehavingEndpoint::FillBacklog(const sockaddr_in& addr) {
  if (listen(listenFd_, 0) != 0) Fail("listen");
  // Connect until one no longer completes: the queue is full then.
  for (int i = 0; i < 16; ++i) {
    const int fd =
        socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) Fail("socket");
    connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    held_.push_back(fd);
    pollfd p{fd, POLLOUT, 0};
    // A time-out means this connect is still pending. If the first connect completes and the
    // second does not, the loop ends here after 200 ms with both sockets in held_, open until
    // destruction.
    if (poll(&p, 1, 200) != 1) return;
  }
  Fail("backlog never filled");
}

void MisbehavingEndpoint::Serve() {
  const bool trickle = mode_ == kTrickle;
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (poll(fds, 2, trickle ? 100 : -1) < 0) continue;
    if (fds[1].revents) return;
    // This runs before the accept, so a new connection gets its head first and its first body byte
    // on a later pass.
    if (trickle) TrickleOneByte();
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted_;
    if (mode_ == kAcceptAndClose) {
      close(fd);
      continue;
    }
    if (trickle) {
      static const char kHead[] =
          "HTTP/1.1 200 OK\r\nContent-Length: 68719476736\r\n"
          "Content-Type: application/octet-stream\r\n\r\n";
      // MSG_DONTWAIT keeps one slow client from blocking the thread, and MSG_NOSIGNAL turns a
      // closed connection into an error instead of SIGPIPE. The length leaves out the terminating
      // NUL.
      send(fd, kHead, sizeof(kHead) - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    held_.push_back(fd);
  }
}

void MisbehavingEndpoint::TrickleOneByte() {
  // The index moves on only when nothing was erased, since erasing shifts the next socket into
  // slot i. A full send buffer (EAGAIN) skips the byte but keeps the connection.
  for (size_t i = 0; i < held_.size();) {
    if (send(held_[i], "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
        errno != EAGAIN && errno != EWOULDBLOCK) {
      close(held_[i]);  // the client went away
      held_.erase(held_.begin() + static_cast<long>(i));
      continue;
    }
    ++i;
  }
}

}  // namespace mivo_testing
