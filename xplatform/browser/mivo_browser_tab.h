// An embedded web page: one tab of a headless browser, shown in a child
// window of class "MivoBrowserHost" over the application's window.
//
// The browser is a separate process, one per process of ours and zoom that
// tabs are made at, started with the first tab of that zoom and shut down
// when its last tab closes or the library unloads (at most 2 s for a clean
// close, then SIGKILL; its private profile is removed). A browser that dies
// fails every call of its tabs at once and tells each tab's owner
// (BrowserTabCallbacks::failed); the next tab starts another. A page whose
// own process ends while the browser lives fails its tab the same way; the
// next tab gets a new page.
//
// Threads: a tab belongs to the thread that created it (its owning thread),
// which must pump its window messages. Every member function is called
// there. Creating a tab never waits for the browser: the tab attaches in the
// background, and a navigation asked for meanwhile is kept until then.
//
// Callbacks run on the owning thread, from its message loop, each as a task
// of its own and in the order the page produced them. No page call cuts
// the page's script short: a call past its limit fails (or ends as
// unanswered), and the page runs it when it gets to it. The owner's page
// calls go without waiting (CallFunctionLater); the waiting CallFunction is
// for tests and tools, and waits only for its reply, without pumping: what
// arrives meanwhile runs after the call returned. While 256 callbacks (or
// 8 MiB of their texts) wait for the owning thread, the page's further
// load events and bridge calls are dropped and counted (BrowserTabStats).
//
// The window: sizing it re-applies the page's metrics; input it receives
// (mouse, wheel, keys) goes to the page; hiding it (Hide) stops the frames,
// and so does a hidden parent, from the first frame the window would miss
// until the window is painted in view again (a parent shown asks it to
// paint), when it gets the page as it is then; destroying it (DestroyWindow,
// directly or with its parent) closes the tab, after which every call fails.
#ifndef MIVO_XPLATFORM_BROWSER_MIVO_BROWSER_TAB_H_
#define MIVO_XPLATFORM_BROWSER_MIVO_BROWSER_TAB_H_

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "xplatform/browser/mivo_browser_bridge.h"
#include "xplatform/mivowin/mivowin.h"

namespace MIVO {
namespace BROWSER {

class TabCore;

// Window class of the host window.
extern const mw::WCHAR kBrowserHostClass[];

// The optical zooms a tab takes, in percent.
constexpr int kMinZoomPercent = 10;
constexpr int kMaxZoomPercent = 1000;

// Default time a page call waits for its answer.
constexpr int kDefaultCallTimeoutMs = 2000;

// One argument of a page call, passed to the page as a JSON value.
class ScriptArg {
 public:
  static ScriptArg Int(int64_t value);
  static ScriptArg Bool(bool value);
  static ScriptArg String(const std::string& utf8);
  const std::string& json() const { return json_; }

