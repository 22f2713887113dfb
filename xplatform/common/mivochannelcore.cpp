/*
 * Keeps a channel's outstanding requests in a numbered table and drives their retries, sink calls
 * and home-thread work. Add stores a packet that is due at once, HasDue tells whether a pass has
 * anything to do, and Walk transmits or drops, collecting the numbers that NotifyDropped reports
 * once the lock is free. BeginConnect binds the channel to a task through ClaimHome; until then
 * PostHomeWork fails and DestroyChannel deletes on the spot. The lock guards table, counter and
 * sink pointer, while the home pointer is atomic.
 */
#include "xplatform/common/mivochannelcore.h"

#include <stdlib.h>

#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivotask.h"

namespace {

// Runs a channel's home work on the home thread; holds a channel reference
// until the call record goes.
class HomeWorkCall : public CRefCountSafe {
 public:
  HomeWorkCall(CBIIChannel* channel, CBIChannelHomeWork* work)
      : channel_(channel), work_(work) {
    // Only the channel is counted, so work must be an object that lives at least as long as the
    // channel.
    channel_->AddRef();
  }
  ~HomeWorkCall() override { channel_->Release(); }

  static int Run(void* object, CRefCount*) {
    static_cast<HomeWorkCall*>(object)->work_->OnHomeWork();
    return 0;
  }

 private:
  CBIIChannel* channel_;
  CBIChannelHomeWork* work_;
};

// Deletes a channel whose count reached 0 on another thread. The call runs
// on the home thread; should it never run, the record's end deletes it.
class DeleteCall : public CRefCountSafe {
 public:
  explicit DeleteCall(CRefCount* channel) : channel_(channel) {}
  ~DeleteCall() override { delete channel_; }

  static int Run(void* object, CRefCount*) {
    DeleteCall* call = static_cast<DeleteCall*>(object);
    CRefCount* channel = call->channel_;
    // Cleared before the delete, so that the record's destructor does not delete the channel a
    // second time.
    call->channel_ = nullptr;
    delete channel;
    return 0;
  }

 private:
  CRefCount* channel_;
};

}  // namespace

// A plain increment could raise a count of 0 and hand out an object already being destroyed. A
// failed exchange reloads current, so the test for a positive count is repeated: if the count
// drops from 1 to 0 after the load, the exchange fails, current becomes 0 and the result is false.
bool mivochannel_try_addref(std::atomic<int>* count) {
  int current = count->load(std::memory_order_acquire);
  while (current > 0) {
    if (count->compare_exchange_weak(current, current + 1,
                                     std::memory_order_acq_rel))
      return true;
  }
  return false;
}

CBIChannelCore::CBIChannelCore() { mivolock_init(&lock_); }

CBIChannelCore::~CBIChannelCore() {
  // Takes the lock, so it has to run before the lock is destroyed below.
  RemoveAll(nullptr);
  if (sink_) sink_->Release();
  CMIVOTaskBase* home = home_.exchange(nullptr);
  if (home) home->Release();
  mivolock_destroy(&lock_);
}

void CBIChannelCore::SetSink(CBIIChannelSink* sink) {
  // Taken before the old reference is released, so setting the same sink again cannot bring its
  // count to 0 in between.
  if (sink) sink->AddRef();
  CBIIChannelSink* old;
  {
    mivolock_guard hold(&lock_);
    old = sink_;
    sink_ = sink;
  }
  // Released outside the lock: a sink's destructor may call back in.
  if (old) old->Release();
}

CBIIChannelSink* CBIChannelCore::AcquireSink() {
  mivolock_guard hold(&lock_);
  // Counted under the lock, so a SetSink on another thread cannot release the last reference
  // between the read and the caller's use. The caller must Release a non-null result.
  if (sink_) sink_->AddRef();
  return sink_;
}

bool CBIChannelCore::HasSink() {
  mivolock_guard hold(&lock_);
  return sink_ != nullptr;
}

