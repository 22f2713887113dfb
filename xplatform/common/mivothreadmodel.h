// A worker thread for a datagram receiver: woken by an event, it hands
// queued packets one by one to the virtual OnPacket. At most three packets
// wait; a fourth drops the oldest waiting one, so a slow handler sees the
// newest data rather than falling further behind.
//
// Threading: Post, Post2 and Wake may be called from any thread; OnPacket
// runs on the worker thread, outside the queue's lock. Start and Stop are
// called by the owner. A class that implements OnPacket must call Stop in
// its own destructor, so that the worker has ended before that part goes.
//
// Reports go to mivolog_report under the module word "udpchannel".
#ifndef MIVO_XPLATFORM_COMMON_MIVOTHREADMODEL_H_
#define MIVO_XPLATFORM_COMMON_MIVOTHREADMODEL_H_

#include <atomic>

#include "xplatform/common/mivobiblock.h"
#include "xplatform/common/mivodefs.h"
#include "xplatform/common/mivoevent.h"
#include "xplatform/common/mivolock.h"
#include "xplatform/common/mivostream.h"
#include "xplatform/common/mivothread.h"

// Packets that may wait at once.
#define MIVOTHREADMODEL_QUEUE 3

class CMIVOThreadModelBase {
 public:
  CMIVOThreadModelBase();
  // Stops the worker when it still runs (see the note above).
  virtual ~CMIVOThreadModelBase();

  CMIVOThreadModelBase(const CMIVOThreadModelBase&) = delete;
  CMIVOThreadModelBase& operator=(const CMIVOThreadModelBase&) = delete;

  // One packet on the worker thread; `data` is valid during the call only.
  // `zero` is always 0; `user` is the value given to Post.
  virtual void OnPacket(const void* data, u32 len, int zero, void* user) = 0;

  // Starts the worker (true when it runs already). `a` and `b` are kept for
  // the report only. False when the event or the thread cannot be made.
  bool Start(u32 a, u32 b);
  // Ends the worker once it has handed over what is queued, and waits for
  // it. True.
  bool Stop();
  // Queues a copy of `len` bytes with `user`; false for null data or len 0.
  bool Post(const void* data, u32 len, void* user);
  // Queues [u32 length of b, host order][b's bytes][a's bytes]; false when
  // `a` holds no buffer.
  bool Post2(const tag_bi_block& a, const tag_bi_block& b, void* user);
  // Wakes the worker. True.
  bool Wake();

 protected:
  // Printed in the reports; empty unless the derived class names it.
  mivo::strutf8 name_;

 private:
  struct Packet {
    u8* data = nullptr;  // malloc'ed, reused
    u32 len = 0;
    u32 capacity = 0;
    void* user = nullptr;
  };

  static int WorkerMain(void* self);
  void WorkerLoop();
  // The slot the next packet goes to, sized for `len`; under the lock.
  Packet* TakeSlot(u32 len);
  void EmptyQueue();
  static void Reserve(Packet* packet, u32 len);

  mivolock_t lock_;
  Packet queue_[MIVOTHREADMODEL_QUEUE];
  u32 queued_ = 0;
  Packet current_;  // worker thread only
  mivoevent_t wake_ = nullptr;
  mivothread_t thread_ = nullptr;
  std::atomic<bool> running_{false};
  u32 start_value_ = 0;
};

#endif  // MIVO_XPLATFORM_COMMON_MIVOTHREADMODEL_H_
