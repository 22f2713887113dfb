/*
 * Runs a scripted HTTP or HTTPS server on a background thread and records what clients send to it.
 * TestHttpServer passes its work to Impl, which wraps an httplib server; a constructor binds a
 * free port and starts the loop, so a finished object can be used at once. A request is first
 * recorded and matched to a reply, then held or delayed if the reply says so, and at last
 * answered. Handlers run on the library's threads while tests call in from their own, so one mutex
 * guards the scripts, the records and the hold counters. Stopping wakes waiting handlers first and
 * joins the thread last.
 */
#include "testing/http/mivo_test_http_server.h"

#include <openssl/ssl.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

// The library is built with these definitions; the header must see the same.
#pragma GCC visibility push(default)
#include <httplib.h>
#pragma GCC visibility pop

namespace mivo_testing {

// Names compare without regard to case, and the first match wins when a header is repeated. An
// absent header and an empty one both give an empty string; HasHeader tells them apart.
std::string RecordedRequest::Header(const std::string& name) const {
  for (const auto& h : headers) {
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
  }
  return std::string();
}

bool RecordedRequest::HasHeader(const std::string& name) const {
  for (const auto& h : headers) {
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

class TestHttpServer::Impl {
 public:
  explicit Impl(std::unique_ptr<httplib::Server> server)
      : server_(std::move(server)) {
    // An idle kept-alive connection occupies one of the library's worker threads until this time
    // is over, so it is kept short. SetKeepAliveSeconds changes it.
    server_->set_keep_alive_timeout(1);
    // Tests pause uploads on purpose for seconds (longer under a sanitizer
    // on a busy machine); the library's 5 s would drop such a request.
    server_->set_read_timeout(30, 0);
    // The pattern matches every path, so requests without a script also reach Handle and are
    // recorded before they get their 404.
    server_->Get(".*", [this](const httplib::Request& req,
                              httplib::Response& res) { Handle(req, res); });
    server_->Post(".*", [this](const httplib::Request& req,
                               httplib::Response& res) { Handle(req, res); });
    server_->Put(".*", [this](const httplib::Request& req,
                              httplib::Response& res) { Handle(req, res); });
    server_->Delete(".*", [this](const httplib::Request& req,
                                 httplib::Response& res) { Handle(req, res); });
    server_->Patch(".*", [this](const httplib::Request& req,
                                httplib::Response& res) { Handle(req, res); });
  }

  int Bind(const std::string& address) {
    return server_->bind_to_any_port(address);
  }

  // Connections that arrive before the loop runs wait in the listen queue,
  // so the server is usable as soon as Bind has returned. Run still waits for
  // the loop to start: stopping the server before that is a no-op, and the
  // join in Stop would then wait for a loop that never ends.
  void Run() {
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // The limit keeps a loop that never reports itself running from hanging the constructor.
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_->is_running() &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // A second call returns at once, so the destructor may follow an explicit Stop. The flag is set
  // under the mutex so that a handler about to wait can't miss it, and the mutex is let go before
  // the join because handlers need it to finish. Waking them comes first: a held request would
  // otherwise keep the join waiting.
  void Stop() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (stopped_) return;
      stopped_ = true;
    }
    wake_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  void SetKeepAliveSeconds(int seconds) {
    server_->set_keep_alive_timeout(seconds);
  }

  // Replaces whatever the path had and starts again at the first reply. An empty list makes the
  // path answer 404, as if it had no script.
  void Script(const std::string& path, std::vector<ScriptedReply> replies) {
    Sequence sequence{{}, 0};
    for (ScriptedReply& reply : replies) {
      sequence.replies.push_back(
          std::make_shared<const ScriptedReply>(std::move(reply)));
    }
    std::lock_guard<std::mutex> hold(mutex_);
    scripts_[path] = std::move(sequence);
  }

  // Returns a copy, so the caller can read it while further requests are being recorded.
  std::vector<RecordedRequest> requests() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
  }

  // Releases are credits that outlast the call: Release(2) with nothing held lets the next two
  // held requests pass without waiting.
  void Release(size_t count) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      releases_ += count;
    }
    // Delayed handlers wait on the same condition, so waking just one thread might pick one that
    // has no use for the release.
    wake_.notify_all();
  }

