/*
 * Makes, fills and ends the per-thread message queues held in one process-wide state. CurrentQueue
 * registers a queue on first use, PostLocked appends to it, and a thread-local owner ends it when
 * its thread exits. Ending destroys the thread's windows, makes later posts fail, answers waiting
 * senders with 0 and passes leftover posted messages to RunCleanups. The Locked functions expect
 * the caller to hold the state mutex; window procedures and cleanups run with it released.
 */
#include "xplatform/mivowin/mivowin_state.h"

#include <unistd.h>

#include <algorithm>

#include "xplatform/common/mivothread.h"

namespace mw {
namespace internal {
namespace {

thread_local DWORD t_last_error = 0;

void EndQueue(const std::shared_ptr<Queue>& queue);

// Owns the calling thread's queue; its destructor ends the queue when the
// thread ends. In a child forked meanwhile the thread that exits is a copy:
// the layer's state belongs to the parent's threads, whose locks may have
// been held at the fork, so the child leaves it alone.
struct QueueOwner {
  std::shared_ptr<Queue> queue;
  pid_t process = 0;  // where the queue was made
  ~QueueOwner() {
    if (queue && process == getpid()) EndQueue(queue);
  }
};

thread_local QueueOwner t_owner;

// The oldest window of `queue` that no other window of the same thread
// parents or owns, so destroying it takes its descendants along.
HWND FirstRootWindowLocked(Queue* queue) {
  HWND best = nullptr;
  uintptr_t best_value = 0;
  for (const auto& entry : state().windows) {
    const Window& w = *entry.second;
    if (w.queue.get() != queue || w.destroying) continue;
    Window* parent = FindWindowLocked(w.parent);
    // A parent on another thread does not count, so a child of a foreign window is still a root
    // here.
    if (parent != nullptr && parent->queue.get() == queue) continue;
    // The map has no order, so the lowest handle value is searched for; it stands for the oldest
    // window.
    if (best == nullptr || entry.first < best_value) {
      best = w.handle;
      best_value = entry.first;
    }
  }
  return best;
}

void EndQueue(const std::shared_ptr<Queue>& queue) {
  State& s = state();
  // The root is looked up afresh each round because the lock is dropped for DestroyWindow and the
  // set of windows may change meanwhile. A failed destroy ends the loop, which could otherwise
  // pick the same root forever.
  for (;;) {
    HWND root;
    {
      std::lock_guard<std::mutex> hold(s.mutex);
      root = FirstRootWindowLocked(queue.get());
    }
    if (root == nullptr || !DestroyWindow(root)) break;
  }
  std::vector<PostedMessage> left;
  {
    std::lock_guard<std::mutex> hold(s.mutex);
    // Set under the same lock that empties the queue, so no post can slip in after the leftovers
    // are taken and miss its cleanup.
    queue->dead = true;
    auto it = s.queues.find(queue->thread_id);
    if (it != s.queues.end() && it->second == queue) s.queues.erase(it);
    left.assign(queue->posted.begin(), queue->posted.end());
    queue->posted.clear();
    for (SentMessage* sent : queue->sent) {
      sent->result = 0;
      sent->done = true;
      sent->sender->wake.notify_all();
    }
    queue->sent.clear();
    queue->timers.clear();
    queue->paint.clear();
    queue->quit_pending = false;
  }
  RunCleanups(left);
}

}  // namespace

State& state() {
  static State* const s = new State;
  return *s;
}

DWORD CurrentThreadId() { return mivothread_self(); }

Queue* CurrentQueue(bool create) {
  if (t_owner.queue || !create) return t_owner.queue.get();
  auto queue = std::make_shared<Queue>(CurrentThreadId());
  {
    std::lock_guard<std::mutex> hold(state().mutex);
    state().queues[queue->thread_id] = queue;
  }
  t_owner.queue = queue;
  t_owner.process = getpid();
  return queue.get();
}

DWORD MessageTime() {
  // Milliseconds count from the first call, not from system start, and wrap with DWORD.
  static const Clock::time_point start = Clock::now();
  return static_cast<DWORD>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                            start)
          .count());
}

