#include "whiteboard/view/mivo_module_web.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "whiteboard/docs/mivo_web_bridge.h"
#include "whiteboard/docs/mivo_web_render.h"
#include "whiteboard/view/mivo_kept_at_exit.h"
#include "whiteboard/view/mivo_rectf.h"
#include "whiteboard/view/mivo_whiteboard_render.h"
#include "whiteboard/view/mivo_whiteboard_services.h"
#include "xplatform/common/mivolog.h"

namespace {

// Kept at exit: the UI thread may still make modules while a process's
// static objects go.
MivoWebDocumentReader& InstalledReader() {
  static MivoKeptAtExit<MivoWebDocumentReader> reader;
  return *reader;
}

MivoWebDocumentFacts ReadDocument(const MivoDocsDocument* document) {
  const MivoWebDocumentReader& reader = InstalledReader();
  if (document == nullptr || !reader) return MivoWebDocumentFacts();
  return reader(*document);
}

// `value` + `delta`, saturated to the int range.
int32_t SaturatedAdd(int32_t value, int delta) {
  const int64_t next = int64_t{value} + delta;
  if (next > std::numeric_limits<int32_t>::max()) {
    return std::numeric_limits<int32_t>::max();
  }
  if (next < std::numeric_limits<int32_t>::min()) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(next);
}

// The end of a page call, run only while the board lives: the renderer may
// outlive it.
using AliveToken = std::weak_ptr<MivoModuleWeb*>;

MivoWebRender::CommandDone WhileAlive(
    const AliveToken& alive, std::function<void(MivoWebRender::CallEnd)> then) {
  return [alive, then](MivoWebRender::CallEnd end) {
    std::shared_ptr<MivoModuleWeb*> self = alive.lock();
    if (self && *self != nullptr) then(end);
  };
}

MivoWebRender::ReadDone WhileAlive(const AliveToken& alive,
                                   MivoWebRender::ReadDone then) {
  return [alive, then](MivoWebRender::CallEnd end, int value) {
    std::shared_ptr<MivoModuleWeb*> self = alive.lock();
    if (self && *self != nullptr) then(end, value);
  };
}

}  // namespace

void MivoSetWebDocumentReader(MivoWebDocumentReader reader) {
  InstalledReader() = std::move(reader);
}

MivoModuleWeb::MivoModuleWeb(uint64_t whiteboard_id,
                             const mivo_whiteboard_view_model& model)
    : MivoModule(whiteboard_id, model),
      web_(std::make_shared<MivoWebRender>(whiteboard_id)) {
  module_kind_ = MIVO_MODULE_WEB;
  paging_mode_ = MIVO_PAGING_VERTICAL;
  web_->SignalReady.connect(this, &MivoModuleWeb::OnReady);
  web_->SignalPageSync.connect(this, &MivoModuleWeb::OnPageSynced);
  web_->SignalStepSync.connect(this, &MivoModuleWeb::OnStepSynced);
  web_->SignalElementSync.connect(this, &MivoModuleWeb::OnElementSynced);
  web_->SignalTabLost.connect(this, &MivoModuleWeb::OnTabLost);
  web_->SignalAnswering.connect(this, &MivoModuleWeb::OnPageAnswers);
  render_->SignalViewOffset.connect(this, &MivoModuleWeb::OnViewOffset);
}

MivoModuleWeb::~MivoModuleWeb() { *self_ = nullptr; }

