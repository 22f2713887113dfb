/*
 * Runs browser processes, one current instance per zoom percentage, and shares each among the tabs
 * of that zoom. An instance's worker thread waits for its predecessor to end, launches the
 * browser, runs posted tasks in order and finally tears everything down in End. Events arrive on
 * the connection's reader thread and are routed to tabs by session id, so blocking calls belong on
 * the worker. BrowserHost counts the tabs of each zoom and decides when a new instance is needed.
 * mutex_ guards the queue, the sessions and the connection pointer, and is released before tabs
 * are called.
 */
#include "xplatform/browser/mivo_browser_instance.h"

#include <pthread.h>

#include <atomic>
#include <vector>

#include "xplatform/browser/mivo_browser_tab_core.h"
#include "xplatform/common/mivolog.h"

namespace MIVO {
namespace BROWSER {

namespace {

// A cold start on a loaded machine takes seconds; this is the give-up.
const int kStartTimeoutMs = 30000;
// A clean close of the browser gets this long before SIGKILL.
const int kCloseGraceMs = 2000;

}  // namespace

BrowserInstance::BrowserInstance(std::shared_ptr<BrowserInstance> previous,
                                 int zoom_percent)
    : previous_(std::move(previous)), zoom_percent_(zoom_percent) {}

BrowserInstance::~BrowserInstance() {
  // Destroying a std::thread that is still joinable terminates the process, so the worker is
  // either detached or joined here.
  if (worker_.joinable()) {
    if (worker_.get_id() == std::this_thread::get_id()) {
      worker_.detach();  // the worker let go of the last reference; it ends
    } else {
      ShutdownAndJoin();
    }
  }
}

bool BrowserInstance::Start() {
  try {
    worker_ = std::thread(&BrowserInstance::Run, this);
  } catch (const std::system_error&) {
    over_.store(true);
    return false;
  }
  return true;
}

bool BrowserInstance::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // End sets worker_ended_ in the same locked step that takes the queue, so an accepted task is
    // run either by Run or by End, and false means it will never run. That is why over_ is not the
    // test here: tasks posted to a dying browser are still accepted and learn of it when they run.
    if (worker_ended_) return false;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_all();
  return true;
}

bool BrowserInstance::AttachTab(const std::shared_ptr<TabCore>& tab) {
  return Post([this, tab] {
    // Tested when the task runs, not when it is posted, as the browser may fail in between.
    // start_error_ needs no lock: Launch writes it on this same worker thread.
    if (over_.load()) {
      tab->MarkFailed(start_error_.empty() ? "the browser is gone"
                                           : start_error_);
      return;
    }
    tab->AttachOn(*this);
  });
}

bool BrowserInstance::CloseTab(const std::shared_ptr<TabCore>& tab,
                               bool last_tab) {
  // The close is queued before shutdown is requested. Run leaves on shutdown only with an empty
  // queue, so the tab is closed first; the other way round the worker could end and refuse the
  // task.
  bool posted = Post([this, tab] {
    if (!over_.load()) tab->CloseOn(*this);
  });
  if (last_tab) {
    std::lock_guard<std::mutex> hold(mutex_);
    shutdown_requested_ = true;
  }
  wake_.notify_all();
  return posted;
}

void BrowserInstance::ShutdownAndJoin() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    shutdown_requested_ = true;
  }
  wake_.notify_all();
  Join();
}

void BrowserInstance::Join() {
  // A successor's worker and ShutdownAndJoin may both come to join, which std::thread does not
  // allow at the same time. The second to get the lock finds the thread no longer joinable and
  // returns.
  std::lock_guard<std::mutex> hold(join_mutex_);
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) {
    worker_.join();
  }
}

std::shared_ptr<DevToolsConnection> BrowserInstance::connection() const {
  std::lock_guard<std::mutex> hold(mutex_);
  // The caller gets its own reference, so the connection object outlives the reset in End.
  return connection_;
}

pid_t BrowserInstance::pid() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return over_.load() ? 0 : child_.pid();
}

std::string BrowserInstance::profile_dir() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return over_.load() ? std::string() : child_.profile_dir();
}