  size_t HeldCount() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return held_;
  }

  // Counts requests held at this moment, not all that were ever held; false means the time ran out
  // first.
  bool WaitForHeld(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> hold(mutex_);
    return recorded_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                              [&] { return held_ >= count; });
  }

  // The count runs from the server's start. A request counts once it is recorded, which is before
  // its hold, delay and answer, so true does not mean that a reply was sent.
  bool WaitForRequests(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> hold(mutex_);
    return recorded_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                              [&] { return requests_.size() >= count; });
  }

 private:
  // Replies are shared, never copied: a body of tens of MiB takes seconds
  // to copy under a sanitizer, and a client counts that time as a server
  // that sends nothing.
  typedef std::shared_ptr<const ScriptedReply> Reply;

  struct Sequence {
    std::vector<Reply> replies;
    // Counts the requests served and may run past the last reply; Record limits it when it picks
    // one.
    size_t next;
  };

  void Handle(const httplib::Request& req, httplib::Response& res) {
    // The library applies Range headers to any body a handler sets, error
    // replies included; the script decides about ranges itself instead.
    // (The request object is not const: only the handler's view of it is.)
    const httplib::Ranges ranges = req.ranges;
    const_cast<httplib::Request&>(req).ranges.clear();

    const Reply reply = Record(req);
    if (reply->holdUntilReleased) {
      std::unique_lock<std::mutex> hold(mutex_);
      ++held_;
      recorded_.notify_all();
      wake_.wait(hold, [&] { return stopped_ || releases_ > 0; });
      // A wait ended by Stop may find no credit left, and taking one from 0 would wrap the
      // unsigned count.
      if (releases_ > 0) --releases_;
      --held_;
    }
    if (reply->delayMs > 0) {
      std::unique_lock<std::mutex> hold(mutex_);
      // The delay starts only after a hold has ended. Release also wakes this wait, but only
      // stopping the server ends it early.
      wake_.wait_for(hold, std::chrono::milliseconds(reply->delayMs),
                     [&] { return stopped_; });
    }
    Answer(reply, ranges, res);
  }

  Reply Record(const httplib::Request& req) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    for (const auto& h : req.headers) {
      // Headers the library adds for its own bookkeeping.
      if (h.first == "REMOTE_ADDR" || h.first == "REMOTE_PORT" ||
          h.first == "LOCAL_ADDR" || h.first == "LOCAL_PORT") {
        continue;
      }
      r.headers.emplace_back(h.first, h.second);
    }
    r.body = req.body;
    for (const auto& f : req.files) {
      r.parts.push_back(RecordedPart{f.second.name, f.second.filename,
                                     f.second.content_type, f.second.content});
    }
    if (req.ssl) {
      // The name is null when the client sent none; sni then stays empty, as it does for plain
      // HTTP.
      const char* sni = SSL_get_servername(req.ssl, TLSEXT_NAMETYPE_host_name);
      if (sni) r.sni = sni;
    }
    r.remoteAddress = req.remote_addr;

    Reply reply;
    // One lock covers both the recording and the choice of reply, so requests for a path get their
    // replies in the order in which they are recorded.
    std::lock_guard<std::mutex> hold(mutex_);
    requests_.push_back(std::move(r));
    // The path carries no query, so "/seq?a=1" finds the script for "/seq".
    auto it = scripts_.find(req.path);
    if (it == scripts_.end() || it->second.replies.empty()) {
      ScriptedReply missing;
      missing.status = 404;
      missing.body = "no script for this path";
      missing.contentType = "text/plain";
      reply = std::make_shared<const ScriptedReply>(std::move(missing));
    } else {
      Sequence& s = it->second;
      // With two replies, next values of 0, 1 and 2 pick entries 0, 1 and 1. The shared pointer
      // keeps the reply alive even if Script replaces the sequence meanwhile.
      reply = s.replies[std::min(s.next, s.replies.size() - 1)];
      ++s.next;
    }
    recorded_.notify_all();
    return reply;
  }

  // Works only on its arguments and the shared, unchanging reply, so it needs no lock.
  static void Answer(const Reply& reply, const httplib::Ranges& ranges,
                     httplib::Response& res) {
    res.status = reply->status;
    for (const auto& h : reply->headers) res.set_header(h.first, h.second);
    const std::string& body = reply->body;
    size_t begin = 0;
    size_t end = body.size();
    // Only a single range with a start is honoured. Several ranges, or one that asks just for the
    // last bytes, get the whole body.
    const bool ranged =
        reply->honorRange && ranges.size() == 1 && ranges[0].first >= 0;
    if (ranged || (reply->partForPlainRequest && ranges.empty())) {
      if (ranged) begin = static_cast<size_t>(ranges[0].first);
      // Also keeps the subtraction below from wrapping. An empty body ends here even with a start
      // of 0.
      if (begin >= body.size()) {
        res.status = 416;
        res.set_header("Content-Range",
                       "bytes */" + std::to_string(body.size()));
        return;
      }
      // The end comes from maxPartBytes, not from the client's range: with ten bytes, a start of 4
      // and a limit of 3, end is 7 and the header says bytes 4-6/10.
      end = begin + std::min(reply->maxPartBytes, body.size() - begin);
      res.status = 206;
      res.set_header("Content-Range",
                     "bytes " + std::to_string(begin) + "-" +
                         std::to_string(end - 1) + "/" +
                         std::to_string(body.size()));
    }
    // The body goes out from the script's own bytes, [begin, end).
    const size_t length = end - begin;
    if (length == 0) {
      // A provider of no bytes would send no length and end the connection.
      res.set_content(std::string(), reply->contentType.c_str());
      return;
    }
    const int everyMs = reply->dripEveryMs;
    if (everyMs > 0) {
      // The provider runs after the handler has returned, so it captures the shared reply by value
      // to keep the bytes alive. A dripped reply returns here and so ignores cutAfterBytes.
      res.set_content_provider(
          length, reply->contentType,
          [reply, begin, everyMs](size_t offset, size_t left,
                                  httplib::DataSink& sink) {
            // The head goes at once, the rest a byte at a time.
            if (begin + offset < reply->dripAfterBytes) {
              // dripAfterBytes counts from the start of the whole body, offset from the start of
              // the part. With begin 4 and dripAfterBytes 6, bytes 4 and 5 go at once and the rest
              // singly.
              return sink.write(
                  reply->body.data() + begin + offset,
                  std::min(left, reply->dripAfterBytes - begin - offset));
            }
            // Unlike the delay in Handle, this sleep does not end early when the server stops.
            std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
            return sink.write(reply->body.data() + begin + offset, 1);
          });
      return;
    }
    // Counted from the start of the part. A cut at or beyond the length sends everything, and the
    // connection is not dropped.
    const size_t cut = std::min(reply->cutAfterBytes, length);
    // The announced length stays the full one, so a cut is visible to the client: of 100000 bytes
    // with a cut at 1000, the first 1000 are written and the next call refuses.
    res.set_content_provider(
        length, reply->contentType,
        [reply, begin, cut](size_t offset, size_t, httplib::DataSink& sink) {
          if (offset >= cut) return false;  // drops the connection
          return sink.write(reply->body.data() + begin + offset, cut - offset);
        });
  }

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  // Guards the fields from stopped_ down. It is mutable so that the const getters and waits can
  // lock it.
  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;
  std::condition_variable wake_;
  bool stopped_ = false;
  size_t held_ = 0;
  size_t releases_ = 0;
  std::map<std::string, Sequence> scripts_;
  std::vector<RecordedRequest> requests_;
};

