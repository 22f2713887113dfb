// The state of one tab shared between its owning thread (the public
// BrowserTab and the host window), the instance's worker thread (attach and
// close) and the pipe reader thread (events). One mutex guards it; commands
// that must stay in order with the state (metrics, screencast, navigation)
// are written while it is held. Callbacks reach the owning thread as posted
// messages to the host window, so they never run inside a page call.
#ifndef MIVO_XPLATFORM_BROWSER_MIVO_BROWSER_TAB_CORE_H_
#define MIVO_XPLATFORM_BROWSER_MIVO_BROWSER_TAB_CORE_H_

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "xplatform/browser/mivo_browser_connection.h"
#include "xplatform/browser/mivo_browser_tab.h"

namespace MIVO {
namespace BROWSER {

class BrowserInstance;

// Message posted to the host window with a TabEvent in lParam.
constexpr mw::UINT kTabEventMessage = mw::WM_APP + 0x3B35;
// The host window's timer that looks whether the screencast went quiet.
constexpr mw::UINT_PTR kFramesQuietTimer = 0x3B35;

struct TabEvent {
  // kWatchFrames: the screencast sends frames; the owning thread starts the
  // quiet timer. kFailed: the tab failed, `text` says why. kAnswering: the
  // tab showed life after a page call went unanswered. kCallEnded: the call
  // `call_id` made without waiting ended with `outcome` and `value`.
  enum Kind {
    kDocumentCommitted,
    kDocumentComplete,
    kDocumentFailed,
    kExternalCall,
    kWatchFrames,
    kFailed,
    kAnswering,
    kCallEnded
  } kind;
  BridgeMethod method = BridgeMethod::kSyncCurrentPage;
  std::string text;
  uint64_t call_id = 0;
  CallOutcome outcome = CallOutcome::kUnanswered;
  ScriptValue value;
};

class TabCore : public std::enable_shared_from_this<TabCore> {
 public:
  // `zoom_percent`: the zoom the tab starts at, which picks its browser.
  TabCore(BrowserTabCallbacks callbacks, int zoom_percent);

  // Owning thread.
  void BindWindow(mw::HWND window, int width, int height);
  void JoinBrowser();
  int Navigate(const std::string& url);
  int SetZoom(int percent);
  int zoom() const;
  bool CallFunction(const std::string& name, const std::vector<ScriptArg>& args,
                    ScriptValue* result, int timeout_ms);
  void CallFunctionLater(const std::string& name,
                         const std::vector<ScriptArg>& args, int timeout_ms,
                         CallDone done);
  bool CaptureNow(int timeout_ms);
  bool EvaluateForTesting(const std::string& expression, ScriptValue* result,
                          int timeout_ms);
  void SetVisible(bool visible);
  // The host window was asked to paint: it may have come into view again
  // with a parent, after frames stopped because nobody could see it.
  void OnWindowPainted();
  // The quiet timer ticked (kFramesQuietTimer).
  void OnFramesQuietTimer();
  void OnWindowSized(int width, int height);
  void OnWindowDestroyed();
  void RunEvent(const TabEvent& event);
  // Input in window client pixels; the page gets the CSS point the window
  // shows there (CssPoint).
  void ForwardMouse(const char* type, int x, int y, const char* button,
                    int buttons, int click_count, int modifiers);
  void ForwardWheel(int x, int y, double delta_y, int modifiers);
  // `key` and `code` name the key as the page's events do (may be empty);
  // `text` is what a character message types.
  void ForwardKey(const char* type, int virtual_key, const std::string& key,
                  const std::string& code, const std::string& text,
                  int modifiers);

  bool WaitUntilAttached(int timeout_ms, std::string* error);
  BrowserTabStats Stats() const;
  int PageTargetCount();

  // Worker thread of the instance.
  void AttachOn(BrowserInstance& instance);
  void CloseOn(BrowserInstance& instance);