// Takes ownership of data. The request starts with due 0 and sent false, so the next walk that
// reaches it handles it at once; with tries 0 that walk drops it without a transmission.
u32 CBIChannelCore::Add(void* data, u32 len, u32 tries, u32 interval_ms,
                        bool notify) {
  tagChannelRequest request;
  request.data = data;
  request.len = len;
  request.tries = tries;
  request.interval_ms = interval_ms;
  request.notify = notify;
  mivolock_guard hold(&lock_);
  // The first number is 1; after 0xFFFFFFFF the counter wraps to 0, which is then used as a number
  // too.
  const u32 seq = ++last_seq_;
  // After a full wrap a number may still be outstanding: the old request
  // gives way.
  mivo::map<u32, tagChannelRequest>::position old = requests_.find(seq);
  if (old != requests_.end()) {
    free(old->value.data);
    requests_.erase(seq);
  }
  requests_.insert(seq, request);
  return seq;
}

bool CBIChannelCore::Cancel(u32 seq) {
  mivolock_guard hold(&lock_);
  mivo::map<u32, tagChannelRequest>::position found = requests_.find(seq);
  if (found == requests_.end()) return false;
  free(found->value.data);
  requests_.erase(seq);
  return true;
}

void CBIChannelCore::RemoveAll(SeqList* notified) {
  mivolock_guard hold(&lock_);
  for (mivo::map<u32, tagChannelRequest>::position r = requests_.begin();
       r != requests_.end(); r = requests_.next(r)) {
    if (notified && r->value.notify) notified->push_back(r->key);
    // Only the packet is freed here; the entry stays until clear() so that next(r) still has a
    // valid position.
    free(r->value.data);
  }
  requests_.clear();
}

bool CBIChannelCore::Empty() {
  mivolock_guard hold(&lock_);
  return requests_.empty();
}

// With 2 tries and an interval of 3000, a request first walked at 10000 is sent and due at 13000,
// sent again then and due at 16000, and dropped by the first walk from 16000 on. The last
// transmission thus gets a full interval for its reply.
void CBIChannelCore::Walk(u64 now, bool hold_back_unsent,
                          CBIChannelTransport* transport, SeqList* expired) {
  mivolock_guard hold(&lock_);
  mivo::map<u32, tagChannelRequest>::position r = requests_.begin();
  while (r != requests_.end()) {
    tagChannelRequest& request = r->value;
    if (request.due > now) {
      // An unsent request that is not due has had a failed attempt and waits for its next one;
      // going on would let later requests overtake it.
      if (hold_back_unsent && !request.sent) break;
      r = requests_.next(r);
      continue;
    }
    if (request.tries > 0) {
      const CBIChannelTransport::Outcome outcome = transport->Transmit(request);
      --request.tries;
      request.due = now + request.interval_ms;
      if (outcome == CBIChannelTransport::kSent) request.sent = true;
      // The try is already spent and the next due time set, so a refused request waits its
      // interval like the others.
      if (outcome == CBIChannelTransport::kRefused) break;
      r = requests_.next(r);
      continue;
    }
    const u32 seq = r->key;
    // Advanced before the erase, which removes the entry r stood on. The reference request stays
    // usable up to that erase.
    r = requests_.next(r);
    if (request.notify) {
      // Called while the packet is still allocated. The sink is not told here, since the lock is
      // held; the number goes to the caller's list instead.
      transport->OnExpire(request);
      if (expired) expired->push_back(seq);
    }
    free(request.data);
    requests_.erase(seq);
  }
}

bool CBIChannelCore::HasDue(u64 now, bool hold_back_unsent) {
  mivolock_guard hold(&lock_);
  for (mivo::map<u32, tagChannelRequest>::position r = requests_.begin();
       r != requests_.end(); r = requests_.next(r)) {
    // Tested before the hold-back rule, in the same order as Walk: a due request counts even if
    // never sent, while an unsent one that is not due hides everything after it.
    if (r->value.due <= now) return true;
    if (hold_back_unsent && !r->value.sent) return false;
  }
  return false;
}