TestHttpServer::TestHttpServer(const std::string& address)
    : tls_(false), address_(address) {
  impl_.reset(new Impl(std::unique_ptr<httplib::Server>(new httplib::Server)));
  Start();
}

TestHttpServer::TestHttpServer(const TestCert& cert, const std::string& address)
    : tls_(true), address_(address) {
  std::unique_ptr<httplib::SSLServer> server(
      new httplib::SSLServer(cert.certPath.c_str(), cert.keyPath.c_str()));
  // Checked before the server is handed over. A constructor has no result to return, so a
  // certificate or key that can't be loaded ends the process with a message.
  if (!server->is_valid()) {
    fprintf(stderr, "test server: cannot load %s\n", cert.certPath.c_str());
    abort();
  }
  impl_.reset(new Impl(std::move(server)));
  Start();
}

// Needs impl_ to be set. Binding comes before Run because the loop listens on the socket bound
// here, and it yields the port that Url puts into addresses.
void TestHttpServer::Start() {
  port_ = impl_->Bind(address_);
  if (port_ <= 0) {
    fprintf(stderr, "test server: cannot listen on %s\n", address_.c_str());
    abort();
  }
  impl_->Run();
}

TestHttpServer::~TestHttpServer() { Stop(); }

// A given host changes only the text of the URL, not where the server listens, so it must resolve
// to the listening address. Tests use it to reach a TLS server by a name in its certificate.
std::string TestHttpServer::Url(const std::string& path,
                                const std::string& host) const {
  return std::string(tls_ ? "https://" : "http://") +
         (host.empty() ? address_ : host) + ":" + std::to_string(port_) + path;
}

void TestHttpServer::Script(const std::string& path,
                            std::vector<ScriptedReply> replies) {
  impl_->Script(path, std::move(replies));
}

std::vector<RecordedRequest> TestHttpServer::requests() const {
  return impl_->requests();
}

size_t TestHttpServer::RequestCount() const { return impl_->requests().size(); }

bool TestHttpServer::WaitForRequests(size_t count, int timeoutMs) const {
  return impl_->WaitForRequests(count, timeoutMs);
}

void TestHttpServer::SetKeepAliveSeconds(int seconds) {
  impl_->SetKeepAliveSeconds(seconds);
}

void TestHttpServer::Release(size_t count) { impl_->Release(count); }

size_t TestHttpServer::HeldCount() const { return impl_->HeldCount(); }

bool TestHttpServer::WaitForHeld(size_t count, int timeoutMs) const {
  return impl_->WaitForHeld(count, timeoutMs);
}

// Ends the serving but keeps impl_, so the recorded requests can still be read afterwards.
void TestHttpServer::Stop() { impl_->Stop(); }

}  // namespace mivo_testing
