// The HTTP engine on its own "hc" thread against the loopback test server:
// retries, frequency control, refused set-ups, UnInit and Init again,
// network changes, and many requests at once.
#include "kernel/mivo_http_impl.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/mivo_http_dns_targets.h"
#include "kernel/mivo_http_frequency_window_testing.h"
#include "kernel/mivo_http_target_selection.h"
#include "kernel/mivo_net_monitor_impl.h"
#include "kernel/mivo_net_monitor_platform.h"
#include "testing/http/mivo_test_http_server.h"
#include "testing/http/mivo_test_pki.h"
#include "testing/http/mivo_test_raw_sockets.h"
#include "testing/mivolog_capture.h"
#include "testing/mivo_thread_state_testing.h"
#include "xplatform/common/mivotask_testing.h"
#include "xplatform/common/mivotime.h"

namespace MIVO {
namespace CONNECTION {
namespace {

using mivo_testing::Latch;
using mivo_testing::LogCapture;
using mivo_testing::MisbehavingEndpoint;
using mivo_testing::ScriptedReply;
using mivo_testing::SharedTestPki;
using mivo_testing::TestHttpServer;
typedef std::shared_ptr<HttpContext> Context;

// A platform monitor the test switches by hand; Init reports the present
// type, as the real ones do.
class FakePlatformMonitor : public NetMonitor {
 public:
  int Init() override {
    CheckCurrentNetType();
    return 0;
  }
  int Start() override { return 0; }
  int Stop() override { return 0; }
  void CheckCurrentNetType() override { ReportNetType(type_); }
  void Change(MivoConnectionNetType type) {
    type_ = type;
    CheckCurrentNetType();
  }

 private:
  MivoConnectionNetType type_ = kNetTypeAlive;
};

// The real monitor logic over the fake platform.
class TestMonitor : public HttpNetworkMonitor {
 public:
  TestMonitor()
      : impl_([this] {
          platform_ = std::make_shared<FakePlatformMonitor>();
          return platform_;
        }) {}
  u32 RegisterMonitorDelegate(const MonitorDelegate& delegate) override {
    return impl_.RegisterMonitorDelegate(delegate);
  }
  void RemoveMonitorDelegate(u32 id) override { impl_.RemoveMonitorDelegate(id); }
  void Change(MivoConnectionNetType type) { platform_->Change(type); }

 private:
  std::shared_ptr<FakePlatformMonitor> platform_;
  NetMonitorImpl impl_;
};

// Collects finish callbacks, from "hc", for the test thread.
class Finishes {
 public:
  HttpFinishCallback Callback() {
    return [this](Context context) {
      std::lock_guard<std::mutex> hold(mutex_);
      contexts_.push_back(context);
      ++countBySeq_[context->seq];
      changed_.notify_all();
    };
  }
  bool WaitFor(size_t n, int ms = 10000) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::milliseconds(ms),
                             [&] { return contexts_.size() >= n; });
  }
  // Waits until `seq` has finished.
  bool WaitForSeq(u32 seq, int ms = 10000) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::milliseconds(ms),
                             [&] { return countBySeq_.count(seq) != 0; });
  }
  // The context of `seq`; null when it did not finish.
  Context Of(u32 seq) {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const Context& c : contexts_) {
      if (c->seq == seq) return c;
    }
    return nullptr;
  }
  std::map<u32, int> CountBySeq() {
    std::lock_guard<std::mutex> hold(mutex_);
    return countBySeq_;
  }
  size_t size() {
    std::lock_guard<std::mutex> hold(mutex_);
    return contexts_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Context> contexts_;
  std::map<u32, int> countBySeq_;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

// The size of the file at `path`; -1 when there is none. Reading a file
// of tens of MiB byte by byte takes long under a sanitizer.
long long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size)
                                      : -1;
}

int CountLines(const LogCapture& log, const std::string& prefix) {
  int n = 0;
  for (const auto& line : log.lines_of(1)) {
    if (line.message().compare(0, prefix.size(), prefix) == 0) ++n;
  }
  return n;
}

class HttpImplTest : public ::testing::Test {
 protected:
  HttpImplTest()
      : monitor_(std::make_shared<TestMonitor>()),
        engine_(new HttpImpl([this] { return monitor_; })) {}
  ~HttpImplTest() override {
    engine_.reset();
    if (!dir_.empty()) {
      std::string cmd = "rm -rf '" + dir_ + "'";
      if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
    }
  }

  std::string TempFile(const std::string& name) {
    if (dir_.empty()) {
      char pattern[] = "/tmp/mivo-http-impl-XXXXXX";
      dir_ = mkdtemp(pattern);
    }
    return dir_ + "/" + name;
  }

  // A GET of `url` with `tries` tries, each limited to `limitMs` (0: none).
  u32 Get(const std::string& url, u32 tries = 1, u32 limitMs = 0) {
    HttpRequestOptions options;
    options.maxRetryTimes = tries;
    HttpImpl* engine = engine_.get();
    return engine_->StartRequest(
        [engine, url, limitMs](u32, std::shared_ptr<HttpClient> client) {
          if (limitMs != 0) engine->SetTimeout(client, limitMs);
          return engine->HttpClientGet(client, url);
        },
        finishes_.Callback(), options);
  }

  // Starts one GET and waits for its finish callback.
  Context GetAndWait(const std::string& url, u32 tries = 1) {
    const size_t before = finishes_.size();
    const u32 seq = Get(url, tries);
    EXPECT_NE(seq, 0u);
    EXPECT_TRUE(finishes_.WaitFor(before + 1));
    return finishes_.Of(seq);
  }

  LogCapture log_;
  // Made on first use: a server stopped before its accept loop has begun
  // never stops.
  TestHttpServer& server() {
    if (!server_) server_.reset(new TestHttpServer());
    return *server_;
  }

  std::unique_ptr<TestHttpServer> server_;
  std::shared_ptr<TestMonitor> monitor_;
  std::unique_ptr<HttpImpl> engine_;
  Finishes finishes_;
  std::string dir_;
};

