#include "kernel/mivo_socket_event.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/mivolog_capture.h"
#include "xplatform/common/mivotask_testing.h"
#include "xplatform/common/mivotaskio.h"

namespace MIVO {
namespace CONNECTION {
namespace {

using mivo_testing::kPatienceMs;

struct SinkCall {
  char kind;  // 'R' read, 'W' write, 'D' deadline, 'E' error
  int socket;
  int events;  // error calls only
  bool operator==(const SinkCall& o) const {
    return kind == o.kind && socket == o.socket && events == o.events;
  }
};

std::ostream& operator<<(std::ostream& os, const SinkCall& c) {
  return os << c.kind << "(" << c.socket << "," << c.events << ")";
}

// Records every call. The hooks run on the calling (task) thread before the
// call is recorded, so a waiter that sees the record sees their effect.
class RecordingSink : public CMivoSocketEventSink {
 public:
  std::function<void(int socket)> on_read;
  std::function<void(int socket)> on_write;
  std::function<void(int socket, int events)> on_error;

  void OnSocketRead(int socket) override {
    if (on_read) on_read(socket);
    Record({'R', socket, 0});
  }
  void OnSocketWrite(int socket) override {
    if (on_write) on_write(socket);
    Record({'W', socket, 0});
  }
  void OnSocketDeadline(int socket) override { Record({'D', socket, 0}); }
  void OnSocketError(int socket, int events) override {
    if (on_error) on_error(socket, events);
    Record({'E', socket, events});
  }

  std::vector<SinkCall> calls() {
    std::lock_guard<std::mutex> hold(mutex_);
    return calls_;
  }
  int count(char kind) {
    std::lock_guard<std::mutex> hold(mutex_);
    return CountLocked(kind);
  }
  bool WaitForCount(char kind, int n) {
    std::unique_lock<std::mutex> hold(mutex_);
    return cv_.wait_for(hold, std::chrono::milliseconds(kPatienceMs),
                        [&] { return CountLocked(kind) >= n; });
  }

 private:
  void Record(const SinkCall& call) {
    std::lock_guard<std::mutex> hold(mutex_);
    calls_.push_back(call);
    cv_.notify_all();
  }
  int CountLocked(char kind) const {
    int n = 0;
    for (const SinkCall& c : calls_) n += c.kind == kind;
    return n;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<SinkCall> calls_;
};

int ProxyCount(CMivoSocketEventProxy* proxy) {
  const int n = proxy->AddRef() - 1;
  proxy->Release();
  return n;
}

void SendByte(int fd) { ASSERT_EQ(1, send(fd, "x", 1, MSG_NOSIGNAL)); }

void Drain(int fd) {
  char buf[64];
  while (recv(fd, buf, sizeof(buf), MSG_DONTWAIT) > 0) {
  }
}

// An event made on an I/O task thread, watching one end of a socket pair.
class SocketEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    task_ = new CMIVOTaskIO("sockevt", 10, 1);
    ASSERT_TRUE(task_->Start());
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds));
    local_ = fds[0];
    peer_ = fds[1];
    OnTask([this] {
      event_ = new CMivoSocketEvent(nullptr);
      event_->SetSink(&sink_);
      event_->SetSocket(local_);
    });
  }

  void TearDown() override {
    OnTask([this] {
      // Registrations left behind hold proxy references; the table drops
      // entries without returning them when it goes.
      mivofe_unset(task_->table(), local_, MIVOFE_ALL);
      DestroyEvent();
    });
    task_->Stop();
    task_->Release();
    close(local_);
    close(peer_);
  }

  void OnTask(std::function<void()> fn) {
    ASSERT_TRUE(mivo_testing::RunOn(task_, std::move(fn)));
  }
  // Lets the task thread run several passes of its table.
  void Settle() {
    for (int i = 0; i < 3; ++i) OnTask([] {});
  }
  void DestroyEvent() {
    delete event_;
    event_ = nullptr;
  }
  bool Registered() {
    bool set = false;
    OnTask([&] { set = mivofe_isset(task_->table(), local_); });
    return set;
  }
  int RegistrationRefs() {
    int n = 0;
    OnTask([&] { n = ProxyCount(event_->proxy()) - 1; });
    return n;
  }

