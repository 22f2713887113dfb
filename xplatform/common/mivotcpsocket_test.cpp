/*
 * Drives the TCP connector, stream and listener objects through their interfaces on an I/O thread
 * and checks the callbacks they make, then checks which factories return an object under different
 * proxy settings. A sink turns its callbacks into short strings in an event log, and the test
 * thread waits on that log for a number of entries before comparing. Socket objects are created,
 * used and deleted inside OnIo, apart from deletions made by a sink in a callback, and results
 * come back through captured locals. LetPassesRun before a comparison gives a surplus event the
 * chance to show up.
 */
#include "xplatform/common/mivotcpsocket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "testing/mivolog_capture.h"
#include "xplatform/common/mivosocket.h"
#include "xplatform/common/mivosocketfactory.h"
#include "xplatform/common/mivosocketobj_testing.h"

namespace {

using mivo_testing::BindLoopbackNoListen;
using mivo_testing::EventLog;
using mivo_testing::Fd;
using mivo_testing::IoThreadTest;
using mivo_testing::ListenLoopback;
using mivo_testing::LocalPort;
using mivo_testing::LogCapture;
using mivo_testing::StartConnect;
using mivo_testing::WaitWritable;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Connector

class ConnectSink : public CMIVOITCPCnnSocketSink {
 public:
  explicit ConnectSink(EventLog* log) : log_(log) {}
  // Detach on success moves the handle from the connector into this sink, and the fixture closes
  // it in TearDown. A failure is logged as "error" when the flag is set and as "timeout" when it
  // is not, so tests can tell the two apart.
  void OnConnect(bool connected, CMIVOITCPCnnSocket* socket,
                 bool error) override {
    if (connected) handle = socket->Detach();
    log_->Add(connected ? "connected" : error ? "error" : "timeout");
  }
  // Stays MIVOSOCKET_INVALID until a connect succeeds, which tells TearDown whether there is a
  // handle to close.
  int handle = MIVOSOCKET_INVALID;

 private:
  EventLog* log_;
};

class ConnectorTest : public IoThreadTest {
 protected:
  void TearDown() override {
    // Deleted while sink_ and log_ still exist, since the connector holds a pointer to the sink.
    // Tests that never set connector_ delete a null pointer, which does nothing.
    OnIo([this] { delete connector_; });
    if (sink_.handle != MIVOSOCKET_INVALID) close(sink_.handle);
    // Comes last because OnIo above still needs the I/O thread.
    IoThreadTest::TearDown();
  }
  // Starts a connect on the I/O thread; Connect's own result.
  bool Connect(u16 port, unsigned timeout_ms, const char* bind_ip = nullptr) {
    bool started = false;
    // The lambda writes to a local by reference, which relies on OnIo returning only after the
    // lambda has run.
    OnIo([&] {
      connector_ = mivosocket_create_tcpcnn_direct();
      connector_->SetSink(&sink_);
      if (bind_ip) connector_->SetBindAddr(bind_ip, 0);
      started = connector_->Connect("127.0.0.1", port, timeout_ms);
    });
    return started;
  }

  // Declared before sink_, whose initializer takes its address. Members are destroyed in reverse
  // order, so the log also outlives the sink.
  EventLog log_;
  ConnectSink sink_{&log_};
  CMIVOITCPCnnSocket* connector_ = nullptr;
};

TEST_F(ConnectorTest, ConnectsAndHandsOverTheHandle) {
  Fd listener(ListenLoopback(4));
  ASSERT_TRUE(Connect(LocalPort(listener.get()), 3000));
  ASSERT_TRUE(log_.WaitForCount(1));
  LetPassesRun();
  EXPECT_EQ(std::vector<std::string>{"connected"}, log_.events());
  ASSERT_TRUE(mivosocket_isvalid(sink_.handle));
  u16 peer_port = 0;
  // The handle must still be connected after the callback has ended; asking it for the peer's port
  // proves that and shows which listener it reached.
  ASSERT_TRUE(mivosocket_get_peer_port(sink_.handle, &peer_port));
  EXPECT_EQ(LocalPort(listener.get()), peer_port);
}

// The address text picks the socket's family; text that is neither family
// is refused at once.
TEST_F(ConnectorTest, ConnectsAnIpv6LiteralAndRefusesGarbage) {
  Fd listener(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  // The zeroed address carries port 0, so the system picks a free port, which getsockname reads
  // back below. A failed bind is taken as a machine without IPv6 loopback and skips the test.
  if (bind(listener.get(), reinterpret_cast<sockaddr*>(&addr),
           sizeof(addr)) != 0) {
    GTEST_SKIP() << "no IPv6 loopback on this machine";
  }
  ASSERT_EQ(0, listen(listener.get(), 4));
  socklen_t len = sizeof(addr);
  ASSERT_EQ(0, getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr),
                           &len));
  const u16 port = ntohs(addr.sin6_port);