Window* FindWindowLocked(HWND hwnd) {
  if (hwnd == nullptr) return nullptr;
  auto& windows = state().windows;
  auto it = windows.find(reinterpret_cast<uintptr_t>(hwnd));
  return it == windows.end() ? nullptr : it->second.get();
}

void WakeLocked(Queue* queue) {
  // Cleared here rather than by the woken thread, so mwhost_wait_idle cannot report idle while
  // input is already waiting.
  queue->idle = false;
  queue->wake.notify_all();
}

BOOL PostLocked(Queue* queue, const PostedMessage& message) {
  if (queue->dead) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  // Only posted messages count: with a limit of 4, the fifth unretrieved post fails, while sent
  // ones are not limited.
  if (queue->posted.size() >= state().queue_limit) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return FALSE;
  }
  queue->posted.push_back(message);
  queue->idle = false;
  return TRUE;
}

void RunOneSentLocked(std::unique_lock<std::mutex>& lock, Queue* queue) {
  // The queue must not be empty. The entry is removed before the lock is released, so a procedure
  // that retrieves messages itself cannot run it twice.
  SentMessage* sent = queue->sent.front();
  queue->sent.pop_front();
  // The window may have gone since the send; the sender then gets 0.
  Window* window = FindWindowLocked(sent->hwnd);
  WNDPROC proc = window != nullptr && window->queue.get() == queue
                     ? window->proc
                     : nullptr;
  lock.unlock();
  LRESULT result = proc != nullptr
                       ? proc(sent->hwnd, sent->message, sent->wparam,
                              sent->lparam)
                       : 0;
  lock.lock();
  sent->result = result;
  // The record is on the sender's stack and may vanish once done is seen, so it is last touched
  // while the lock is still held.
  sent->done = true;
  sent->sender->wake.notify_all();
}

void RunCleanups(const std::vector<PostedMessage>& messages) {
  for (const PostedMessage& m : messages) {
    mwhost_message_cleanup cleanup = nullptr;
    {
      // Locked per message and released before the call, so a cleanup may itself use functions
      // that take the mutex.
      std::lock_guard<std::mutex> hold(state().mutex);
      auto it = state().cleanups.find(m.message);
      if (it != state().cleanups.end()) cleanup = it->second;
    }
    if (cleanup != nullptr) cleanup(m.message, m.wparam, m.lparam);
  }
}

HDC WindowDc(HWND hwnd) {
  // Window handles are multiples of 16; the tag keeps the two kinds apart.
  return reinterpret_cast<HDC>(reinterpret_cast<uintptr_t>(hwnd) | 1);
}

}  // namespace internal

DWORD GetCurrentThreadId() { return internal::CurrentThreadId(); }
DWORD GetLastError() { return internal::t_last_error; }
void SetLastError(DWORD error) { internal::t_last_error = error; }

}  // namespace mw

using mw::internal::state;

void mwhost_set_queue_limit(unsigned limit) {
  std::lock_guard<std::mutex> hold(state().mutex);
  // A limit of 0 becomes 1, so an empty queue can still take a post.
  state().queue_limit = limit < 1 ? 1 : limit;
}

void mwhost_set_message_cleanup(UINT message, mwhost_message_cleanup cleanup) {
  std::lock_guard<std::mutex> hold(state().mutex);
  if (cleanup == nullptr) {
    state().cleanups.erase(message);
  } else {
    state().cleanups[message] = cleanup;
  }
}

BOOL mwhost_wait_idle(DWORD thread_id, int timeout_ms) {
  auto& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  auto deadline = mw::internal::Clock::now() +
                  std::chrono::milliseconds(std::max(timeout_ms, 0));
  bool idle = s.idle_changed.wait_until(lock, deadline, [&] {
    // Looked up at each check, since the queue may appear or end during the wait. An unknown
    // thread is not an early failure: it uses up the timeout.
    auto it = s.queues.find(thread_id);
    return it != s.queues.end() && it->second->idle;
  });
  return idle ? 1 : 0;
}
