/*
 * Hands posted packets to OnPacket one at a time, in order, on a single worker thread. Post and
 * Post2 copy their bytes into a fixed array of reusable buffers under lock_ and signal wake_; the
 * worker swaps the front packet into current_ and handles it with the lock released. Start creates
 * the event and the worker, and Stop clears running_, wakes the worker and joins it.
 */
#include "xplatform/common/mivothreadmodel.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "xplatform/common/mivolog.h"

namespace {

const char kModule[] = "udpchannel";

}  // namespace

CMIVOThreadModelBase::CMIVOThreadModelBase() { mivolock_init(&lock_); }

CMIVOThreadModelBase::~CMIVOThreadModelBase() {
  Stop();
  // Still set here only if Start made the event but could not make the thread, since Stop then
  // returns early.
  if (wake_) mivoevent_destroy(wake_);
  for (Packet& packet : queue_) free(packet.data);
  free(current_.data);
  mivolock_destroy(&lock_);
}

// Buffers only grow: a slot of capacity 100 asked for 40 bytes keeps its 100. Running out of
// memory aborts, so callers need not check the data pointer.
void CMIVOThreadModelBase::Reserve(Packet* packet, u32 len) {
  if (packet->capacity < len) {
    u8* grown = static_cast<u8*>(realloc(packet->data, len));
    if (grown == nullptr) abort();
    packet->data = grown;
    packet->capacity = len;
  }
  packet->len = len;
}

// Resets the counts but keeps the buffers for reuse. It also touches current_, which belongs to
// the worker, so it runs only before one is started.
void CMIVOThreadModelBase::EmptyQueue() {
  mivolock_guard hold(&lock_);
  queued_ = 0;
  current_.len = 0;
  current_.user = nullptr;
}

bool CMIVOThreadModelBase::Start(u32 a, u32 b) {
  start_value_ = a;
  if (wake_ == nullptr) {
    wake_ = mivoevent_create(false, false);
    if (wake_ == nullptr) return false;
  }
  if (thread_ != nullptr) return true;
  // Drops whatever was posted while no worker was running.
  EmptyQueue();
  // Set before the worker looks at it.
  running_.store(true);
  thread_ = mivothread_create(&CMIVOThreadModelBase::WorkerMain, this,
                              MIVOTHREAD_PRIORITY_NORMAL);
  if (thread_ == nullptr) {
    running_.store(false);
    return false;
  }
  mivolog_report(MIVOLOG_DEBUG, kModule, __LINE__, "Thread[%p:%s]::Start(%u, %u)",
                 static_cast<void*>(thread_), name_.c_str(), a, b);
  return true;
}

bool CMIVOThreadModelBase::Stop() {
  if (thread_ == nullptr) return true;
  mivolog_report(MIVOLOG_DEBUG, kModule, __LINE__, "Thread[%p:%s]::Stop()",
                 static_cast<void*>(thread_), name_.c_str());
  // Cleared before the signal, so that the woken worker sees it and returns. The event is
  // destroyed only after the join, because the worker waits on it.
  running_.store(false);
  mivoevent_signal(wake_);
  mivothread_waitfor(thread_);
  mivothread_detach(thread_);
  thread_ = nullptr;
  mivoevent_destroy(wake_);
  wake_ = nullptr;
  return true;
}

// Call with lock_ held and fill the slot before releasing it; a later post or the worker may move
// it.
CMIVOThreadModelBase::Packet* CMIVOThreadModelBase::TakeSlot(u32 len) {
  Packet* slot;
  if (queued_ < MIVOTHREADMODEL_QUEUE) {
    slot = &queue_[queued_++];
  } else {
    // Full: the oldest waiting packet gives its slot to the new one.
    std::rotate(queue_, queue_ + 1, queue_ + MIVOTHREADMODEL_QUEUE);
    slot = &queue_[MIVOTHREADMODEL_QUEUE - 1];
  }
  Reserve(slot, len);
  return slot;
}

bool CMIVOThreadModelBase::Post(const void* data, u32 len, void* user) {
  // An empty packet is refused because length 0 in current_ tells the worker that the queue is
  // empty.
  if (data == nullptr || len == 0) return false;
  {
    mivolock_guard hold(&lock_);
    Packet* slot = TakeSlot(len);
    memcpy(slot->data, data, len);
    slot->user = user;
  }
  return Wake();
}

bool CMIVOThreadModelBase::Post2(const tag_bi_block& a, const tag_bi_block& b,
                                 void* user) {
  if (a.bi_block_is_empty()) return false;
  const u32 b_len = b.bi_block_length();
  const u32 a_len = a.bi_block_length();
  // Layout: length of `b` in 4 bytes, then `b`, then `a`. With 3 bytes in `b` and 5 in `a` the
  // total is 12, and `a` starts at offset 7. The sum is 64 bits wide so that it cannot wrap before
  // the check.
  const u64 total = 4ull + b_len + a_len;
  if (total > 0xFFFFFFFFull) return false;
  {
    mivolock_guard hold(&lock_);
    Packet* slot = TakeSlot(static_cast<u32>(total));
    memcpy(slot->data, &b_len, 4);
    if (b_len) memcpy(slot->data + 4, b.bi_block_data(), b_len);
    if (a_len) memcpy(slot->data + 4 + b_len, a.bi_block_data(), a_len);
    slot->user = user;
  }
  return Wake();
}

bool CMIVOThreadModelBase::Wake() {
  if (wake_) mivoevent_signal(wake_);
  return true;
}

int CMIVOThreadModelBase::WorkerMain(void* self) {
  static_cast<CMIVOThreadModelBase*>(self)->WorkerLoop();
  return 0;
}

void CMIVOThreadModelBase::WorkerLoop() {
  for (;;) {
    if (mivoevent_wait(wake_) != 0) return;
    if (!running_.load()) return;
    // Drains the queue on each wake-up, so several posts may share one signal. running_ is not
    // checked between packets.
    for (;;) {
      {
        mivolock_guard hold(&lock_);
        if (queued_ > 0) {
          // Swapping avoids a copy and gives the queue the previous buffer, which the rotation
          // moves behind the waiting packets. Posts can then go on without touching the packet
          // being handled.
          std::swap(current_, queue_[0]);
          std::rotate(queue_, queue_ + 1, queue_ + MIVOTHREADMODEL_QUEUE);
          --queued_;
        } else {
          current_.len = 0;
          current_.user = nullptr;
        }
      }
      if (current_.len == 0) break;
      OnPacket(current_.data, current_.len, 0, current_.user);
    }
  }
}
