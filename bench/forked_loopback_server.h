// The process side of the benchmark servers: a listening socket on
// 127.0.0.1 (any free port) served by a forked child process, so that the
// server's CPU time never counts as the benchmark's. Fork while the process
// has only one thread.
//
// Bench-only code.
#ifndef MIVO_BENCH_FORKED_LOOPBACK_SERVER_H_
#define MIVO_BENCH_FORKED_LOOPBACK_SERVER_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mivo_bench {

// Listens, forks, and runs serve(listener) in the child, which never
// returns from there. False when any step fails.
template <typename Serve>
bool ForkLoopbackServer(unsigned short* port, pid_t* child, Serve serve) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener, 64) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(listener);
    return false;
  }
  *port = ntohs(address.sin_port);
  const pid_t parent = getpid();
  *child = fork();
  if (*child < 0) {
    close(listener);
    return false;
  }
  if (*child == 0) {
    // Never outlive the benchmark, even when it crashes.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    serve(listener);
    _exit(0);
  }
  close(listener);
  return true;
}

inline void StopForkedServer(pid_t* child) {
  if (*child <= 0) return;
  kill(*child, SIGKILL);
  waitpid(*child, nullptr, 0);
  *child = -1;
}

}  // namespace mivo_bench

#endif  // MIVO_BENCH_FORKED_LOOPBACK_SERVER_H_
