/*
 * Drives real descriptors (local socket pairs, pipes and loopback TCP) through the socket table
 * and checks which callbacks ran, with which bits and in what order. The fixture gives a test its
 * own table and one Recorder, and its registration helpers pass that recorder as callback data, so
 * event and removal callbacks land in one log that the assertions read. A test calls a single pass
 * directly when the outcome is already settled, or repeats passes under a time limit. Some
 * deadline tests shift the library's clock instead of sleeping, and teardown sets that shift back.
 * The last test leaves the fixture aside and checks how CFEventPump holds references on its
 * handler targets.
 */
#include "xplatform/common/mivofevent.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <vector>

#include "gtest/gtest.h"
#include "xplatform/common/mivorefcount.h"
#include "xplatform/common/mivotime.h"

namespace {

// A connected pair of local stream sockets, closed at the end of the test.
struct SocketPair {
  SocketPair() {
    // Both ends start at -1 so that the destructor closes nothing if socketpair fails.
    int fds[2] = {-1, -1};
    // A constructor cannot use the ASSERT macros, so a failure here is recorded and the test
    // carries on.
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
    a = fds[0];
    b = fds[1];
  }
  ~SocketPair() {
    if (a >= 0) close(a);
    if (b >= 0) close(b);
  }
  // Closing one end makes the other see a hang-up. The -1 stops the destructor from closing the
  // number a second time, when it might already belong to another descriptor.
  void CloseB() {
    close(b);
    b = -1;
  }
  int a;
  int b;
};

struct Event {
  int socket;
  int events;
};

// Records every callback of a table; an optional hook runs inside the event
// callback so that tests can reshape the table during a pass.
struct Recorder {
  std::vector<Event> events;
  std::vector<int> removed;
  std::function<void(mivofe_table*, int, int)> hook;

  static void OnEvent(mivofe_table* table, int socket, int events, void* data) {
    Recorder* self = static_cast<Recorder*>(data);
    // The event is logged before the hook runs, so whatever the hook does to the table, the log
    // already holds the event that triggered it.
    self->events.push_back({socket, events});
    if (self->hook) self->hook(table, socket, events);
  }
  // Gets the same data pointer as OnEvent, so a removal is credited to the recorder the entry was
  // registered with, even after the socket has been registered again with another one.
  static void OnRemove(mivofe_table*, int socket, void* data) {
    static_cast<Recorder*>(data)->removed.push_back(socket);
  }
  int EventsFor(int socket) const {
    int n = 0;
    for (const Event& e : events) n += e.socket == socket;
    return n;
  }
  int RemovalsOf(int socket) const {
    int n = 0;
    for (int s : removed) n += s == socket;
    return n;
  }
};

class FEventTest : public ::testing::Test {
 protected:
  void SetUp() override { table_ = mivofe_create(); }
  // Locals of the test, such as its socket pairs, are already gone here, so the table may still
  // hold closed descriptors. That is harmless because destroying the table drops entries without
  // calling back.
  void TearDown() override {
    mivofe_destroy(table_);
    // The offset belongs to no table, so without this reset it would carry over into the next
    // test.
    mivo_clock_set_test_offset_ms(0);
  }

  int Add(int s, int interest, int persistent) {
    return mivofe_add(table_, s, interest, persistent, Recorder::OnEvent, &rec_,
                      Recorder::OnRemove);
  }
  int AddOnce(int s, int interest, unsigned ms) {
    return mivofe_addonce(table_, s, interest, Recorder::OnEvent, &rec_, ms,
                          Recorder::OnRemove);
  }
  // Dispatches until `done` holds or a generous bound passes.
  bool DispatchUntil(const std::function<bool()>& done) {
    // The limit uses the standard steady clock, which the test offset does not move, so a test
    // that jumps far ahead does not run out of time here.
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The condition is checked before the first pass, so one that already holds costs no dispatch
    // and adds no extra events. With sockets registered, a pass that finds nothing ready waits up
    // to 1 ms, which paces the loop.
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      mivofe_dispatch(table_);
    }
    return true;
  }

  mivofe_table* table_ = nullptr;
  Recorder rec_;
};