 private:
  explicit ScriptArg(std::string json) : json_(std::move(json)) {}
  std::string json_;
};

// What a page function returned, by value.
struct ScriptValue {
  enum Type { kUndefined, kNull, kBool, kNumber, kString, kOther };
  Type type = kUndefined;
  bool boolean = false;
  double number = 0;
  std::string string;  // the string, or the JSON text of another value
};

// How a page call ended, as the page said it or did not.
enum class CallOutcome {
  kAnswered,  // the function ran and returned
  kMissing,   // the document has no such function
  kThrew,     // the function threw
  // Nothing said: no answer within the limit, no document to ask, or the
  // document went before it answered.
  kUnanswered,
};

// The end of a page call made without waiting (BrowserTab::CallFunctionLater);
// `value` is the function's result when it answered.
using CallDone = std::function<void(CallOutcome outcome, const ScriptValue& value)>;

// The page's calls of `window.external` (UTF-8 text) and its completed
// documents.
struct BrowserTabCallbacks {
  // The main frame's document fired its load event (a failed navigation's
  // error page does not).
  std::function<void()> document_complete;
  // The main frame committed a document of a web address that is not the
  // browser's error page: the navigation ended there, and its load event
  // (document_complete) follows once the document has loaded.
  std::function<void()> document_committed;
  // The main frame committed a document that is no web page: a
  // navigation failed (the address could not be reached, for one) and the
  // tab shows the browser's error page, or the page went to a document of
  // no web address (about:blank, a blob: page it made). The document
  // before has ended; no load event of this one comes, and only another
  // navigation loads the page.
  std::function<void()> document_failed;
  std::function<void(BridgeMethod method, const std::string& text)>
      external_call;
  // The tab failed (see BrowserTab::failed), with the reason: called once,
  // after which no callback of the tab comes. A closed tab never calls it.
  std::function<void(const std::string& why)> failed;
  // After a page call went unanswered past its limit, the page's own script
  // showed life again (it answered a probe or a call, called the bridge,
  // fired a load event or made a new document's context; frames come from
  // the compositor and show nothing of it): calls are answered again (see
  // BrowserTab::unanswered). Once per unanswered spell.
  std::function<void()> answering;
};

// Counters of one tab, for tests and benchmarks.
struct BrowserTabStats {
  uint64_t frames_received = 0;   // screencast frames read from the pipe
  uint64_t frames_delivered = 0;  // frames put into the host window
  // Full-resolution captures asked of the browser for frames under zoom.
  uint64_t frame_captures = 0;
  uint64_t load_events = 0;       // main-frame load events seen, kept or not
  uint64_t bridge_calls_dropped = 0;
  // Load events and bridge calls dropped because too many waited for the
  // owning thread already.
  uint64_t events_dropped = 0;
  // Input events dropped because too many waited for a capture's end.
  uint64_t inputs_dropped = 0;
  uint64_t main_frame_commits = 0;  // main-frame documents committed
  // Page calls (waiting or not) that got no answer within their limit,
  // and the time the owning thread spent waiting in page calls
  // (CallFunction), answered or not.
  uint64_t calls_unanswered = 0;
  double call_wait_ms = 0;
  // From the browser's frame time to the host window, for frames that
  // carried a time: the last one and the sum.
  double last_frame_latency_ms = 0;
  double total_frame_latency_ms = 0;
  uint64_t timed_frames = 0;
};

class BrowserTab {
 public:
  // Creates the host window (visible, child of `parent`, at `rect` in its
  // client coordinates) and starts attaching a tab at the optical zoom
  // `zoom_percent` (see SetOpticalZoom). Null when the window cannot be
  // created or the zoom is out of range.
  //
  // Tabs made at one zoom share a browser whose screen has the resolution
  // of that zoom, so that their frames come sharp from the browser's own
  // feed at every zoom up to it. Above it (a tab set to a larger zoom
  // later) each change of the page costs a full screenshot: make a tab at
  // the zoom it will mostly show.
  static std::unique_ptr<BrowserTab> Create(mw::HWND parent,
                                            const mw::RECT& rect,
                                            BrowserTabCallbacks callbacks,
                                            int zoom_percent = 100);
  // Destroys the host window (when it still exists) and closes the tab.
  ~BrowserTab();
  BrowserTab(const BrowserTab&) = delete;
  BrowserTab& operator=(const BrowserTab&) = delete;

  mw::HWND window() const { return window_; }

  // Points the tab at an http or https address: 0, or -1 for other schemes
  // (logged) and for a closed or dead tab.
  int Navigate(const std::string& url);

  // Layout zoom in percent (10..1000): the page sees a viewport of the
  // window's size divided by percent / 100 and a device scale of
  // percent / 100, so frames keep the window's size. The zoom the tab has
  // already changes nothing. 0, or -1 for a value out of range or a closed
  // or dead tab.
  int SetOpticalZoom(int percent);
  int optical_zoom() const;