Gdiplus::RectF MivoModuleWeb::Layout(mw::HWND, mw::HWND parent) {
  render_->LoadCurrentGraphics();
  const Gdiplus::RectF r = WindowRectF(parent);
  const float n = static_cast<float>(model_.page_count);
  const float pw =
      static_cast<float>(static_cast<uint32_t>(model_.aspect_width));
  const float ah =
      static_cast<float>(static_cast<uint32_t>(model_.aspect_height));
  // Every ratio below divides by these.
  if (!(r.Width > 0) || !(r.Height > 0) || !(n > 0) || !(pw > 0) ||
      !(ah > 0)) {
    return last_layout_;
  }
  const float ph = ah / n;
  // One page letterboxed into the parent; nothing rounded.
  float left, top, width, height;
  if (r.Width / r.Height > pw / ph) {
    height = r.Height;
    width = pw * r.Height / ph;
    top = r.Y;
    left = (r.Width - width) * 0.5f + r.X;
  } else {
    left = r.X;
    width = r.Width;
    height = ph * r.Width / pw;
    top = (r.Height - height) * 0.5f + r.Y;
  }
  last_layout_ = Gdiplus::RectF(left, top, width, height);
  render_->SetLayout(last_layout_, Gdiplus::RectF(0, 0, width, n * height),
                     false);

  // The browser window covers the view, in the parent's client coordinates.
  const int ileft = SaturatedTrunc(left);
  const int itop = SaturatedTrunc(top);
  const int iwidth = SaturatedTrunc(width);
  const int iheight = SaturatedTrunc(height);
  mw::POINT top_left = {ileft, itop};
  mw::POINT bottom_right = {SaturatedAdd(ileft, iwidth),
                            SaturatedAdd(itop, iheight)};
  mw::ScreenToClient(parent, &top_left);
  mw::ScreenToClient(parent, &bottom_right);
  tab_parent_ = parent;
  tab_top_left_ = top_left;
  tab_bottom_right_ = bottom_right;
  detached_ = false;
  if (!web_->PlaysOver(parent)) {
    MakeTab(parent, top_left, bottom_right);
  } else {
    web_->SetRect(static_cast<float>(top_left.x),
                  static_cast<float>(top_left.y), static_cast<float>(iwidth),
                  static_cast<float>(iheight));
    // The window follows the view now, not at some later zoom or pan.
    web_->SetViewTransform(scale_, view_offset_x_, view_offset_y_);
  }
  web_->Show(ReadDocument(document_.get()).h5_url);

  const Gdiplus::RectF again = WindowRectF(parent);
  parent_origin_ = Gdiplus::PointF(static_cast<float>(SaturatedTrunc(again.X)),
                                   static_cast<float>(SaturatedTrunc(again.Y)));
  view_origin_ = Gdiplus::PointF(static_cast<float>(ileft),
                                 static_cast<float>(itop));
  return last_layout_;
}

void MivoModuleWeb::MakeTab(mw::HWND parent, mw::POINT top_left,
                            mw::POINT bottom_right) {
  // A tab made again (its window went, the board is shown over another
  // window, or its page or browser died) starts the presentation from its
  // beginning: the board's position becomes the target the new page is
  // brought to, as the room's is at the first show, and the room's
  // element is clicked again once it is there.
  if (browser_window_ != nullptr) {
    SetScrollState(h_percent_, v_percent_, GetReportedStep());
    known_.ClickRoomElementAgain();
  }
  tab_restart_.NoteTabMade();
  // The new page's load starts its own calls.
  target_retry_.Reset();
  first_report_wait_.Stop();
  browser_window_ = web_->CreateBrowser(
      parent, static_cast<float>(top_left.x), static_cast<float>(top_left.y),
      static_cast<float>(int64_t{bottom_right.x} - top_left.x),
      static_cast<float>(int64_t{bottom_right.y} - top_left.y));
  // A zoomed or dragged board's new window starts under the drawing as
  // the drawing lies, not at scale 1.
  if (Transformed()) {
    web_->SetViewTransform(scale_, view_offset_x_, view_offset_y_);
  }
}

void MivoModuleWeb::OnTabLost(const std::string& why) {
  // The window keeps the page's last frame and nothing else would ever
  // change it: the board makes a new tab by itself.
  const int wait_ms =
      tab_restart_.ScheduleAfterLoss([this] { RemakeLostTab(); });
  // A browser that cannot start, or a page that dies as it starts, fails
  // every new tab: the first loss of such a run is worth a warning, the
  // rest only repeat it.
  const int losses = tab_restart_.losses();
  mivolog_write(1, losses <= 1 ? MIVOLOG_WARN : MIVOLOG_DEBUG,
                "MivoModuleWeb", __LINE__,
                "[OnTabLost] whiteboard %llu: the presentation's page died "
                "(%s, %d in a row before it played); a new tab in %d ms",
                static_cast<unsigned long long>(whiteboard_id_),
                MivoEscapeForLog(why).c_str(), losses, wait_ms);
  // One lost tab may be bad luck that the next tab mends; a second one
  // lost before it played tells that the presentation cannot be shown
  // for now, which the application may tell its user.
  if (losses == 2) {
    MivoGetWhiteboardController().OnPresentationCannotPlay(whiteboard_id_);
  }
}