TEST_F(HttpImplTest, RetriesEveryStatusButSuccessAnd429UntilTriesRunOut) {
  struct Case {
    int status;
    u32 maxTries;
    size_t tries;
    u32 error;
  } cases[] = {
      {500, 6, 6, 1300500}, {429, 6, 1, 1300429}, {204, 6, 1, 1300204},
      {404, 0, 1, 1300404}, {200, 6, 1, 0},
  };
  ASSERT_EQ(engine_->Init(), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string path = "/status" + std::to_string(c.status);
    ScriptedReply reply;
    reply.status = c.status;
    // A 204 must carry no body; a stray one would garble the next reply on
    // the kept-alive connection.
    if (c.status == 200) reply.body = "body of " + path;
    server().Script(path, reply);

    Context context = GetAndWait(server().Url(path), c.maxTries);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->error, c.error);
    EXPECT_EQ(context->httpStatus, static_cast<u32>(c.status));
    EXPECT_EQ(context->collectedData->tries.size(), c.tries);
    size_t served = 0;
    for (const auto& r : server().requests()) served += r.path == path;
    EXPECT_EQ(served, c.tries);
    EXPECT_EQ(context->collectedData->url, server().Url(path));
    const HttpTryRecord& last = context->collectedData->tries.back();
    EXPECT_EQ(last.httpStatus, static_cast<u32>(c.status));
    EXPECT_EQ(last.curlCode, 0u);
    EXPECT_EQ(last.primaryIp, "127.0.0.1");
    if (c.status == 200) {
      ASSERT_TRUE(context->responseBody);
      EXPECT_EQ(*context->responseBody, reply.body);
    } else {
      EXPECT_FALSE(context->responseBody);
    }
    EXPECT_GE(context->finishTime, context->startTime);
  }
}

TEST_F(HttpImplTest, LibcurlErrorsAreRetriedAndReportedWithStatus200) {
  MisbehavingEndpoint refused(MisbehavingEndpoint::kRefuse);
  ASSERT_EQ(engine_->Init(), 0u);
  const std::string url =
      "http://127.0.0.1:" + std::to_string(refused.port()) + "/x?token=secret";
  Context context = GetAndWait(url, 3);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->error, 1200007u);
  EXPECT_EQ(context->httpStatus, 200u);
  ASSERT_EQ(context->collectedData->tries.size(), 3u);
  EXPECT_EQ(context->collectedData->tries[2].curlCode, 7u);
  EXPECT_EQ(context->collectedData->tries[2].httpStatus, 0u);
  EXPECT_EQ(CountLines(log_, "[CMivoHttpCenter::RetryHttpRequest]"), 2);
  for (const auto& line : log_.lines_of(1)) {
    EXPECT_EQ(line.message().find("secret"), std::string::npos) << line.message();
  }
}