void CBIChannelCore::NotifyDropped(const SeqList& seqs, u32 reason) {
  if (seqs.empty()) return;
  CBIIChannelSink* sink = AcquireSink();
  if (sink == nullptr) return;
  // One reference covers the whole list, so a sink replaced during a callback still hears the
  // remaining numbers.
  for (u32 i = 0; i < seqs.size(); ++i) sink->OnRequestDropped(seqs[i], reason);
  sink->Release();
}

void CBIChannelCore::DropAll(u32 reason) {
  SeqList notified;
  // The table is emptied before the first callback, so a request that the sink sends from within
  // OnRequestDropped is not dropped with the others.
  RemoveAll(reason == MIVOCHANNEL_CLOSE_SILENT ? nullptr : &notified);
  NotifyDropped(notified, reason);
}

void CBIChannelCore::NotifyConnect(bool ok) {
  CBIIChannelSink* sink = AcquireSink();
  if (sink == nullptr) return;
  sink->OnConnect(ok);
  sink->Release();
}

void CBIChannelCore::NotifyRecv(const void* packet, u32 len) {
  CBIIChannelSink* sink = AcquireSink();
  if (sink == nullptr) return;
  sink->OnRecv(packet, len);
  sink->Release();
}

void CBIChannelCore::NotifyClose() {
  CBIIChannelSink* sink = AcquireSink();
  if (sink == nullptr) return;
  sink->OnClose();
  sink->Release();
}

bool CBIChannelCore::BeginConnect(const char* host, u16 port,
                                  const char* module) {
  // Checked before the home is claimed, so a call with bad arguments does not bind the channel to
  // a thread.
  if (host == nullptr || port == 0) {
    NotifyConnect(false);
    return false;
  }
  CMIVOTaskBase* current = CMIVOTaskBase::GetCurrentTask();
  if (current == nullptr || ClaimHome(current) != current) {
    mivolog_report(MIVOLOG_ERROR, module, __LINE__,
                   "connect off the channel's task thread");
    NotifyConnect(false);
    return false;
  }
  return true;
}

CMIVOTaskBase* CBIChannelCore::ClaimHome(CMIVOTaskBase* task) {
  if (task == nullptr) return home_.load();
  CMIVOTaskBase* expected = nullptr;
  // Counted before the pointer is published, since the home reference must exist as soon as others
  // can see it. When the exchange fails, expected holds the task already set; for a repeated call
  // from the home thread that is task itself, so BeginConnect accepts it.
  task->AddRef();
  if (!home_.compare_exchange_strong(expected, task)) {
    task->Release();
    return expected;
  }
  return task;
}

bool CBIChannelCore::OnHome() const {
  CMIVOTaskBase* home = home_.load();
  return home != nullptr && CMIVOTaskBase::GetCurrentTask() == home;
}

bool CBIChannelCore::PostHomeWork(CBIIChannel* channel,
                                  CBIChannelHomeWork* work) {
  CMIVOTaskBase* home = home_.load();
  if (home == nullptr) return false;
  HomeWorkCall* call = new HomeWorkCall(channel, work);
  const u32 id = CMIVOTaskBase::PushTask(
      home, tagCallTask(call, call, &HomeWorkCall::Run, nullptr, nullptr));
  // Gives up the creator's reference. After a refused push this ends the record, and with it the
  // reference on the channel.
  call->Release();
  return id != 0;
}

void CBIChannelCore::DestroyChannel(CRefCount* channel) {
  CMIVOTaskBase* home = home_.load();
  // Without a home no task thread has been bound, so any thread may delete.
  if (home == nullptr || CMIVOTaskBase::GetCurrentTask() == home) {
    delete channel;
    return;
  }
  // Its sockets and timer belong to the home thread.
  DeleteCall* call = new DeleteCall(channel);
  // Once pushed, the channel may be deleted on the home thread at any moment, so only the local
  // call is touched afterwards.
  CMIVOTaskBase::PushTask(
      home, tagCallTask(call, call, &DeleteCall::Run, nullptr, nullptr));
  call->Release();  // a refused push ends the record here: deleted now
}
