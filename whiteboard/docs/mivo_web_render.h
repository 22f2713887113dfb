// The web renderer: plays a web whiteboard's dynamic presentation in one
// browser tab (MivoWebHost) whose window lies under the whiteboard view,
// places and zooms that window to follow the view's scale and drag offset,
// and is the bridge between the page and the web board:
//   page to board: the page's window.external calls syncCurrentPage and
//     syncCurrentStep ("number,flag"), syncCurrentElement (any text) and
//     uploadLog (a log line) become SignalPageSync, SignalStepSync,
//     SignalElementSync and a log line;
//   board to page: the page's global functions initPlatform, gotoPage,
//     nextStep, previousStep, getPageStepCount, stopPlay,
//     triggerElementsClick, currentPage, currentStep, pageWidth and
//     pageHeight, called through the operations below.
//
// Readiness is one fact, judged for each document the tab shows: the
// presentation's player started, i.e. the page answered initPlatform(3)
// (bridge_started()). Each document of the main frame (our navigation, a
// reload of the page or a page it forwards to) is asked once it loaded,
// without waiting on it: a deck busy with its own start answers when it is
// done, and that work is not cut off. Its answer that the player returned
// emits SignalReady. An answer that the page has no player is no verdict
// while the way to the player's start runs under its bound: a deck that
// fetches its slide list or imports its player first defines it a moment
// after its load, so the player is asked again, after a growing wait
// (kPlayerAskFirstMs doubling up to kPlayerAskLongestMs) and at once at the
// page's next sign of life (it sends something, loads again or answers
// again). A player still missing at the bound (a server's or a proxy's
// error page, a captive portal's login page), and a player that threw, is
// a failed load. The way from a navigation (or a new document) to the
// player's start is bounded by kStartBoundMs: a navigation that neither
// committed nor failed in time (a server that never answers), a document
// whose load event never comes (one of its resources is held, it trickles
// in) and a page that never answers are judged there: a document that
// committed but did not load is asked at the bound (its player is usually
// there) and given kPlayerTryMs more; whatever is still unanswered then is
// a failed load. A navigation that failed (the network was down, for one)
// and a main document of no web address (the page went to about:blank or
// to a blob: page it made) are failed loads at once: every new main
// document ends the player of the one before. Each failed load is tried
// again by itself (MivoLoadRetry: a growing wait, and at once when the
// network comes up) until the player starts, in the same tab. The second
// failed load in a row is told to the application
// (MivoWhiteboardController::OnPresentationCannotPlay), once until the
// player starts again.
//
// Page calls never wait on the page and never cut its script short: each
// goes to the page at once and its end (kPageCallLimitMs at most) comes
// later, from the message loop, to the callback the caller gave: whether
// the page ran a command, what a read answered. A call past its limit ends
// as unanswered (the page may still run it when it gets to it). An end
// from a document the tab has left since is dropped. Until the current
// document's player started a page operation is not made at all (commands
// -1, StopPlay false, reads false; no callback runs). What the page sends
// is dropped too, but for what it sends while its player's start is asked:
// that comes right after SignalReady, in order. The page's log lines are
// written whenever they come, never held. Once a call has gone
// unanswered past its limit (the page or its browser hangs or is busy),
// every page operation is refused the same way, until the page's script
// shows life again (SignalAnswering). A tab that is replaced (its window
// went, the board moved to another window, or its browser died) takes its
// readiness with it: the new tab starts unready, and what the old one
// still delivers finds nothing.
//
// Threads: made anywhere (it makes nothing until CreateBrowser); from then
// on used on the UI thread only, which owns the host window and pumps its
// messages. Signals and the ends of page calls come there, from the
// message loop, never inside one of this object's page calls (a stand-in
// host of the tests may end a call inside it): a confirmation the page
// sends because of a call arrives after that call returned.
#ifndef MIVO_WHITEBOARD_DOCS_MIVO_WEB_RENDER_H_
#define MIVO_WHITEBOARD_DOCS_MIVO_WEB_RENDER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "whiteboard/docs/mivo_load_retry.h"
#include "whiteboard/docs/mivo_web_render_host.h"
#include "whiteboard/view/mivo_retry_timer.h"
#include "whiteboard/view/mivo_ui_timer.h"
#include "xplatform/sigslot/sigslot.h"