  // An empty text, an address with two "::" runs, a host name that would need a lookup and an IPv4
  // address with a port attached: Connect must return false for all four.
  for (const char* garbage : {"", "::1::2", "localhost", "127.0.0.1:80"}) {
    SCOPED_TRACE(garbage);
    // Starts as true, so the check below passes only when Connect itself returned false.
    bool started = true;
    OnIo([&] {
      CMIVOITCPCnnSocket* connector = mivosocket_create_tcpcnn_direct();
      connector->SetSink(&sink_);
      started = connector->Connect(garbage, port, 3000);
      // This connector is not stored in connector_, so TearDown would not free it.
      delete connector;
    });
    EXPECT_FALSE(started);
  }

  bool started = false;
  OnIo([&] {
    connector_ = mivosocket_create_tcpcnn_direct();
    connector_->SetSink(&sink_);
    started = connector_->Connect("::1", port, 3000);
  });
  ASSERT_TRUE(started);
  ASSERT_TRUE(log_.WaitForCount(1));
  LetPassesRun();
  // The refused attempts shared this sink, so a single entry also shows that they reported
  // nothing.
  EXPECT_EQ(std::vector<std::string>{"connected"}, log_.events());
  ASSERT_TRUE(mivosocket_isvalid(sink_.handle));
  u16 peer_port = 0;
  ASSERT_TRUE(mivosocket_get_peer_port(sink_.handle, &peer_port));
  EXPECT_EQ(port, peer_port);
}

// The port is bound but has no listener, so the connect is refused, and holding the descriptor
// keeps the port from being taken by others meanwhile. One round runs with time-out 0 and one with
// 3000 ms; both must log "error" once and no "timeout".
TEST_F(ConnectorTest, RefusedConnectIsOneErrorWithOrWithoutTimeOut) {
  for (unsigned timeout_ms : {0u, 3000u}) {
    SCOPED_TRACE(timeout_ms);
    // Each round gets its own log, as an entry left from the first would satisfy the wait in the
    // second at once.
    EventLog log;
    ConnectSink sink(&log);
    Fd closed_port(BindLoopbackNoListen());
    CMIVOITCPCnnSocket* connector = nullptr;
    bool started = false;
    OnIo([&] {
      connector = mivosocket_create_tcpcnn_direct();
      connector->SetSink(&sink);
      started =
          connector->Connect("127.0.0.1", LocalPort(closed_port.get()),
                             timeout_ms);
    });
    ASSERT_TRUE(started);
    ASSERT_TRUE(log.WaitForCount(1));
    LetPassesRun();
    EXPECT_EQ(std::vector<std::string>{"error"}, log.events());
    // Must happen before the local sink and log go out of scope at the end of the round.
    OnIo([&] { delete connector; });
  }
}

// Loopback drops the SYNs of a listener whose accept queue is full, so a
// connect to it stays pending: the closest to a silent host that needs no
// outside address.
TEST_F(ConnectorTest, PendingConnectTimesOut) {
  Fd listener(ListenLoopback(0));
  const u16 port = LocalPort(listener.get());
  std::vector<Fd> fillers;
  bool queue_full = false;
  // A connect that is still not writable after 200 ms is the sign of a full queue. How many fit
  // first depends on the system, so up to eight are tried, and fillers keeps their descriptors
  // open so that the queue stays full.
  for (int i = 0; i < 8 && !queue_full; ++i) {
    fillers.emplace_back(StartConnect(port));
    queue_full = !WaitWritable(fillers.back().get(), 200);
  }
  ASSERT_TRUE(queue_full);

  // Read before Connect, so delays between the threads can only lengthen the measured span and
  // never push it below 300 ms.
  const auto started = Clock::now();
  ASSERT_TRUE(Connect(port, 300));
  ASSERT_TRUE(log_.WaitForCount(1));
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(300));
  LetPassesRun();
  EXPECT_EQ(std::vector<std::string>{"timeout"}, log_.events());
}