  // For tests and tools (an owner on a UI thread calls without waiting):
  // calls the global function `name` of the main frame's current document
  // with `args`, waiting up to `timeout_ms` for its result. False when no
  // document is there yet, when the function is missing or throws, on
  // time-out (the page's script runs on, and the call with it once the
  // page gets to it; the tab is unanswered until it shows life), and at
  // once when the browser is dead.
  bool CallFunction(const std::string& name, const std::vector<ScriptArg>& args,
                    ScriptValue* result,
                    int timeout_ms = kDefaultCallTimeoutMs);

  // Calls the global function `name` of the main frame's current document
  // with `args` without waiting and without cutting the page's script
  // short: `done` runs on the owning thread, from its message loop, once
  // the page answered, or with kUnanswered after `timeout_ms` or when the
  // document went first. It runs at most once, and not after the tab failed
  // or closed. A page busy with its own work runs the call when it is done;
  // one past its limit makes the tab unanswered, as a waiting call's does.
  void CallFunctionLater(const std::string& name,
                         const std::vector<ScriptArg>& args, int timeout_ms,
                         CallDone done);

  // Takes one screenshot now and puts it into the host window; true when
  // the window got it.
  bool CaptureNow(int timeout_ms = 5000);

  // Shows or hides the host window; frames flow only while it is visible.
  void Show();
  void Hide();

  // The tab can no longer work because its browser died or never came up,
  // or its page's process crashed (not because it was closed): every call
  // fails for good, and only a new tab (in another browser when this one
  // died) shows the page again.
  bool failed() const;

  // A page call went unanswered past its limit and the page's script has
  // shown no life since: its page or its whole browser may hang or be
  // busy, and a further call would most likely wait out its limit as well.
  // Calls are still made, and queue behind the page's work; an owner holds
  // its calls back until the tab shows life
  // (BrowserTabCallbacks::answering).
  bool unanswered() const;

  // For tests: waits until the tab is attached (true) or failed or closed
  // (false); `error` says why.
  bool WaitUntilAttached(int timeout_ms, std::string* error);
  BrowserTabStats Stats() const;
  // Page targets of this tab's browser, as the browser lists them; -1 when
  // it cannot tell.
  int PageTargetCountForTesting();
  // For benchmarks: a bare evaluation of `expression` in the main frame's
  // current document over the same pipe (no wrapper function, no time-out
  // handling); false when it throws or no answer comes in `timeout_ms`.
  bool EvaluateForTesting(const std::string& expression, ScriptValue* result,
                          int timeout_ms = kDefaultCallTimeoutMs);

 private:
  BrowserTab(mw::HWND window, std::shared_ptr<TabCore> core);

  mw::HWND window_;
  std::shared_ptr<TabCore> core_;
};

// Shuts the browser down now (what unloading does): tabs still open are
// closed and fail from then on. Waits for the end of the process. Any
// thread but a tab's callbacks.
void ShutdownBrowser();

// For tests: the running browser's process id and profile folder (0 and
// empty when none runs); whether frames are decoded into the host windows
// (true by default; false only counts them, for benchmarks).
int BrowserPidForTesting(int zoom_percent = 100);
std::string BrowserProfileDirForTesting(int zoom_percent = 100);
void SetFrameDecodingForTesting(bool decode);
// For tests that reach the browser only through other code: starts a
// browser of its own, apart from the one tabs use (no window, no tab), and
// shuts it down again. Whether it started; `error` says why not. Waits for
// the process's end. Any thread.
bool BrowserStartsForTesting(std::string* error);
// For tests: how long the tab's answers awaited without a waiter (input
// handled, frame captures and their settling) may take before they fail
// (10 s by default).
void SetAnswerTimeoutForTesting(int timeout_ms);

}  // namespace BROWSER
}  // namespace MIVO

#endif  // MIVO_XPLATFORM_BROWSER_MIVO_BROWSER_TAB_H_