class MivoWebRender : public sigslot::has_slots<sigslot::single_threaded> {
 public:
  // The initPlatform argument that tells the page who plays it.
  static constexpr int kPlatform = 3;
  // The layout zoom every view transform sets.
  static constexpr int kOpticalZoom = 1000;
  // How long the way from a navigation of the presentation (or a new
  // document of the page) to its player's start may take: as long as the
  // longest wait between tries of a failed load, so that a slow server or
  // deck gets as long as a failing one waits.
  static constexpr int kStartBoundMs =
      static_cast<int>(MivoLoadRetry::kLongestWaitMs);
  // How long a document that committed but never loaded has to answer its
  // player's start asked at the bound (shorter bounds apply as they are):
  // an idle page answers at once, a page that stays quiet this long hangs.
  static constexpr int kPlayerTryMs = 10000;
  // The waits before a missing player is asked again.
  static constexpr int kPlayerAskFirstMs = 250;
  static constexpr int kPlayerAskLongestMs = 2000;
  // The limit of every page call but the player's start.
  static constexpr int kPageCallLimitMs = MIVO::BROWSER::kDefaultCallTimeoutMs;

  // How a page call ended: the page ran it (for a read: answered a
  // number), said it could not (no such function, it threw, a read's
  // answer is no number), or said nothing within the call's limit.
  enum class CallEnd { kTaken, kRefused, kUnanswered };
  using CommandDone = std::function<void(CallEnd end)>;
  // `value` is the page's number when `end` is kTaken, else -1.
  using ReadDone = std::function<void(CallEnd end, int value)>;

  // `whiteboard_id` names the renderer in log lines and the board when the
  // application is told that its presentation cannot load. The host factory
  // in force now (MivoGetWebHostFactory) makes the tab later.
  explicit MivoWebRender(uint64_t whiteboard_id);
  // Closes the tab (its window goes with it).
  ~MivoWebRender() override;
  MivoWebRender(const MivoWebRender&) = delete;
  MivoWebRender& operator=(const MivoWebRender&) = delete;

  // A main document of the page answered initPlatform: the presentation's
  // player started.
  sigslot::signal<sigslot::single_threaded> SignalReady;
  // The page's step or page, with the flag it sent (the page's counting).
  sigslot::signal<sigslot::single_threaded, int, bool> SignalStepSync;
  sigslot::signal<sigslot::single_threaded, int, bool> SignalPageSync;
  // An element of the page was acted on; UTF-8 text as the page sent it.
  sigslot::signal<sigslot::single_threaded, const std::string&>
      SignalElementSync;
  // The current tab is lost for good (its page's process or its browser
  // died), with the reason: the window keeps the page's last frame and
  // every page operation fails until a new tab plays (CreateBrowser, as
  // PlaysOver is false from now on). Once per tab.
  sigslot::signal<sigslot::single_threaded, const std::string&>
      SignalTabLost;
  // The page answers again after a call to it went unanswered past its
  // limit; meanwhile every page operation failed at once.
  sigslot::signal<sigslot::single_threaded> SignalAnswering;

  // Makes the host window (visible, child of `parent`) and its tab: from
  // the rectangle (client coordinates of the parent) it covers
  // trunc(min) .. trunc(max) + 1 on each axis. While PlaysOver(parent),
  // later calls return that window and ignore the rectangle; otherwise the
  // tab made before is closed and a new one made. Null when the window
  // cannot be made.
  mw::HWND CreateBrowser(mw::HWND parent, float x, float y, float width,
                         float height);
  // Whether the current tab can play over `parent`: its window exists as a
  // child of `parent` and its browser has not failed.
  bool PlaysOver(mw::HWND parent) const;
  // Replaces the stored rectangle; the window moves at the next
  // SetViewTransform.
  void SetRect(float x, float y, float width, float height);
  // The first call with a non-empty `url` fixes the presentation for good.
  // Each tab is navigated to it once, by the first call that finds the
  // tab and the presentation (even when the tab refuses it), and again by
  // itself only while its loads fail; every call shows the window.
  void Show(std::string url);
  // Hides the window; true when it was visible.
  bool Hide();
  // 0, or -1 without a tab or when the tab refuses the address.
  int Navigate(std::string url);
  // Places the window: the stored rectangle scaled by `scale` about its
  // centre and moved by the offsets, truncated; then sets the layout zoom
  // kOpticalZoom (the page lays itself out from its viewport).
  void SetViewTransform(float scale, int offset_x, int offset_y);

  // Page commands, sent without waiting: 0 when the call went to the page
  // (`done`, when given, learns later how it ended), -1 when it was not
  // made (see the header comment; `done` never runs then).
  int GotoPage(int page, bool flag, CommandDone done = nullptr);
  int NextStep(bool flag, CommandDone done = nullptr);
  int PreviousStep(bool flag, CommandDone done = nullptr);
  // UTF-8 `text`; text that is not valid UTF-8 goes to the page as "".
  int TriggerElementsClick(const std::string& text,
                           CommandDone done = nullptr);
  // True when the call went to the page; its end is not awaited.
  bool StopPlay();
  // Page reads, asked without waiting: true when the call went to the
  // page, and `done` gets its answer later; false when it was not made.
  bool AskPageStepCount(int page, ReadDone done);
  bool AskCurrentPage(ReadDone done);
  bool AskCurrentStep(ReadDone done);
  bool AskPageWidth(ReadDone done);
  bool AskPageHeight(ReadDone done);

