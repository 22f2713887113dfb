/*
 * Sends commands on the caller's thread and lets one reader thread split, parse and route what the
 * browser writes back. A command whose reply matters is entered in pending_ under its id; an
 * answer, an expiry, the end of the stream or an abandoned Wait takes it out again under mutex_,
 * so its callback runs at most once. Callbacks and handlers are called with mutex_ released, which
 * lets them send. A byte in wake_pipe_ ends the reader, which then tells the owner and fails
 * whatever is still awaited.
 */
#include "xplatform/browser/mivo_browser_connection.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "xplatform/common/mivolog.h"

namespace MIVO {
namespace BROWSER {

namespace {

const int kAliveCheckMs = 200;
const size_t kReadChunk = 1 << 20;

}  // namespace

DevToolsConnection::DevToolsConnection(int to_browser, int from_browser,
                                       EventHandler on_event,
                                       ClosedHandler on_closed,
                                       std::function<bool()> alive)
    : to_browser_(to_browser),
      from_browser_(from_browser),
      on_event_(std::move(on_event)),
      on_closed_(std::move(on_closed)),
      alive_(std::move(alive)) {}

DevToolsConnection::~DevToolsConnection() {
  // The reader is joined before the descriptors close; otherwise it could poll a number the system
  // has already given to another file.
  Stop();
  if (to_browser_ >= 0) close(to_browser_);
  if (from_browser_ >= 0) close(from_browser_);
  for (int fd : wake_pipe_) {
    if (fd >= 0) close(fd);
  }
}

bool DevToolsConnection::Start() {
  // Non-blocking, so that a wake-up write can't stall Stop or BreakStream. On failure the
  // connection is marked closed, and a later Send returns a failed reply instead of queueing one
  // that no reader would complete.
  if (pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    MarkClosed();
    return false;
  }
  try {
    reader_ = std::thread(&DevToolsConnection::ReadLoop, this);
  } catch (const std::system_error&) {
    MarkClosed();
    return false;
  }
  return true;
}

void DevToolsConnection::Stop() {
  if (wake_pipe_[1] >= 0) {
    char byte = 0;
    ssize_t ignored = write(wake_pipe_[1], &byte, 1);
    (void)ignored;
  }
  // The reader fails the awaited replies itself before it ends, so the MarkClosed below matters
  // mainly when no reader ever ran; repeated, it finds an empty map. Called on the reader thread,
  // this would be a thread joining itself.
  if (reader_.joinable()) reader_.join();
  MarkClosed();
}

std::shared_ptr<PendingReply> DevToolsConnection::Send(
    const char* method, const std::string& params_json,
    const std::string& session_id,
    std::function<void(PendingReply&)> on_done, int timeout_ms) {
  auto reply = std::make_shared<PendingReply>();
  reply->on_done = std::move(on_done);
  // A negative timeout counts as zero. With 2000 ms the reply is due at 2000 ms, or at 4000 ms
  // while the reader is behind.
  const auto timeout = std::chrono::milliseconds(std::max(timeout_ms, 0));
  reply->deadline = std::chrono::steady_clock::now() + timeout;
  reply->late_deadline = reply->deadline + timeout;
  bool open;
  {
    // The closed check and the insertion share one lock with MarkClosed: either the entry is in
    // the map when MarkClosed empties it, or the closed state is seen here. No reply can slip in
    // between and wait for good.
    std::lock_guard<std::mutex> hold(mutex_);
    reply->id = next_id_++;
    open = !closed_.load();
    if (open) {
      pending_[reply->id] = reply;
    } else {
      reply->done = true;
      reply->error = "browser connection closed";
    }
  }
  if (!open) return reply;
  // The entry is registered before the write, because the browser may answer before Write returns
  // and Dispatch drops ids it can't find.
  if (!Write(BuildCommand(reply->id, method, params_json, session_id))) {
    BreakStream();
  }
  return reply;
}

bool DevToolsConnection::SendNoReply(const char* method,
                                     const std::string& params_json,
                                     const std::string& session_id) {
  int64_t id;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (closed_.load()) return false;
    // The command still uses up an id, but gets no entry in pending_, so its answer is dropped in
    // Dispatch.
    id = next_id_++;
  }
  if (!Write(BuildCommand(id, method, params_json, session_id))) {
    BreakStream();
    return false;
  }
  return true;
}

bool DevToolsConnection::Wait(const std::shared_ptr<PendingReply>& reply,
                              int timeout_ms) {
  std::unique_lock<std::mutex> hold(mutex_);
  if (replied_.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                        [&reply] { return reply->done; })) {
    return true;
  }
  // With the entry gone, neither a late answer nor the end of the stream touches this reply, and
  // its on_done, if it has one, will not run.
  pending_.erase(reply->id);
  return false;
}

size_t DevToolsConnection::PendingCount() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return pending_.size();
}