  CMIVOTaskIO* task_ = nullptr;
  CMivoSocketEvent* event_ = nullptr;  // used on the task thread only
  RecordingSink sink_;
  int local_ = -1;
  int peer_ = -1;
};

TEST_F(SocketEventTest, UsesTheTableOfItsTaskThread) {
  mivofe_table* other = mivofe_create();
  OnTask([&] {
    CMivoSocketEvent event(other);
    EXPECT_EQ(task_->table(), event.table());
  });
  mivofe_destroy(other);
}

TEST_F(SocketEventTest, NothingIsRegisteredWithoutASocket) {
  OnTask([this] {
    event_->SetSocket(-1);
    EXPECT_FALSE(event_->SelectEvent(MIVOFE_READ, false));
    EXPECT_FALSE(event_->SelectEvent(MIVOFE_READ, true));
    EXPECT_FALSE(event_->Unselect());
    EXPECT_EQ(0, mivofe_count(task_->table()));
  });
  EXPECT_EQ(0, RegistrationRefs());
}

TEST_F(SocketEventTest, ReadInterestStaysUntilRemoved) {
  sink_.on_read = [this](int) { Drain(local_); };
  OnTask([this] { EXPECT_TRUE(event_->SelectEvent(MIVOFE_READ, false)); });
  EXPECT_EQ(1, RegistrationRefs());

  SendByte(peer_);
  ASSERT_TRUE(sink_.WaitForCount('R', 1));
  SendByte(peer_);
  ASSERT_TRUE(sink_.WaitForCount('R', 2));

  OnTask([this] { EXPECT_TRUE(event_->SelectEvent(MIVOFE_READ, true)); });
  EXPECT_FALSE(Registered());
  EXPECT_EQ(0, RegistrationRefs());
  SendByte(peer_);
  Settle();
  EXPECT_EQ((std::vector<SinkCall>{{'R', local_, 0}, {'R', local_, 0}}),
            sink_.calls());
}

TEST_F(SocketEventTest, ReadAddedToAWriteRegistrationAlsoStays) {
  // Connecting first (write), then reading as well: the registration was
  // made for writing, yet reading must not end after its first report.
  int writes = 0;  // task thread only
  sink_.on_write = [this, &writes](int) {
    if (++writes == 1) event_->SelectEvent(MIVOFE_WRITE, true);
  };
  sink_.on_read = [this](int) { Drain(local_); };
  OnTask([this] {
    EXPECT_TRUE(event_->SelectEvent(MIVOFE_WRITE, false));
    EXPECT_TRUE(event_->SelectEvent(MIVOFE_READ, false));
  });
  ASSERT_TRUE(sink_.WaitForCount('W', 1));
  SendByte(peer_);
  ASSERT_TRUE(sink_.WaitForCount('R', 1));
  SendByte(peer_);
  ASSERT_TRUE(sink_.WaitForCount('R', 2));
  EXPECT_EQ(1, sink_.count('W'));
}

TEST_F(SocketEventTest, WriteIsReportedAgainWhileSelected) {
  // Like libcurl switching from sending to receiving after a few rounds.
  int writes = 0;  // task thread only
  sink_.on_write = [this, &writes](int) {
    if (++writes == 3) event_->SelectEvent(MIVOFE_WRITE, true);
  };
  OnTask([this] { EXPECT_TRUE(event_->SelectEvent(MIVOFE_WRITE, false)); });
  ASSERT_TRUE(sink_.WaitForCount('W', 3));
  Settle();
  EXPECT_EQ(3, sink_.count('W'));
  EXPECT_EQ(0, sink_.count('R'));
  EXPECT_FALSE(Registered());
  EXPECT_EQ(0, RegistrationRefs());
}