std::shared_ptr<PendingReply> BrowserInstance::Call(const char* method,
                                                    const std::string& params,
                                                    const std::string& session,
                                                    int timeout_ms,
                                                    std::string* error) {
  std::shared_ptr<DevToolsConnection> conn = connection();
  if (!conn) {
    *error = "the browser is not running";
    return nullptr;
  }
  // No callback is given, so the Wait below is the only time limit. This must not run on the
  // reader thread, which is the one that completes the reply. On a closed connection the reply is
  // already done, and the failure shows in ok without any waiting.
  std::shared_ptr<PendingReply> reply = conn->Send(method, params, session);
  if (!conn->Wait(reply, timeout_ms)) {
    *error = std::string("no answer to ") + method;
    return nullptr;
  }
  if (!reply->ok) {
    *error = std::string(method) + ": " + reply->error;
    return nullptr;
  }
  return reply;
}

void BrowserInstance::RegisterSession(const std::string& session,
                                      const std::shared_ptr<TabCore>& tab) {
  std::lock_guard<std::mutex> hold(mutex_);
  sessions_[session] = tab;
}

void BrowserInstance::UnregisterSession(const std::string& session) {
  std::lock_guard<std::mutex> hold(mutex_);
  sessions_.erase(session);
}

void BrowserInstance::Run() {
  pthread_setname_np(pthread_self(), "mivo_browser");
  // Join only waits and requests nothing: the predecessor must have been told to shut down, or
  // have lost or failed to start its browser, for this to return. Dropping the reference keeps
  // ended instances from piling up in a chain.
  if (previous_) {
    previous_->Join();
    previous_.reset();
  }
  const bool started = Launch();
  // A failed launch skips the loop, and End then runs the queued tasks, which see over_ and pass
  // start_error_ on to their tabs.
  if (!started) over_.store(true);
  bool clean = started;
  while (started) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      wake_.wait(hold, [this] {
        return !tasks_.empty() || shutdown_requested_ || connection_lost_;
      });
      // A lost connection comes before queued work; End runs what is left with the instance marked
      // over.
      if (connection_lost_) {
        clean = false;
        break;
      }
      if (tasks_.empty()) break;  // shutdown asked and nothing left to do
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Run without the lock, because tasks may post, register sessions or make calls that take it.
    task();
  }
  End(clean);
}

bool BrowserInstance::Launch() {
  const std::string executable = FindBrowserExecutable();
  if (executable.empty()) {
    start_error_ = "no browser program found (chromium, or $MIVO_BROWSER)";
    mivolog_write(1, MIVOLOG_ERROR, "MivoBrowser", __LINE__,
                  "[BrowserInstance::Launch] %s", start_error_.c_str());
    return false;
  }
  int to_browser = -1;
  int from_browser = -1;
  std::string error;
  if (!child_.Launch(executable, zoom_percent_, &to_browser, &from_browser, &error)) {
    start_error_ = "cannot start " + executable + ": " + error;
    mivolog_write(1, MIVOLOG_ERROR, "MivoBrowser", __LINE__,
                  "[BrowserInstance::Launch] %s", start_error_.c_str());
    return false;
  }
  // The handlers hold a bare `this`. End stops the reader before the worker finishes, so none of
  // them outlasts the instance.
  auto conn = std::make_shared<DevToolsConnection>(
      to_browser, from_browser,
      [this](DevToolsMessage& event) { OnEvent(event); },
      [this] { OnConnectionClosed(); },
      [this] { return !child_.TryReap(); });
  {
    // Published before the reader starts, since an early event may already need connection() to
    // send, and Call below looks it up too.
    std::lock_guard<std::mutex> hold(mutex_);
    connection_ = conn;
  }
  if (!conn->Start()) {
    start_error_ = "cannot start the pipe reader thread";
    return false;
  }
  // Sent one after another, stopping at the first failure; each may wait the full 30 seconds.
  // Target discovery is what brings the targetCreated events that OnEvent closes pop-ups by.
  if (!Call("Browser.getVersion", "{}", "", kStartTimeoutMs, &error) ||
      !Call("Target.setDiscoverTargets", JsonParams().Bool("discover", true).Done(),
            "", kStartTimeoutMs, &error) ||
      !Call("Browser.setDownloadBehavior",
            JsonParams().Str("behavior", "deny").Done(), "", kStartTimeoutMs,
            &error)) {
    start_error_ = executable + " did not start: " + error;
    mivolog_write(1, MIVOLOG_ERROR, "MivoBrowser", __LINE__,
                  "[BrowserInstance::Launch] %s", start_error_.c_str());
    return false;
  }
  // Answering, the browser has made its single-instance socket.
  child_.NoteSingletonFolder();
  mivolog_write(1, MIVOLOG_NOTICE, "MivoBrowser", __LINE__,
                "[BrowserInstance::Launch] browser %d started",
                static_cast<int>(child_.pid()));
  return true;
}

