// One connection to the browser over its remote-debugging pipe: commands
// written from any thread, a reader thread that completes them by id and
// hands every event to the owner's handler.
//
// Threads: Send, SendNoReply, Wait and closed() may be called from any
// thread. The event and close handlers run on the reader thread, one at a
// time, in the order the browser wrote; they may send but must not Wait.
// Once the stream ends (browser gone, broken framing, a failed write, Stop),
// every reply still awaited fails at once and every later Send fails. A
// reply's callback never runs inside Send or SendNoReply, whose callers may
// hold locks that the callback takes.
#ifndef MIVO_XPLATFORM_BROWSER_MIVO_BROWSER_CONNECTION_H_
#define MIVO_XPLATFORM_BROWSER_MIVO_BROWSER_CONNECTION_H_

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "xplatform/browser/mivo_browser_message.h"

namespace MIVO {
namespace BROWSER {

// Largest message we accept from the browser (a full-screen frame is a few
// MiB of base64).
constexpr size_t kMaxBrowserMessageBytes = 64u << 20;

// How long a reply with a completion callback is awaited by default.
constexpr int kDefaultReplyTimeoutMs = 10000;

// The reply to one command, filled by the reader thread.
struct PendingReply {
  int64_t id = 0;
  bool done = false;
  bool ok = false;          // a result arrived (not an error, not a failure)
  std::string error;        // the browser's error text, or why it failed
  std::unique_ptr<DevToolsMessage> message;  // the reply itself when ok
  // Runs once the reply is done, on the reader thread (or on the thread
  // that closes the connection), outside the connection's locks. Not run
  // for a command that Send found the connection closed for: that reply is
  // done (failed) when Send returns.
  std::function<void(PendingReply&)> on_done;
  // A reply with on_done that has not come by then fails (a browser or page
  // that hangs must not hold its waiter for good), unless what the browser
  // sent is still being read then: it may be in there. While the reader
  // stays behind (a flood), it fails at `late_deadline`, twice as far.
  std::chrono::steady_clock::time_point deadline;
  std::chrono::steady_clock::time_point late_deadline;
};

class DevToolsConnection {
 public:
  using EventHandler = std::function<void(DevToolsMessage& event)>;
  using ClosedHandler = std::function<void()>;

  // Takes both descriptors over. `alive` is asked about five times a second
  // while nothing arrives; false ends the connection (the browser's helpers
  // may hold the pipe open after the browser itself died).
  DevToolsConnection(int to_browser, int from_browser, EventHandler on_event,
                     ClosedHandler on_closed, std::function<bool()> alive);
  // Stops the reader and closes both descriptors.
  ~DevToolsConnection();
  DevToolsConnection(const DevToolsConnection&) = delete;
  DevToolsConnection& operator=(const DevToolsConnection&) = delete;

  // Starts the reader thread; false when it could not start.
  bool Start();
  // Ends the stream: the reader stops, awaited replies fail. Not from the
  // reader thread's handlers.
  void Stop();

  // Writes one command. The result is already done (failed) when the
  // connection is closed. With `on_done`, the reply fails when it has not
  // come within `timeout_ms` (checked about five times a second); without,
  // the caller's Wait bounds it.
  std::shared_ptr<PendingReply> Send(
      const char* method, const std::string& params_json,
      const std::string& session_id,
      std::function<void(PendingReply&)> on_done = nullptr,
      int timeout_ms = kDefaultReplyTimeoutMs);
  // Writes one command whose reply nobody awaits. False when closed.
  bool SendNoReply(const char* method, const std::string& params_json,
                   const std::string& session_id);
  // Waits until the reply arrived or failed: true when done; false after
  // `timeout_ms`, when the reply is abandoned (arriving later, it is
  // dropped).
  bool Wait(const std::shared_ptr<PendingReply>& reply, int timeout_ms);

  bool closed() const { return closed_.load(); }
  // Replies awaited now (for tests).
  size_t PendingCount() const;
  // Complete messages read so far (for tests and benchmarks).
  uint64_t messages_read() const { return messages_read_.load(); }

 private:
  void ReadLoop();
  void Dispatch(const std::string& text);
  // Fails the replies with a callback whose deadline passed, or whose late
  // deadline passed while the reader is behind (unread bytes are waiting).
  void ExpireOverdue(bool reader_behind);
  bool Write(const std::string& text);
  // A write failed: the stream is over. Never runs a reply's callback.
  void BreakStream();
  // Fails every awaited reply and runs their callbacks on this thread.
  void MarkClosed();

  int to_browser_;
  int from_browser_;
  int wake_pipe_[2] = {-1, -1};  // Stop wakes the reader through it
  EventHandler on_event_;
  ClosedHandler on_closed_;
  std::function<bool()> alive_;

  std::mutex write_mutex_;
  mutable std::mutex mutex_;
  std::condition_variable replied_;
  std::map<int64_t, std::shared_ptr<PendingReply>> pending_;
  int64_t next_id_ = 1;
  std::atomic<bool> closed_{false};
  std::atomic<uint64_t> messages_read_{0};
  std::thread reader_;
};

}  // namespace BROWSER
}  // namespace MIVO

#endif  // MIVO_XPLATFORM_BROWSER_MIVO_BROWSER_CONNECTION_H_