TEST_F(ConnectorTest, BindFailureIsReportedAndTheConnectGoesOn) {
  // Installed before the connect starts, so that a report made inside Connect is not missed.
  LogCapture capture;
  Fd listener(ListenLoopback(4));
  // A documentation address is on no local interface: bind fails locally.
  ASSERT_TRUE(Connect(LocalPort(listener.get()), 3000, "192.0.2.1"));
  ASSERT_TRUE(log_.WaitForCount(1));
  EXPECT_EQ("connected", log_.events()[0]);
  // The sink sees an ordinary "connected", so the log report is the one trace of the failed bind.
  EXPECT_TRUE(capture.has_report(
      "CFEventProxy", "CMIVOTCPCnnSocket::Connect mivosocket_bind failed."));
}

TEST_F(ConnectorTest, BoundConnectUsesTheBindAddress) {
  Fd listener(ListenLoopback(4));
  ASSERT_TRUE(Connect(LocalPort(listener.get()), 3000, "127.0.0.1"));
  ASSERT_TRUE(log_.WaitForCount(1));
  EXPECT_EQ("connected", log_.events()[0]);
}

// The false result is the whole answer: a caller whose connect did not start must not get a
// callback as well.
TEST_F(ConnectorTest, ConnectThatCannotStartGivesFalseAndNoReport) {
  for (const char* ip : {"", "not an address"}) {
    bool started = true;
    OnIo([&] {
      CMIVOITCPCnnSocket* connector = mivosocket_create_tcpcnn_direct();
      connector->SetSink(&sink_);
      started = connector->Connect(ip, 80, 0);
      delete connector;
    });
    EXPECT_FALSE(started) << ip;
  }
  // Passes run even though the connectors are gone, so that a report queued during Connect would
  // still show.
  LetPassesRun();
  EXPECT_TRUE(log_.events().empty());
}

// ---------------------------------------------------------------------------
// Stream socket

class StreamSink : public CMIVOITCPSocketSink {
 public:
  explicit StreamSink(EventLog* log) : log_(log) {}
  // Reads up to 64 bytes in one call and logs them after "recv:"; a zero or negative result is
  // logged as an empty text. The optional delete comes last because the socket cannot be used
  // after it.
  void OnRecv(CMIVOITCPSocket* socket) override {
    char buffer[64];
    const int n = socket->Recv(buffer, sizeof(buffer));
    log_->Add("recv:" + std::string(buffer, n > 0 ? n : 0));
    if (destroy_in_recv) delete socket;
  }
  void OnSend(CMIVOITCPSocket*) override { log_->Add("send"); }
  // Logs the handle as the socket reports it during the callback, so "close:-1" means it was
  // already invalid when the sink was told.
  void OnClose(CMIVOITCPSocket* socket) override {
    log_->Add("close:" + std::to_string(socket->GetSocket()));
    if (destroy_in_close) delete socket;
  }
  // These two let a test delete the socket from inside its own callback, while the code that made
  // the call is still on the stack.
  bool destroy_in_recv = false;
  bool destroy_in_close = false;

 private:
  EventLog* log_;
};

// Gives one end of a Unix socket pair to the stream under test and keeps the other in peer_, so a
// test can play the remote side with plain read, write and close.
class StreamTest : public IoThreadTest {
 protected:
  void SetUp() override {
    IoThreadTest::SetUp();
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
    ours_ = fds[0];
    peer_.reset(fds[1]);
  }
  void TearDown() override {
    // A test whose sink deletes the stream has to set stream_ to null before this point, or the
    // object would be deleted twice.
    OnIo([this] { delete stream_; });
    IoThreadTest::TearDown();
  }
  void AttachStream() {
    OnIo([&] {
      stream_ = mivosocket_create_tcp();
      // Set before Attach, which arms the events; an event that finds no sink is dropped.
      stream_->SetSink(&sink_);
      stream_->Attach(ours_);
    });
  }
  // Blocks until there is data or the stream's end is closed. End of file and a failed read both
  // come back as an empty string.
  std::string ReadPeer() {
    char buffer[64];
    const ssize_t n = read(peer_.get(), buffer, sizeof(buffer));
    return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  }