void BrowserInstance::End(bool clean) {
  std::shared_ptr<DevToolsConnection> conn = connection();
  // Only a browser that still listens is asked to close, and it gets up to 2 seconds to go.
  // KillAndReap follows either way, so a browser that ignores the request can't hold up the
  // worker.
  if (clean && conn && !conn->closed()) {
    conn->SendNoReply("Browser.close", "{}", "");
    child_.WaitExit(kCloseGraceMs);
  }
  child_.KillAndReap();
  // Called without mutex_: Stop joins the reader, whose close handler takes that lock, and holding
  // it here would deadlock.
  if (conn) conn->Stop();

  std::deque<std::function<void()>> left;
  std::map<std::string, std::shared_ptr<TabCore>> sessions;
  {
    // Done in one locked step, so that no task or session can be added between emptying the
    // containers and refusing new tasks.
    std::lock_guard<std::mutex> hold(mutex_);
    over_.store(true);
    worker_ended_ = true;
    left.swap(tasks_);
    sessions.swap(sessions_);
    connection_.reset();
  }
  for (auto& task : left) task();  // they see the instance over
  // OnConnectionClosed copies the sessions and leaves them registered, so a tab may get MarkFailed
  // there and again here.
  for (auto& entry : sessions) entry.second->MarkFailed("the browser is gone");
  child_.RemoveProfile();
  mivolog_write(1, MIVOLOG_NOTICE, "MivoBrowser", __LINE__,
                "[BrowserInstance::End] browser %d ended (%s)",
                static_cast<int>(child_.pid()), clean ? "closed" : "lost");
}

void BrowserInstance::OnEvent(DevToolsMessage& event) {
  // An event without a session id concerns the browser as a whole, not one attached page.
  if (event.session_id.empty()) {
    // Pop-ups go nowhere: a page opened by another page is closed at once.
    if (event.method == "Target.targetCreated") {
      const rapidjson::Value* info = JsonObject(event.params, "targetInfo");
      if (JsonString(info, "type") == "page" &&
          (!JsonString(info, "openerId").empty() ||
           !JsonString(info, "openerFrameId").empty())) {
        std::shared_ptr<DevToolsConnection> conn = connection();
        if (conn) {
          // This is the reader thread, so the command goes out without awaiting its reply; a Call
          // would block the thread that has to deliver it.
          conn->SendNoReply(
              "Target.closeTarget",
              JsonParams().Str("targetId", JsonString(info, "targetId")).Done(),
              "");
        }
        mivolog_write(1, MIVOLOG_NOTICE, "MivoBrowser", __LINE__,
                      "[BrowserInstance::OnEvent] pop-up closed");
      }
    } else if (event.method == "Target.targetCrashed") {
      OnTargetCrashed(JsonString(event.params, "targetId"),
                      JsonString(event.params, "status"));
    }
    return;
  }
  std::shared_ptr<TabCore> tab;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = sessions_.find(event.session_id);
    // The copied pointer keeps the tab alive if its session is unregistered before the call below,
    // which runs unlocked.
    if (it != sessions_.end()) tab = it->second;
  }
  if (tab) tab->OnEvent(event);
}