// ASSERT_EQ returns from this helper alone, not from the calling test. It also requires the helper
// to return void.
void WriteByte(int s) { ASSERT_EQ(1, write(s, "x", 1)); }

TEST_F(FEventTest, EmptyTableDispatchesNothing) {
  EXPECT_EQ(0, mivofe_dispatch(table_));
  EXPECT_EQ(0, mivofe_count(table_));
}

TEST_F(FEventTest, RegistrationRefusalsLeaveTableUnchanged) {
  SocketPair p;
  struct Case {
    const char* what;
    std::function<int()> call;
    int error;
  };
  // One valid entry goes in first, so each refusal can be checked against a known state: count 1,
  // p.a present, p.b absent.
  ASSERT_EQ(0, Add(p.a, MIVOFE_READ, MIVOFE_READ));
  const Case cases[] = {
      {"add with no interest", [&] { return Add(p.b, 0, 0); }, EINVAL},
      {"addonce with no interest", [&] { return AddOnce(p.b, 0, 100); }, EINVAL},
      {"add of a negative socket", [&] { return Add(-1, MIVOFE_READ, 0); },
       EINVAL},
      {"add of a registered socket", [&] { return Add(p.a, MIVOFE_WRITE, 0); },
       EEXIST},
      {"addonce of a registered socket",
       [&] { return AddOnce(p.a, MIVOFE_WRITE, 0); }, EEXIST},
      {"set on an unknown socket",
       [&] { return mivofe_set(table_, p.b, MIVOFE_READ); }, EBADF},
      {"unset on an unknown socket",
       [&] { return mivofe_unset(table_, p.b, MIVOFE_ALL); }, EBADF},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that a number left by the previous refusal cannot pass for this
    // one's.
    errno = 0;
    EXPECT_EQ(c.error, c.call()) << c.what;
    EXPECT_EQ(c.error, errno) << c.what;
    EXPECT_EQ(1, mivofe_count(table_)) << c.what;
    EXPECT_TRUE(mivofe_isset(table_, p.a)) << c.what;
    EXPECT_FALSE(mivofe_isset(table_, p.b)) << c.what;
  }
  // A refused registration must not run the removal callback it was given.
  EXPECT_TRUE(rec_.removed.empty());
}

TEST_F(FEventTest, SixtyFifthRegistrationIsRefusedAndAllSixtyFourFire) {
  // 32 pairs give the 64 sockets that fill the table. The vector is built at its final size and
  // must not grow: moving to new storage would copy the descriptor numbers and then close them
  // along with the old elements.
  std::vector<SocketPair> pairs(MIVOFE_CAPACITY / 2);
  for (SocketPair& p : pairs) {
    ASSERT_EQ(0, Add(p.a, MIVOFE_WRITE, MIVOFE_WRITE));
    ASSERT_EQ(0, Add(p.b, MIVOFE_WRITE, MIVOFE_WRITE));
  }
  ASSERT_EQ(MIVOFE_CAPACITY, mivofe_count(table_));
  SocketPair extra;
  errno = 0;
  EXPECT_EQ(ENOMEM, Add(extra.a, MIVOFE_READ, 0));
  EXPECT_EQ(ENOMEM, errno);
  EXPECT_EQ(ENOMEM, AddOnce(extra.a, MIVOFE_READ, 0));
  EXPECT_FALSE(mivofe_isset(table_, extra.a));

  // Fresh local sockets have empty send buffers and are writable at once, so a single pass must
  // fire all 64.
  EXPECT_EQ(MIVOFE_CAPACITY, mivofe_dispatch(table_));
  ASSERT_EQ(static_cast<size_t>(MIVOFE_CAPACITY), rec_.events.size());
  // The strict comparison also rules out a socket being called twice in the pass.
  for (size_t i = 1; i < rec_.events.size(); ++i) {
    EXPECT_LT(rec_.events[i - 1].socket, rec_.events[i].socket)
        << "callbacks run in ascending socket order";
  }
  for (const Event& e : rec_.events) EXPECT_EQ(MIVOFE_WRITE, e.events);
}