TEST_F(HttpImplTest, FrequencyControlCountsTriesPerUrlWithoutQuery) {
  server().Script("/p", ScriptedReply());
  ASSERT_EQ(engine_->Init(), 0u);
  engine_->SetFrequenceControlThreshold(1);

  EXPECT_EQ(GetAndWait(server().Url("/p?a=1"))->error, 0u);
  EXPECT_EQ(GetAndWait(server().Url("/p?b=2"))->error, 0u);
  Context refused = GetAndWait(server().Url("/p?c=3"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->error, 1101001u);
  EXPECT_EQ(refused->httpStatus, 200u);
  EXPECT_TRUE(refused->collectedData->tries.empty());
  EXPECT_EQ(server().RequestCount(), 2u);
  EXPECT_EQ(CountLines(log_, "[HttpClientPost] handle: "), 1);
  // Another key is still admitted; every request finished exactly once.
  EXPECT_EQ(GetAndWait(server().Url("/q"))->error, 1300404u);
  for (const auto& entry : finishes_.CountBySeq()) EXPECT_EQ(entry.second, 1);
}

// Requests that wait for room in the window, beside ones that do not, with
// threshold 2 over a shortened window: three go out at once (two earlier
// tries in the window admit one more); a fourth waits and goes out once the
// first has left the window; one that does not wait,
// and one whose limit ends before the room comes, end at once with 1101001
// and no try. A request still waiting at UnInit is dropped: it gets no
// callback and never goes out, not even after Init.
TEST_F(HttpImplTest, RequestsThatWaitForRoomGoOutWhenTheWindowHasRoom) {
  const u64 kWindowMs = 2000;
  ScopedFrequencyWindow window(kWindowMs);
  server().Script("/w", ScriptedReply());
  server().Script("/d", ScriptedReply());
  ASSERT_EQ(engine_->Init(), 0u);
  engine_->SetFrequenceControlThreshold(2);
  HttpImpl* engine = engine_.get();
  auto start = [&](bool waits, u32 limitMs, const char* path = "/w?n=1") {
    HttpRequestOptions options;
    options.waitForFrequencyRoom = waits;
    const std::string url = server().Url(path);
    return engine_->StartRequest(
        [engine, url, limitMs](u32, std::shared_ptr<HttpClient> client) {
          engine->SetTimeout(client, limitMs);
          return engine->HttpClientGet(client, url);
        },
        finishes_.Callback(), options);
  };
  const u32 first = start(true, 30000);
  const u32 second = start(true, 30000);
  const u32 third = start(true, 30000);
  const u32 waiting = start(true, 30000);
  const u32 notWaiting = start(false, 30000);
  const u32 tooShort = start(true, 300);
  for (u32 seq : {first, second, third, waiting, notWaiting, tooShort}) {
    ASSERT_TRUE(finishes_.WaitForSeq(seq, 60000)) << seq;
  }
  for (u32 seq : {first, second, third, waiting}) {
    EXPECT_EQ(finishes_.Of(seq)->error, 0u) << seq;
  }
  for (u32 seq : {notWaiting, tooShort}) {
    EXPECT_EQ(finishes_.Of(seq)->error, 1101001u) << seq;
    EXPECT_TRUE(finishes_.Of(seq)->collectedData->tries.empty()) << seq;
  }
  EXPECT_EQ(server().RequestCount(), 4u);
  // Timers never fire early: the fourth went out a window after the first
  // (the try records read the wall clock, which may be slewed a little).
  EXPECT_GE(finishes_.Of(waiting)->collectedData->tries[0].startTime,
            finishes_.Of(first)->collectedData->tries[0].startTime + kWindowMs - 5);

  engine_->SetFrequenceControlThreshold(1);
  const u32 admitted = start(true, 30000, "/d");
  const u32 another = start(true, 30000, "/d");
  const u32 dropped = start(true, 30000, "/d");
  ASSERT_TRUE(finishes_.WaitForSeq(admitted));
  ASSERT_TRUE(finishes_.WaitForSeq(another));
  const std::string waits =
      "[CMivoHttpCenter::WaitForRoom] req: " + std::to_string(dropped) + " ";
  for (int waited = 0; CountLines(log_, waits) == 0 && waited < 30000;
       waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(CountLines(log_, waits), 1);
  engine_->UnInit();
  ASSERT_EQ(engine_->Init(), 0u);
  EXPECT_FALSE(finishes_.WaitForSeq(dropped, 2 * kWindowMs));
  EXPECT_EQ(server().RequestCount(), 6u);
  for (const auto& entry : finishes_.CountBySeq()) EXPECT_EQ(entry.second, 1);
}

// Thirty transfers held by servers that accept and never answer, on one
// host or one each on thirty: a request to another host still goes out and
// is served, and every held request, and one more to a held host, ends at
// its own limit whether it was sent or waited for a free connection.
TEST_F(HttpImplTest, HeldConnectionsKeepNoOtherHostWaiting) {
  const u32 kHeldLimitMs = 6000;
  // The request beyond them has a shorter limit than theirs: it must not
  // wait for them to end.
  const u32 kBeyondLimitMs = 2000;
  // Timers run late on a loaded machine and under the sanitizers, but by far
  // less than a request waits when nothing ends it at its limit.
  const u64 kMarginMs = 1500;
  // A local request takes milliseconds: far less than the held ones' limit.
  const u64 kServedWithinMs = 2000;
  const int kHeld = 30;
  const struct {
    const char* name;
    int hosts;
  } cases[] = {{"30 held on one host", 1}, {"30 held on 30 hosts", 30}};
  ScriptedReply served;
  served.body = "served";
  server().Script("/ok", served);
  ASSERT_EQ(engine_->Init(), 0u);
  engine_->SetFrequenceControlThreshold(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<MisbehavingEndpoint>> silent;
    for (int i = 0; i < c.hosts; ++i) {
      silent.emplace_back(new MisbehavingEndpoint(
          MisbehavingEndpoint::kNeverAnswer, "127.0.0." + std::to_string(10 + i)));
    }
    auto heldUrl = [&](int i) {
      const MisbehavingEndpoint& e = *silent[i % c.hosts];
      return "http://" + e.address() + ":" + std::to_string(e.port()) + "/held";
    };
    std::map<u32, u32> limits;  // by seq
    for (int i = 0; i < kHeld; ++i) limits[Get(heldUrl(i), 1, kHeldLimitMs)] = kHeldLimitMs;
    // Every host holds as many transfers as the engine lets it open.
    const int open = c.hosts == 1 ? HttpImpl::kMaxHostConnections : kHeld;
    auto accepted = [&] {
      int n = 0;
      for (const auto& e : silent) n += e->accepted();
      return n;
    };
    for (int waited = 0; accepted() < open && waited < 10000; waited += 10) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(accepted(), open);
    const size_t servedBefore = server().RequestCount();
    const u32 healthy = Get(server().Url("/ok"), 1, kHeldLimitMs);
    limits[Get(heldUrl(0), 1, kBeyondLimitMs)] = kBeyondLimitMs;
    ASSERT_TRUE(finishes_.WaitForSeq(healthy, 30000));
    for (const auto& entry : limits) {
      ASSERT_TRUE(finishes_.WaitForSeq(entry.first, 30000));
    }

    const Context h = finishes_.Of(healthy);
    const u64 healthyMs = h->finishTime - h->startTime;
    EXPECT_EQ(h->error, 0u);
    EXPECT_LE(healthyMs, kServedWithinMs);
    EXPECT_EQ(server().RequestCount(), servedBefore + 1);
    u64 latestPastLimit = 0;
    for (const auto& entry : limits) {
      const Context l = finishes_.Of(entry.first);
      EXPECT_EQ(l->error, 1200028u);
      const u64 took = l->finishTime - l->startTime;
      if (took > entry.second) latestPastLimit = std::max(latestPastLimit, took - entry.second);
      EXPECT_LE(took, entry.second + kMarginMs) << "limit " << entry.second;
    }
    printf("%s: healthy %u after %llu ms, the latest limited request ended "
           "%llu ms past its limit\n",
           c.name, h->error, static_cast<unsigned long long>(healthyMs),
           static_cast<unsigned long long>(latestPastLimit));
  }
}

// The system clock set back an hour moves no try out of the window nor
// into it: a minute and a second later the window's tries are past, and
// requests are admitted again.
TEST_F(HttpImplTest, FrequencyWindowIgnoresTheSystemClockBeingSetBack) {
  struct ClockOffsets {
    ~ClockOffsets() {
      mivo_clock_set_test_wall_offset_ms(0);
      mivo_clock_set_test_offset_ms(0);
    }
  } restore;
  server().Script("/p", ScriptedReply());
  ASSERT_EQ(engine_->Init(), 0u);
  engine_->SetFrequenceControlThreshold(1);
  EXPECT_EQ(GetAndWait(server().Url("/p"))->error, 0u);
  EXPECT_EQ(GetAndWait(server().Url("/p"))->error, 0u);
  mivo_clock_set_test_wall_offset_ms(-3600 * 1000);
  mivo_clock_set_test_offset_ms(HttpFrequencyControl::kWindowMs + 1000);
  EXPECT_EQ(GetAndWait(server().Url("/p"))->error, 0u);
  EXPECT_EQ(GetAndWait(server().Url("/p"))->error, 0u);
  EXPECT_EQ(server().RequestCount(), 4u);
}

TEST_F(HttpImplTest, RefusedSetUpsFinishOnceWithoutATransfer) {
  ASSERT_EQ(engine_->Init(), 0u);
  HttpImpl* engine = engine_.get();
  const std::string missing = TempFile("no/such/folder/file.bin");
  const std::string url = server().Url("/file");
  struct Case {
    const char* name;
    HttpSetupCallback setup;
    u32 error;
  } cases[] = {
      {"download into a missing folder",
       [=](u32, std::shared_ptr<HttpClient> c) {
         return engine->HttpClientDownload(c, url, missing);
       },
       1103001},
      {"upload of a missing file",
       [=](u32, std::shared_ptr<HttpClient> c) {
         return engine->HttpClientPut(c, url, missing);
       },
       1103001},
      {"set-up's own code", [](u32, std::shared_ptr<HttpClient>) { return 7u; }, 7},
      {"multipart without parts",
       [=](u32, std::shared_ptr<HttpClient> c) {
         return engine->HttpClientPostMultipart(c, url);
       },
       1100002},
      {"empty url",
       [=](u32, std::shared_ptr<HttpClient> c) {
         return engine->HttpClientGet(c, "");
       },
       1102001},
  };
  HttpRequestOptions options;
  options.maxRetryTimes = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = finishes_.size();
    const u32 seq = engine_->StartRequest(c.setup, finishes_.Callback(), options);
    ASSERT_NE(seq, 0u);
    ASSERT_TRUE(finishes_.WaitFor(before + 1));
    Context context = finishes_.Of(seq);
    EXPECT_EQ(context->error, c.error);
    EXPECT_EQ(context->httpStatus, 200u);
    EXPECT_TRUE(context->collectedData->tries.empty());
  }
  EXPECT_EQ(server().RequestCount(), 0u);
  for (const auto& entry : finishes_.CountBySeq()) EXPECT_EQ(entry.second, 1);
}

TEST_F(HttpImplTest, NothingStartsBeforeInitOrWithoutBothCallbacks) {
  bool called = false;
  auto setup = [&](u32, std::shared_ptr<HttpClient>) {
    called = true;
    return 0u;
  };
  EXPECT_EQ(engine_->StartRequest(setup, finishes_.Callback(), HttpRequestOptions()),
            0u);
  EXPECT_EQ(engine_->SetRootCertificate("pem"), 1100001u);

  ASSERT_EQ(engine_->Init(), 0u);
  EXPECT_EQ(engine_->Init(), 0u);
  EXPECT_EQ(engine_->StartRequest(setup, HttpFinishCallback(), HttpRequestOptions()),
            0u);
  EXPECT_EQ(CountLines(log_, "req or rsp is nullptr, will not launch req!"), 1);
  EXPECT_EQ(engine_->SetRootCertificate(""), 1102001u);
  EXPECT_EQ(engine_->SetRootCertificate("pem"), 0u);
  // The calls above never reached "hc": a later request is the first there.
  server().Script("/ok", ScriptedReply());
  EXPECT_EQ(GetAndWait(server().Url("/ok"))->error, 0u);
  EXPECT_FALSE(called);
  EXPECT_EQ(finishes_.size(), 1u);
}

TEST_F(HttpImplTest, ClientOperationsRefuseNullAndUnknownClients) {
  std::shared_ptr<HttpClient> none;
  EXPECT_EQ(engine_->AddHeader(none, "A: b"), 1102001u);
  EXPECT_EQ(engine_->SetTimeout(none, 5), 1102001u);
  EXPECT_EQ(engine_->HttpClientGet(none, "http://h/"), 1102001u);
  EXPECT_EQ(CountLines(log_, "the client is null"), 3);

  std::shared_ptr<HttpClient> stray = std::make_shared<HttpClient>(false);
  EXPECT_EQ(engine_->AddHeader(stray, ""), 1102001u);
  EXPECT_EQ(CountLines(log_, "header is empty"), 1);
  EXPECT_EQ(engine_->HttpClientGet(stray, "http://h/"), 1102001u);
  EXPECT_EQ(CountLines(log_, "[HttpClientPost] cannot get requestInfo"), 1);
}

TEST_F(HttpImplTest, UploadAndDownloadFilesThroughTheEngine) {
  const std::string payload(300000, 'u');
  const std::string upload = TempFile("up.bin");
  {
    std::ofstream out(upload, std::ios::binary);
    out << payload;
  }
  ScriptedReply reply;
  reply.body = std::string(200000, 'd');
  server().Script("/up", ScriptedReply());
  server().Script("/down", reply);
  ASSERT_EQ(engine_->Init(), 0u);
  HttpImpl* engine = engine_.get();
  const std::string upUrl = server().Url("/up");
  const std::string downUrl = server().Url("/down");
  const std::string download = TempFile("down.bin");

  const u32 put = engine_->StartRequest(
      [=](u32, std::shared_ptr<HttpClient> c) {
        return engine->HttpClientPut(c, upUrl, upload);
      },
      finishes_.Callback(), HttpRequestOptions());
  const u32 get = engine_->StartRequest(
      [=](u32, std::shared_ptr<HttpClient> c) {
        return engine->HttpClientDownload(c, downUrl, download);
      },
      finishes_.Callback(), HttpRequestOptions());
  ASSERT_TRUE(finishes_.WaitFor(2));
  EXPECT_EQ(finishes_.Of(put)->error, 0u);
  EXPECT_EQ(finishes_.Of(get)->error, 0u);
  // Put and Download requests keep no request URL.
  EXPECT_EQ(finishes_.Of(put)->collectedData->url, "");
  EXPECT_EQ(finishes_.Of(get)->collectedData->tries.back().url, downUrl);
  EXPECT_EQ(ReadAll(download), reply.body);
  bool seen = false;
  for (const auto& r : server().requests()) {
    if (r.path != "/up") continue;
    seen = true;
    EXPECT_EQ(r.method, "PUT");
    EXPECT_EQ(r.body, payload);
  }
  EXPECT_TRUE(seen);
}

// A server decides how long its reply is: a configuration host, a document
// service or a credential service that keeps sending must not grow the
// process without bound. Bodies kept in memory stop at the client's bound
// and the request fails; a download's file is not held in memory and may
// be longer.
TEST_F(HttpImplTest, ReplyBodiesKeptInMemoryAreBounded) {
  const size_t bound = HttpClient::kDefaultBodyLimit;
  ScriptedReply fits;
  fits.body = std::string(bound, 'f');
  ScriptedReply beyond;
  beyond.body = std::string(bound + 1, 'b');
  // Moved: copies of bodies this long take seconds under a sanitizer.
  server().Script("/fits", std::move(fits));
  server().Script("/beyond", std::move(beyond));
  ASSERT_EQ(engine_->Init(), 0u);
  HttpImpl* engine = engine_.get();
  const std::string download = TempFile("beyond.bin");
  struct Case {
    const char* name;
    const char* path;
    int kind;  // 0 GET, 1 POST, 2 download into a file
    u32 error;
  } cases[] = {
      {"GET within the bound", "/fits", 0, 0},
      {"GET beyond the bound", "/beyond", 0, 1200023},
      {"POST beyond the bound", "/beyond", 1, 1200023},
      {"download beyond the bound", "/beyond", 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = server().Url(c.path);
    const int kind = c.kind;
    const size_t before = finishes_.size();
    const u32 seq = engine_->StartRequest(
        [=](u32, std::shared_ptr<HttpClient> client) {
          if (kind == 1) return engine->HttpClientPost(client, url, "{}");
          if (kind == 2) return engine->HttpClientDownload(client, url, download);
          return engine->HttpClientGet(client, url);
        },
        finishes_.Callback(), HttpRequestOptions());
    ASSERT_NE(seq, 0u);
    ASSERT_TRUE(finishes_.WaitFor(before + 1, 60000));
    Context context = finishes_.Of(seq);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->error, c.error);
    const size_t kept = context->responseBody ? context->responseBody->size() : 0;
    EXPECT_LE(kept, bound);
    if (c.error == 0 && kind == 0) {
      EXPECT_EQ(kept, bound);
    }
    if (kind == 2) {
      EXPECT_EQ(FileSize(download), static_cast<long long>(bound + 1));
    }
  }
}

// A body past the client's bound fails the request at its first try: the
// same body would come again, so it is not asked for again however many
// tries the request allows, while a failure of another kind still is.
TEST_F(HttpImplTest, ABodyPastTheBoundIsNotTriedAgain) {
  ScriptedReply beyond;
  beyond.body = std::string(2000, 'b');
  server().Script("/once", beyond);
  ScriptedReply unavailable;
  unavailable.status = 503;
  server().Script("/again", unavailable);
  ASSERT_EQ(engine_->Init(), 0u);
  HttpImpl* engine = engine_.get();
  const struct {
    const char* path;
    u32 error;
    size_t requests;
  } cases[] = {{"/once", 1200023, 1}, {"/again", 1300503, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string url = server().Url(c.path);
    const size_t before = finishes_.size();
    HttpRequestOptions options;
    options.maxRetryTimes = 3;
    const u32 seq = engine_->StartRequest(
        [=](u32, std::shared_ptr<HttpClient> client) {
          client->SetBodyLimit(1000, true);
          return engine->HttpClientGet(client, url);
        },
        finishes_.Callback(), options);
    ASSERT_NE(seq, 0u);
    ASSERT_TRUE(finishes_.WaitFor(before + 1, 60000));
    Context context = finishes_.Of(seq);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->error, c.error);
    size_t asked = 0;
    for (const auto& r : server().requests()) asked += r.path == c.path;
    EXPECT_EQ(asked, c.requests);
  }
}

// Only the answer to an upload is timed, from the last byte of its body
// on: an answer dripped a byte at a time is cut off, an upload taking longer
// than that time is not.
TEST_F(HttpImplTest, TheReplyTimeOutTimesOnlyTheAnswerOfAnUpload) {
  ScriptedReply dripped;
  dripped.body = std::string(2000, 'd');  // 40 s whole
  dripped.dripEveryMs = 20;
  server().Script("/dripped", dripped);
  server().Script("/prompt", ScriptedReply());
  ASSERT_EQ(engine_->Init(), 0u);
  HttpImpl* engine = engine_.get();
  // The clock starts once the server's system has taken the whole body,
  // which may all still wait in its receive buffer: the time the server
  // takes to read it and answer (seconds under a sanitizer on a busy
  // machine) counts toward the answer. The prompt answer's limit leaves
  // room for that, and the upload's pause alone passes the limit.
  struct Case {
    const char* name;
    const char* path;
    u32 reply_timeout_ms;
    int upload_pause_ms;  // a pause while the body goes up
    u32 error;
  } cases[] = {
      {"dripped answer", "/dripped", 500, 0, 1200028},
      {"slow upload, prompt answer", "/prompt", 8000, 10000, 0},
  };
  // Larger than the upload buffer: the body goes up in several steps.
  const std::string body(1024 * 1024, 'u');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = server().Url(c.path);
    const int pauseMs = c.upload_pause_ms;
    const u32 limitMs = c.reply_timeout_ms;
    const size_t before = finishes_.size();
    const u32 seq = engine_->StartRequest(
        [=](u32, std::shared_ptr<HttpClient> client) {
          engine->SetReplyTimeout(client, limitMs);
          auto paused = std::make_shared<bool>(false);
          engine->SetProgressCallback(
              client, [paused, pauseMs](const ProgressInfo& info) {
                if (*paused || pauseMs == 0 || info.uploadNow == 0) return;
                *paused = true;
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(pauseMs));
              });
          return engine->HttpClientPost(client, url, body);
        },
        finishes_.Callback(), HttpRequestOptions());
    ASSERT_NE(seq, 0u);
    ASSERT_TRUE(finishes_.WaitFor(before + 1, 60000)) << "no answer";
    Context context = finishes_.Of(seq);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->error, c.error);
  }
}