  // Any thread: the tab can no longer work. Its owner learns of it on the
  // owning thread (BrowserTabCallbacks::failed).
  void MarkFailed(const std::string& why);
  bool failed() const;
  // A page call went unanswered past its limit and the tab has shown no
  // life since (see BrowserTab::unanswered).
  bool unanswered() const;
  // Whether the tab's page is the browser's target `target_id`.
  bool ShowsTarget(const std::string& target_id) const;
  // Where page scripts run now: false before the tab is attached and has a
  // main-frame document.
  bool MainContext(std::shared_ptr<DevToolsConnection>* conn,
                   std::string* session, int* context);

  // Reader thread.
  void OnEvent(DevToolsMessage& event);

 private:
  enum class Phase { kStarting, kAttached, kFailed, kClosed };

  bool AttachSteps(BrowserInstance& instance, std::string* error);
  // With mutex_ held; write only while attached.
  void ApplyMetricsLocked();
  void StartScreencastLocked();
  void StopScreencastLocked();
  // Stops a running screencast and starts it again at the window's size.
  void RestartScreencastLocked();
  void NavigateLocked(const std::string& url);
  bool SendLocked(const char* method, const std::string& params);
  // The browser maps input with the emulated scale that a full-resolution
  // capture changes while it runs, also input sent before the capture that
  // the page has not handled yet (a click lands at half its point under
  // zoom 200): input waits for the capture's end, and a capture waits
  // until the page has handled the input sent before it.
  void SendInputLocked(const char* method, std::string params);
  void SendInputNowLocked(const char* method, const std::string& params);
  // Reader thread (or the closing one): the browser answered an input.
  void OnInputHandled();
  // False when the event was dropped (the owning thread is busy or gone).
  // A failure, a tab answering again after a call went unanswered, and the
  // end of a call made without waiting are never dropped for a busy thread
  // (each comes once): its owner must learn of them.
  bool PostEvent(TabEvent* event);
  // Reader thread: a frame of the running screencast reached the window.
  // True when the owning thread must start the quiet timer.
  bool NoteStreamFrameLocked();
  // Pixels a frame for the window may have: frames are at most the window's
  // size (a capture under zoom rounds to a few pixels more, a frame of a
  // window just made smaller is larger); twice each side and a margin
  // passes those, and nothing larger is decoded.
  size_t FrameLimitLocked() const;
  bool DeliverFrame(const std::string& base64, double frame_time);
  // Whether the host window can be seen now: it and every parent shown.
  bool WindowSeenLocked() const;
  // A frame came for a window hidden with a parent: frames and captures
  // stop until the window is painted in view again (OnWindowPainted), and
  // what the window shows is stale from then on.
  void ParkLocked();
  // Under zoom: whether a frame shows the page otherwise than the window
  // does (or may), which a capture then brings into the window. Keeps it.
  bool FrameShowsChangeLocked(std::string base64);
  void OnScreencastFrame(DevToolsMessage& event);
  // A frame at the window's full resolution (the screencast sends frames
  // at the page's CSS size only, too small under zoom).
  void RequestFullFrameLocked(double frame_time);
  void OnFullFrame(PendingReply& reply, double frame_time);
  // After a frame capture's answer: held metrics and input, and the next
  // capture, wait until the page has answered a probe sent behind it.
  void SettleCaptureLocked(double frame_time);
  void OnCaptureSettled(double frame_time);
  // A capture runs or settles: metrics, input and other captures wait.
  bool CaptureBusyExceptOwnerLocked() const {
    return full_frame_in_flight_ || capture_settling_;
  }
  bool CaptureBusyLocked() const {
    return CaptureBusyExceptOwnerLocked() || owner_capture_;
  }
  // After any capture: held metrics and input go out, a capture the page
  // asked for meanwhile starts.
  void CaptureEndedLocked(double frame_time);
  // Whether the window's frames come from captures: under a zoom above the
  // one its browser renders at, the screencast sends the page at its CSS
  // size only. At that zoom and below, it sends the window's resolution.
  bool FramesFromCapturesLocked() const { return zoom_ > browser_zoom_; }
  // Reader thread: the end of the call `call_id` of `name` made without
  // waiting, with its limit. One past its limit marks the tab unanswered,
  // as a waiting call's does.
  void OnLaterCallReply(PendingReply& reply, uint64_t call_id,
                        const std::string& name, int timeout_ms);
  void OnBindingCalled(DevToolsMessage& event);
  void OnFrameNavigated(DevToolsMessage& event);
  // After a page call went unanswered: asks the page something it answers
  // at once when it runs, so that a tab that went quiet altogether (its
  // browser stopped) is seen to answer again as soon as it does.
  void SendLifeProbe();
  void OnLifeProbe(PendingReply& reply);
  // Any thread but the owning one's calls: the page's own script did
  // something (answered, called the bridge, loaded, made a context). After
  // a call went unanswered, its owner learns of it.
  void NoteLife();