TEST_F(FEventTest, PersistentReadFiresEveryPassUntilDrained) {
  SocketPair p;
  ASSERT_EQ(0, Add(p.a, MIVOFE_READ, MIVOFE_READ));
  EXPECT_EQ(0, mivofe_dispatch(table_));
  WriteByte(p.b);
  ASSERT_TRUE(DispatchUntil([&] { return rec_.events.size() == 1; }));
  // The byte has not been read yet, so the socket is still readable and the same state fires
  // again.
  EXPECT_EQ(1, mivofe_dispatch(table_));
  ASSERT_EQ(2u, rec_.events.size());
  EXPECT_EQ(MIVOFE_READ, rec_.events[1].events);

  char c;
  ASSERT_EQ(1, read(p.a, &c, 1));
  EXPECT_EQ(0, mivofe_dispatch(table_));
  EXPECT_TRUE(mivofe_isset(table_, p.a));
  EXPECT_TRUE(rec_.removed.empty());
}

TEST_F(FEventTest, OneShotWriteIsDroppedAfterFiringUntilSetAgain) {
  SocketPair p;
  // Wants 2 | 4 = 6 with only 2 persistent. When the write bit fires it is dropped, which leaves
  // 2, so the entry stays.
  ASSERT_EQ(0, Add(p.a, MIVOFE_READ | MIVOFE_WRITE, MIVOFE_READ));
  EXPECT_EQ(1, mivofe_dispatch(table_));
  ASSERT_EQ(1u, rec_.events.size());
  EXPECT_EQ(MIVOFE_WRITE, rec_.events[0].events);

  // Reading interest keeps the entry alive; writing has to be re-armed.
  EXPECT_EQ(0, mivofe_dispatch(table_));
  EXPECT_TRUE(mivofe_isset(table_, p.a));
  // Wants 6 again, but the persistent bits are still 2, so this write bit is one-shot as well.
  ASSERT_EQ(0, mivofe_set(table_, p.a, MIVOFE_WRITE));
  EXPECT_EQ(1, mivofe_dispatch(table_));
  EXPECT_EQ(2u, rec_.events.size());
  EXPECT_TRUE(rec_.removed.empty());
}

TEST_F(FEventTest, AddOnceEntryLeavesAfterItsOnlyEvent) {
  SocketPair p;
  ASSERT_EQ(0, AddOnce(p.a, MIVOFE_READ, 0));
  WriteByte(p.b);
  ASSERT_TRUE(DispatchUntil([&] { return !rec_.events.empty(); }));
  EXPECT_EQ(MIVOFE_READ, rec_.events[0].events);
  EXPECT_FALSE(mivofe_isset(table_, p.a));
  EXPECT_EQ(1, rec_.RemovalsOf(p.a));
  EXPECT_EQ(0, mivofe_dispatch(table_));
}

TEST_F(FEventTest, UnsetOfLastBitRemovesWithCallbackOnce) {
  SocketPair p;
  ASSERT_EQ(0, Add(p.a, MIVOFE_READ | MIVOFE_WRITE, MIVOFE_READ));
  // 6 without 4 leaves 2, so the entry stays and no removal callback runs. Taking away 2 below
  // leaves 0 and ends it.
  ASSERT_EQ(0, mivofe_unset(table_, p.a, MIVOFE_WRITE));
  EXPECT_TRUE(mivofe_isset(table_, p.a));
  EXPECT_TRUE(rec_.removed.empty());
  ASSERT_EQ(0, mivofe_unset(table_, p.a, MIVOFE_READ));
  EXPECT_FALSE(mivofe_isset(table_, p.a));
  EXPECT_EQ(1, rec_.RemovalsOf(p.a));
}

// Only the low eight bits are interest: unset with MIVOFE_ALL drops an entry
// whatever bits were ever added or set for it.
TEST_F(FEventTest, BitsAboveTheMaskNeverKeepAnEntryAlive) {
  SocketPair p;
  ASSERT_EQ(0, Add(p.a, MIVOFE_READ, MIVOFE_READ));
  // Only the 4 of 0x104 may be kept, giving 2 | 4 = 6, which unset with 255 brings to 0. Had 0x100
  // been stored, it would survive that mask and hold the entry in the table.
  ASSERT_EQ(0, mivofe_set(table_, p.a, 0x100 | MIVOFE_WRITE));
  ASSERT_EQ(0, mivofe_unset(table_, p.a, MIVOFE_ALL));
  EXPECT_FALSE(mivofe_isset(table_, p.a));
  EXPECT_EQ(1, rec_.RemovalsOf(p.a));

  // The same rule on the way in through add: 0x202 must be stored as 2.
  ASSERT_EQ(0, Add(p.b, 0x200 | MIVOFE_READ, 0));
  ASSERT_EQ(0, mivofe_unset(table_, p.b, MIVOFE_ALL));
  EXPECT_FALSE(mivofe_isset(table_, p.b));
  EXPECT_EQ(1, rec_.RemovalsOf(p.b));
}