bool DevToolsConnection::Write(const std::string& text) {
  // A lock apart from mutex_: a send that blocks on a full socket must not stop the reader from
  // completing replies.
  std::lock_guard<std::mutex> hold(write_mutex_);
  // The NUL that ends the message goes with it in one stream.
  std::string framed = text;
  framed.push_back('\0');
  const char* data = framed.data();
  size_t left = framed.size();
  while (left > 0) {
    // A send may take only part: if 60 of 100 bytes go, the next round starts at byte 60 with 40
    // left. MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that
    // could end the process.
    ssize_t n = send(to_browser_, data, left, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

void DevToolsConnection::BreakStream() {
  // Callers may hold locks that the replies' callbacks take, so the reader
  // fails the awaited replies, as it does when the stream ends; it wakes
  // at once for it. Later commands fail in Send.
  {
    std::lock_guard<std::mutex> hold(mutex_);
    closed_.store(true);
  }
  if (wake_pipe_[1] >= 0) {
    char byte = 0;
    ssize_t ignored = write(wake_pipe_[1], &byte, 1);
    (void)ignored;
  }
}

void DevToolsConnection::MarkClosed() {
  std::map<int64_t, std::shared_ptr<PendingReply>> failed;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    closed_.store(true);
    // Swapping the map out gives each entry to one caller only, and lets the callbacks below run
    // unlocked.
    failed.swap(pending_);
    for (auto& entry : failed) {
      entry.second->done = true;
      entry.second->ok = false;
      entry.second->error = "browser connection closed";
    }
  }
  replied_.notify_all();
  for (auto& entry : failed) {
    if (entry.second->on_done) entry.second->on_done(*entry.second);
  }
}

void DevToolsConnection::ReadLoop() {
  pthread_setname_np(pthread_self(), "mivo_browser_rd");
  PipeMessageSplitter splitter(kMaxBrowserMessageBytes);
  std::vector<char> chunk(kReadChunk);
  std::string text;
  bool running = true;
  auto last_expiry_check = std::chrono::steady_clock::now();
  while (running) {
    // Also while messages keep coming: a flood of events must not keep
    // overdue replies alive.
    const auto now = std::chrono::steady_clock::now();
    if (now - last_expiry_check >= std::chrono::milliseconds(kAliveCheckMs)) {
      last_expiry_check = now;
      // A reply the browser sent in time may wait behind slow messages (a
      // loaded machine): what is unread is read before it counts as late.
      int unread = 0;
      const bool behind =
          splitter.pending_bytes() > 0 ||
          (ioctl(from_browser_, FIONREAD, &unread) == 0 && unread > 0);
      ExpireOverdue(behind);
    }
    struct pollfd fds[2] = {{from_browser_, POLLIN, 0},
                            {wake_pipe_[0], POLLIN, 0}};
    // The timeout also paces the loop when nothing arrives, so that expiry and alive_ are still
    // looked at about every 200 ms.
    int ready = poll(fds, 2, kAliveCheckMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // BreakStream wakes the reader here too. The byte is never read, since the loop ends on it,
    // and browser data still unread at that moment is left.
    if (fds[1].revents != 0) break;  // Stop
    if (ready == 0) {
      if (alive_ && !alive_()) break;
      continue;
    }
    ssize_t n = read(from_browser_, chunk.data(), chunk.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    if (!splitter.Append(chunk.data(), static_cast<size_t>(n))) {
      mivolog_write(1, MIVOLOG_ERROR, "MivoBrowser", __LINE__,
                    "[DevToolsConnection::ReadLoop] message over %zu bytes; "
                    "closing the connection",
                    kMaxBrowserMessageBytes);
      break;
    }
    while (running && splitter.Next(&text)) {
      messages_read_.fetch_add(1);
      Dispatch(text);
      // A handler's own failed send may have closed the stream; the complete messages still
      // buffered are then not dispatched.
      if (closed_.load()) running = false;
    }
  }
  // The owner learns first, so that whoever a failed reply wakes finds the
  // owner's state already updated.
  closed_.store(true);
  if (on_closed_) on_closed_();
  MarkClosed();
}

void DevToolsConnection::ExpireOverdue(bool reader_behind) {
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::shared_ptr<PendingReply>> overdue;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      PendingReply& reply = *it->second;
      const auto deadline = reader_behind ? reply.late_deadline : reply.deadline;
      // Replies without a callback are skipped, as their Wait sets its own limit.
      if (reply.on_done && deadline <= now) {
        reply.done = true;
        reply.ok = false;
        reply.error = "no answer in time";
        // The pointer moves to overdue before the erase, which keeps the reply alive for its
        // callback.
        overdue.push_back(std::move(it->second));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (overdue.empty()) return;
  replied_.notify_all();
  mivolog_write(1, MIVOLOG_WARN, "MivoBrowser", __LINE__,
                "[DevToolsConnection::ExpireOverdue] %zu replies not answered "
                "in time",
                overdue.size());
  for (auto& reply : overdue) reply->on_done(*reply);
}

void DevToolsConnection::Dispatch(const std::string& text) {
  auto message = std::make_unique<DevToolsMessage>();
  if (!ParseDevToolsMessage(text, message.get())) {
    mivolog_write(1, MIVOLOG_WARN, "MivoBrowser", __LINE__,
                  "[DevToolsConnection::Dispatch] unreadable message of %zu "
                  "bytes dropped",
                  text.size());
    return;
  }
  if (!message->is_reply()) {
    if (on_event_) on_event_(*message);
    return;
  }
  std::shared_ptr<PendingReply> reply;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = pending_.find(message->id);
    if (it == pending_.end()) return;  // abandoned, or never ours
    reply = it->second;
    reply->done = true;
    // Success is judged by the presence of a result. These fields are read from the message before
    // it is moved into the reply.
    reply->ok = message->result != nullptr;
    reply->error = message->error;
    reply->message = std::move(message);
    pending_.erase(it);
  }
  replied_.notify_all();
  if (reply->on_done) reply->on_done(*reply);
}

}  // namespace BROWSER
}  // namespace MIVO
