/*
 * Runs a real holder on an I/O task thread against one end of a socket pair, while the test thread
 * plays the peer on the other. The fixture's tests touch the holder inside OnIo, because it binds
 * to the table of the thread that builds it, and read the captured results straight after. Events
 * reach Probe, which logs them as strings for WaitForCount to wait on. LetPassesRun then gives an
 * unwanted further event time to appear before the log is checked.
 */
#include "xplatform/common/mivofesocket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "testing/mivolog_capture.h"
#include "xplatform/common/mivosocket.h"
#include "xplatform/common/mivosocketobj_testing.h"

namespace {

using mivo_testing::EventLog;
using mivo_testing::Fd;
using mivo_testing::IoThreadTest;
using mivo_testing::LogCapture;

// A holder with a sink that logs its calls and may destroy the holder from
// inside one of them.
class Probe : public CMIVOFESocketSink {
 public:
  Probe(EventLog* log, int socket) : log_(log), fe_(new CMIVOFESocket()) {
    fe_->SetSink(this);
    fe_->Attach(socket);
  }
  ~Probe() override { delete fe_; }

  CMIVOFESocket* fe() { return fe_; }
  // Destroys the holder inside the named callback.
  void DestroyIn(const std::string& callback) { destroy_in_ = callback; }

  void OnRead() override { Record("read"); }
  void OnWrite() override { Record("write"); }
  void OnClose() override {
    // Read before Record can delete the holder; -1 here shows that the socket was already closed.
    Record("close:" + std::to_string(fe_ ? fe_->GetSocket() : -2));
  }
  void OnTimeout() override { Record("timeout"); }

 private:
  // Matches on the part before the colon, so "close:-1" meets a destroy_in_ of "close" and is
  // logged as "close:-1+destroyed". Clearing fe_ after the delete keeps the destructor from
  // deleting it twice.
  void Record(const std::string& event) {
    log_->Add(event.substr(0, event.find(':')) == destroy_in_
                  ? event + "+destroyed"
                  : event);
    if (event.substr(0, event.find(':')) == destroy_in_) {
      delete fe_;
      fe_ = nullptr;
    }
  }

  EventLog* log_;
  CMIVOFESocket* fe_;
  std::string destroy_in_;
};

class FESocketTest : public IoThreadTest {
 protected:
  void SetUp() override {
    IoThreadTest::SetUp();
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
    ours_ = fds[0];
    peer_.reset(fds[1]);
  }
  void TearDown() override {
    // The holder has to go on the thread whose table serves it, so this comes before the base
    // class's teardown.
    OnIo([this] { delete probe_; });
    IoThreadTest::TearDown();
  }

