// The dynamic-presentation board: a web page played by a MivoWebRender in a
// browser window under the view, with the whiteboard drawing above it. The
// page decides which page and animation step it shows. The module turns
// page and step requests into page calls, keeps the target of a request
// from the room until the page confirms it, and reports every confirmed
// change through the controller's OnViewWindowScroll (so the application
// and, for local changes, the room learn of it). A request is not reported
// by itself: until the page confirms it, a report would pair the new page
// with the old page's step or percent; the confirmation makes one report
// of the new page, its percent and its step.
//
// A request from the room (SetScrollState or a remote Scroll, with
// SetH5Extra) names a page, a 1-based step and an element; it may need
// several page calls: the module goes to the page, then steps one
// confirmation at a time, then clicks the element once.
//
// Pages and steps count from 0, as the page counts them (a step of -1 is
// step 0); a page number the page reports or answers that names no page of
// the board (below 0, or at or beyond the page count), and a step below -1,
// confirm nothing. Page calls never run a
// confirmation inside themselves: what the page reports because of a call
// arrives from the message loop after the call returned.
//
// The room's changes may come faster than the page confirms them. The
// module therefore keeps what it asked the page for until confirmed: a
// confirmation of a page it has asked the page to leave again is passed
// over, only the confirmation that lands the room's page starts the
// stepping, and steps are counted from the step the page will show once
// the step calls on their way have landed, not from the last confirmed
// one.
//
// The browser tab is made by the first layout, so a module built on the
// room thread and dropped before any layout holds nothing of the UI
// thread's. A tab whose page or browser dies is made again by the module
// itself, where the last layout put it, after a wait that grows while new
// tabs die before their page reached the board's position
// (MivoWebTabRestart); while the board
// is taken off its view (DetachView), the next layout makes it instead.
// Either way the new tab is brought to the board's position.
//
// The board plays once the renderer's page started its player
// (SignalReady); a page whose player does not start is the renderer's to
// load again. Every new document of the presentation, in a new tab or in
// the same one (the page loaded itself again, or was loaded again after it
// went elsewhere), starts from its beginning and is brought to the board's
// position as a new tab is.
//
// What the board knows of its page (MivoKnownWebPage) comes from the
// page's own word only: the board's user requests count from the position
// the page confirmed, its reports name that position, and its retries go
// on from it and from the room's target; none asks the page first once
// the page has told its page. Every page call goes without waiting
// (MivoWebRender): no turn of the UI thread waits on the page, and nothing
// the board asks cuts the page's script short. Its end comes on a later
// turn and is folded into what the board knows: a request the page does not take changes neither the board's
// position nor the room's target; what the page answers a read is kept
// (the step count of the confirmed page). A page call on the way to the
// room's position that fails (the page refused it, or was busy past the
// call's limit; a call left unanswered may still run, and its
// confirmation stays awaited) is made again after a growing wait
// (MivoWebTargetRetry) from where the board stands then, until the page
// takes it or the target is dropped. While the page hangs (a call to it
// went unanswered) every call fails at once and the board keeps the room's
// target; the retry waiting then runs as soon as the page answers again. A
// page that took initPlatform and has reported no page kFirstReportWaitMs
// later (it reports its page only when it changes, or only its step) is
// asked where it stands (currentPage), whether or not the room has a
// target for it, and asked again after each failure until it tells a
// page; the board goes on from its answer. A step report does not end that
// wait. Until the page told a page, nothing is reported to the application
// or the room.
//
// A position is told once: the room's position where the page stands
// already, with nothing on its way, changes nothing (the room echoes every
// report of a presenter whose deck tells page and step), a room target the
// page has reached ends at once, and a step report of the step the board
// shows already (a deck's first step told after its page) is not reported
// again.
// Threads: as MivoModule.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_MODULE_WEB_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_MODULE_WEB_H_

#include <functional>
#include <memory>
#include <string>

#include "whiteboard/view/mivo_awaited_confirmations.h"
#include "whiteboard/view/mivo_known_web_page.h"
#include "whiteboard/view/mivo_module.h"
#include "whiteboard/view/mivo_ui_timer.h"
#include "whiteboard/view/mivo_web_tab_restart.h"
#include "whiteboard/view/mivo_web_target_retry.h"
#include "xplatform/sigslot/sigslot.h"

class MivoWebRender;

// What a web board reads of its document: the page count and the
// presentation's address (the first entry of the document's H5 URL list).
struct MivoWebDocumentFacts {
  int32_t page_count = 0;
  std::string h5_url;
};
using MivoWebDocumentReader =
    std::function<MivoWebDocumentFacts(const MivoDocsDocument&)>;