void MivoModuleWeb::OnPageAnswers() {
  known_.PageAnswered();
  // While the page hung, every call on the way to the room's position
  // failed at once and the waits between them grew: the board goes on now.
  target_retry_.RunNow();
}

void MivoModuleWeb::RemakeLostTab() {
  if (detached_ || !mw::IsWindow(tab_parent_) ||
      web_->PlaysOver(tab_parent_)) {
    return;
  }
  MakeTab(tab_parent_, tab_top_left_, tab_bottom_right_);
  web_->Show(ReadDocument(document_.get()).h5_url);
}

void MivoModuleWeb::DetachView() {
  detached_ = true;
  web_->Hide();
}

void MivoModuleWeb::SetScrollState(float h, float v, int step) {
  if (!std::isfinite(h) || !std::isfinite(v)) return;
  h_percent_ = h;
  v_percent_ = v;
  known_.set_target_page(PageOfPercent(v));
  known_.set_target_step(SaturatedAdd(step, -1));
}

int32_t MivoModuleWeb::PageOfPercent(float v) const {
  // Another client may round a position past the start of the last page
  // (or before the first); the page refuses a page it lacks, and a target
  // it never confirms would hold every later confirmation back.
  int32_t page = SaturatedTrunc(static_cast<float>(page_count_) * v + 0.5f);
  if (page_count_ > 0 && page > page_count_ - 1) page = page_count_ - 1;
  return page < 0 ? 0 : page;
}

bool MivoModuleWeb::ShowsAlready(float v, int step) const {
  return known_.page() >= 0 && !known_.TargetUnreached() &&
         awaited_pages_.empty() && awaited_steps_.empty() &&
         PageOfPercent(v) == known_.page() &&
         int64_t{step} - 1 == known_.step();
}

void MivoModuleWeb::SetH5Extra(const std::string& text) {
  known_.SetRoomElement(text);
}

void MivoModuleWeb::Scroll(float h, float v, int step, bool local) {
  if (!std::isfinite(h) || !std::isfinite(v)) return;
  if (v == v_percent_ && h == h_percent_ &&
      int64_t{known_.target_step()} + 1 == step) {
    return;
  }
  // The room tells a position again (a presenter's deck that reports its
  // page and then its step sends it twice): where the page stands already
  // with nothing on its way, it would be a target that the deck's own next
  // step (a click on the slide, a timed animation) is walked back to.
  if (ShowsAlready(v, step)) return;
  SetScrollState(h, v, step);
  // The page is not asked where it stands: its answer would cost the UI
  // thread a second call in this turn, and its failure tells nothing.
  if (known_.target_page() != SentPage()) {
    GotoPage(known_.target_page(), local);
    return;
  }
  // The page is sent to the room's page already, but while the request
  // that took it there is unconfirmed, that confirmation is still to come:
  // it starts the stepping, from the new page's first step.
  if (!awaited_pages_.empty()) return;
  // Only the step (and the element) remain.
  known_.set_target_page(-1);
  if (known_.target_step() == -1) return;
  // A step call on its way ends the target by its own confirmation; with
  // none, the page shows the room's step already: the target is reached.
  if (!StepTowardPendingStep(local) && awaited_steps_.empty()) {
    ClickPendingElement();
    known_.set_target_step(-1);
  }
}

void MivoModuleWeb::GetScrollPercent(float* h, float* v) {
  if (h != nullptr) *h = h_percent_;
  if (v != nullptr) *v = v_percent_;
}

void MivoModuleWeb::SetScaleFactor(float factor) {
  // The whiteboard renderer divides by the scale.
  if (!std::isfinite(factor) || factor <= 0 || factor == scale_) return;
  scale_ = factor;
  render_->SetScale(factor);
}

int32_t MivoModuleWeb::GetCurrentPage() { return known_.page(); }

void MivoModuleWeb::NextPage() { AskNeighbourPage(1); }

void MivoModuleWeb::PreviousPage() { AskNeighbourPage(-1); }