TEST_F(HttpImplTest, UnInitDropsRunningRequestsAndInitServesAgain) {
  ScriptedReply slow;
  slow.delayMs = 5000;
  server().Script("/slow", slow);
  server().Script("/fast", ScriptedReply());
  ASSERT_EQ(engine_->Init(), 0u);
  const u32 dropped = Get(server().Url("/slow"), 6);
  ASSERT_NE(dropped, 0u);
  ASSERT_TRUE(server().WaitForRequests(1, 5000));

  engine_->UnInit();
  EXPECT_EQ(CountLines(log_, "[HttpImpl::UnInit] enter"), 1);
  EXPECT_EQ(Get(server().Url("/fast")), 0u);

  ASSERT_EQ(engine_->Init(), 0u);
  Context context = GetAndWait(server().Url("/fast"));
  ASSERT_TRUE(context);
  EXPECT_EQ(context->error, 0u);
  EXPECT_FALSE(finishes_.Of(dropped));
  EXPECT_EQ(finishes_.size(), 1u);
}

// Connections of this network namespace from 127.0.0.1 to 127.0.0.1:`port`
// that are established: the client ends of the connections to a test
// server that no side has closed.
int EstablishedConnectionsTo(int port) {
  char remote[32];
  snprintf(remote, sizeof(remote), "0100007F:%04X", port);
  std::ifstream table("/proc/self/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  int count = 0;
  while (std::getline(table, line)) {
    char local[64], far[64], state[8];
    if (sscanf(line.c_str(), "%*s %63s %63s %7s", local, far, state) == 3 &&
        remote == std::string(far) && std::string(state) == "01") {
      ++count;
    }
  }
  return count;
}

// UnInit closes the connections the engine kept open for reuse.
TEST_F(HttpImplTest, UnInitClosesTheConnectionsKeptForReuse) {
  // The server keeps them open however long a busy machine takes to check.
  server().SetKeepAliveSeconds(60);
  ScriptedReply slow;
  slow.delayMs = 300;  // the requests overlap: each takes a connection
  server().Script("/kept", slow);
  ASSERT_EQ(engine_->Init(), 0u);
  engine_->SetFrequenceControlThreshold(0);
  const int kRequests = 5;
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_NE(Get(server().Url("/kept?i=" + std::to_string(i))), 0u);
  }
  ASSERT_TRUE(finishes_.WaitFor(kRequests));
  // Kept for reuse.
  ASSERT_GT(EstablishedConnectionsTo(server().port()), 0);
  engine_->UnInit();
  EXPECT_EQ(EstablishedConnectionsTo(server().port()), 0);
}

