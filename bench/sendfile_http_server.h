// A minimal HTTP/1.1 server for transfer benchmarks, fast enough that the
// client under test is the bottleneck: GET of one path answers with one file
// sent by sendfile(2) (keep the file on tmpfs), PUT or POST of another path
// drains the body without copying it (recv with MSG_TRUNC) and answers 200
// when exactly Content-Length bytes arrived. Anything else gets 404; a body without
// Content-Length gets 411.
//
// The server runs in a child process forked by Start(), so its CPU time never
// counts as the CPU time of the process under test. Call Start() while the
// process has only one thread. One thread per connection; connections are
// kept alive between requests.
//
// Bench-only code: it trusts its client.
#ifndef MIVO_BENCH_SENDFILE_HTTP_SERVER_H_
#define MIVO_BENCH_SENDFILE_HTTP_SERVER_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdio.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "bench/forked_loopback_server.h"

namespace mivo_bench {

class SendfileHttpServer {
 public:
  SendfileHttpServer(std::string getPath, std::string filePath,
                     std::string putPath)
      : getPath_(std::move(getPath)),
        filePath_(std::move(filePath)),
        putPath_(std::move(putPath)) {}
  ~SendfileHttpServer() { Stop(); }
  SendfileHttpServer(const SendfileHttpServer&) = delete;
  SendfileHttpServer& operator=(const SendfileHttpServer&) = delete;

  // Listens on 127.0.0.1 (any free port) and forks the serving process.
  bool Start() {
    return ForkLoopbackServer(&port_, &child_,
                              [this](int listener) { Serve(listener); });
  }

  void Stop() { StopForkedServer(&child_); }

  // CPU seconds (user + system) the serving process has used so far; shows
  // whether the server comes near to being the bottleneck.
  double CpuSeconds() const {
    if (child_ <= 0) return 0;
    FILE* stat = fopen(("/proc/" + std::to_string(child_) + "/stat").c_str(), "r");
    if (!stat) return 0;
    unsigned long user = 0, system = 0;
    // Fields 14 and 15, after the command name in parentheses.
    const int fields = fscanf(stat, "%*d (%*[^)]) %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u "
                                    "%*u %lu %lu", &user, &system);
    fclose(stat);
    return fields == 2 ? static_cast<double>(user + system) / sysconf(_SC_CLK_TCK) : 0;
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  void Serve(int listener) {
    for (;;) {
      const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      std::thread([this, connection] {
        ServeConnection(connection);
        close(connection);
      }).detach();
    }
  }

  static bool SendAll(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // Value of header `name` in the header block, or empty.
  static std::string Header(const std::string& head, const char* name) {
    const std::string key = std::string("\r\n") + name + ":";
    size_t at = 0;
    for (;;) {
      at = head.find("\r\n", at);
      if (at == std::string::npos) return std::string();
      if (strncasecmp(head.c_str() + at, key.c_str(), key.size()) == 0) break;
      at += 2;
    }
    at += key.size();
    while (at < head.size() && head[at] == ' ') ++at;
    return head.substr(at, head.find("\r\n", at) - at);
  }

  void ServeConnection(int fd) {
    std::string buffered;
    char chunk[16384];
    for (;;) {
      size_t end;
      while ((end = buffered.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0) return;
        buffered.append(chunk, static_cast<size_t>(n));
      }
      const std::string head = buffered.substr(0, end + 2);
      buffered.erase(0, end + 4);
      const std::string method = head.substr(0, head.find(' '));
      const size_t pathStart = method.size() + 1;
      const std::string path =
          head.substr(pathStart, head.find(' ', pathStart) - pathStart);
      const std::string contentLength = Header(head, "Content-Length");
      if (method == "GET" && path == getPath_) {
        if (!SendFile(fd)) return;
      } else if ((method == "PUT" || method == "POST") && path == putPath_) {
        if (contentLength.empty()) {
          SendAll(fd, "HTTP/1.1 411 Length Required\r\nContent-Length: 0\r\n"
                      "Connection: close\r\n\r\n");
          return;
        }
        if (strcasecmp(Header(head, "Expect").c_str(), "100-continue") == 0 &&
            !SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n")) {
          return;
        }
        if (!Drain(fd, std::stoull(contentLength), &buffered)) return;
        if (!SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")) return;
      } else {
        if (!contentLength.empty() &&
            !Drain(fd, std::stoull(contentLength), &buffered)) {
          return;
        }
        if (!SendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")) {
          return;
        }
      }
    }
  }

  bool SendFile(int fd) {
    const int file = open(filePath_.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (file < 0 || fstat(file, &st) != 0) {
      if (file >= 0) close(file);
      return SendAll(fd, "HTTP/1.1 500 Internal Server Error\r\n"
                         "Content-Length: 0\r\n\r\n");
    }
    bool ok = SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                          "Content-Length: " + std::to_string(st.st_size) + "\r\n\r\n");
    off_t offset = 0;
    while (ok && offset < st.st_size) {
      ok = sendfile(fd, file, &offset, static_cast<size_t>(st.st_size - offset)) > 0;
    }
    close(file);
    return ok;
  }

  // Discards `length` body bytes: first those already read with the head.
  static bool Drain(int fd, unsigned long long length, std::string* buffered) {
    const size_t early = std::min<unsigned long long>(length, buffered->size());
    buffered->erase(0, early);
    length -= early;
    while (length > 0) {
      const size_t want = length < (1u << 30) ? static_cast<size_t>(length) : (1u << 30);
      const ssize_t n = recv(fd, nullptr, want, MSG_TRUNC);
      if (n <= 0) return false;
      length -= static_cast<unsigned long long>(n);
    }
    return true;
  }

  const std::string getPath_;
  const std::string filePath_;
  const std::string putPath_;
  unsigned short port_ = 0;
  pid_t child_ = -1;
};

}  // namespace mivo_bench

#endif  // MIVO_BENCH_SENDFILE_HTTP_SERVER_H_