bool MivoModuleWeb::AskNeighbourPage(int delta) {
  // Counted from the page the page confirmed, or from the one it took a
  // call for since, never from a read that fails: it names no page, and
  // counted from, it would send the room, and every participant with it,
  // to a page nobody asked for.
  const int32_t c = SentPage();
  if (c < 0) {
    // The page has told no page since it loaded (it tells its page only
    // when it changes, or only its step): it is asked where it stands, once
    // for any number of presses, and the latest press goes on from its
    // answer, or from its own report should that come first.
    const bool asking = neighbour_after_report_ != 0;
    neighbour_after_report_ = delta;
    if (asking) return false;
    mivolog_write(1, MIVOLOG_NOTICE, "MivoModuleWeb", __LINE__,
                  "[AskNeighbourPage] whiteboard %llu: the page has not told "
                  "where it stands; it is asked before the %s page",
                  static_cast<unsigned long long>(whiteboard_id_),
                  delta > 0 ? "next" : "previous");
    // While the page told no page, that is where the board goes on from.
    ResumeTowardTarget();
    return false;
  }
  const int32_t page = SaturatedAdd(c, delta);
  // A call the page does not take leaves the board where it stands; one it
  // takes moves the board when its end comes, on a later turn.
  return AskPage(page, true, [this, page] {
    known_.DropTarget();
    if (page >= 0 && page < page_count_) {
      v_percent_ = static_cast<float>(page) / static_cast<float>(page_count_);
    }
  });
}

void MivoModuleWeb::FlipToPage(int32_t page) {
  GotoPage(page, true, [this] { known_.DropTarget(); });
}

void MivoModuleWeb::SetDocument(std::shared_ptr<MivoDocsDocument> document) {
  if (!document) return;
  document_ = std::move(document);
  page_count_ = ReadDocument(document_.get()).page_count;
  model_.page_count = page_count_;
}

int MivoModuleWeb::GetCurrentStep() { return SaturatedAdd(known_.step(), 1); }

int MivoModuleWeb::GetStepCount() {
  const int32_t page = known_.page();
  if (page < 0 || known_.step_count() >= 0 || step_count_asked_ == page) {
    return known_.step_count();
  }
  // Asked once per confirmed page, without waiting: a later read answers.
  step_count_asked_ = page;
  const bool asked = web_->AskPageStepCount(
      page, WhileAlive(self_, [this, page](MivoWebRender::CallEnd end, int count) {
        if (step_count_asked_ == page) step_count_asked_ = -1;
        if (end != MivoWebRender::CallEnd::kTaken || count < 0) {
          known_.PageDidNotAnswer();
          return;
        }
        known_.PageAnswered();
        known_.NoteStepCount(page, count);
      }));
  if (!asked) {
    step_count_asked_ = -1;
    known_.PageDidNotAnswer();
  }
  return known_.step_count();
}

int MivoModuleWeb::GetReportedStep() {
  const int32_t target = known_.target_step();
  return SaturatedAdd(target != -1 ? target : known_.step(), 1);
}

int32_t MivoModuleWeb::GetReportedPage() {
  const int32_t page = known_.last_page();
  return page >= 0 ? page : 0;
}

void MivoModuleWeb::NextStep() {
  AskStep(1, true, [this] { known_.DropTarget(); });
}

void MivoModuleWeb::PreviousStep() {
  AskStep(-1, true, [this] { known_.DropTarget(); });
}

void MivoModuleWeb::TriggerElementsClick(const std::string& text) {
  // The element is the room's at its position: clicked on the page before
  // the page got there (or before it loaded) it would be lost, so it
  // waits, as the element of a joiner's target does, until the target is
  // reached.
  known_.SetRoomElement(text);
  if (known_.target_page() == -1 && known_.target_step() == -1) {
    ClickPendingElement();
  }
}

void MivoModuleWeb::StopPlay() { web_->StopPlay(); }

bool MivoModuleWeb::Transformed() const {
  return scale_ != 1.0f || view_offset_x_ != 0 || view_offset_y_ != 0;
}

void MivoModuleWeb::GotoPage(int32_t page, bool local,
                             std::function<void()> taken) {
  AskPage(page, local, [this, page, taken] {
    // The first and the last page move the percent only when confirmed.
    if (page > 0 && int64_t{page} < int64_t{page_count_} - 1) {
      v_percent_ = static_cast<float>(page) / static_cast<float>(page_count_);
    }
    if (taken) taken();
  });
}