TEST_F(HttpImplTest, UnInitFromAFinishCallbackThenInitServesAgain) {
  server().Script("/ok", ScriptedReply());
  ASSERT_EQ(engine_->Init(), 0u);
  HttpImpl* engine = engine_.get();
  std::mutex mutex;
  std::condition_variable changed;
  bool stopped = false;
  u32 initOnHc = 0;
  HttpRequestOptions options;
  options.maxRetryTimes = 1;
  const std::string url = server().Url("/ok");
  ASSERT_NE(engine_->StartRequest(
                [engine, url](u32, std::shared_ptr<HttpClient> client) {
                  return engine->HttpClientGet(client, url);
                },
                [&](Context) {
                  engine->UnInit();
                  // "hc" cannot start itself again: refused, not faked.
                  const u32 init = engine->Init();
                  std::lock_guard<std::mutex> hold(mutex);
                  initOnHc = init;
                  stopped = true;
                  changed.notify_all();
                },
                options),
            0u);
  {
    std::unique_lock<std::mutex> hold(mutex);
    ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(10),
                                 [&] { return stopped; }));
  }
  EXPECT_EQ(initOnHc, static_cast<u32>(kConnErrInitFailed));
  EXPECT_FALSE(engine_->IsInitialised());

  ASSERT_EQ(engine_->Init(), 0u);
  EXPECT_TRUE(engine_->IsInitialised());
  Context after = GetAndWait(url);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->error, 0u);
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, strlen(prefix), prefix) == 0;
}

