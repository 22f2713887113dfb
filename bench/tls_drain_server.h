// A minimal HTTPS/1.1 server for upload benchmarks: every request with a
// Content-Length body is drained (read and dropped) and answered 200 with an
// empty body; connections are kept alive. The counterpart of
// SendfileHttpServer for clients that speak only HTTPS.
//
// The server runs in a child process forked by Start(), so its CPU time
// never counts as the benchmark's; call Start() while the process has only
// one thread. One thread per connection.
//
// Bench-only code: it trusts its client.
#ifndef MIVO_BENCH_TLS_DRAIN_SERVER_H_
#define MIVO_BENCH_TLS_DRAIN_SERVER_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "bench/forked_loopback_server.h"

namespace mivo_bench {

class TlsDrainServer {
 public:
  TlsDrainServer(std::string certPath, std::string keyPath)
      : certPath_(std::move(certPath)), keyPath_(std::move(keyPath)) {}
  ~TlsDrainServer() { Stop(); }
  TlsDrainServer(const TlsDrainServer&) = delete;
  TlsDrainServer& operator=(const TlsDrainServer&) = delete;

  // Listens on 127.0.0.1 (any free port) and forks the serving process.
  bool Start() {
    return ForkLoopbackServer(&port_, &child_,
                              [this](int listener) { Serve(listener); });
  }

  void Stop() { StopForkedServer(&child_); }

  unsigned short port() const { return port_; }

 private:
  void Serve(int listener) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context ||
        SSL_CTX_use_certificate_chain_file(context, certPath_.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, keyPath_.c_str(), SSL_FILETYPE_PEM) != 1) {
      _exit(1);
    }
    for (;;) {
      const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      std::thread([context, connection] {
        SSL* ssl = SSL_new(context);
        SSL_set_fd(ssl, connection);
        if (SSL_accept(ssl) == 1) ServeConnection(ssl);
        SSL_free(ssl);
        close(connection);
      }).detach();
    }
  }

  static bool Write(SSL* ssl, const std::string& text) {
    return SSL_write(ssl, text.data(), static_cast<int>(text.size())) ==
           static_cast<int>(text.size());
  }

  static std::string Header(const std::string& head, const char* name) {
    const std::string key = std::string("\r\n") + name + ":";
    for (size_t at = head.find("\r\n"); at != std::string::npos;
         at = head.find("\r\n", at + 2)) {
      if (strncasecmp(head.c_str() + at, key.c_str(), key.size()) != 0) continue;
      at += key.size();
      while (at < head.size() && head[at] == ' ') ++at;
      return head.substr(at, head.find("\r\n", at) - at);
    }
    return std::string();
  }

  static void ServeConnection(SSL* ssl) {
    std::string buffered;
    std::vector<char> chunk(1 << 20);
    for (;;) {
      size_t end;
      while ((end = buffered.find("\r\n\r\n")) == std::string::npos) {
        const int n = SSL_read(ssl, chunk.data(), static_cast<int>(chunk.size()));
        if (n <= 0) return;
        buffered.append(chunk.data(), static_cast<size_t>(n));
      }
      const std::string head = buffered.substr(0, end + 2);
      buffered.erase(0, end + 4);
      const std::string contentLength = Header(head, "Content-Length");
      if (strcasecmp(Header(head, "Expect").c_str(), "100-continue") == 0 &&
          !Write(ssl, "HTTP/1.1 100 Continue\r\n\r\n")) {
        return;
      }
      unsigned long long left = contentLength.empty() ? 0 : std::stoull(contentLength);
      const size_t early = std::min<unsigned long long>(left, buffered.size());
      buffered.erase(0, early);
      left -= early;
      while (left > 0) {
        const int want = static_cast<int>(std::min<unsigned long long>(left, chunk.size()));
        const int n = SSL_read(ssl, chunk.data(), want);
        if (n <= 0) return;
        left -= static_cast<unsigned long long>(n);
      }
      if (!Write(ssl, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")) return;
    }
  }

  const std::string certPath_;
  const std::string keyPath_;
  unsigned short port_ = 0;
  pid_t child_ = -1;
};

}  // namespace mivo_bench

#endif  // MIVO_BENCH_TLS_DRAIN_SERVER_H_