bool MivoModuleWeb::AskPage(int32_t page, bool local,
                            std::function<void()> taken) {
  // A number that names no page of the board confirms nothing, so it is
  // not waited for. Minded before the call goes: the page's confirmation
  // may come before the call's end.
  const bool awaited = page >= 0 && page < page_count_;
  if (awaited) awaited_pages_.Add(page);
  const int sent = web_->GotoPage(
      page, local,
      WhileAlive(self_, [this, page, awaited, taken](MivoWebRender::CallEnd end) {
        if (end == MivoWebRender::CallEnd::kTaken) {
          CallTaken();
          if (taken) taken();
          return;
        }
        // Refused, it confirms nothing; unanswered, the page may still run
        // it, and its confirmation stays awaited.
        if (end == MivoWebRender::CallEnd::kRefused && awaited) {
          awaited_pages_.Withdraw(page);
        }
        CallFailed("gotoPage");
      }));
  if (sent != 0) {
    if (awaited) awaited_pages_.Withdraw(page);
    CallFailed("gotoPage");
    return false;
  }
  return true;
}

void MivoModuleWeb::AskStep(int delta, bool local,
                            std::function<void()> taken) {
  const int32_t to = SaturatedAdd(SentStep(), delta);
  awaited_steps_.Add(to);
  const char* what = delta > 0 ? "nextStep" : "previousStep";
  auto ended =
      WhileAlive(self_, [this, to, what, taken](MivoWebRender::CallEnd end) {
        if (end == MivoWebRender::CallEnd::kTaken) {
          CallTaken();
          if (taken) taken();
          return;
        }
        if (end == MivoWebRender::CallEnd::kRefused) {
          awaited_steps_.Withdraw(to);
        }
        CallFailed(what);
      });
  const int sent = delta > 0 ? web_->NextStep(local, ended)
                             : web_->PreviousStep(local, ended);
  if (sent != 0) {
    awaited_steps_.Withdraw(to);
    CallFailed(what);
  }
}

int32_t MivoModuleWeb::SentPage() const {
  return awaited_pages_.LatestOr(known_.page());
}

int32_t MivoModuleWeb::SentStep() const {
  return awaited_steps_.LatestOr(known_.step());
}

bool MivoModuleWeb::StepTowardPendingStep(bool local) {
  const int32_t sent = SentStep();
  const int32_t target = known_.target_step();
  if (target == sent) return false;
  AskStep(target > sent ? 1 : -1, local);
  return true;
}

void MivoModuleWeb::ReportScroll(bool local) {
  // Until the page told its page, a report would pair no page the screen
  // shows with the board's percent and step (the room's, for a joiner).
  if (known_.page() < 0) return;
  MivoGetWhiteboardController().OnViewWindowScroll(whiteboard_id_, local);
}

void MivoModuleWeb::ClickPendingElement() {
  if (known_.pending_element().empty()) return;
  const std::string element = known_.pending_element();
  // Clicked once: taken off before the call goes, so that what comes
  // before its end does not click it again.
  known_.ElementClicked();
  const int sent = web_->TriggerElementsClick(
      element, WhileAlive(self_, [this, element](MivoWebRender::CallEnd end) {
        if (end == MivoWebRender::CallEnd::kTaken) {
          CallTaken();
          NoteWhetherPlaying();
          return;
        }
        // Refused, it is clicked again later; unanswered, the page may
        // still run it.
        if (end == MivoWebRender::CallEnd::kRefused &&
            known_.pending_element().empty()) {
          known_.SetPendingElement(element);
        }
        CallFailed("triggerElementsClick");
      }));
  if (sent != 0) {
    if (known_.pending_element().empty()) known_.SetPendingElement(element);
    CallFailed("triggerElementsClick");
  }
}

void MivoModuleWeb::NoteWhetherPlaying() {
  // A tab lost from here on played: its loss is no failure to start.
  if (web_->bridge_started() && !known_.TargetUnreached()) {
    tab_restart_.NotePlaying();
  }
}

void MivoModuleWeb::CallTaken() {
  known_.PageAnswered();
  target_retry_.Succeeded();
}