TEST_F(FEventTest, CallbackDroppingItsOwnSocketRemovesOnce) {
  SocketPair p;
  // The entry disappears while the pass is still delivering its event. Dispatch must notice this
  // and not remove it again, hence the check for exactly one removal.
  rec_.hook = [](mivofe_table* t, int s, int) {
    EXPECT_EQ(0, mivofe_unset(t, s, MIVOFE_ALL));
  };
  ASSERT_EQ(0, Add(p.a, MIVOFE_WRITE, MIVOFE_WRITE));
  EXPECT_EQ(1, mivofe_dispatch(table_));
  EXPECT_EQ(1, rec_.RemovalsOf(p.a));
  EXPECT_FALSE(mivofe_isset(table_, p.a));
}

TEST_F(FEventTest, CallbackDroppingALaterFiredSocketSuppressesItsEvent) {
  SocketPair p;
  // Delivery goes by ascending descriptor number, and socketpair does not promise which end gets
  // the lower one, so the order is worked out here.
  const int first = std::min(p.a, p.b);
  const int second = std::max(p.a, p.b);
  rec_.hook = [&](mivofe_table* t, int s, int) {
    if (s == first) {
      EXPECT_EQ(0, mivofe_unset(t, second, MIVOFE_ALL));
    }
  };
  ASSERT_EQ(0, Add(first, MIVOFE_WRITE, MIVOFE_WRITE));
  ASSERT_EQ(0, Add(second, MIVOFE_WRITE, MIVOFE_WRITE));
  // Both sockets are writable when polled, but the first callback removes the second entry before
  // its turn. The return value is left unchecked; the log is what counts.
  mivofe_dispatch(table_);
  EXPECT_EQ(1, rec_.EventsFor(first));
  EXPECT_EQ(0, rec_.EventsFor(second));
  EXPECT_EQ(1, rec_.RemovalsOf(second));
  EXPECT_EQ(0, rec_.RemovalsOf(first));
}

TEST_F(FEventTest, ReRegistrationInsideAPassGetsNoEventFromThatPass) {
  SocketPair p;
  const int first = std::min(p.a, p.b);
  const int second = std::max(p.a, p.b);
  Recorder renewed;
  rec_.hook = [&](mivofe_table* t, int s, int) {
    // Acts on the lower socket alone, while the higher one's polled result is still waiting to be
    // delivered.
    if (s != first || mivofe_isset(t, second) == false) return;
    EXPECT_EQ(0, mivofe_unset(t, second, MIVOFE_ALL));
    // Same socket number, new registration: the result polled for the old entry must reach neither
    // the old recorder nor this one.
    EXPECT_EQ(0, mivofe_add(t, second, MIVOFE_WRITE, 0, Recorder::OnEvent,
                            &renewed, Recorder::OnRemove));
  };
  ASSERT_EQ(0, Add(first, MIVOFE_WRITE, MIVOFE_WRITE));
  ASSERT_EQ(0, Add(second, MIVOFE_WRITE, MIVOFE_WRITE));
  mivofe_dispatch(table_);
  EXPECT_EQ(0, rec_.EventsFor(second));
  EXPECT_TRUE(renewed.events.empty());
  EXPECT_TRUE(mivofe_isset(table_, second));

  // The first socket has persistent write interest and fires again. With the hook still set, it
  // would replace the second entry once more before its event could be delivered.
  rec_.hook = nullptr;
  mivofe_dispatch(table_);
  ASSERT_EQ(1u, renewed.events.size());
  EXPECT_EQ(MIVOFE_WRITE, renewed.events[0].events);
  EXPECT_EQ(1, renewed.RemovalsOf(second));  // its write bit was one-shot
}