  EventLog log_;
  StreamSink sink_{&log_};
  CMIVOITCPSocket* stream_ = nullptr;
  int ours_ = -1;  // owned by the stream once attached
  Fd peer_;
};

TEST_F(StreamTest, EachSendIsFollowedByOneOnSend) {
  AttachStream();
  ASSERT_TRUE(log_.WaitForCount(1));  // writing is armed by Attach
  LetPassesRun();
  EXPECT_EQ(1, log_.Count("send"));

  // Attach accounts for the first "send". This Send arms writing again and brings the count to 2,
  // and it must stay there while nothing more is sent.
  int sent = 0;
  OnIo([&] { sent = stream_->Send("hello", 5); });
  EXPECT_EQ(5, sent);
  EXPECT_EQ("hello", ReadPeer());
  ASSERT_TRUE(log_.WaitForCount(2));
  LetPassesRun();
  EXPECT_EQ(2, log_.Count("send"));
}

TEST_F(StreamTest, DeliversWhatThePeerSends) {
  AttachStream();
  // Waits for the OnSend that Attach causes, so that the entry for the data lands at index 1.
  ASSERT_TRUE(log_.WaitForCount(1));
  ASSERT_EQ(3, write(peer_.get(), "abc", 3));
  ASSERT_TRUE(log_.WaitForCount(2));
  EXPECT_EQ("recv:abc", log_.events()[1]);
}

TEST_F(StreamTest, PeerCloseIsReportedOnceWithTheHandleGone) {
  AttachStream();
  ASSERT_TRUE(log_.WaitForCount(1));
  // Closing the peer gives our end an end of file, which must arrive as OnClose and not as an
  // OnRecv with no data.
  peer_.reset();
  ASSERT_TRUE(log_.WaitForCount(2));
  LetPassesRun();
  EXPECT_EQ((std::vector<std::string>{"send", "close:-1"}), log_.events());
  // Starts at a value other than MIVOSOCKET_INVALID, so the check depends on what GetSocket
  // returns.
  int socket = 0;
  OnIo([&] { socket = stream_->GetSocket(); });
  EXPECT_EQ(MIVOSOCKET_INVALID, socket);
}

TEST_F(StreamTest, SurvivesDeletionInsideOnRecv) {
  sink_.destroy_in_recv = true;
  // Bytes are waiting before the first pass: readable and writable fire
  // together, and the deletion in OnRecv must swallow the OnSend.
  ASSERT_EQ(2, write(peer_.get(), "hi", 2));
  AttachStream();
  ASSERT_TRUE(log_.WaitForCount(1));
  LetPassesRun();
  stream_ = nullptr;  // deleted by the sink
  EXPECT_EQ(std::vector<std::string>{"recv:hi"}, log_.events());
  EXPECT_EQ("", ReadPeer());  // our end was closed with the object
}

TEST_F(StreamTest, SurvivesDeletionInsideOnClose) {
  sink_.destroy_in_close = true;
  AttachStream();
  ASSERT_TRUE(log_.WaitForCount(1));
  peer_.reset();
  // The two entries are the "send" from Attach and the "close:-1" during which the sink deletes
  // the stream.
  ASSERT_TRUE(log_.WaitForCount(2));
  LetPassesRun();
  stream_ = nullptr;
  EXPECT_EQ(1, log_.Count("close:-1"));
}

TEST_F(StreamTest, DetachStopsEventsAndKeepsTheHandleOpen) {
  AttachStream();
  ASSERT_TRUE(log_.WaitForCount(1));
  int detached = MIVOSOCKET_INVALID;
  int after = 0;
  OnIo([&] {
    detached = stream_->Detach();
    after = stream_->GetSocket();
  });
  // Detach has handed the handle back, so the test now has to close it.
  Fd owned(detached);
  EXPECT_EQ(ours_, detached);
  EXPECT_EQ(MIVOSOCKET_INVALID, after);
  // The byte must stay in the kernel's queue: the log still holds just the "send" from Attach, and
  // one byte is reported as available.
  ASSERT_EQ(1, write(peer_.get(), "z", 1));
  LetPassesRun();
  EXPECT_EQ(1u, log_.events().size());
  EXPECT_EQ(1u, mivosocket_get_recv_available(owned.get()));
}