void MivoModuleWeb::CallFailed(const char* what) {
  known_.PageDidNotAnswer();
  // Until the player starts, or once its tab is lost, the page's next
  // load (the renderer loads it again while the player does not start) or
  // the new tab starts the calls again. A page that told no page is asked
  // again where it stands, target or not.
  if (!web_->bridge_started() ||
      (!known_.TargetUnreached() && page_reported_)) {
    return;
  }
  const int wait_ms = target_retry_.Failed([this] { ResumeTowardTarget(); });
  // A page that never takes it is told of a few times, not every wait.
  const int failures = target_retry_.failures();
  if ((failures & (failures - 1)) != 0) return;
  mivolog_write(1, MIVOLOG_WARN, "MivoModuleWeb", __LINE__,
                "[CallFailed] whiteboard %llu: the page did not take %s "
                "(%d in a row); going on toward the room's position in %d ms",
                static_cast<unsigned long long>(whiteboard_id_), what,
                failures, wait_ms);
}

void MivoModuleWeb::ResumeTowardTarget() {
  if (!web_->bridge_started()) return;
  if (!page_reported_) {
    // That report went astray: the page's answer stands in for it. A
    // number that names no page of the board answers nothing.
    const bool asked = web_->AskCurrentPage(
        WhileAlive(self_, [this](MivoWebRender::CallEnd end, int page) {
          if (page_reported_) return;  // its report came meanwhile
          if (end != MivoWebRender::CallEnd::kTaken || page < 0 ||
              page >= page_count_) {
            CallFailed("currentPage");
            return;
          }
          CallTaken();
          mivolog_write(1, MIVOLOG_WARN, "MivoModuleWeb", __LINE__,
                        "[ResumeTowardTarget] whiteboard %llu: no report of "
                        "where the page starts; it answers page %d",
                        static_cast<unsigned long long>(whiteboard_id_), page);
          // Taken as its report in a turn of its own.
          first_report_wait_.Start(0, [this, page] {
            if (!page_reported_) OnPageSynced(page, false);
          });
        }));
    if (!asked) CallFailed("currentPage");
    return;
  }
  if (known_.target_page() != -1) {
    // Its confirmation goes on from there, as the first one would have.
    AskPage(known_.target_page(), false);
  } else if (known_.target_step() != -1) {
    // A step call on its way goes on by its own confirmation.
    if (awaited_steps_.empty() && !StepTowardPendingStep(false)) {
      ClickPendingElement();
      known_.set_target_step(-1);
    }
  } else {
    ClickPendingElement();
  }
}

void MivoModuleWeb::AwaitFirstReport() {
  // A press made for the document before is not this one's.
  neighbour_after_report_ = 0;
  if (page_reported_) return;
  // Asked whether or not the room has a target: until the page told its
  // page, the user's paging has nothing to count from and the application
  // nothing to read.
  first_report_wait_.Start(kFirstReportWaitMs, [this] {
    if (!page_reported_) ResumeTowardTarget();
  });
}

void MivoModuleWeb::PageReported() {
  known_.PageAnswered();
  page_reported_ = true;
  first_report_wait_.Stop();
}

void MivoModuleWeb::OnReady() {
  // A new page whose player started: its report of where it starts is
  // still to come. It starts from its beginning, in a new tab as in the
  // same one (it loaded itself again, or the board loaded it again after
  // it went elsewhere): it is brought to the board's position.
  page_reported_ = false;
  step_count_asked_ = -1;
  known_.StartNewDocument();
  first_report_wait_.Stop();
  AwaitFirstReport();
  // A page just loaded confirms nothing that was asked of the one before.
  awaited_pages_.Clear();
  awaited_steps_.Clear();
  // The loaded page lies under the drawing at the board's zoom and drag,
  // also when they were set while it loaded. An untransformed board
  // places a page only when it is narrower than the window as made (or
  // when it does not tell its width): asked without waiting, so that a
  // deck still busy with its start is neither waited on nor cut short.
  auto place = [this](int page_width) {
    if (Transformed() ||
        ClientRectF(browser_window_).Width > static_cast<float>(page_width)) {
      web_->SetViewTransform(scale_, view_offset_x_, view_offset_y_);
    }
  };
  if (Transformed() ||
      !web_->AskPageWidth(
          WhileAlive(self_, [place](MivoWebRender::CallEnd, int page_width) {
            place(page_width);
          }))) {
    place(-1);
  }
  NoteWhetherPlaying();
}

