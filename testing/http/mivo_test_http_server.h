// A scriptable HTTP or HTTPS server on a loopback address (127.0.0.x) and an
// ephemeral port, for tests of HTTP clients. It records every request it
// receives and answers each path from a script of replies: status codes in
// sequence, delays, bodies cut after a number of bytes, and Range replies.
//
// The server runs on threads of its own from construction until Stop or
// destruction. All member functions may be called from any thread.
#ifndef MIVO_TESTING_HTTP_MIVO_TEST_HTTP_SERVER_H_
#define MIVO_TESTING_HTTP_MIVO_TEST_HTTP_SERVER_H_

#include <stddef.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testing/http/mivo_test_pki.h"

namespace mivo_testing {

// One part of a multipart/form-data request as the server parsed it.
struct RecordedPart {
  std::string name;
  std::string filename;
  std::string contentType;
  std::string content;
};

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as on the request line, query included
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string body;    // empty for multipart requests: see parts
  std::vector<RecordedPart> parts;
  std::string sni;     // TLS server name the client sent; empty for http
  std::string remoteAddress;

  // Value of the first header of that name (case-insensitive); empty when
  // there is none.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

// How the server answers one request.
struct ScriptedReply {
  static const size_t kWholeBody = static_cast<size_t>(-1);

  int status = 200;
  std::string body;
  std::string contentType = "application/octet-stream";
  std::vector<std::pair<std::string, std::string>> headers;
  // Waited before answering (Stop ends the wait early).
  int delayMs = 0;
  // A request with "Range: bytes=N-" gets 206 with body[N..] and a
  // Content-Range line (416 when N lies beyond the body).
  bool honorRange = false;
  // A 206 carries at most this many bytes of the range, as a server or CDN
  // that caps its parts does; its Content-Range says which.
  size_t maxPartBytes = kWholeBody;
  // A request without Range gets a 206 of the body's first part (up to
  // maxPartBytes) as well.
  bool partForPlainRequest = false;
  // Announce the whole length but send only this many body bytes, then drop
  // the connection.
  size_t cutAfterBytes = kWholeBody;
  // Wait (after the request is recorded) until Release lets the reply go
  // or Stop ends the wait.
  bool holdUntilReleased = false;
  // Send the body one byte at a time, this many ms apart (faster than any
  // stall guard, slower than any reply should take), until it is whole or
  // the client goes away.
  int dripEveryMs = 0;
  // With dripEveryMs: the body's first this many bytes go at once, as a
  // proxy that trickles a page passes its start.
  size_t dripAfterBytes = 0;
};

class TestHttpServer {
 public:
  // Plain HTTP on `address` (any 127.0.0.x).
  explicit TestHttpServer(const std::string& address = "127.0.0.1");
  // HTTPS with this certificate.
  TestHttpServer(const TestCert& cert, const std::string& address = "127.0.0.1");
  ~TestHttpServer();

  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  bool tls() const { return tls_; }
  const std::string& address() const { return address_; }
  int port() const { return port_; }
  // "<scheme>://<host>:<port><path>"; host defaults to the address.
  std::string Url(const std::string& path, const std::string& host = "") const;

  // Replies for requests to `path` (any method), used in order; the last one
  // repeats. Paths without a script get 404.
  void Script(const std::string& path, std::vector<ScriptedReply> replies);
  void Script(const std::string& path, ScriptedReply reply) {
    std::vector<ScriptedReply> replies;
    replies.push_back(std::move(reply));  // a list would copy the body
    Script(path, std::move(replies));
  }

  std::vector<RecordedRequest> requests() const;
  size_t RequestCount() const;
  // Waits until at least `count` requests have been recorded. False after
  // `timeoutMs`.
  bool WaitForRequests(size_t count, int timeoutMs) const;

  // Lets `count` held replies (holdUntilReleased) go, in any order; a
  // release given before a reply is held lets the next one go at once.
  void Release(size_t count = 1);
  // Replies held now and not yet released.
  size_t HeldCount() const;
  // Waits until at least `count` replies are held. False after `timeoutMs`.
  bool WaitForHeld(size_t count, int timeoutMs) const;

  // How long an idle connection stays open for another request: 1 s
  // unless set, since Stop waits that long for each connection a client
  // keeps open, and each holds one of the server's few threads meanwhile.
  // Call before the first request.
  void SetKeepAliveSeconds(int seconds);

  // Stops accepting and answering; pending delays end at once.
  void Stop();

 private:
  class Impl;
  void Start();

  bool tls_;
  std::string address_;
  int port_ = -1;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mivo_testing

#endif  // MIVO_TESTING_HTTP_MIVO_TEST_HTTP_SERVER_H_