TEST_F(StreamTest, CallsWithoutAHandleFail) {
  AttachStream();
  OnIo([&] { stream_->Close(); });
  // With the handle closed, each call fails in its own way: -1 from Send and Recv, 0 from
  // GetRecvAvailable, and false from the option, port and event calls.
  OnIo([&] {
    char buffer[4];
    int bytes = 0;
    u16 port = 0;
    EXPECT_EQ(MIVOSOCKET_INVALID, stream_->GetSocket());
    EXPECT_EQ(-1, stream_->Send("x", 1));
    EXPECT_EQ(-1, stream_->Recv(buffer, sizeof(buffer)));
    EXPECT_EQ(0u, stream_->GetRecvAvailable());
    EXPECT_FALSE(stream_->SetSendBufSize(4096));
    EXPECT_FALSE(stream_->GetSendBufSize(&bytes));
    EXPECT_FALSE(stream_->SetRecvBufSize(4096));
    EXPECT_FALSE(stream_->GetRecvBufSize(&bytes));
    EXPECT_FALSE(stream_->SetNoDelay(true));
    EXPECT_FALSE(stream_->GetLocalPort(&port));
    EXPECT_FALSE(stream_->GetPeerPort(&port));
    EXPECT_FALSE(stream_->SelectEvent(MIVOFE_READ, false));
  });
}

// The handle is valid here, so -1 can only come from the argument checks: a null pointer, or a
// length of 0.
TEST_F(StreamTest, BadArgumentsGiveMinusOne) {
  AttachStream();
  OnIo([&] {
    char buffer[4];
    EXPECT_EQ(-1, stream_->Send(nullptr, 1));
    EXPECT_EQ(-1, stream_->Send("x", 0));
    EXPECT_EQ(-1, stream_->Recv(nullptr, 4));
    EXPECT_EQ(-1, stream_->Recv(buffer, 0));
  });
}

u16 PeerPort(int fd) {
  u16 port = 0;
  mivosocket_get_peer_port(fd, &port);
  return port;
}

// Over a real TCP connection: options and ports of a connected stream.
TEST_F(IoThreadTest, StreamOverLoopbackReportsPortsAndOptions) {
  Fd listener(ListenLoopback(4));
  Fd client(StartConnect(LocalPort(listener.get())));
  Fd server(accept(listener.get(), nullptr, nullptr));
  // StartConnect may return before the connect is complete; the client end counts as connected
  // once it turns writable.
  ASSERT_TRUE(WaitWritable(client.get(), 2000));
  OnIo([&] {
    CMIVOITCPSocket* stream = mivosocket_create_tcp();
    // The stream takes over the handle, and deleting the stream below closes it.
    stream->Attach(client.release());
    u16 local = 0, peer = 0;
    int bytes = 0;
    EXPECT_TRUE(stream->GetLocalPort(&local));
    // The client's own port is what the server side sees as its peer port, so both ends must name
    // the same number.
    EXPECT_EQ(PeerPort(server.get()), local);
    EXPECT_TRUE(stream->GetPeerPort(&peer));
    EXPECT_EQ(LocalPort(listener.get()), peer);
    EXPECT_TRUE(stream->SetNoDelay(true));
    EXPECT_TRUE(stream->SetSendBufSize(65536));
    EXPECT_TRUE(stream->GetSendBufSize(&bytes));
    // Systems may adjust the requested size, Linux for one doubles it, so no exact value is
    // expected.
    EXPECT_GT(bytes, 0);
    delete stream;
  });
}

// ---------------------------------------------------------------------------
// Listening socket

