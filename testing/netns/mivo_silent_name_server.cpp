/*
 * Start binds the UDP socket, makes a stop pipe and launches a thread in Serve, which turns each
 * datagram into a name with QueryName and appends it to names_. WaitForQuery and Names read that
 * list under the mutex Serve holds while it adds to it. The destructor writes to the pipe and
 * joins the thread before it closes the descriptors, so Serve never polls a closed one.
 */
#include "testing/netns/mivo_silent_name_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <utility>

#include "testing/netns/mivo_netns.h"

namespace mivo {
namespace testing {

namespace {

const size_t kHeaderBytes = 12;
const size_t kMaxNameBytes = 255;

}  // namespace

// Walks the length-prefixed labels after the 12-byte header: 1 "a" 1 "b" 4 "test" 0 gives
// "a.b.test". A query for the root, whose first length is 0, gives an empty string just as a
// malformed packet does.
std::string QueryName(const unsigned char* packet, size_t size) {
  if (size <= kHeaderBytes) return std::string();
  std::string name;
  size_t at = kHeaderBytes;
  while (at < size) {
    const size_t length = packet[at++];
    if (length == 0) return name;
    // Compression pointers have no place in a query's question.
    if (length > 63 || at + length > size ||
        name.size() + length + 1 > kMaxNameBytes) {
      return std::string();
    }
    if (!name.empty()) name += '.';
    name.append(reinterpret_cast<const char*>(packet + at), length);
    at += length;
  }
  return std::string();  // no terminating label
}

SilentNameServer::SilentNameServer(std::string address)
    : address_(std::move(address)) {}

SilentNameServer::~SilentNameServer() {
  if (thread_.joinable()) {
    const char stop = 1;
    if (write(stopPipe_[1], &stop, 1) != 1) {
      // The pipe is ours and empty: a write cannot fail but by a bug.
    }
    thread_.join();
  }
  if (resolvConfChanged_) RestoreResolvConf();
  for (int fd : {socket_, stopPipe_[0], stopPipe_[1]}) {
    if (fd >= 0) close(fd);
  }
}

bool SilentNameServer::Start() {
  if (!InPrivateNetwork() || socket_ >= 0) return false;
  socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) return false;
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_port = htons(53);
  if (inet_pton(AF_INET, address_.c_str(), &local.sin_addr) != 1 ||
      bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      pipe2(stopPipe_, O_CLOEXEC) != 0) {
    return false;
  }
  thread_ = std::thread(&SilentNameServer::Serve, this);
  // Set before the write, so that the destructor restores the file even when the write fails.
  resolvConfChanged_ = true;
  return WriteResolvConfText("nameserver " + address_ + "\noptions timeout:" +
                             std::to_string(kResolverTimeoutSeconds) +
                             " attempts:1\n");
}

void SilentNameServer::Serve() {
  unsigned char packet[1500];
  for (;;) {
    pollfd fds[2] = {{socket_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    // The stop pipe is looked at first, so waiting queries cannot delay the shutdown.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const ssize_t n = recv(socket_, packet, sizeof(packet), 0);
    if (n <= 0) continue;
    const std::string name = QueryName(packet, static_cast<size_t>(n));
    std::lock_guard<std::mutex> hold(mutex_);
    names_.push_back(name);
    changed_.notify_all();
  }
}

bool SilentNameServer::WaitForQuery(const std::string& name, int timeoutMs) {
  std::unique_lock<std::mutex> hold(mutex_);
  // Names are never removed, so a query that came before the call counts at once.
  return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
    for (const std::string& asked : names_) {
      if (asked == name) return true;
    }
    return false;
  });
}

std::vector<std::string> SilentNameServer::Names() {
  std::lock_guard<std::mutex> hold(mutex_);
  return names_;
}

}  // namespace testing
}  // namespace mivo