  BrowserTabCallbacks callbacks_;  // owning thread only
  // Calls made without waiting whose end has not run yet, by id; owning
  // thread only.
  std::map<uint64_t, CallDone> later_calls_;
  uint64_t last_call_id_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable phase_changed_;
  Phase phase_ = Phase::kStarting;
  std::string failure_;
  std::weak_ptr<BrowserInstance> instance_;
  std::shared_ptr<DevToolsConnection> connection_;
  mw::HWND window_ = nullptr;
  std::string target_id_;
  std::string session_id_;
  int width_ = 0;
  int height_ = 0;
  int zoom_;
  const int browser_zoom_;  // the zoom the tab's browser renders at
  bool visible_ = true;
  // Frames stopped because the window, though shown, lay under a hidden
  // parent when one came (ParkLocked).
  bool parked_ = false;
  bool screencasting_ = false;
  bool full_frame_in_flight_ = false;
  bool full_frame_again_ = false;  // the page changed during the capture
  // Under a zoom above the browser's, screencast frames that show the page
  // as the window's last capture does, one of each frame size: the browser
  // sends the page at its CSS size and, from the surface a capture leaves,
  // at the window's size. Each fresh screencast (one starts after every
  // capture) first sends the page as it is: a frame equal to the one of its
  // size shows a page that has not changed and asks for no capture, so a
  // page at rest costs nothing. Cleared when the window's frames are stale
  // (new metrics, shown again, a failed capture, a frame the hidden window
  // missed).
  std::vector<std::string> frames_shown_;
  // The browser drops a screencast frame while two of its frames wait for
  // their acknowledgement, and never sends that damage again: a page whose
  // last change met a busy reader would stay stale in the window once it
  // goes still. So while frames come the quiet timer runs; when they have
  // stopped for a moment, a fresh screencast sends the page as it is. Its
  // first frame starts no timer, so a page at rest costs nothing.
  bool quiet_timer_running_ = false;
  bool fresh_frame_expected_ = false;  // a screencast was just started
  std::chrono::steady_clock::time_point last_stream_frame_;
  // A capture changes the page's emulated metrics while it runs and puts
  // back what it found: new metrics wait for its end.
  bool metrics_pending_ = false;
  bool owner_capture_ = false;  // CaptureNow runs
  bool capture_settling_ = false;  // a capture answered; its probe is out
  // Input events sent whose answer has not come: no capture starts.
  int inputs_in_flight_ = 0;
  bool capture_after_input_ = false;  // a frame capture waits for them
  double capture_after_input_time_ = 0;
  std::condition_variable capture_ended_;
  std::vector<std::pair<const char*, std::string>> held_input_;
  std::string pending_url_;  // asked for before the tab attached
  // Events posted to the window and not yet run, and their texts' bytes.
  size_t queued_events_ = 0;
  size_t queued_event_bytes_ = 0;
  // The page's state as the events report it.
  int main_context_id_ = 0;
  std::string main_context_origin_;
  // The origin of the main frame's current web document, which alone may
  // use the bridge; empty while it shows no web document (an error page).
  // Whether the document plays the presentation is its owner's to judge.
  std::string bridge_origin_;
  bool main_document_ok_ = false;
  // A page call went unanswered past its limit; cleared by the page's
  // script's next sign of life (NoteLife).
  bool unanswered_ = false;
  BrowserTabStats stats_;
};

// Whether frames are decoded into the windows (see the testing switch).
bool FrameDecodingEnabled();

}  // namespace BROWSER
}  // namespace MIVO

#endif  // MIVO_XPLATFORM_BROWSER_MIVO_BROWSER_TAB_CORE_H_