void BrowserInstance::OnTargetCrashed(const std::string& target,
                                      const std::string& status) {
  // The page's process is gone while the browser lives: the page answers
  // nothing any more and never comes back by itself. Its tab fails as the
  // tabs of a dead browser do, so that its owner makes a new one; the page
  // is closed with the failed tab.
  // Asked outside the lock: a tab takes its own lock before this one.
  std::vector<std::shared_ptr<TabCore>> tabs;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (auto& entry : sessions_) tabs.push_back(entry.second);
  }
  for (auto& tab : tabs) {
    if (!tab->ShowsTarget(target)) continue;
    mivolog_write(1, MIVOLOG_WARN, "MivoBrowser", __LINE__,
                  "[BrowserInstance::OnTargetCrashed] page %s crashed (%s)",
                  target.c_str(), status.c_str());
    tab->MarkFailed("the page crashed");
  }
}

void BrowserInstance::OnConnectionClosed() {
  std::map<std::string, std::shared_ptr<TabCore>> sessions;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Set under the lock the worker waits with, so the notification can't fall between its check
    // and its sleep. The worker itself does the teardown, as End has to join the thread this runs
    // on.
    connection_lost_ = true;
    over_.store(true);
    sessions = sessions_;
  }
  wake_.notify_all();
  for (auto& entry : sessions) entry.second->MarkFailed("the browser is gone");
}

namespace {

// The host once made, for the unload guard below.
std::atomic<BrowserHost*> g_made_host{nullptr};

}  // namespace

BrowserHost& BrowserHost::Get() {
  // Never destroyed: tabs may close during exit; the unload guard below
  // shuts the browser down first.
  static BrowserHost* host = [] {
    auto* made = new BrowserHost();
    g_made_host.store(made);
    return made;
  }();
  return *host;
}

std::shared_ptr<BrowserInstance> BrowserHost::AcquireForTab(int zoom_percent) {
  std::lock_guard<std::mutex> hold(mutex_);
  Slot& slot = slots_[zoom_percent];
  // With tabs at 0 the current instance counts as leaving even if its browser still runs, so a new
  // tab gets a successor that waits for it. A zoom used for the first time has no current one, and
  // nothing to wait for.
  if (!slot.current || slot.current->over() || slot.tabs == 0) {
    // A browser whose last tab closed is on its way out; the new one
    // starts after it ended.
    auto next = std::make_shared<BrowserInstance>(slot.current, zoom_percent);
    // On failure the slot keeps its old instance and count.
    if (!next->Start()) return nullptr;
    slot.current = next;
    // Tabs of the replaced instance no longer count; when they are released, ReleaseTab sees
    // another instance in the slot and returns false.
    slot.tabs = 0;
  }
  ++slot.tabs;
  return slot.current;
}

bool BrowserHost::ReleaseTab(const std::shared_ptr<BrowserInstance>& instance) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto it = slots_.find(instance->zoom_percent());
  if (it == slots_.end()) return false;
  Slot& slot = it->second;
  if (instance != slot.current || slot.tabs == 0) return false;
  // True only for the release that empties the slot: going from 2 to 1 gives false, from 1 to 0
  // true.
  return --slot.tabs == 0;
}

void BrowserHost::Shutdown() {
  std::map<int, Slot> slots;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Emptied under the lock but joined outside it, so that tabs closing meanwhile can still call
    // ReleaseTab, which finds no slot and returns false.
    slots.swap(slots_);
  }
  for (auto& entry : slots) {
    if (entry.second.current) entry.second.current->ShutdownAndJoin();
  }
}

std::shared_ptr<BrowserInstance> BrowserHost::current(int zoom_percent) const {
  std::lock_guard<std::mutex> hold(mutex_);
  // A lookup with find, so that asking about an unused zoom does not create a slot for it.
  auto it = slots_.find(zoom_percent);
  return it != slots_.end() ? it->second.current : nullptr;
}

namespace {

// Unloading the library (or the end of the process) ends the browser.
struct ShutdownAtUnload {
  // Without a host no browser ever ran; none is made here, where nothing
  // would free it once the library's code is gone.
  ~ShutdownAtUnload() {
    // Reads the pointer rather than calling Get, which would create a host.
    if (BrowserHost* host = g_made_host.load()) host->Shutdown();
  }
} shutdown_at_unload;

}  // namespace

}  // namespace BROWSER
}  // namespace MIVO
