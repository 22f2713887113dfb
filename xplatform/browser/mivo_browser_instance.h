// One run of the browser process and the tabs attached to it.
//
// A worker thread of the instance ("mivo_browser") starts the process (and so is the thread
// whose end kills it), attaches and closes tabs one at a time, and shuts the
// process down when the last tab is closed or on request; the connection's
// reader thread routes events to the tab of their session. After a shutdown,
// or when the browser died, the instance is over: the process is reaped, its
// profile removed and its tabs fail. A new instance waits for the end of
// the one before it, so that at most one browser of a zoom runs at a time.
//
// Each instance renders at one zoom: its browser's screen has the
// resolution of a page under that zoom (a device scale of zoom / 100), so
// the screencast of a page at that zoom comes at full resolution. Under an
// emulated scale above the screen's the browser sends only the page's CSS
// size, and only a screenshot, many times slower, is sharp.
#ifndef MIVO_XPLATFORM_BROWSER_MIVO_BROWSER_INSTANCE_H_
#define MIVO_XPLATFORM_BROWSER_MIVO_BROWSER_INSTANCE_H_

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "xplatform/browser/mivo_browser_connection.h"
#include "xplatform/browser/mivo_browser_process.h"

namespace MIVO {
namespace BROWSER {

class TabCore;

class BrowserInstance : public std::enable_shared_from_this<BrowserInstance> {
 public:
  // `previous`: the instance of the same zoom before this one.
  BrowserInstance(std::shared_ptr<BrowserInstance> previous, int zoom_percent);
  ~BrowserInstance();
  BrowserInstance(const BrowserInstance&) = delete;
  BrowserInstance& operator=(const BrowserInstance&) = delete;

  // Starts the worker thread; false when it could not start.
  bool Start();

  // Queues the tab's attachment or its closing. False when the instance
  // is over (the caller then treats the tab as failed or closed).
  bool AttachTab(const std::shared_ptr<TabCore>& tab);
  bool CloseTab(const std::shared_ptr<TabCore>& tab, bool last_tab);
  // Asks for the shutdown and waits for the worker's end.
  void ShutdownAndJoin();
  // Waits for the worker's end.
  void Join();

  // The connection once the process runs (null before, and after the end).
  std::shared_ptr<DevToolsConnection> connection() const;
  pid_t pid() const;
  int zoom_percent() const { return zoom_percent_; }
  std::string profile_dir() const;
  // Whether the browser died or the instance ended.
  bool over() const { return over_.load(); }
  // Why the process did not start; empty when it started. Read after Join.
  const std::string& start_error() const { return start_error_; }

  // Worker thread only: a command and its reply within `timeout_ms`.
  // Null result on failure, with `error` set.
  std::shared_ptr<PendingReply> Call(const char* method,
                                     const std::string& params,
                                     const std::string& session,
                                     int timeout_ms, std::string* error);
  // Routes the session's events to the tab (from then on) or stops it.
  void RegisterSession(const std::string& session,
                       const std::shared_ptr<TabCore>& tab);
  void UnregisterSession(const std::string& session);

 private:
  bool Post(std::function<void()> task);
  void Run();
  bool Launch();
  void OnEvent(DevToolsMessage& event);
  // A page's process ended while the browser runs.
  void OnTargetCrashed(const std::string& target, const std::string& status);
  void OnConnectionClosed();
  void End(bool clean);

  std::shared_ptr<BrowserInstance> previous_;
  const int zoom_percent_;
  BrowserChild child_;
  std::string start_error_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool shutdown_requested_ = false;
  bool worker_ended_ = false;
  bool connection_lost_ = false;
  std::shared_ptr<DevToolsConnection> connection_;
  std::map<std::string, std::shared_ptr<TabCore>> sessions_;
  std::atomic<bool> over_{false};
  std::thread worker_;
  std::mutex join_mutex_;
};

// The process-wide browsers: per zoom, the instance that new tabs of that
// zoom join.
class BrowserHost {
 public:
  static BrowserHost& Get();

  // The instance a new tab of `zoom_percent` attaches to, started when
  // needed; the tab is counted there until ReleaseTab. Null when no
  // instance could start.
  std::shared_ptr<BrowserInstance> AcquireForTab(int zoom_percent);
  // Uncounts a tab; true when it was the instance's last one (the instance
  // then shuts down after closing it, and new tabs go to a new instance).
  bool ReleaseTab(const std::shared_ptr<BrowserInstance>& instance);
  // Shuts every current instance down and waits for them.
  void Shutdown();
  // The current instance of `zoom_percent`; null when none.
  std::shared_ptr<BrowserInstance> current(int zoom_percent) const;

 private:
  struct Slot {
    std::shared_ptr<BrowserInstance> current;
    int tabs = 0;  // tabs counted on current
  };

  BrowserHost() = default;

  mutable std::mutex mutex_;
  std::map<int, Slot> slots_;  // by zoom
};

}  // namespace BROWSER
}  // namespace MIVO

#endif  // MIVO_XPLATFORM_BROWSER_MIVO_BROWSER_INSTANCE_H_