  EventLog log_;
  Probe* probe_ = nullptr;
  int ours_ = -1;  // owned by the probe's holder
  Fd peer_;
};

TEST_F(FESocketTest, ReadableWithBytesWaitingIsARead) {
  bool selected = false;
  OnIo([&] {
    probe_ = new Probe(&log_, ours_);
    selected = probe_->fe()->SelectEvent(MIVOFE_READ, false);
  });
  ASSERT_TRUE(selected);
  ASSERT_EQ(1, write(peer_.get(), "x", 1));
  ASSERT_TRUE(log_.WaitForCount(1));
  // Probe never drains the byte and reading stays wanted, so later passes may log more reads; only
  // the first entry is certain.
  EXPECT_EQ("read", log_.events()[0]);
}

TEST_F(FESocketTest, PeerCloseClosesTheSocketAndReportsOnce) {
  OnIo([&] {
    probe_ = new Probe(&log_, ours_);
    probe_->fe()->SelectEvent(MIVOFE_READ, false);
  });
  peer_.reset();
  ASSERT_TRUE(log_.WaitForCount(1));
  LetPassesRun();
  // The holder had closed its socket before telling the sink.
  EXPECT_EQ(std::vector<std::string>{"close:-1"}, log_.events());
}

TEST_F(FESocketTest, WithoutPeekAnEmptyReadIsStillARead) {
  OnIo([&] {
    probe_ = new Probe(&log_, ours_);
    probe_->fe()->SetPeekOnRead(false);
    probe_->fe()->SelectEvent(MIVOFE_READ, false);
  });
  peer_.reset();
  ASSERT_TRUE(log_.WaitForCount(1));
  EXPECT_EQ("read", log_.events()[0]);
}

TEST_F(FESocketTest, DestroyedInOnReadGetsNothingMoreFromThatEvent) {
  // Written before registering, so that the first pass already finds the socket both readable and
  // writable.
  ASSERT_EQ(1, write(peer_.get(), "x", 1));
  OnIo([&] {
    probe_ = new Probe(&log_, ours_);
    probe_->DestroyIn("read");
    // Readable and writable in the same pass.
    probe_->fe()->SelectEvent(MIVOFE_READ | MIVOFE_WRITE, false);
  });
  ASSERT_TRUE(log_.WaitForCount(1));
  LetPassesRun();
  EXPECT_EQ(std::vector<std::string>{"read+destroyed"}, log_.events());
}

TEST_F(FESocketTest, DestroyedInOnCloseIsSafe) {
  OnIo([&] {
    probe_ = new Probe(&log_, ours_);
    probe_->DestroyIn("close");
    // The end of stream arrives as a read with no bytes available, which leads to CloseAndNotify;
    // OnClose is its last step, so the delete is harmless there.
    probe_->fe()->SelectEvent(MIVOFE_READ, false);
  });
  peer_.reset();
  ASSERT_TRUE(log_.WaitForCount(1));
  LetPassesRun();
  EXPECT_EQ(std::vector<std::string>{"close:-1+destroyed"}, log_.events());
}

TEST_F(FESocketTest, WritingIsArmedOnceReadingStays) {
  OnIo([&] {
    probe_ = new Probe(&log_, ours_);
    // With write as the only interest nothing is persistent: delivery empties the interest and the
    // table erases the entry after the callback.
    probe_->fe()->SelectEvent(MIVOFE_WRITE, false);
  });
  ASSERT_TRUE(log_.WaitForCount(1));
  LetPassesRun();
  EXPECT_EQ(1, log_.Count("write"));
  // Writing again needs a new arming; the table forgot the spent entry.
  bool rearmed = false;
  OnIo([&] { rearmed = probe_->fe()->SelectEvent(MIVOFE_WRITE, false); });
  ASSERT_TRUE(rearmed);
  ASSERT_TRUE(log_.WaitForCount(2));
  EXPECT_EQ(2, log_.Count("write"));
}

TEST_F(FESocketTest, SelectEventOnceTimesOutAndReplacesARegistration) {
  const auto started = std::chrono::steady_clock::now();
  bool once = false;
  OnIo([&] {
    probe_ = new Probe(&log_, ours_);
    probe_->fe()->SelectEvent(MIVOFE_READ, false);
    // The table refuses a second entry for a socket, so this succeeds only because the read
    // registration is dropped first.
    once = probe_->fe()->SelectEventOnce(MIVOFE_READ, 100);
  });
  ASSERT_TRUE(once);
  ASSERT_TRUE(log_.WaitForCount(1));
  EXPECT_GE(std::chrono::steady_clock::now() - started,
            std::chrono::milliseconds(100));
  EXPECT_EQ("timeout", log_.events()[0]);
  // The one-shot entry left the table with its time-out.
  bool registered = true;
  OnIo([&] {
    registered = mivofe_isset(CMIVOTaskIO::GetCurrentFE(), ours_);
  });
  EXPECT_FALSE(registered);
}

TEST_F(FESocketTest, RemoveDropsInterestAndDetachKeepsTheSocketOpen) {
  int detached = -1;
  bool removed = false;
  bool registered = true;
  OnIo([&] {
    probe_ = new Probe(&log_, ours_);
    probe_->fe()->SelectEvent(MIVOFE_READ, false);
    removed = probe_->fe()->SelectEvent(MIVOFE_READ, true);
    // The removal above emptied the interest and erased the entry, so this registers afresh and
    // gives Detach something to drop.
    probe_->fe()->SelectEvent(MIVOFE_READ, false);
    detached = probe_->fe()->Detach();
    registered = mivofe_isset(CMIVOTaskIO::GetCurrentFE(), ours_);
  });
  // The holder no longer holds the descriptor, so closing it falls to the test.
  Fd owned(detached);
  EXPECT_TRUE(removed);
  EXPECT_FALSE(registered);
  EXPECT_EQ(ours_, detached);
  ASSERT_EQ(1, write(peer_.get(), "x", 1));
  char c = 0;
  EXPECT_EQ(1, read(owned.get(), &c, 1));  // still open, and ours
  LetPassesRun();
  EXPECT_TRUE(log_.events().empty());
}

TEST_F(FESocketTest, OperationsWithoutASocketFail) {
  bool closed = true, selected = true, once = true;
  OnIo([&] {
    CMIVOFESocket fe;
    closed = fe.Close();
    selected = fe.SelectEvent(MIVOFE_READ, false);
    once = fe.SelectEventOnce(MIVOFE_READ, 0);
    EXPECT_EQ(MIVOSOCKET_INVALID, fe.Detach());
  });
  EXPECT_FALSE(closed);
  EXPECT_FALSE(selected);
  EXPECT_FALSE(once);
  // No probe took this end, so nothing else would close it.
  close(ours_);
}

TEST_F(FESocketTest, DirectCallbackDeliversOneEventKind) {
  OnIo([&] {
    probe_ = new Probe(&log_, ours_);
    // The direct callback ignores its table and socket arguments, hence the null. Write is tested
    // before time-out, so the first call logs only "write".
    CMIVOFESocket::OnFESocketEvent(nullptr, ours_,
                                   MIVOFE_WRITE | MIVOFE_TIMEOUT,
                                   probe_->fe());
    CMIVOFESocket::OnFESocketEvent(nullptr, ours_, MIVOFE_TIMEOUT,
                                   probe_->fe());
  });
  EXPECT_EQ((std::vector<std::string>{"write", "timeout"}), log_.events());
}

TEST(FESocketNoTaskTest, AThreadWithoutATaskHasNoTable) {
  LogCapture capture;
  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
  Fd peer(fds[1]);
  bool selected = true;
  bool closed = false;
  std::thread plain([&] {
    CMIVOFESocket fe;
    fe.Attach(fds[0]);
    selected = fe.SelectEvent(MIVOFE_READ, false);
    closed = fe.Close();
  });
  // Joining first makes the flags written by the thread ready to read.
  plain.join();
  EXPECT_TRUE(capture.has_report("task", "get task error"));
  EXPECT_FALSE(selected);
  EXPECT_TRUE(closed);  // closing needs no table
}

}  // namespace