class ListenSink : public CMIVOITCPListenSocketSink {
 public:
  explicit ListenSink(EventLog* log) : log_(log) {}
  // Keeps the port from the callback, so that a test listening on port 0 can compare it with the
  // one GetLocalPort gives.
  void OnListen(u16 port, CMIVOITCPListenSocket*) override {
    listened_port = port;
    log_->Add("listen");
  }
  // The accepted handle is closed at once, since the tests only count connections and never use
  // them.
  void OnAccept(CMIVOITCPListenSocket* socket) override {
    const int accepted = socket->Accept();
    log_->Add(mivosocket_isvalid(accepted) ? "accept" : "accept-failed");
    if (mivosocket_isvalid(accepted)) close(accepted);
  }
  void OnClose(CMIVOITCPListenSocket*) override { log_->Add("close"); }
  u16 listened_port = 0;

 private:
  EventLog* log_;
};

class ListenTest : public IoThreadTest {
 protected:
  void TearDown() override {
    OnIo([this] { delete listener_; });
    IoThreadTest::TearDown();
  }
  // Listens on the I/O thread; the port, 0 on failure.
  u16 Listen(int accept_timeout_ms) {
    bool listening = false;
    u16 port = 0;
    // Port 0 asks the system for a free port, so GetLocalPort is needed to learn which one the
    // tests must connect to.
    OnIo([&] {
      listener_ = mivosocket_create_listen_direct();
      listener_->SetSink(&sink_);
      listening = listener_->Listen("127.0.0.1", 0, accept_timeout_ms, 8);
      listener_->GetLocalPort(&port);
    });
    return listening ? port : 0;
  }

  EventLog log_;
  ListenSink sink_{&log_};
  CMIVOITCPListenSocket* listener_ = nullptr;
};

TEST_F(ListenTest, WithoutTimeOutEveryConnectionIsAccepted) {
  const u16 port = Listen(-1);
  ASSERT_NE(0, port);
  EXPECT_EQ(port, sink_.listened_port);
  Fd first(StartConnect(port));
  // Two entries are "listen" and the first "accept". Waiting for them before the second connect
  // keeps the two connections from arriving together.
  ASSERT_TRUE(log_.WaitForCount(2));
  Fd second(StartConnect(port));
  ASSERT_TRUE(log_.WaitForCount(3));
  LetPassesRun();
  EXPECT_EQ((std::vector<std::string>{"listen", "accept", "accept"}),
            log_.events());
}

TEST_F(ListenTest, TimeOutWithoutConnectionIsAClose) {
  // Read before Listen starts the 200 ms, so the measured span cannot come out shorter than the
  // time-out.
  const auto started = Clock::now();
  ASSERT_NE(0, Listen(200));
  ASSERT_TRUE(log_.WaitForCount(2));
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(200));
  LetPassesRun();
  EXPECT_EQ((std::vector<std::string>{"listen", "close"}), log_.events());
}

TEST_F(ListenTest, EachConnectionRestartsTheTimeOut) {
  const u16 port = Listen(300);
  ASSERT_NE(0, port);
  Fd first(StartConnect(port));
  ASSERT_TRUE(log_.WaitForCount(2));
  // Read after the first accept and before the second connect. The second accept starts the 300 ms
  // anew, so "close" must come at least 300 ms after this point; a time-out still running from
  // Listen or from the first accept would end sooner.
  const auto accepted = Clock::now();
  Fd second(StartConnect(port));
  ASSERT_TRUE(log_.WaitForCount(4));
  EXPECT_GE(Clock::now() - accepted, std::chrono::milliseconds(300));
  EXPECT_EQ((std::vector<std::string>{"listen", "accept", "accept", "close"}),
            log_.events());
}

TEST_F(ListenTest, AttachTakesAListeningHandle) {
  Fd handle(ListenLoopback(4));
  // Has to be read before release, after which the Fd no longer holds the handle.
  const u16 port = LocalPort(handle.get());
  bool attached = false, invalid = true;
  OnIo([&] {
    listener_ = mivosocket_create_listen_direct();
    listener_->SetSink(&sink_);
    // The invalid handle goes first, so the same object must still accept a good one after the
    // refusal.
    invalid = listener_->Attach(MIVOSOCKET_INVALID, -1);
    attached = listener_->Attach(handle.release(), -1);
  });
  EXPECT_FALSE(invalid);
  ASSERT_TRUE(attached);
  Fd client(StartConnect(port));
  ASSERT_TRUE(log_.WaitForCount(1));
  // Attach makes no "listen" entry, unlike Listen, so the accept is the first one.
  EXPECT_EQ("accept", log_.events()[0]);
}

