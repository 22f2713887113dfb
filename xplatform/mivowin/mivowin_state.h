// Internal state of the window layer: one process-wide record guarded by one
// mutex. Every structure below is read and written only under State::mutex;
// procedures, hooks, timer procedures, cleanups and debug sinks are always
// called after it was released.
#ifndef MIVO_XPLATFORM_MIVOWIN_MIVOWIN_STATE_H_
#define MIVO_XPLATFORM_MIVOWIN_MIVOWIN_STATE_H_

#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "xplatform/mivowin/mivowin.h"
#include "xplatform/mivowin/mwhost.h"

namespace mw {
namespace internal {

using Clock = std::chrono::steady_clock;

struct Queue;

struct PostedMessage {
  HWND hwnd;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
  DWORD time;
};

// A message sent from another thread; it lives on the sender's stack until
// the owner thread marks it done.
struct SentMessage {
  HWND hwnd;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
  Queue* sender;
  LRESULT result = 0;
  bool done = false;
};

// The caret of one thread; nothing draws it, hosts read it.
struct Caret {
  HWND hwnd = nullptr;  // null: the thread has no caret
  POINT position{};
  int width = 0;
  int height = 0;
  int hide_count = 0;  // shown while 0
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT period_ms;
  TIMERPROC proc;
  Clock::time_point due;
};

// The message queue of one thread.
struct Queue : std::enable_shared_from_this<Queue> {
  explicit Queue(DWORD id) : thread_id(id) {}