// Generous connect time-out of tests whose transfers use TLS.
const u32 kTestConnectTimeoutMs = 60000;

const char kStopHcLine[] = "[HttpImpl::UnInit][thread_stop] start stop hc";

// A retry decided just before UnInit but queued only after UnInit's drop
// still ends with exactly one finish callback, before UnInit returns.
TEST_F(HttpImplTest, RetryQueuedBehindUnInitsDropFinishesOnceBeforeUnInitReturns) {
  ScriptedReply failing;
  failing.status = 500;
  server().Script("/retry", failing);
  server().Script("/ok", ScriptedReply());
  // Shared with the hook, which "hc" may still run after the test body.
  std::shared_ptr<Latch> retryHeld = std::make_shared<Latch>();
  std::shared_ptr<Latch> dropQueued = std::make_shared<Latch>();
  log_.set_hook([retryHeld, dropQueued](const mivo_testing::LogLine& line) {
    const std::string text = line.message();
    if (StartsWith(text, "[CMivoHttpCenter::RetryHttpRequest]") &&
        !retryHeld->IsOpen()) {
      retryHeld->Open();
      dropQueued->Wait(30000);
    } else if (StartsWith(text, kStopHcLine)) {
      dropQueued->Open();
    }
  });
  ASSERT_EQ(engine_->Init(), 0u);
  const u32 seq = Get(server().Url("/retry"), 5);
  ASSERT_NE(seq, 0u);
  ASSERT_TRUE(retryHeld->Wait(30000));
  engine_->UnInit();
  Context context = finishes_.Of(seq);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->error, static_cast<u32>(kConnErrInitFailed));

  ASSERT_EQ(engine_->Init(), 0u);
  ASSERT_TRUE(GetAndWait(server().Url("/ok")));
  EXPECT_EQ(finishes_.CountBySeq()[seq], 1);
  EXPECT_EQ(finishes_.size(), 2u);
}