void MivoModuleWeb::OnPageSynced(int page, bool local) {
  known_.PageAnswered();
  // The page is the presentation's, which can report any number; one that
  // names no page of the board confirms nothing, and tells nothing of
  // where it stands.
  const bool names_a_page = page >= 0 && page < page_count_;
  // The screen shows it now, at its first step, whether or not it
  // confirms a request.
  if (names_a_page) {
    PageReported();
    known_.ConfirmPage(page);
  }
  // The page has run a later request already, whose confirmation follows;
  // taken now, this one would report a page being left, and start the
  // stepping from a step that later calls change.
  if (names_a_page && awaited_pages_.Confirm(page) ==
                          MivoAwaitedConfirmations::Confirmed::kEarlier) {
    return;
  }
  // The user's next or previous page, pressed before the page told where
  // it stood, goes on from here; its own confirmation is reported.
  if (names_a_page && neighbour_after_report_ != 0 &&
      AskNeighbourPage(std::exchange(neighbour_after_report_, 0))) {
    return;
  }
  if (known_.target_page() != -1 && known_.target_page() != page) {
    // Not there yet: send the page on to the target again.
    GotoPage(known_.target_page(), local);
    return;
  }
  if (!names_a_page) return;
  const bool reached_pending_page = known_.target_page() != -1;
  known_.set_target_page(-1);
  // The page shows its first step now, whatever was stepped before.
  awaited_steps_.Clear();
  // Only the confirmation that reaches the room's page starts the
  // stepping: once it started, another confirmation of the page would
  // start it a second time.
  // When no step is left to walk, the room's target is reached here.
  if (reached_pending_page && !local &&
      (known_.target_step() == -1 || !StepTowardPendingStep(false))) {
    ClickPendingElement();
    known_.set_target_step(-1);
  }
  v_percent_ = static_cast<float>(page) / static_cast<float>(page_count_);
  ReportScroll(local);
  render_->SetScrollPercent(h_percent_, v_percent_);
  NoteWhetherPlaying();
}

void MivoModuleWeb::OnStepSynced(int step, bool local) {
  // A step tells that the page answers, not which page it shows: the
  // board still waits for its page.
  known_.PageAnswered();
  if (step == -1) step = 0;
  // Below that the number names no step: taken, it would be reported to
  // the application and the room as a step before the first.
  if (step < 0) return;
  // The step the board shows already, with nothing of the room's on its
  // way, changes nothing: a page that repeats itself (a flood of the same
  // report), or tells the first step of a page it just told, is told to
  // the application and the room once.
  if (step == known_.step() && awaited_steps_.empty() &&
      !known_.TargetUnreached()) {
    return;
  }
  awaited_steps_.Confirm(step);
  known_.ConfirmStep(step);
  if (known_.target_step() == -1) {
    ClickPendingElement();
  } else if (known_.target_page() != -1) {
    // A step of the page being left: the target page's confirmation starts
    // the stepping, so this one must not step too.
  } else if (!StepTowardPendingStep(false) && awaited_steps_.empty()) {
    // Every step call landed, on the room's step.
    ClickPendingElement();
    known_.set_target_step(-1);
  }
  if (local) {
    // Told to the room with the page the page confirmed: a percent kept
    // for a room target that the user's own step dropped would send every
    // other participant to a page this board does not show.
    if (known_.target_page() == -1 && known_.page() >= 0) {
      v_percent_ = static_cast<float>(known_.page()) /
                   static_cast<float>(page_count_);
    }
    render_->SetScrollPercent(h_percent_, v_percent_);
  }
  ReportScroll(local);
  NoteWhetherPlaying();
}

void MivoModuleWeb::OnElementSynced(const std::string& text) {
  // The room stores it as the board's element.
  known_.NoteElementOfThePage(text);
  MivoGetWhiteboardController().OnViewH5ExtraChanged(whiteboard_id_, text);
}

void MivoModuleWeb::OnViewOffset(int dx, int dy) {
  view_offset_x_ = dx;
  view_offset_y_ = dy;
  web_->SetViewTransform(scale_, dx, dy);
}
