// Helpers of the request channel tests: a sink that logs what it hears,
// request packets, and the clock seam moved in steps.
#ifndef MIVO_XPLATFORM_COMMON_MIVOCHANNEL_TESTING_H_
#define MIVO_XPLATFORM_COMMON_MIVOCHANNEL_TESTING_H_

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "xplatform/common/mivochannel.h"
#include "xplatform/common/mivosocketobj_testing.h"
#include "xplatform/common/mivotask_testing.h"
#include "xplatform/common/mivotime.h"

namespace mivo_testing {

// Logs "connect:0|1", "recv:<text>", "dropped:<seq>:<reason>", "close".
// Its destructor opens `gone` when given.
class ChannelSink : public CBIIChannelSink {
 public:
  explicit ChannelSink(EventLog* log, Latch* gone = nullptr)
      : log_(log), gone_(gone) {}
  ~ChannelSink() override {
    if (gone_) gone_->Open();
  }
  void OnConnect(bool ok) override {
    log_->Add(std::string("connect:") + (ok ? "1" : "0"));
  }
  void OnRecv(const void* packet, u32 len) override {
    log_->Add("recv:" + std::string(static_cast<const char*>(packet), len));
  }
  void OnRequestDropped(u32 seq, u32 reason) override {
    log_->Add("dropped:" + std::to_string(seq) + ":" + std::to_string(reason));
  }
  void OnClose() override { log_->Add("close"); }

 private:
  EventLog* log_;
  Latch* gone_;
};

// A malloc'ed copy of `bytes`, as Send takes it.
inline void* RequestCopy(const std::string& bytes) {
  void* data = malloc(bytes.size());
  memcpy(data, bytes.data(), bytes.size());
  return data;
}

// Sends a copy of `bytes` from `task`'s thread; the request's number.
inline u32 SendOnThread(CMIVOTaskBase* task, CBIIChannel* channel,
                        const std::string& bytes, u32 tries, u32 interval_ms,
                        bool notify) {
  u32 seq = 0;
  bool sent = false;
  EXPECT_TRUE(RunOn(task, [&] {
    sent = channel->Send(RequestCopy(bytes), bytes.size(), &seq, tries,
                         interval_ms, notify);
  }));
  EXPECT_TRUE(sent);
  return seq;
}

// `text` framed by the TCP channel's default: a big-endian u16 total length
// first.
inline std::string Framed(const std::string& text) {
  const size_t total = text.size() + 2;
  return std::string(1, static_cast<char>(total >> 8)) +
         std::string(1, static_cast<char>(total & 0xFF)) + text;
}

// Moves the base's clocks forward in steps; back to the real clocks at the
// end.
class ClockSteps {
 public:
  ClockSteps() { mivo_clock_set_test_offset_ms(0); }
  ~ClockSteps() { mivo_clock_set_test_offset_ms(0); }
  void Advance(int64 ms) {
    offset_ += ms;
    mivo_clock_set_test_offset_ms(offset_);
  }

 private:
  int64 offset_ = 0;
};

}  // namespace mivo_testing

#endif  // MIVO_XPLATFORM_COMMON_MIVOCHANNEL_TESTING_H_