// A StartRequest that passed its check just before UnInit, but has not
// queued its first try yet when UnInit begins, is either dropped by UnInit
// or finishes once (with 1100001 when its try starts after UnInit), and all
// of that before UnInit returns.
TEST_F(HttpImplTest, StartRequestRacingUnInitFinishesOnceBeforeUnInitReturns) {
  server().Script("/ok", ScriptedReply());
  // Shared with the hook, which other threads may still run after the test
  // body.
  struct Points {
    Latch starterHeld;
    Latch release;
    std::mutex mutex;
    std::thread::id starter;
  };
  std::shared_ptr<Points> points = std::make_shared<Points>();
  log_.set_hook([points](const mivo_testing::LogLine& line) {
    const std::string text = line.message();
    bool onStarter;
    {
      std::lock_guard<std::mutex> hold(points->mutex);
      onStarter = std::this_thread::get_id() == points->starter;
    }
    if (onStarter &&
        StartsWith(text, "[CMivoHttpCenter::StartRequestInner] begin")) {
      points->starterHeld.Open();
      points->release.Wait(30000);
    } else if (StartsWith(text, kStopHcLine)) {
      points->release.Open();
    }
  });
  ASSERT_EQ(engine_->Init(), 0u);
  u32 seq = 0;
  std::thread starter;
  {
    std::lock_guard<std::mutex> hold(points->mutex);
    starter = std::thread([&] { seq = Get(server().Url("/ok")); });
    points->starter = starter.get_id();
  }
  ASSERT_TRUE(points->starterHeld.Wait(30000));
  std::atomic<pid_t> unInitTid{0};
  std::thread unInit([&] {
    unInitTid = mivo_testing::KernelThreadId();
    engine_->UnInit();
  });
  // UnInit lets the starter go once it has queued its drop, or once it
  // waits for the starter.
  while (unInitTid.load() == 0) sched_yield();
  while (!points->release.IsOpen() &&
         !mivo_testing::ThreadSleeps(unInitTid.load())) {
    sched_yield();
  }
  points->release.Open();
  unInit.join();
  starter.join();
  ASSERT_NE(seq, 0u);
  // Its try may also have run, and even finished, before UnInit.
  Context context = finishes_.Of(seq);
  if (context) {
    EXPECT_TRUE(context->error == kConnOk || context->error == kConnErrInitFailed)
        << context->error;
  }
  int dropped = 0;
  for (const auto& line : log_.lines_of(1)) {
    dropped += line.message() == "[HttpImpl::UnInit] drop req: " + std::to_string(seq);
  }
  EXPECT_EQ((context ? 1 : 0) + dropped, 1);

  ASSERT_EQ(engine_->Init(), 0u);
  ASSERT_TRUE(GetAndWait(server().Url("/ok")));
  EXPECT_EQ(finishes_.CountBySeq()[seq], context ? 1 : 0);
  EXPECT_EQ(finishes_.size(), context ? 2u : 1u);
}

// Many rounds of: requests that keep retrying, other threads starting more
// requests, and UnInit in the middle of it. Every accepted request is either
// dropped by UnInit or finishes exactly once, and all of that is over when
// UnInit returns: nothing of a round reaches the next one.
TEST_F(HttpImplTest, UnInitRacingRetriesAndNewRequestsCountsEveryRequestOnce) {
  ScriptedReply failing;
  failing.status = 500;
  // The server gives each kept-alive connection a thread of its small pool;
  // closing after every reply keeps all of them serving.
  failing.headers.push_back({"Connection", "close"});
  server().Script("/retry", failing);
  server().Script("/ok", ScriptedReply());
  const std::string retryUrl = server().Url("/retry");
  const int kRounds = 15;
  const int kStarters = 3;
  std::map<u32, int> dropsBySeq;
  std::vector<u32> accepted;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(engine_->Init(), 0u);
    engine_->SetFrequenceControlThreshold(0);
    const size_t served = server().RequestCount();
    std::mutex mutex;
    std::vector<u32> started;
    std::vector<std::thread> starters;
    for (int t = 0; t < kStarters; ++t) {
      starters.emplace_back([&] {
        // Until UnInit refuses new requests, or a few dozen are running.
        for (int n = 0; n < 20; ++n) {
          const u32 seq = Get(retryUrl, 1000);
          if (seq == 0) return;
          std::lock_guard<std::mutex> hold(mutex);
          started.push_back(seq);
        }
      });
    }
    const bool busy = server().WaitForRequests(served + 5, 60000);
    engine_->UnInit();
    for (std::thread& t : starters) t.join();
    ASSERT_TRUE(busy);
    const size_t finishedAtUnInit = finishes_.size();
    accepted.insert(accepted.end(), started.begin(), started.end());
    for (const auto& line : log_.lines_of(1)) {
      unsigned seq = 0;
      if (sscanf(line.message().c_str(), "[HttpImpl::UnInit] drop req: %u",
                 &seq) == 1) {
        ++dropsBySeq[seq];
      }
    }
    log_.clear();
    // Nothing of this round arrives later, not even once "hc" runs again.
    ASSERT_EQ(engine_->Init(), 0u);
    ASSERT_TRUE(GetAndWait(server().Url("/ok")));
    EXPECT_EQ(finishes_.size(), finishedAtUnInit + 1);
    engine_->UnInit();
  }
  const std::map<u32, int> finished = finishes_.CountBySeq();
  auto countOf = [](const std::map<u32, int>& counts, u32 seq) {
    auto it = counts.find(seq);
    return it == counts.end() ? 0 : it->second;
  };
  size_t dropped = 0;
  for (u32 seq : accepted) {
    EXPECT_EQ(countOf(finished, seq) + countOf(dropsBySeq, seq), 1)
        << "seq " << seq;
    dropped += countOf(dropsBySeq, seq);
    Context context = finishes_.Of(seq);
    if (context) {
      EXPECT_NE(context->error, 0u);
    }
  }
  // Nothing but the accepted requests and one check per round finished.
  EXPECT_EQ(finished.size(), accepted.size() - dropped + kRounds);
}