TEST_F(SocketEventTest, WriteAddsToReadAndRemovingOneBitKeepsTheOther) {
  // Withdrawn during its first report: the write interest does not return.
  sink_.on_write = [this](int) {
    EXPECT_TRUE(event_->SelectEvent(MIVOFE_WRITE, true));
  };
  sink_.on_read = [this](int) { Drain(local_); };
  OnTask([this] {
    EXPECT_TRUE(event_->SelectEvent(MIVOFE_READ, false));
    EXPECT_TRUE(event_->SelectEvent(MIVOFE_WRITE, false));
  });
  EXPECT_EQ(1, RegistrationRefs());  // one registration for both bits
  ASSERT_TRUE(sink_.WaitForCount('W', 1));
  Settle();
  EXPECT_EQ(1, sink_.count('W'));
  EXPECT_TRUE(Registered());

  SendByte(peer_);
  ASSERT_TRUE(sink_.WaitForCount('R', 1));

  // The other way round: without read interest, writing is still reported.
  OnTask([this] {
    sink_.on_write = nullptr;
    EXPECT_TRUE(event_->SelectEvent(MIVOFE_WRITE, false));
    EXPECT_TRUE(event_->SelectEvent(MIVOFE_READ, true));
  });
  const int writes = sink_.count('W');
  ASSERT_TRUE(sink_.WaitForCount('W', writes + 2));
  EXPECT_TRUE(Registered());

  OnTask([this] {
    EXPECT_TRUE(event_->Unselect());
    EXPECT_EQ(-1, event_->GetSocket());
  });
  EXPECT_FALSE(Registered());
  EXPECT_EQ(0, RegistrationRefs());
}

TEST_F(SocketEventTest, DestroyedEventNeverCallsItsSink) {
  CMivoSocketEventProxy* proxy = nullptr;
  int fired = 0;
  OnTask([&] {
    ASSERT_TRUE(event_->SelectEvent(MIVOFE_READ, false));
    proxy = event_->proxy();
    proxy->AddRef();
    DestroyEvent();
    SendByte(peer_);
    fired = mivofe_dispatch(task_->table());
  });
  EXPECT_EQ(1, fired);  // the table did report the socket
  Settle();
  EXPECT_TRUE(sink_.calls().empty());

  OnTask([&] {
    EXPECT_EQ(nullptr, proxy->event());
    EXPECT_EQ(2, ProxyCount(proxy));  // the registration's and ours
    EXPECT_EQ(0, mivofe_unset(task_->table(), local_, MIVOFE_ALL));
    EXPECT_EQ(1, ProxyCount(proxy));
    proxy->Release();
  });
}

TEST_F(SocketEventTest, SinkThatDestroysTheEventGetsNoFurtherCall) {
  sink_.on_read = [this](int) { DestroyEvent(); };
  OnTask([this] {
    // Readable and writable in the same pass.
    SendByte(peer_);
    EXPECT_TRUE(event_->SelectEvent(MIVOFE_READ | MIVOFE_WRITE, false));
  });
  ASSERT_TRUE(sink_.WaitForCount('R', 1));
  Settle();
  EXPECT_EQ((std::vector<SinkCall>{{'R', local_, 0}}), sink_.calls());
}

// A loopback TCP connection whose peer has reset it, so the socket carries
// a pending error.
int ResetConnection() {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(listener);
    return -1;
  }
  int client = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  connect(client, reinterpret_cast<sockaddr*>(&addr), len);
  int server = accept(listener, nullptr, nullptr);
  close(listener);
  if (server < 0) {
    close(client);
    return -1;
  }
  linger abort_on_close = {1, 0};
  setsockopt(server, SOL_SOCKET, SO_LINGER, &abort_on_close,
             sizeof(abort_on_close));
  close(server);
  pollfd pfd = {client, 0, 0};
  if (poll(&pfd, 1, kPatienceMs) != 1 || !(pfd.revents & POLLERR)) {
    close(client);
    return -1;
  }
  return client;
}

