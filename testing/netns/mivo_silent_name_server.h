// A name server that takes every query and never answers, for tests of what
// a stalled name lookup does to its callers.
//
// It listens for UDP queries on port 53 of a loopback address of the private
// namespace, records the name each one asks for, and sends nothing back. Use
// only inside the private namespace (mivo-netns-run): there Start points the
// namespace's resolv.conf at it, with a resolver time-out of 3 s and one
// attempt, so that a lookup stalls that long rather than glibc's default of
// ten seconds; the destructor restores the generated resolv.conf.
//
// Thread-safe; the server runs a thread of its own from Start to destruction.
#ifndef MIVO_TESTING_NETNS_MIVO_SILENT_NAME_SERVER_H_
#define MIVO_TESTING_NETNS_MIVO_SILENT_NAME_SERVER_H_

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mivo {
namespace testing {

class SilentNameServer {
 public:
  // How long the system resolver waits for it before giving up.
  static const int kResolverTimeoutSeconds = 3;

  explicit SilentNameServer(std::string address = "127.0.0.54");
  ~SilentNameServer();

  SilentNameServer(const SilentNameServer&) = delete;
  SilentNameServer& operator=(const SilentNameServer&) = delete;

  // Binds, starts listening and makes it the namespace's only name server.
  // False outside the private namespace or when the port cannot be had.
  bool Start();

  // Waits until a query for `name` (as the resolver sends it, without the
  // final dot) has arrived; false after `timeoutMs`.
  bool WaitForQuery(const std::string& name, int timeoutMs);
  // Every name asked so far, in arrival order.
  std::vector<std::string> Names();

 private:
  void Serve();

  const std::string address_;
  int socket_ = -1;
  int stopPipe_[2] = {-1, -1};
  bool resolvConfChanged_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> names_;
};

// The name a DNS query asks for ("a.b.test"); empty when `packet` is no
// well-formed query.
std::string QueryName(const unsigned char* packet, size_t size);

}  // namespace testing
}  // namespace mivo

#endif  // MIVO_TESTING_NETNS_MIVO_SILENT_NAME_SERVER_H_