// With target selection, the first try is pinned to the address the
// library's DNS answer gives for the URL's host (a name libcurl itself could
// not resolve). A redirect back to that host and port stays pinned; a
// redirect to another host goes where that host resolves.
TEST_F(HttpImplTest, PinnedRequestsFollowRedirectsToTheRightServer) {
  const std::string host = "mivo.test";  // named by the test certificates
  HttpTargetServices services;
  services.dnsResolve = [host](const std::string& domain, int, bool) {
    DNSResult result;
    if (domain == host) {
      DNSIPInfo info;
      info.ip = "127.0.0.1";
      info.family = kDNSFamilyIPv4;
      result.ips.push_back(info);
    }
    return result;
  };
  services.dnsFeedback = [](const std::string&, const std::string&, bool, int) {};
  services.startHttpDetect = [](const HTTPDetectParam&) {};
  engine_.reset(new HttpImpl([this] { return monitor_; },
                             std::unique_ptr<HttpTargetSelection>(
                                 new HttpDNSTargets(services))));
  ASSERT_EQ(engine_->Init(), 0u);
  ASSERT_EQ(engine_->SetRootCertificate(SharedTestPki().root().certPem), 0u);

  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    std::unique_ptr<TestHttpServer> pinned(
        tls ? new TestHttpServer(SharedTestPki().good()) : new TestHttpServer());
    std::unique_ptr<TestHttpServer> other(
        tls ? new TestHttpServer(SharedTestPki().good()) : new TestHttpServer());
    ScriptedReply landing;
    landing.body = "pinned";
    pinned->Script("/landing", landing);
    landing.body = "other";
    other->Script("/landing", landing);
    ScriptedReply toOther;
    toOther.status = 302;
    toOther.headers.push_back({"Location", other->Url("/landing")});
    pinned->Script("/cross", toOther);
    ScriptedReply toSelf;
    toSelf.status = 302;
    toSelf.headers.push_back({"Location", pinned->Url("/landing", host)});
    pinned->Script("/same", toSelf);

    const struct {
      const char* path;
      const char* body;
    } cases[] = {{"/same", "pinned"}, {"/cross", "other"}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path);
      // A pinned try connects within 3 s, handshake included: too short for
      // a loaded machine under the sanitizers.
      const std::string url = pinned->Url(c.path, host);
      HttpImpl* engine = engine_.get();
      HttpRequestOptions options;
      options.maxRetryTimes = 1;
      const u32 seq = engine_->StartRequest(
          [engine, url](u32, std::shared_ptr<HttpClient> client) {
            const u32 result = engine->HttpClientGet(client, url);
            engine->SetConnectTimeout(client, kTestConnectTimeoutMs);
            return result;
          },
          finishes_.Callback(), options);
      ASSERT_NE(seq, 0u);
      ASSERT_TRUE(finishes_.WaitForSeq(seq, 90000));
      Context context = finishes_.Of(seq);
      ASSERT_TRUE(context);
      EXPECT_EQ(context->error, 0u);
      ASSERT_TRUE(context->responseBody);
      EXPECT_EQ(*context->responseBody, c.body);
    }
    EXPECT_EQ(other->RequestCount(), 1u);
    for (const auto& request : pinned->requests()) {
      EXPECT_NE(request.Header("Host").find(host), std::string::npos)
          << request.target;
    }
  }
}

TEST_F(HttpImplTest, NetworkChangeForcesFreshConnectionsThenReplacesTheHandle) {
  // The server keeps an idle connection open however long a busy machine
  // takes to start the next request.
  server().SetKeepAliveSeconds(60);
  // /slow is answered only once the change and the request made during it
  // are done, however long a busy machine takes between the steps.
  ScriptedReply slow;
  slow.holdUntilReleased = true;
  server().Script("/fast", ScriptedReply());
  server().Script("/slow", slow);
  ASSERT_EQ(engine_->Init(), 0u);

  // Kept-alive connections are reused while nothing changes.
  Context first = GetAndWait(server().Url("/fast"));
  ASSERT_TRUE(first);
  const u16 firstPort = first->collectedData->tries[0].localPort;
  const u32 running = Get(server().Url("/slow"));
  ASSERT_TRUE(server().WaitForHeld(1, 30000));
  log_.clear();

  monitor_->Change(kNetTypeNone);  // while /slow runs
  const u32 during = Get(server().Url("/fast"));
  ASSERT_TRUE(finishes_.WaitFor(2));
  ASSERT_FALSE(finishes_.Of(running)) << "/slow was held";
  server().Release(1);
  ASSERT_TRUE(finishes_.WaitFor(3));

  const HttpTryRecord& reused = finishes_.Of(running)->collectedData->tries[0];
  EXPECT_EQ(reused.localPort, firstPort);
  EXPECT_FALSE(reused.forceNewConnection);
  const HttpTryRecord& fresh = finishes_.Of(during)->collectedData->tries[0];
  EXPECT_TRUE(fresh.forceNewConnection);
  EXPECT_NE(fresh.localPort, firstPort);
  EXPECT_EQ(CountLines(log_, "[CMivoHttpCenter::SetNeedsCleanCacheConnections] will "
                             "FOURCE NEW CONNECTION for all new req!"),
            1);

  // The handle goes once the last transfer has ended, and the old cache with
  // it: new clients no longer force and still connect afresh.
  Context after = GetAndWait(server().Url("/fast"));
  ASSERT_TRUE(after);
  EXPECT_EQ(CountLines(log_, "[CMivoHttpCenter::SetNeedsCleanCacheConnections] new multi: "),
            1);
  const HttpTryRecord& renewed = after->collectedData->tries[0];
  EXPECT_EQ(after->error, 0u);
  EXPECT_FALSE(renewed.forceNewConnection);
  EXPECT_NE(renewed.localPort, firstPort);
  EXPECT_NE(renewed.localPort, fresh.localPort);
}

TEST_F(HttpImplTest, HundredConcurrentRequestsEachFinishExactlyOnce) {
  ScriptedReply reply;
  reply.body = "x";
  // The server gives each kept-alive connection a thread of its small pool;
  // closing after every reply keeps all of them serving.
  reply.headers.push_back({"Connection", "close"});
  server().Script("/c", reply);
  ASSERT_EQ(engine_->Init(), 0u);
  engine_->SetFrequenceControlThreshold(0);
  const int kRequests = 100;
  std::vector<u32> seqs;
  for (int i = 0; i < kRequests; ++i) {
    seqs.push_back(Get(server().Url("/c?i=" + std::to_string(i)), 2));
  }
  ASSERT_TRUE(finishes_.WaitFor(kRequests, 20000));
  std::map<u32, int> counts = finishes_.CountBySeq();
  ASSERT_EQ(counts.size(), static_cast<size_t>(kRequests));
  for (u32 seq : seqs) {
    EXPECT_EQ(counts[seq], 1);
    EXPECT_EQ(finishes_.Of(seq)->error, 0u);
  }
}

TEST_F(HttpImplTest, UntrustedCertTimeNeverReplacesATrustedOne) {
  ASSERT_EQ(engine_->Init(), 0u);
  engine_->SetCertTime(1700000000, true);
  engine_->SetCertTime(1600000000, false);
  server().Script("/ok", ScriptedReply());
  ASSERT_TRUE(GetAndWait(server().Url("/ok")));  // runs after both on "hc"
  EXPECT_EQ(CountLines(log_, "[HttpImpl::SetCertTime] already have trust serverTime"),
            1);
}

}  // namespace
}  // namespace CONNECTION
}  // namespace MIVO
