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
// Readiness is one fact: the presentation's player started, i.e. the main
// document that loaded took initPlatform(3) (bridge_started()). Each load
// of the main document calls it and, once the page took it, emits
// SignalReady; frames of the page do not. A load of the main document that
// ends anywhere else is a failed load, whatever the server answered: the
// navigation failed (the network was down, for one), the document that
// loaded has no player (a server's or a proxy's error page, a captive
// portal's login page), or the navigation neither committed nor failed
// within kNavigationBoundMs (a server that never answers). Each is tried
// again by itself (MivoLoadRetry: a growing wait, and at once when the
// network comes up) until the player starts, in the same tab. Until the
// first load of the current tab's page every page operation fails without
// reaching the page (commands -1, StopPlay false, readers -1) and what the
// page sends is dropped. Once a call has gone unanswered past its limit
// (the page or its browser hangs), every page operation fails the same way
// at once, so that a hang costs the UI thread one call's limit, until the
// page shows life again (SignalAnswering). A tab that is replaced (its window went, the board
// moved to another window, or its browser died) takes its readiness with
// it: the new tab starts unready, and what the old one still delivers
// finds nothing.
//
// Threads: made anywhere (it makes nothing until CreateBrowser); from then
// on used on the UI thread only, which owns the host window and pumps its
// messages. Signals are emitted there, from the message loop, never inside
// one of this object's page calls: a confirmation the page sends because
// of a call arrives after that call returned.
#ifndef MIVO_WHITEBOARD_DOCS_MIVO_WEB_RENDER_H_
#define MIVO_WHITEBOARD_DOCS_MIVO_WEB_RENDER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "whiteboard/docs/mivo_load_retry.h"
#include "whiteboard/docs/mivo_web_render_host.h"
#include "whiteboard/view/mivo_ui_timer.h"
#include "xplatform/sigslot/sigslot.h"

class MivoWebRender : public sigslot::has_slots<sigslot::single_threaded> {
 public:
  // The initPlatform argument that tells the page who plays it.
  static constexpr int kPlatform = 3;
  // The layout zoom every view transform sets.
  static constexpr int kOpticalZoom = 1000;
  // How long a navigation of the presentation may go without committing
  // or failing before it counts as failed: as long as the longest wait
  // between tries of a failed load, so that a slow server gets as long as
  // a failing one waits.
  static constexpr int kNavigationBoundMs =
      static_cast<int>(MivoLoadRetry::kLongestWaitMs);

  // `whiteboard_id` only names the renderer in log lines. The host factory
  // in force now (MivoGetWebHostFactory) makes the tab later.
  explicit MivoWebRender(uint64_t whiteboard_id);
  // Closes the tab (its window goes with it).
  ~MivoWebRender() override;
  MivoWebRender(const MivoWebRender&) = delete;
  MivoWebRender& operator=(const MivoWebRender&) = delete;

  // A main document of the page loaded and took initPlatform: the
  // presentation's player started.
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

  // Page operations (see the header comment for failures).
  // True once the page has taken the call (bridge_started()).
  bool InitPlatform();
  int GotoPage(int page, bool flag);
  int NextStep(bool flag);
  int PreviousStep(bool flag);
  int GetPageStepCount(int page);
  bool StopPlay();
  // UTF-8 `text`; text that is not valid UTF-8 goes to the page as "".
  int TriggerElementsClick(const std::string& text);
  int GetCurrentPage();
  int GetCurrentStep();
  int GetPageWidth();
  int GetPageHeight();

  // The host window; null before CreateBrowser or when it failed.
  mw::HWND host_window() const;
  // The current tab's page has loaded at least once (page operations
  // reach it).
  bool ready() const { return ready_; }
  // The current page took initPlatform since it loaded: its player started,
  // it reports where it stands and plays what it is asked.
  bool bridge_started() const { return bridge_started_; }
  // For tests: the navigation bound of every renderer from now on; 0
  // restores kNavigationBoundMs. Any thread.
  static void SetNavigationBoundForTesting(int ms);
  // A navigation of the current tab waits for its document to commit (or
  // to fail); for tests.
  bool navigation_pending() const { return navigation_wait_.pending(); }
  // What loads the current tab's page again while it fails; for tests.
  const MivoLoadRetry& load_retry() const { return load_retry_; }

 private:
  // A page call; false before the first load or when the call fails.
  bool CallScript(const char* name,
                  const std::vector<MIVO::BROWSER::ScriptArg>& args,
                  MIVO::BROWSER::ScriptValue* result);
  int CallCommand(const char* name,
                  const std::vector<MIVO::BROWSER::ScriptArg>& args);
  int CallReader(const char* name,
                 const std::vector<MIVO::BROWSER::ScriptArg>& args);
  void OnDocumentCommitted();
  void OnDocumentComplete();
  // The tab's main document failed to load (`why`): it is tried again.
  void OnDocumentFailed(const char* why);
  void RetryLoad();
  // Navigates the current tab to the presentation and bounds the wait for
  // the navigation's end.
  void NavigateToPresentation();
  void OnExternalCall(MIVO::BROWSER::BridgeMethod method,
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
  std::string url_;
  // Loads the current tab's page again while its loads fail.
  MivoLoadRetry load_retry_;
  // Runs when a navigation of the presentation has neither committed nor
  // failed within the load retry's longest wait.
  MivoUiTimer navigation_wait_;
  float x_ = 0;
  float y_ = 0;
  float width_ = 0;
  float height_ = 0;
  // Cleared at destruction, so that a callback the host still delivers
  // finds no renderer.
  std::shared_ptr<MivoWebRender*> self_;
};

#endif  // MIVO_WHITEBOARD_DOCS_MIVO_WEB_RENDER_H_