TEST_F(FEventTest, HangUpReadsAsReadableWhenReadingElseAsError) {
  SocketPair reading;
  SocketPair writing;
  ASSERT_EQ(0, Add(reading.a, MIVOFE_READ, MIVOFE_READ));
  // A full send buffer keeps writability from hiding the hang-up.
  ASSERT_EQ(0, fcntl(writing.a, F_SETFL, O_NONBLOCK));
  char block[4096] = {};
  // Non-blocking mode lets this loop end with a failed write once the buffer is full; a blocking
  // socket would hang here.
  while (write(writing.a, block, sizeof(block)) > 0) {
  }
  ASSERT_EQ(0, Add(writing.a, MIVOFE_WRITE, MIVOFE_WRITE));
  EXPECT_EQ(0, mivofe_dispatch(table_));

  reading.CloseB();
  writing.CloseB();
  // Waits for two or more events because the reading entry is persistent and may fire repeatedly,
  // while the writing one leaves after its error.
  ASSERT_TRUE(DispatchUntil([&] { return rec_.events.size() >= 2; }));
  for (const Event& e : rec_.events) {
    if (e.socket == reading.a) {
      // Masking with both bits and comparing with READ demands that READ is set and ERROR is not.
      EXPECT_EQ(MIVOFE_READ, e.events & (MIVOFE_READ | MIVOFE_ERROR));
      char c;
      EXPECT_EQ(0, read(reading.a, &c, 1)) << "readable with nothing: closed";
    } else {
      EXPECT_TRUE(e.events & MIVOFE_ERROR);
    }
  }
  EXPECT_EQ(1, rec_.RemovalsOf(writing.a)) << "an error ends the entry";
}

TEST_F(FEventTest, ClosedDescriptorFiresErrorAndLeaves) {
  int fds[2];
  ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
  close(fds[0]);
  close(fds[1]);
  // Registration accepts a number that is no longer open; the poll is what exposes it. Nothing may
  // open a descriptor between the closes and the dispatch, or the number could refer to something
  // live again.
  ASSERT_EQ(0, Add(fds[0], MIVOFE_READ, MIVOFE_READ));
  EXPECT_EQ(1, mivofe_dispatch(table_));
  ASSERT_EQ(1u, rec_.events.size());
  EXPECT_EQ(MIVOFE_ERROR, rec_.events[0].events);
  EXPECT_EQ(1, rec_.RemovalsOf(fds[0]));
}

TEST_F(FEventTest, TimeOutNeverFiresEarlyAndRemovesTheEntry) {
  SocketPair p;
  // Taken before registration, so the measured span covers the whole 50 ms and a shorter one
  // proves an early time-out.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(0, AddOnce(p.a, MIVOFE_READ, 50));
  ASSERT_TRUE(DispatchUntil([&] { return !rec_.events.empty(); }));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(50));
  EXPECT_EQ(MIVOFE_TIMEOUT, rec_.events[0].events);
  EXPECT_EQ(1, rec_.RemovalsOf(p.a));
}

TEST_F(FEventTest, TimeOutFollowsTheMonotonicTickNotWholeSeconds) {
  SocketPair p;
  ASSERT_EQ(0, AddOnce(p.a, MIVOFE_READ, 2500));
  ASSERT_EQ(0, AddOnce(p.b, MIVOFE_READ, 0));  // no deadline at all
  // At 2000 of 2500 ms the deadline is still about 500 ms away. At 2600 it is some 100 ms past.
  mivo_clock_set_test_offset_ms(2000);
  mivofe_dispatch(table_);
  EXPECT_TRUE(rec_.events.empty()) << "fired 500 ms early";
  mivo_clock_set_test_offset_ms(2600);
  mivofe_dispatch(table_);
  ASSERT_EQ(1u, rec_.events.size());
  EXPECT_EQ(p.a, rec_.events[0].socket);
  EXPECT_EQ(MIVOFE_TIMEOUT, rec_.events[0].events);
  // 2^40 ms is roughly 35 years. The entry registered with 0 ms must outlast even that, and the
  // timed-out one must not fire again.
  mivo_clock_set_test_offset_ms(int64{1} << 40);
  mivofe_dispatch(table_);
  EXPECT_EQ(1u, rec_.events.size());
  EXPECT_TRUE(mivofe_isset(table_, p.b));
}

