#include "xplatform/sigslot/sigslot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

template <class Policy>
class SigslotTest : public ::testing::Test {};

using Policies =
    ::testing::Types<sigslot::single_threaded, sigslot::multi_threaded_local>;
TYPED_TEST_SUITE(SigslotTest, Policies);

// A receiver that records "<name>:<what>" for each call into a shared log.
template <class Policy>
class Recorder : public sigslot::has_slots<Policy> {
 public:
  Recorder(std::string name, std::vector<std::string>* log)
      : name_(std::move(name)), log_(log) {}
  void OnNothing() { log_->push_back(name_ + ":0"); }
  void OnOther() { log_->push_back(name_ + ":other"); }
  void OnInt(int v) { log_->push_back(name_ + ":" + std::to_string(v)); }
  void OnSix(int a, unsigned long b, float c, const std::string& d, char e,
             std::string& out) {
    log_->push_back(name_ + ":" + std::to_string(a) + "," + std::to_string(b) +
                    "," + std::to_string(static_cast<int>(c)) + "," + d + "," +
                    e);
    out += name_;
  }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

TYPED_TEST(SigslotTest, EmitTellsWhetherAnyConnectionWasCalled) {
  std::vector<std::string> log;
  sigslot::signal<TypeParam, int> signal;
  EXPECT_FALSE(signal.emit(1));
  {
    Recorder<TypeParam> a("a", &log);
    signal.connect(&a, &Recorder<TypeParam>::OnInt);
    EXPECT_TRUE(signal.emit(2));
    signal.disconnect(&a);
    EXPECT_FALSE(signal.emit(3));
    signal.connect(&a, &Recorder<TypeParam>::OnInt);
  }
  EXPECT_FALSE(signal.emit(4));  // the receiver is gone
  EXPECT_EQ(std::vector<std::string>{"a:2"}, log);
}

TYPED_TEST(SigslotTest, CallsConnectionsInConnectionOrderWithEveryArgument) {
  std::vector<std::string> log;
  Recorder<TypeParam> a("a", &log);
  Recorder<TypeParam> b("b", &log);
  sigslot::signal<TypeParam> none;
  none.connect(&b, &Recorder<TypeParam>::OnNothing);
  none.connect(&a, &Recorder<TypeParam>::OnNothing);
  none.connect(&b, &Recorder<TypeParam>::OnOther);
  none();
  EXPECT_EQ((std::vector<std::string>{"b:0", "a:0", "b:other"}), log);

  log.clear();
  sigslot::signal<TypeParam, int, unsigned long, float, const std::string&,
                  char, std::string&>
      six;
  six.connect(&a, &Recorder<TypeParam>::OnSix);
  six.connect(&b, &Recorder<TypeParam>::OnSix);
  std::string out;
  six.emit(-1, 2, 3.5f, "four", '5', out);
  EXPECT_EQ((std::vector<std::string>{"a:-1,2,3,four,5", "b:-1,2,3,four,5"}),
            log);
  EXPECT_EQ("ab", out);  // a reference argument reaches the slots as such
}

TYPED_TEST(SigslotTest, DisconnectCutsEveryConnectionOfThatReceiverOnly) {
  std::vector<std::string> log;
  Recorder<TypeParam> a("a", &log);
  Recorder<TypeParam> b("b", &log);
  sigslot::signal<TypeParam, int> s;
  s.connect(&a, &Recorder<TypeParam>::OnInt);
  s.connect(&b, &Recorder<TypeParam>::OnInt);
  s.connect(&a, &Recorder<TypeParam>::OnInt);
  s.disconnect(&a);
  s(1);
  s.disconnect_all();
  s(2);
  EXPECT_EQ((std::vector<std::string>{"b:1"}), log);
  // Reconnecting after disconnect_all works.
  s.connect(&a, &Recorder<TypeParam>::OnInt);
  s(3);
  EXPECT_EQ((std::vector<std::string>{"b:1", "a:3"}), log);
}

// A receiver whose slot changes the signal's connections while it emits.
template <class Policy>
class Meddler : public sigslot::has_slots<Policy> {
 public:
  std::function<void()> action;
  void OnFire() {
    if (action) action();
  }
};

TYPED_TEST(SigslotTest, ConnectAndDisconnectInsideAnEmissionAreSafe) {
  std::vector<std::string> log;
  sigslot::signal<TypeParam> s;
  auto first = std::make_unique<Recorder<TypeParam>>("first", &log);
  Meddler<TypeParam> meddler;
  auto later = std::make_unique<Recorder<TypeParam>>("later", &log);
  auto added = std::make_unique<Recorder<TypeParam>>("added", &log);
  s.connect(first.get(), &Recorder<TypeParam>::OnNothing);
  s.connect(&meddler, &Meddler<TypeParam>::OnFire);
  s.connect(later.get(), &Recorder<TypeParam>::OnNothing);
  meddler.action = [&] {
    s.disconnect(later.get());  // not yet called: must not be
    later.reset();              // and may even go away now
    first.reset();              // already called: destroyed mid-emission
    s.connect(added.get(), &Recorder<TypeParam>::OnNothing);
    s.disconnect(&meddler);  // the running slot itself
  };
  s();
  EXPECT_EQ((std::vector<std::string>{"first:0"}), log);
  s();  // the connection made during the first emission now runs
  EXPECT_EQ((std::vector<std::string>{"first:0", "added:0"}), log);
}

TYPED_TEST(SigslotTest, ReceiverOrSignalMayGoFirst) {
  std::vector<std::string> log;
  auto signal = std::make_unique<sigslot::signal<TypeParam, int>>();
  {
    Recorder<TypeParam> gone("gone", &log);
    signal->connect(&gone, &Recorder<TypeParam>::OnInt);
  }
  signal->emit(1);  // the destroyed receiver took its connection along
  EXPECT_TRUE(log.empty());

  Recorder<TypeParam> stays("stays", &log);
  auto other = std::make_unique<sigslot::signal<TypeParam>>();
  signal->connect(&stays, &Recorder<TypeParam>::OnInt);
  other->connect(&stays, &Recorder<TypeParam>::OnNothing);
  signal.reset();  // the receiver forgets it; its destructor must not touch it
  other->emit();
  EXPECT_EQ((std::vector<std::string>{"stays:0"}), log);
  stays.disconnect_all();
  other->emit();
  EXPECT_EQ(1u, log.size());
}

// Mixed policies: a locked signal may call a single-threaded receiver.
TEST(Sigslot, SignalAndReceiverPoliciesMayDiffer) {
  std::vector<std::string> log;
  Recorder<sigslot::single_threaded> plain("plain", &log);
  sigslot::signal<sigslot::multi_threaded_local, int> locked;
  locked.connect(&plain, &Recorder<sigslot::single_threaded>::OnInt);
  locked(4);
  EXPECT_EQ((std::vector<std::string>{"plain:4"}), log);
}

// A receiver that notes every call made after its disconnect returned.
class Watched : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  explicit Watched(std::atomic<int>* late) : late_(late) {}
  ~Watched() override { disconnect_all(); }
  void OnTick(int) {
    calls_.fetch_add(1, std::memory_order_relaxed);
    if (cut_.load(std::memory_order_acquire)) late_->fetch_add(1);
  }
  void MarkCut() { cut_.store(true, std::memory_order_release); }