// Installs the reader of the documents layer, which owns the document
// model (null: documents read as no pages and no address). Install before
// the first web board gets a document, on the UI thread.
void MivoSetWebDocumentReader(MivoWebDocumentReader reader);

class MivoModuleWeb : public MivoModule,
                      public sigslot::has_slots<sigslot::single_threaded> {
 public:
  // How long a page that took initPlatform may take to report where it
  // starts before the board asks it.
  static constexpr int kFirstReportWaitMs = 5000;

  MivoModuleWeb(uint64_t whiteboard_id,
                const mivo_whiteboard_view_model& model);
  ~MivoModuleWeb() override;

  // Fits one page of the record's aspect into the parent, makes the browser
  // window there or moves it to the new rectangle, either way at the current
  // scale and drag offset, and shows the document's presentation. The window
  // is made at the first layout and again whenever the tab cannot play over
  // `parent` (its window went, it plays over another window, or its browser
  // died); each new tab is navigated to the presentation and brought to the
  // board's page and step once its page has loaded. A record without pages or
  // with an aspect side of 0, or a parent of no size, changes nothing and
  // returns the last good layout (empty before the first).
  Gdiplus::RectF Layout(mw::HWND view, mw::HWND parent) override;
  // Hides the browser window; showing the module again shows the same page
  // (a new one, brought to the board's position, when the page was lost
  // meanwhile).
  void DetachView() override;
  // Stores the percents and the room's target: page round(count x v),
  // kept to the board's pages, and step `step` (1-based).
  void SetScrollState(float h, float v, int step) override;
  // The room's element: clicked once the room's target is reached, and
  // again on a tab made again once it is back there.
  void SetH5Extra(const std::string& text) override;
  void Scroll(float h, float v, int step, bool local) override;
  void GetScrollPercent(float* h, float* v) override;
  void SetScaleFactor(float factor) override;
  float GetScaleFactor() override { return scale_; }
  // The page the page confirmed last (a page of the board); -1 while the
  // current document has confirmed none. The page is not asked.
  int32_t GetCurrentPage() override;
  int32_t GetPageCount() override { return page_count_; }
  // Ask the page for the page after / before the one it confirmed, or the
  // one it took a call for since (also past either end); its confirmation
  // is reported as local. The latest request wins: once the page took it,
  // a room target not reached yet is dropped. When the page does not take
  // the call, nothing changes (the board's percent, the room's target).
  // While the page has told no page, it is asked where it stands first
  // (once, however often the user presses), and the latest press goes on
  // from its answer or from its own report, whichever comes first; a new
  // document of the presentation drops it.
  void NextPage() override;
  void PreviousPage() override;
  // Any page number; its confirmation is reported as local. Once the page
  // took it, drops a room target not reached yet.
  void FlipToPage(int32_t page) override;
  bool IsLoaded() override { return document_ != nullptr; }
  // Null changes nothing; otherwise the page counts (the module's and its
  // record's) become the document's.
  void SetDocument(std::shared_ptr<MivoDocsDocument> document) override;
  std::shared_ptr<MivoDocsDocument> GetDocument() override {
    return document_;
  }

  // The step the page confirmed last, 1-based (1 while it confirmed none
  // on its page). The page is not asked.
  int GetCurrentStep();
  // Steps of the page the page confirmed, as the page answered; -1 without
  // a confirmed page and until the page answered. A read that finds no
  // answer asks the page (once per confirmed page, without waiting): a
  // later read gives its answer.
  int GetStepCount();
  // The 1-based step to report with a scroll: the room's target while one
  // is pending, else the step the page reported last.
  int GetReportedStep();
  // The 0-based page to report with a scroll and to answer the application
  // with: the page the page confirmed last, which is what the screen shows;
  // while the current document has confirmed none, the page an earlier
  // document of the board confirmed last, and before any, the first page
  // (where a presentation starts). The page is not asked.
  int32_t GetReportedPage();
  // The application's own steps: once the page took the call, any
  // half-finished room target is dropped; a call the page did not take
  // changes nothing.
  void NextStep();
  void PreviousStep();
  // A new element from the room: clicked now when the page has loaded and
  // no room target is on its way; otherwise kept and clicked once the
  // target is reached (also after the page loads).
  void TriggerElementsClick(const std::string& text);
  // Stops the page's playing (the view lets the module go).
  void StopPlay();

  std::shared_ptr<MivoWebRender> GetWebRender() const { return web_; }

 private:
  // Makes the browser window over `parent` at the corners (the parent's
  // client coordinates), for a board whose tab cannot play there: a tab
  // made again is brought to the board's position.
  void MakeTab(mw::HWND parent, mw::POINT top_left, mw::POINT bottom_right);
  // The tab's page or browser died: a new tab follows after a wait.
  void OnTabLost(const std::string& why);
  // The page answers again after a call to it went unanswered.
  void OnPageAnswers();
  // Where the last layout put the tab, unless the board was taken off its
  // view meanwhile (its next layout makes the tab then).
  void RemakeLostTab();
  // NextPage (`delta` 1) and PreviousPage (-1); true when a page call went
  // to the page (its end, and the board's move, come later).
  bool AskNeighbourPage(int delta);
  // The board's page for the percent `v` of its paging axis, kept to its
  // pages.
  int32_t PageOfPercent(float v) const;
  // The page shows the room's position (`v`, 1-based `step`) already, and
  // nothing is on its way to it.
  bool ShowsAlready(float v, int step) const;
  // The board is zoomed or dragged: its page's window is not as laid out.
  bool Transformed() const;
  // Asks the page for `page` and, once it took the call, moves the percent
  // to a page between the first and the last and runs `taken`.
  void GotoPage(int32_t page, bool local,
                std::function<void()> taken = nullptr);
  // Asks the page for `page`, minding the request until it is confirmed;
  // `taken` runs once the page took the call (later, on a turn of its
  // own). A call the page does not take is not minded. False when the
  // call did not go to the page at all.
  bool AskPage(int32_t page, bool local, std::function<void()> taken = nullptr);
  // One step call forward (`delta` 1) or back (-1), minded likewise.
  void AskStep(int delta, bool local, std::function<void()> taken = nullptr);
  // The page the page shows once the page calls on their way have landed.
  int32_t SentPage() const;
  // The step the page shows once the step calls on their way have landed.
  int32_t SentStep() const;
  // One step call toward the pending step, counted from SentStep(); false
  // when no call is needed.
  bool StepTowardPendingStep(bool local);
  void ReportScroll(bool local);
  void ClickPendingElement();
  // Once the started page has reached the board's position, a loss of its
  // tab no longer counts as a failure to start.
  void NoteWhetherPlaying();
  // The page took a call.
  void CallTaken();
  // The page call `what` failed: the board goes on toward the room's
  // position after a wait, if it has one.
  void CallFailed(const char* what);
  // Sends the next call toward the room's position again.
  void ResumeTowardTarget();
  // The page took initPlatform: its report of where it starts is awaited.
  void AwaitFirstReport();
  // The page reported where it stands.
  void PageReported();
  void OnReady();
  void OnPageSynced(int page, bool local);
  void OnStepSynced(int step, bool local);
  void OnElementSynced(const std::string& text);
  void OnViewOffset(int dx, int dy);

  std::shared_ptr<MivoWebRender> web_;
  std::shared_ptr<MivoDocsDocument> document_;
  // The window of the tab made last; null before a tab was made.
  mw::HWND browser_window_ = nullptr;
  // Where the last layout put the tab: the parent and the corners in its
  // client coordinates.
  mw::HWND tab_parent_ = nullptr;
  mw::POINT tab_top_left_ = {0, 0};
  mw::POINT tab_bottom_right_ = {0, 0};
  bool detached_ = false;  // taken off its view since the last layout
  // The page's confirmed position, the room's target and its element, and
  // whether the page answers.
  MivoKnownWebPage known_;
  // Pages of the board and steps asked for and not confirmed yet.
  MivoAwaitedConfirmations awaited_pages_;
  MivoAwaitedConfirmations awaited_steps_;
  // The drag offset the whiteboard renderer reported last.
  int view_offset_x_ = 0;
  int view_offset_y_ = 0;
  Gdiplus::RectF last_layout_;
  // Last: their waits end, and nothing runs, before the rest goes.
  MivoWebTabRestart tab_restart_;
  MivoWebTargetRetry target_retry_;
  // Runs kFirstReportWaitMs after the page took initPlatform, unless it
  // reported a page of the board meanwhile; `page_reported_` tells whether
  // it did.
  MivoUiTimer first_report_wait_;
  bool page_reported_ = false;
  // The confirmed page whose step count is asked now; -1 none.
  int32_t step_count_asked_ = -1;
  // Cleared at destruction: the end of a page call that comes later finds
  // no board.
  std::shared_ptr<MivoModuleWeb*> self_ =
      std::make_shared<MivoModuleWeb*>(this);
  // The user's next (1) or previous (-1) page pressed while the page had
  // told no page: made once it tells one. 0 none.
  int neighbour_after_report_ = 0;
};

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_MODULE_WEB_H_