TEST_F(FEventTest, ReadinessWinsOverAPassedDeadline) {
  SocketPair p;
  ASSERT_EQ(0, AddOnce(p.a, MIVOFE_READ, 10));
  WriteByte(p.b);
  // The 10 ms deadline is long past before the first pass, yet the waiting byte must be reported
  // as READ and not as a time-out.
  mivo_clock_set_test_offset_ms(1000);
  ASSERT_TRUE(DispatchUntil([&] { return !rec_.events.empty(); }));
  EXPECT_EQ(MIVOFE_READ, rec_.events[0].events);
}

// Raises the descriptor limit when it can and returns a descriptor >= 1024
// that refers to `s`, or -1.
int HighDescriptorFor(int s) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  // The limit is one above the highest usable number, so 1100 leaves 1024 to 1099 available.
  const rlim_t wanted = 1100;
  if (limit.rlim_cur < wanted) {
    // The soft limit cannot be raised above the hard one, so the caller gets -1 and skips the
    // test.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return -1;
    limit.rlim_cur = wanted;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  }
  // Returns the lowest free descriptor from 1024 upwards. It shares p.a's open socket, so bytes
  // written to p.b become readable on it.
  return fcntl(s, F_DUPFD_CLOEXEC, 1024);
}

TEST_F(FEventTest, DescriptorAbove1023IsServed) {
  SocketPair p;
  const int high = HighDescriptorFor(p.a);
  if (high < 0) GTEST_SKIP() << "cannot open a descriptor above 1023";
  ASSERT_GE(high, 1024);
  ASSERT_EQ(0, Add(high, MIVOFE_READ, MIVOFE_READ));
  ASSERT_EQ(0, Add(p.b, MIVOFE_READ, MIVOFE_READ));
  WriteByte(p.b);
  ASSERT_TRUE(DispatchUntil([&] { return !rec_.events.empty(); }));
  EXPECT_EQ(high, rec_.events[0].socket);
  EXPECT_EQ(MIVOFE_READ, rec_.events[0].events);
  EXPECT_EQ(0, rec_.EventsFor(p.b));
  // The duplicate belongs to the test; SocketPair closes just its own two ends.
  close(high);
}

// A listening TCP socket on 127.0.0.1 with a system-chosen port.
int LoopbackListener(u16* port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  // The port in the zeroed address is 0, which makes bind pick a free one; getsockname then reads
  // back the number chosen. The calls must run in this order, and the first failure skips the
  // rest.
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(s, 4) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(s);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return s;
}

int ConnectNonBlocking(u16 port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // The result is ignored because a non-blocking connect normally reports that it is in progress.
  // Success or failure shows up later as an event on the socket.
  connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  return s;
}

TEST_F(FEventTest, LoopbackConnectReportsWritableOrError) {
  u16 port = 0;
  const int listener = LoopbackListener(&port);
  ASSERT_GE(listener, 0);
  const int good = ConnectNonBlocking(port);
  ASSERT_EQ(0, Add(good, MIVOFE_READ | MIVOFE_WRITE, MIVOFE_READ));
  // No accept is needed, as the kernel completes the connection from the listener's backlog. Write
  // is one-shot here, so the count stops at one.
  ASSERT_TRUE(DispatchUntil([&] { return rec_.EventsFor(good) == 1; }));
  EXPECT_EQ(MIVOFE_WRITE, rec_.events.back().events);
  EXPECT_TRUE(mivofe_isset(table_, good));

  // Nothing listens on the port once the listener is gone: the failed
  // connect must show as an error, not as a usable socket.
  close(listener);
  const int refused = ConnectNonBlocking(port);
  ASSERT_EQ(0, Add(refused, MIVOFE_WRITE, 0));
  // Counts events of the refused socket alone, because the earlier connection is still registered
  // and may fire too.
  ASSERT_TRUE(DispatchUntil([&] { return rec_.EventsFor(refused) == 1; }));
  EXPECT_TRUE(rec_.events.back().events & MIVOFE_ERROR);
  EXPECT_EQ(1, rec_.RemovalsOf(refused));
  close(good);
  close(refused);
}