TEST_F(SocketEventTest, ErrorIsReportedTogetherWithTheSelectedBits) {
  for (int mask : {MIVOFE_READ, MIVOFE_WRITE, MIVOFE_READ | MIVOFE_WRITE}) {
    SCOPED_TRACE(mask);
    const int failed = ResetConnection();
    ASSERT_GE(failed, 0);
    RecordingSink sink;
    CMivoSocketEventProxy* proxy = nullptr;
    OnTask([&] {
      event_->SetSink(&sink);
      event_->SetSocket(failed);
      // What libcurl wanted may have been selected in two steps.
      for (int bit : {MIVOFE_READ, MIVOFE_WRITE}) {
        if (mask & bit) {
          EXPECT_TRUE(event_->SelectEvent(bit, false));
        }
      }
      proxy = event_->proxy();
    });
    ASSERT_TRUE(sink.WaitForCount('E', 1));
    Settle();
    EXPECT_EQ((std::vector<SinkCall>{{'E', failed, MIVOFE_ERROR | mask}}),
              sink.calls());
    // Nobody selected the failed socket again: its registration is gone.
    OnTask([&] {
      EXPECT_FALSE(mivofe_isset(task_->table(), failed));
      EXPECT_EQ(1, ProxyCount(proxy));
      event_->SetSink(&sink_);
      event_->SetSocket(local_);
    });
    close(failed);
  }
  EXPECT_TRUE(sink_.calls().empty());
}

TEST_F(SocketEventTest, ErrorSinkMayKeepTheSocketSelected) {
  const int failed = ResetConnection();
  ASSERT_GE(failed, 0);
  RecordingSink sink;
  sink.on_error = [&](int socket, int) {
    char byte;
    EXPECT_EQ(-1, recv(socket, &byte, 1, MSG_DONTWAIT));  // takes the error
    EXPECT_TRUE(event_->SelectEvent(MIVOFE_READ, false));
  };
  OnTask([&] {
    event_->SetSink(&sink);
    event_->SetSocket(failed);
    EXPECT_TRUE(event_->SelectEvent(MIVOFE_READ, false));
  });
  // The end of the stream is reported next: the registration survived.
  ASSERT_TRUE(sink.WaitForCount('R', 1));
  EXPECT_EQ((SinkCall{'E', failed, MIVOFE_ERROR | MIVOFE_READ}),
            sink.calls().front());
  OnTask([&] {
    EXPECT_TRUE(event_->Unselect());
    event_->SetSink(&sink_);
    event_->SetSocket(local_);
  });
  close(failed);
}

// Calls the dispatcher for callers that report events themselves.
TEST(SocketEventOffTaskTest, ReportsOneEventKindPerCall) {
  mivo_testing::LogCapture capture;
  mivofe_table* table = mivofe_create();
  CMivoSocketEvent event(table);
  // Off a task thread the given table is the one to use.
  EXPECT_EQ(table, event.table());
  bool logged = false;
  for (const mivo_testing::LogLine& line : capture.lines_of(1)) {
    logged |= line.module == "SocketEvent" && line.level == MIVOLOG_ERROR &&
              line.message() ==
                  "[CMivoSocketEvent::CMivoSocketEvent] task is nullptr";
  }
  EXPECT_TRUE(logged);

  const struct {
    int events;
    char kind;  // 0: no call
  } cases[] = {{MIVOFE_READ, 'R'},
               {MIVOFE_READ | MIVOFE_WRITE, 'R'},
               {MIVOFE_WRITE | MIVOFE_ERROR, 'W'},
               {MIVOFE_TIMEOUT, 'D'},
               {MIVOFE_ERROR, 0}};
  event.SetSocket(7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.events);
    RecordingSink sink;
    event.SetSink(&sink);
    capture.clear();
    event.OnFESocketCallback(c.events);
    std::vector<SinkCall> want;
    if (c.kind) want.push_back({c.kind, 7, 0});
    EXPECT_EQ(want, sink.calls());
    std::vector<std::string> messages;
    for (const mivo_testing::LogLine& line : capture.lines_of(1)) {
      messages.push_back(line.message());
    }
    std::vector<std::string> want_log;
    if (!c.kind) want_log.push_back("[CMivoSocketEvent::OnFESocketCallback] 8");
    EXPECT_EQ(want_log, messages);
  }
  event.SetSink(nullptr);
  mivofe_destroy(table);
}

}  // namespace
}  // namespace CONNECTION
}  // namespace MIVO
