// The part both request channels share: the request table with its
// sequence numbers and retry walk, the sink reference, the home thread, and
// destruction on that thread.
//
// Threading: the table, the sequence counter and the sink pointer are
// guarded by the core's lock; sinks are called with a reference taken under
// the lock and never under it. The home task is set once and then only
// read.
#ifndef MIVO_XPLATFORM_COMMON_MIVOCHANNELCORE_H_
#define MIVO_XPLATFORM_COMMON_MIVOCHANNELCORE_H_

#include <atomic>

#include "xplatform/common/mivoarray.h"
#include "xplatform/common/mivochannel.h"
#include "xplatform/common/mivolock.h"
#include "xplatform/common/mivomap.h"

class CMIVOTaskBase;

// One outstanding request.
struct tagChannelRequest {
  void* data = nullptr;  // malloc'ed packet, owned
  u32 len = 0;
  u32 tries = 0;        // transmissions left
  u32 interval_ms = 0;  // between transmissions
  u64 due = 0;          // tick of the next transmission; 0 at first
  bool notify = false;  // OnRequestDropped when dropped
  bool sent = false;    // transmitted (or queued) at least once
};

// How a channel transmits during a walk; called under the core's lock.
class CBIChannelTransport {
 public:
  enum Outcome {
    kSent,     // written or queued
    kRefused,  // not taken: the walk stops here
    kFailed,   // not taken: the walk goes on
  };
  virtual Outcome Transmit(const tagChannelRequest& request) = 0;
  // A request with notification is dropped for a spent budget.
  virtual void OnExpire(const tagChannelRequest& request) {}

 protected:
  ~CBIChannelTransport() = default;
};

// Work a channel runs on its home thread when another thread asks for it.
class CBIChannelHomeWork {
 public:
  virtual void OnHomeWork() = 0;

 protected:
  ~CBIChannelHomeWork() = default;
};

class CBIChannelCore {
 public:
  typedef mivo::array<u32> SeqList;

  CBIChannelCore();
  // Frees the requests without notification and releases sink and home.
  ~CBIChannelCore();

  CBIChannelCore(const CBIChannelCore&) = delete;
  CBIChannelCore& operator=(const CBIChannelCore&) = delete;

  void SetSink(CBIIChannelSink* sink);
  // The sink with a reference for one call, or null.
  CBIIChannelSink* AcquireSink();
  bool HasSink();

  // Stores a request and returns its number.
  u32 Add(void* data, u32 len, u32 tries, u32 interval_ms, bool notify);
  bool Cancel(u32 seq);
  // Removes every request; `notified` receives the numbers of those with
  // notification, ascending (null: none wanted).
  void RemoveAll(SeqList* notified);
  bool Empty();

  // One pass over the requests at tick `now`, in ascending order: due
  // requests with tries left are transmitted (a try spent and the next due
  // set whatever the outcome), spent ones are removed. With
  // `hold_back_unsent`, a request never sent blocks those after it until it
  // is sent or dropped, so that a stream never reorders requests. Returns
  // the numbers of removed requests with notification.
  void Walk(u64 now, bool hold_back_unsent, CBIChannelTransport* transport,
            SeqList* expired);
  // Whether a walk at `now` would transmit or drop something.
  bool HasDue(u64 now, bool hold_back_unsent);

  // OnRequestDropped(seq, reason) for each number, when a sink is set.
  void NotifyDropped(const SeqList& seqs, u32 reason);
  // Removes every request, notifying per Close(reason).
  void DropAll(u32 reason);
  // The other sink calls, when a sink is set.
  void NotifyConnect(bool ok);
  void NotifyRecv(const void* packet, u32 len);
  void NotifyClose();

  // The checks that open Connect: for a null host, port 0, or a caller that
  // is not the channel's task thread (reported under `module`), OnConnect
  // (false) and false. Otherwise the calling task is the home; true.
  bool BeginConnect(const char* host, u16 port, const char* module);

  // The home task: the first one given wins and is kept (one reference).
  // Returns the home task after the call.
  CMIVOTaskBase* ClaimHome(CMIVOTaskBase* task);
  CMIVOTaskBase* home() const { return home_.load(); }
  // The calling thread is the home thread (false while there is none).
  bool OnHome() const;
  // Posts `work->OnHomeWork()` to the home thread, keeping `channel` alive
  // until it has run. False when there is no home or it refuses.
  bool PostHomeWork(CBIIChannel* channel, CBIChannelHomeWork* work);

  // For a channel's Release: the count has reached 0. Deletes `channel` now
  // when on the home thread (or without one), else on the home thread.
  void DestroyChannel(CRefCount* channel);

 private:
  mivolock_t lock_;
  mivo::map<u32, tagChannelRequest> requests_;
  u32 last_seq_ = 0;
  CBIIChannelSink* sink_ = nullptr;  // one reference
  std::atomic<CMIVOTaskBase*> home_{nullptr};
};

// AddRef unless the count already reached 0 (the object is on its way out):
// the entry points of a channel that may run while its destruction is
// pending use it.
bool mivochannel_try_addref(std::atomic<int>* count);

// Holds a reference on a channel for the length of one entry point, unless
// the channel is already on its way out (then alive() is false).
class CBIChannelKeepAlive {
 public:
  CBIChannelKeepAlive(CRefCount* channel, std::atomic<int>* count)
      : channel_(mivochannel_try_addref(count) ? channel : nullptr) {}
  ~CBIChannelKeepAlive() {
    if (channel_) channel_->Release();
  }
  CBIChannelKeepAlive(const CBIChannelKeepAlive&) = delete;
  CBIChannelKeepAlive& operator=(const CBIChannelKeepAlive&) = delete;

  bool alive() const { return channel_ != nullptr; }

 private:
  CRefCount* channel_;
};

#endif  // MIVO_XPLATFORM_COMMON_MIVOCHANNELCORE_H_