TEST_F(FEventTest, WaitEndsOnWakeReadinessOrDeadline) {
  int wake[2];
  ASSERT_EQ(0, pipe2(wake, O_CLOEXEC));
  SocketPair p;
  ASSERT_EQ(0, Add(p.a, MIVOFE_READ, MIVOFE_READ));

  auto timed_wait = [&](int timeout_ms, int* result) {
    const auto start = std::chrono::steady_clock::now();
    *result = mivofe_wait(table_, wake[0], timeout_ms);
    return std::chrono::steady_clock::now() - start;
  };
  int result = -1;
  // With nothing ready and no deadline, the wait must last its full 20 ms and return 0.
  EXPECT_GE(timed_wait(20, &result), std::chrono::milliseconds(20));
  EXPECT_EQ(0, result);

  ASSERT_EQ(1, write(wake[1], "w", 1));
  // The 10 s time-out is far above the 5 s bound, so returning below the bound shows that the wake
  // byte ended the wait.
  EXPECT_LT(timed_wait(10000, &result), std::chrono::seconds(5));
  EXPECT_EQ(1, result);
  char c;
  // The wait leaves the byte in the pipe. Unless it is read here, the next wait would end because
  // of it and prove nothing about the socket.
  ASSERT_EQ(1, read(wake[0], &c, 1));

  WriteByte(p.b);
  EXPECT_LT(timed_wait(10000, &result), std::chrono::seconds(5));
  EXPECT_EQ(1, result);
  ASSERT_EQ(1, read(p.a, &c, 1));

  SocketPair q;
  ASSERT_EQ(0, AddOnce(q.a, MIVOFE_READ, 30));
  const auto waited = timed_wait(10000, &result);
  EXPECT_EQ(1, result);
  // The 30 ms run from registration, slightly before timed_wait starts its own clock, so the
  // measured span may fall a little short of 30.
  EXPECT_GE(waited, std::chrono::milliseconds(25));
  EXPECT_LT(waited, std::chrono::seconds(5));
  close(wake[0]);
  close(wake[1]);
}

// A target that counts the handler calls and notices when it is deleted.
class Target : public CRefCount {
 public:
  explicit Target(bool* deleted) : deleted_(deleted) {}
  // Writes through a pointer to the test's local flag, which therefore has to outlive the target.
  ~Target() override { *deleted_ = true; }
  static void OnEvent(CRefCount* target, mivofe_table*, int, int events) {
    static_cast<Target*>(target)->last_events = events;
  }
  int last_events = 0;

 private:
  bool* deleted_;
};

TEST(FEventPumpTest, HandlerTargetIsHeldWhileRegistered) {
  SocketPair p;
  bool deleted = false;
  Target* target = new Target(&deleted);
  {
    CFEventPump pump;
    ASSERT_TRUE(pump.Add(p.a, MIVOFE_WRITE, MIVOFE_WRITE,
                         {Target::OnEvent, target}));
    // A refused registration must not keep a reference, or the target would outlive the pump and
    // the final check would fail.
    EXPECT_FALSE(pump.Add(p.a, MIVOFE_READ, 0, {Target::OnEvent, target}));
    ASSERT_TRUE(pump.AddOnce(p.b, MIVOFE_READ, {Target::OnEvent, target}, 0));
    // The creator's reference and two registrations make 3; this leaves 2. Unset of p.a leaves 1,
    // and the end of the pump's scope brings it to 0 and deletes the target.
    target->Release();  // the registrations keep it alive
    EXPECT_FALSE(deleted);
    EXPECT_EQ(1, mivofe_dispatch(pump.table()));
    // Reading the target after giving up the test's own reference is valid because the
    // registrations still hold it.
    EXPECT_EQ(MIVOFE_WRITE, target->last_events);
    EXPECT_TRUE(pump.Unset(p.a, MIVOFE_ALL));
    EXPECT_FALSE(pump.Unset(p.a, MIVOFE_ALL));
    EXPECT_FALSE(pump.Set(p.a, MIVOFE_READ));
    EXPECT_FALSE(deleted);  // still held by the registration of p.b
  }
  EXPECT_TRUE(deleted) << "the pump returns what it still holds";
}

}  // namespace