  // The host window; null before CreateBrowser or when it failed.
  mw::HWND host_window() const;
  // A main document of the current tab has loaded at least once.
  bool ready() const { return ready_; }
  // The document the tab shows answered initPlatform: its player started,
  // it reports where it stands and plays what it is asked (page operations
  // reach it).
  bool bridge_started() const { return bridge_started_; }
  // For tests: the start bound of every renderer from now on; 0 restores
  // kStartBoundMs. Any thread.
  static void SetStartBoundForTesting(int ms);
  // The way of the current tab's page to its player's start runs under its
  // bound; for tests.
  bool start_pending() const { return start_wait_.pending(); }
  // What loads the current tab's page again while it fails; for tests.
  const MivoLoadRetry& load_retry() const { return load_retry_; }
  // Failed loads since the player last started (or since the renderer was
  // made); for tests.
  int failed_loads() const { return failed_loads_; }

 private:
  using CallEnded = std::function<void(MIVO::BROWSER::CallOutcome outcome,
                                        const MIVO::BROWSER::ScriptValue&)>;
  // Sends a page call without waiting; false when it cannot be made now.
  // `ended` runs later unless the tab left the document meanwhile.
  bool CallPage(const char* name,
                const std::vector<MIVO::BROWSER::ScriptArg>& args,
                CallEnded ended);
  int CallCommand(const char* name,
                  const std::vector<MIVO::BROWSER::ScriptArg>& args,
                  CommandDone done);
  bool AskNumber(const char* name,
                 const std::vector<MIVO::BROWSER::ScriptArg>& args,
                 ReadDone done);
  void OnDocumentCommitted();
  void OnDocumentComplete();
  // Asks the tab's document to start its player, without waiting.
  void InitPlatform();
  void OnPlatformAnswer(uint64_t call, MIVO::BROWSER::CallOutcome outcome);
  // The page answered that it has no player: within the start bound it is
  // asked again later (true); false when the bound has passed.
  bool AskPlayerAgainLater();
  // A sign of life of the page: a player found missing is asked now.
  void AskMissingPlayerNow();
  // The start bound passed (see the header comment).
  void OnStartBoundPassed();
  // Forgets the player's start asked of a document the tab left, what
  // that document sent meanwhile, and the ends of its page calls.
  void ForgetPlatformCall();
  // The tab's main document failed to load (`why`): it is tried again.
  void OnDocumentFailed(const char* why);
  void RetryLoad();
  // Navigates the current tab to the presentation and bounds the way to
  // its player's start.
  void NavigateToPresentation();
  void OnExternalCall(MIVO::BROWSER::BridgeMethod method,
                      const std::string& text);
  void DeliverExternalCall(MIVO::BROWSER::BridgeMethod method,
                           const std::string& text);
  void OnTabFailed(const std::string& why);
  void OnAnswering();

  const uint64_t whiteboard_id_;
  MivoWebHostFactory factory_;
  std::unique_ptr<MivoWebHost> host_;
  // Counts the tabs made; a callback carries the count of its tab, so that
  // one from a tab replaced since is told from the current tab's.
  uint64_t host_serial_ = 0;
  bool ready_ = false;
  bool bridge_started_ = false;
  bool navigated_ = false;  // the current tab was pointed at url_
  // A web document committed since the last navigation of the tab.
  bool committed_ = false;
  std::string url_;
  // Counts the player's starts asked; the one awaited now, 0 when none.
  uint64_t platform_calls_ = 0;
  uint64_t platform_call_ = 0;
  // What the page sent while its player's start was asked.
  std::vector<std::pair<MIVO::BROWSER::BridgeMethod, std::string>>
      held_reports_;
  // The document the page calls are made to; the end of a call made to
  // another one is dropped.
  uint64_t document_serial_ = 0;
  // The current document answered that it has no player (yet): it is
  // asked again after player_ask_'s wait, or at its next sign of life.
  bool player_missing_ = false;
  MivoRetryTimer player_ask_;
  int failed_loads_ = 0;
  // Loads the current tab's page again while its loads fail.
  MivoLoadRetry load_retry_;
  // Runs when the way to the player's start took too long.
  MivoUiTimer start_wait_;
  float x_ = 0;
  float y_ = 0;
  float width_ = 0;
  float height_ = 0;
  // Cleared at destruction, so that a callback the host still delivers
  // finds no renderer.
  std::shared_ptr<MivoWebRender*> self_;
};

#endif  // MIVO_WHITEBOARD_DOCS_MIVO_WEB_RENDER_H_