 private:
  std::atomic<int>* late_;
  std::atomic<int> calls_{0};
  std::atomic<bool> cut_{false};
};

// Called first in every emission; dawdles so that emissions are long and
// the other thread's disconnects land in the middle of them.
class Dawdler : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  void OnTick(int) {
    for (int i = 0; i < 20; ++i) std::this_thread::yield();
  }
};

// One thread emits without pause while another connects, disconnects and
// destroys receivers: no receiver is called once its disconnect returned,
// and none after it was destroyed (the sanitizers watch for that).
TEST(Sigslot, NoCallAfterDisconnectReturnsWhileAnotherThreadEmits) {
  Dawdler dawdler;
  sigslot::signal<sigslot::multi_threaded_local, int> s;
  s.connect(&dawdler, &Dawdler::OnTick);
  std::atomic<int> late{0};
  std::atomic<bool> stop{false};
  std::atomic<long> emissions{0};
  std::thread emitter([&] {
    while (!stop.load()) {
      s(1);
      emissions++;
    }
  });
  for (int round = 0; round < 2000; ++round) {
    auto cut = std::make_unique<Watched>(&late);
    auto destroyed = std::make_unique<Watched>(&late);
    s.connect(cut.get(), &Watched::OnTick);
    s.connect(destroyed.get(), &Watched::OnTick);
    if (round % 2 == 0) std::this_thread::yield();
    s.disconnect(cut.get());
    cut->MarkCut();
    destroyed.reset();
  }
  // Make sure the emitter really ran alongside.
  const long seen = emissions.load();
  while (emissions.load() < seen + 2) std::this_thread::yield();
  stop = true;
  emitter.join();
  EXPECT_EQ(0, late.load());
}

}  // namespace