// The Fd keeps its port taken while Listen tries the same one. The failure must come back as
// false, with neither OnListen nor OnClose.
TEST_F(ListenTest, ListenOnABusyPortFails) {
  Fd busy(ListenLoopback(4));
  bool listening = true;
  OnIo([&] {
    listener_ = mivosocket_create_listen_direct();
    listener_->SetSink(&sink_);
    listening =
        listener_->Listen("127.0.0.1", LocalPort(busy.get()), -1, 8);
  });
  EXPECT_FALSE(listening);
  EXPECT_TRUE(log_.events().empty());
}

TEST_F(ListenTest, CloseStopsAccepting) {
  const u16 port = Listen(-1);
  ASSERT_NE(0, port);
  u16 after = 1;
  // Close and the two calls share one OnIo, so the listener must refuse them right after Close,
  // without waiting for another pass.
  OnIo([&] {
    listener_->Close();
    EXPECT_FALSE(listener_->GetLocalPort(&after));
    EXPECT_EQ(MIVOSOCKET_INVALID, listener_->Accept());
  });
}

// ---------------------------------------------------------------------------
// Factories and proxy settings

TEST_F(IoThreadTest, ProxyTypeDisablesOnlyTheProxyAwareFactories) {
  // Calls the ten factories on the I/O thread, notes in a fixed order which gave an object, and
  // deletes the results, null ones included. The current proxy type goes out through the pointer.
  auto made = [this](int* out_type) {
    std::vector<bool> present;
    OnIo([&] {
      CMIVOITCPCnnSocket* c1 = mivosocket_create_tcpcnn();
      CMIVOITCPCnnSocket* c2 = mivosocket_create_tcpcnn_direct();
      CMIVOITCPCnnSocket* c3 = mivosocket_create_tcpcnn_direct2();
      CMIVOITCPSocket* t = mivosocket_create_tcp();
      CMIVOITCPListenSocket* l1 = mivosocket_create_listen();
      CMIVOITCPListenSocket* l2 = mivosocket_create_listen_direct();
      CMIVOITCPListenSocket* l3 = mivosocket_create_listen_direct2();
      CMIVOIUDPSocket* u1 = mivosocket_create_udp();
      CMIVOIUDPSocket* u2 = mivosocket_create_udp_direct();
      CMIVOIUDPSocketICMP* i = mivosocket_create_icmp();
      present = {c1 != nullptr, c2 != nullptr, c3 != nullptr, t != nullptr,
                 l1 != nullptr, l2 != nullptr, l3 != nullptr, u1 != nullptr,
                 u2 != nullptr, i != nullptr};
      delete c1; delete c2; delete c3; delete t; delete l1;
      delete l2; delete l3; delete u1; delete u2; delete i;
    });
    mivosocket_get_proxy_type(out_type);
    return present;
  };

  int type = -1;
  EXPECT_EQ(std::vector<bool>(10, true), made(&type));
  EXPECT_EQ(0, type);

  mivosocket_set_proxy(5, "proxy.invalid", 1080, "user", "secret");
  // The false entries at indexes 0, 4 and 7 are mivosocket_create_tcpcnn, mivosocket_create_listen
  // and mivosocket_create_udp; the other seven still give objects.
  EXPECT_EQ((std::vector<bool>{false, true, true, true, false, true, true,
                               false, true, true}),
            made(&type));
  EXPECT_EQ(5, type);
  // The type is also the return value, and a null pointer is accepted when that is all the caller
  // wants.
  EXPECT_EQ(5, mivosocket_get_proxy_type(nullptr));

  // Empty and null texts keep the stored ones; the type always changes.
  mivosocket_set_proxy(2, "", 0, nullptr, nullptr);
  EXPECT_EQ(2, mivosocket_get_proxy_type(nullptr));

  // The proxy settings belong to no socket object or fixture, so clearing them also keeps type 2
  // from reaching later tests.
  mivosocket_clear_proxy();
  EXPECT_EQ(std::vector<bool>(10, true), made(&type));
  EXPECT_EQ(0, type);
}

}  // namespace