  const DWORD thread_id;
  bool dead = false;             // the thread ended; posts fail
  bool idle = false;             // blocked in a wait with nothing to do
  std::condition_variable wake;  // only the owner thread waits on it
  std::deque<PostedMessage> posted;
  std::deque<SentMessage*> sent;
  bool quit_pending = false;
  int quit_code = 0;
  std::vector<Timer> timers;
  std::vector<HWND> paint;  // windows with an update area, oldest first
  Caret caret;
};

struct WindowClass {
  std::u16string name;
  ATOM atom;
  UINT style;
  WNDPROC proc;
  int window_extra;
  HINSTANCE instance;
  int windows = 0;
};

struct Window {
  HWND handle;
  std::shared_ptr<Queue> queue;  // of the owner thread
  std::shared_ptr<WindowClass> window_class;
  WNDPROC proc;
  DWORD style;
  DWORD ex_style;
  HWND parent;  // parent of a child, owner of any other window
  HINSTANCE instance;
  LONG_PTR id;
  LONG_PTR user_data = 0;
  std::vector<unsigned char> extra;
  // Position of the top-left corner: in the parent's client area for a
  // child, on the screen for any other window. The client area is the whole
  // window (there is no non-client area).
  int x;
  int y;
  int width;
  int height;
  bool has_update = false;
  RECT update{};
  bool destroying = false;
  // Content shown for the window, top row first, premultiplied BGRA; empty
  // until content arrives. `frames` counts the content updates.
  uint64_t z = 0;  // stacking among siblings: higher is above
  int surface_width = 0;
  int surface_height = 0;
  std::vector<uint32_t> surface;
  std::vector<uint32_t> spare_surface;  // reused by the next update
  uint64_t frames = 0;
  // WM_MOUSELEAVE is due when the pointer leaves the window.
  bool track_leave = false;
  // A host's stand-in for an application window: input and activation
  // deliver nothing to it, so its thread need not pump.
  bool host_app = false;
};

struct Hook {
  HHOOK handle;
  HOOKPROC proc;
  DWORD thread_id;  // 0: every thread
};

struct Event {
  bool manual_reset;
  bool signalled;
  std::condition_variable changed;  // WaitForSingleObject waiters
  std::vector<Queue*> queue_waiters;  // MsgWaitForEvent waiters
};

struct State {
  std::mutex mutex;
  std::unordered_map<DWORD, std::shared_ptr<Queue>> queues;
  std::unordered_map<uintptr_t, std::shared_ptr<Window>> windows;
  uintptr_t last_window = 0;
  uint64_t last_z = 0;
  int screen_width = 1920;
  int screen_height = 1080;
  std::vector<std::shared_ptr<WindowClass>> classes;
  ATOM last_atom = 0xC000;
  std::vector<Hook> hooks;  // newest first
  uintptr_t last_hook = 0;
  std::unordered_map<uintptr_t, std::shared_ptr<Event>> events;
  uintptr_t last_event = 0;
  UINT_PTR last_thread_timer = 0x7FFF;
  std::unordered_map<UINT, mwhost_message_cleanup> cleanups;
  size_t queue_limit = 10000;
  // The one screen and keyboard of the process.
  HWND active = nullptr;          // the active top-level window
  HWND focus = nullptr;           // the window that receives keys
  HWND pointer_window = nullptr;  // the window under the pointer
  UINT caret_blink_ms = 530;
  std::condition_variable idle_changed;  // a queue became idle
  std::condition_variable frame_added;   // some window's frames rose
  mwhost_debug_sink debug_sink = nullptr;
  void* debug_context = nullptr;
};

// The process's state; made on first use and never destroyed, so threads
// that end during process exit still find it.
State& state();

// The calling thread's queue, made on first use when `create` is true (null
// otherwise). Must be called without the state mutex held.
Queue* CurrentQueue(bool create);
DWORD CurrentThreadId();
DWORD MessageTime();

// Lookup of a live window, null for a stale or random handle.
Window* FindWindowLocked(HWND hwnd);

// The top-level window that `hwnd` is or lies in (null for null).
HWND TopLevelLocked(HWND hwnd);
// Screen position of the window's top-left corner.
// a + b, held within the int range: positions and sizes are the
// application's ints, and their sums (a child's screen origin, a window's
// far edge) must not overflow.
inline int AddClamped(long long a, long long b) {
  const long long sum = a + b;
  return sum > INT_MAX ? INT_MAX : sum < INT_MIN ? INT_MIN : static_cast<int>(sum);
}
POINT ScreenOriginLocked(const Window* w);
// Two 16-bit values in one message parameter, `low` in the low half.
LPARAM PackPair(int low, int high);
// Puts the window above its siblings, and the windows it owns above it.
void RaiseLocked(Window* window);

// The windows whose parent (for children) or stacking group (top-level
// windows, `parent` null) is given, bottom first.
std::vector<Window*> StackLocked(HWND parent);
// Adds `rect` (null: the whole client area) to the window's update area;
// a window that had none is queued for WM_PAINT on its owner's thread.
void InvalidateLocked(Window* window, const RECT* rect);
// After `window` turned visible: each visible child below it, which comes
// into view with it, gets its whole client area to paint (as on the
// platform), so that windows drawing on demand learn that they are seen
// again. Nothing when a parent above `window` is hidden.
void ExposeChildrenLocked(Window* window);

// A message that reaches a window once the lock is released: sent when the
// window belongs to the calling thread and `post` is false, else posted.
struct Delivery {
  HWND hwnd;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
  bool post;
};
// Makes `top` (a top-level window or null) the active window, `how` being
// WA_ACTIVE or WA_CLICKACTIVE; the focus moves to `focus` (null: `top`)
// unless it lies in `top` already. The messages of the change are appended
// to `out`.
void ActivateLocked(HWND top, WORD how, std::vector<Delivery>* out,
                    HWND focus = nullptr);
// Delivers in order, skipping windows that are gone and host app windows.
// The thread of every posted message is added once to `posted_to` (when
// given). Call without the lock.
void Deliver(const std::vector<Delivery>& deliveries,
             std::vector<DWORD>* posted_to);
// Drops every reference of the input state to a window that is being
// removed (active, focus, pointer, caret); sends nothing.
void ForgetInputWindowLocked(Window* window);

// Wakes the owner of `queue` because it has new input.
void WakeLocked(Queue* queue);
// Appends a posted message: FALSE (with the last error) when the queue is
// dead or full. The owner is marked busy but not yet woken: the caller
// notifies `queue->wake` after releasing the lock, so that the owner does
// not wake only to wait for the lock.
BOOL PostLocked(Queue* queue, const PostedMessage& message);
// Runs the oldest message sent to `queue`: releases the lock around the
// procedure and reports the result to the sender.
void RunOneSentLocked(std::unique_lock<std::mutex>& lock, Queue* queue);
// Hands every message to its registered cleanup; call without the lock.
void RunCleanups(const std::vector<PostedMessage>& messages);

// True when the owner of `queue` has input that GetMessageW would act on.
bool HasInputLocked(Queue* queue, Clock::time_point now);
// Blocks the owner of `queue`, marked idle, until it is woken, its next
// timer falls due, or `until` (when given) passes. `now` is the instant at
// which the caller found nothing to do: timers due by then were taken or
// are outside its filter, and every later one ends the wait, even one that
// has fallen due since.
void IdleWaitLocked(std::unique_lock<std::mutex>& lock, Queue* queue,
                    Clock::time_point now, const Clock::time_point* until);

// Copies `width` x `height` pixels at (x, y) of the DC's bitmap into `out`
// (defined with the DCs; takes only their lock); false when the DC has no
// bitmap or the rectangle leaves it.
bool ReadDcPixels(HDC dc, int x, int y, int width, int height,
                  uint32_t* out);

// The device context value that BeginPaint hands out for a window.
HDC WindowDc(HWND hwnd);

}  // namespace internal
}  // namespace mw

#endif  // MIVO_XPLATFORM_MIVOWIN_MIVOWIN_STATE_H_
