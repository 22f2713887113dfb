#include "whiteboard/docs/mivo_web_render.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <utility>

#include "whiteboard/docs/mivo_web_bridge.h"
#include "whiteboard/view/mivo_rectf.h"
#include "whiteboard/view/mivo_text_convert.h"
#include "whiteboard/view/mivo_whiteboard_services.h"
#include "xplatform/common/mivolog.h"

namespace {

using MIVO::BROWSER::BridgeMethod;
using MIVO::BROWSER::BrowserTabCallbacks;
using MIVO::BROWSER::ScriptArg;
using MIVO::BROWSER::ScriptValue;

// Page texts are logged under this tag, at notice level.
constexpr char kPageLogTag[] = "unnamed";

// What a page reports while its player's start is asked: where it starts,
// and a few more. A page that reports more before its player answered is
// not playing yet. Its log lines are not reports: they are written at once
// and count for nothing here.
constexpr size_t kMaxHeldReports = 64;

// A player's start asked is answered by the page or judged by the start
// bound: the call itself waits longer than either.
constexpr int kPlatformCallSlackMs = 5000;

std::atomic<int> g_start_bound_ms{0};

int StartBoundMs() {
  const int ms = g_start_bound_ms.load();
  return ms > 0 ? ms : MivoWebRender::kStartBoundMs;
}


MivoGrowingWaitPolicy PlayerAskPolicy() {
  MivoGrowingWaitPolicy policy;
  policy.first_wait_ms = MivoWebRender::kPlayerAskFirstMs;
  policy.factor = 2;
  policy.longest_wait_ms = MivoWebRender::kPlayerAskLongestMs;
  return policy;
}

MivoWebRender::CallEnd EndOf(MIVO::BROWSER::CallOutcome outcome) {
  switch (outcome) {
    case MIVO::BROWSER::CallOutcome::kAnswered:
      return MivoWebRender::CallEnd::kTaken;
    case MIVO::BROWSER::CallOutcome::kMissing:
    case MIVO::BROWSER::CallOutcome::kThrew:
      return MivoWebRender::CallEnd::kRefused;
    case MIVO::BROWSER::CallOutcome::kUnanswered:
      break;
  }
  return MivoWebRender::CallEnd::kUnanswered;
}

}  // namespace

MivoWebRender::MivoWebRender(uint64_t whiteboard_id)
    : whiteboard_id_(whiteboard_id),
      factory_(MivoGetWebHostFactory()),
      load_retry_([this] { RetryLoad(); }),
      player_ask_(PlayerAskPolicy()),
      self_(std::make_shared<MivoWebRender*>(this)) {}

MivoWebRender::~MivoWebRender() {
  *self_ = nullptr;
  start_wait_.Stop();
  player_ask_.Reset();
  load_retry_.Reset();
  host_.reset();
}

mw::HWND MivoWebRender::CreateBrowser(mw::HWND parent, float x, float y,
                                      float width, float height) {
  if (PlaysOver(parent)) return host_->window();
  // The tab made before cannot play here; its page goes with it. It is
  // closed only once the new one is made, so that a browser it shares
  // with no other tab is not shut down just to be started again.
  const std::unique_ptr<MivoWebHost> replaced = std::move(host_);
  ready_ = false;
  bridge_started_ = false;
  navigated_ = false;
  committed_ = false;
  ForgetPlatformCall();
  // The new tab is navigated afresh by the next Show.
  load_retry_.Reset();
  start_wait_.Stop();
  const uint64_t serial = ++host_serial_;
  mw::RECT rect;
  rect.left = SaturatedTrunc(std::min(x, x + width));
  rect.top = SaturatedTrunc(std::min(y, y + height));
  rect.right = SaturatedTrunc(std::max(x, x + width)) + 1;
  rect.bottom = SaturatedTrunc(std::max(y, y + height)) + 1;
  // Callbacks come from the message loop; one that arrives after this
  // renderer is gone finds the pointer cleared, one from a tab replaced
  // since finds another serial.
  std::weak_ptr<MivoWebRender*> weak = self_;
  auto current = [weak, serial]() -> MivoWebRender* {
    std::shared_ptr<MivoWebRender*> self = weak.lock();
    if (!self || *self == nullptr || (*self)->host_serial_ != serial) {
      return nullptr;
    }
    return *self;
  };
  BrowserTabCallbacks callbacks;
  callbacks.document_committed = [current] {
    if (MivoWebRender* render = current()) render->OnDocumentCommitted();
  };
  callbacks.document_complete = [current] {
    if (MivoWebRender* render = current()) render->OnDocumentComplete();
  };
  callbacks.document_failed = [current] {
    if (MivoWebRender* render = current()) {
      render->OnDocumentFailed("its navigation failed");
    }
  };
  callbacks.external_call = [current](BridgeMethod method,
                                      const std::string& text) {
    if (MivoWebRender* render = current()) render->OnExternalCall(method, text);
  };
  callbacks.failed = [current](const std::string& why) {
    if (MivoWebRender* render = current()) render->OnTabFailed(why);
  };
  callbacks.answering = [current] {
    if (MivoWebRender* render = current()) render->OnAnswering();
  };
  host_ = factory_(parent, rect, std::move(callbacks));
  if (!host_) {
    mivolog_write(1, MIVOLOG_ERROR, "MivoWebRender", __LINE__,
                  "[CreateBrowser] whiteboard %llu: no host window",
                  static_cast<unsigned long long>(whiteboard_id_));
    return nullptr;
  }
  x_ = x;
  y_ = y;
  width_ = width;
  height_ = height;
  return host_->window();
}

void MivoWebRender::SetStartBoundForTesting(int ms) {
  g_start_bound_ms.store(ms);
}

bool MivoWebRender::PlaysOver(mw::HWND parent) const {
  return host_ && mw::IsWindow(host_->window()) &&
         mw::GetParent(host_->window()) == parent && !host_->failed();
}

void MivoWebRender::SetRect(float x, float y, float width, float height) {
  x_ = x;
  y_ = y;
  width_ = width;
  height_ = height;
}

void MivoWebRender::Show(std::string url) {
  // An empty address would only be refused; the first real one counts.
  if (url_.empty()) url_ = std::move(url);
  // A tab made after the first show (the window it played in went, or its
  // browser died) starts blank: it needs the presentation as much as the
  // first tab did.
  if (host_ && !navigated_ && !url_.empty()) {
    navigated_ = true;
    NavigateToPresentation();
  }
  if (host_) host_->Show();
}

bool MivoWebRender::Hide() {
  if (!host_) return false;
  const bool was_visible = mw::IsWindowVisible(host_->window()) != 0;
  host_->Hide();
  return was_visible;
}

int MivoWebRender::Navigate(std::string url) {
  if (!host_) return -1;
  return host_->Navigate(url) == 0 ? 0 : -1;
}

void MivoWebRender::SetViewTransform(float scale, int offset_x,
                                     int offset_y) {
  if (!host_) return;
  const float w = width_ * scale;
  const float h = height_ * scale;
  const int shift_x =
      SaturatedTrunc((w - width_) * 0.5f - static_cast<float>(offset_x));
  const int shift_y =
      SaturatedTrunc((h - height_) * 0.5f - static_cast<float>(offset_y));
  mw::MoveWindow(host_->window(),
                 SaturatedTrunc(x_ - static_cast<float>(shift_x)),
                 SaturatedTrunc(y_ - static_cast<float>(shift_y)),
                 SaturatedTrunc(w), SaturatedTrunc(h), mw::TRUE);
  host_->SetOpticalZoom(kOpticalZoom);
}

mw::HWND MivoWebRender::host_window() const {
  return host_ ? host_->window() : nullptr;
}

// Page calls.

bool MivoWebRender::CallPage(const char* name,
                             const std::vector<ScriptArg>& args,
                             CallEnded ended) {
  // A document whose player has not started (yet) answers nothing of the
  // presentation.
  if (!bridge_started_ || !host_) return false;
  // A page that left a call unanswered would most likely leave this one
  // too, and queue it behind its work: the board asks again once the page
  // shows life.
  if (host_->unanswered()) return false;
  std::weak_ptr<MivoWebRender*> weak = self_;
  const uint64_t serial = host_serial_;
  const uint64_t document = document_serial_;
  // The page runs the call when it gets to it; nothing waits for it here
  // and nothing cuts the page's script short.
  host_->CallFunctionLater(
      name, args, kPageCallLimitMs,
      [weak, serial, document, ended](MIVO::BROWSER::CallOutcome outcome,
                                      const ScriptValue& value) {
        std::shared_ptr<MivoWebRender*> self = weak.lock();
        if (!self || *self == nullptr || (*self)->host_serial_ != serial ||
            (*self)->document_serial_ != document) {
          return;
        }
        if (ended) ended(outcome, value);
      });
  return true;
}

int MivoWebRender::CallCommand(const char* name,
                               const std::vector<ScriptArg>& args,
                               CommandDone done) {
  return CallPage(name, args,
                  [done](MIVO::BROWSER::CallOutcome outcome,
                         const ScriptValue&) {
                    if (done) done(EndOf(outcome));
                  })
             ? 0
             : -1;
}

bool MivoWebRender::AskNumber(const char* name,
                              const std::vector<ScriptArg>& args,
                              ReadDone done) {
  return CallPage(name, args,
                  [done](MIVO::BROWSER::CallOutcome outcome,
                         const ScriptValue& value) {
                    if (!done) return;
                    CallEnd end = EndOf(outcome);
                    // What is no number answers nothing.
                    if (end == CallEnd::kTaken &&
                        value.type != ScriptValue::kNumber) {
                      end = CallEnd::kRefused;
                    }
                    done(end, end == CallEnd::kTaken ? MivoScriptInteger(value)
                                                     : -1);
                  });
}

int MivoWebRender::GotoPage(int page, bool flag, CommandDone done) {
  return CallCommand("gotoPage", {ScriptArg::Int(page), ScriptArg::Bool(flag)},
                     std::move(done));
}

int MivoWebRender::NextStep(bool flag, CommandDone done) {
  return CallCommand("nextStep", {ScriptArg::Bool(flag)}, std::move(done));
}

int MivoWebRender::PreviousStep(bool flag, CommandDone done) {
  return CallCommand("previousStep", {ScriptArg::Bool(flag)}, std::move(done));
}

int MivoWebRender::TriggerElementsClick(const std::string& text,
                                        CommandDone done) {
  // Only valid UTF-8 reaches the page; anything else is sent as "".
  const bool valid = text.empty() || !Utf8ToWide(text).empty();
  return CallCommand("triggerElementsClick",
                     {ScriptArg::String(valid ? text : std::string())},
                     std::move(done));
}

bool MivoWebRender::StopPlay() {
  return CallCommand("stopPlay", {}, nullptr) == 0;
}

bool MivoWebRender::AskPageStepCount(int page, ReadDone done) {
  return AskNumber("getPageStepCount", {ScriptArg::Int(page)},
                   std::move(done));
}

bool MivoWebRender::AskCurrentPage(ReadDone done) {
  return AskNumber("currentPage", {}, std::move(done));
}

bool MivoWebRender::AskCurrentStep(ReadDone done) {
  return AskNumber("currentStep", {}, std::move(done));
}

bool MivoWebRender::AskPageWidth(ReadDone done) {
  return AskNumber("pageWidth", {}, std::move(done));
}

bool MivoWebRender::AskPageHeight(ReadDone done) {
  return AskNumber("pageHeight", {}, std::move(done));
}

// What the page and the tab report.

void MivoWebRender::OnDocumentCommitted() {
  // A new document: whatever the one before played, this one's player is
  // still to start, and what was asked of the old one is not its answer.
  bridge_started_ = false;
  ForgetPlatformCall();
  committed_ = true;
  // A document the page went to by itself (it reloaded, or a link took
  // it away) is bounded on its way to the player as ours are.
  if (navigated_ && !url_.empty() && !start_wait_.pending()) {
    start_wait_.Start(StartBoundMs(), [this] { OnStartBoundPassed(); });
  }
}

void MivoWebRender::OnDocumentComplete() {
  ready_ = true;
  // Asked already: at the bound, before its load event came.
  if (bridge_started_ || platform_call_ != 0) return;
  InitPlatform();
}

void MivoWebRender::InitPlatform() {
  if (!host_) return;
  // Asked now: a wait before asking a missing player again ends.
  player_ask_.Cancel();
  const uint64_t call = ++platform_calls_;
  platform_call_ = call;
  std::weak_ptr<MivoWebRender*> weak = self_;
  const uint64_t serial = host_serial_;
  host_->CallFunctionLater(
      "initPlatform", {ScriptArg::Int(kPlatform)},
      StartBoundMs() + kPlatformCallSlackMs,
      [weak, serial, call](MIVO::BROWSER::CallOutcome outcome,
                           const ScriptValue&) {
        std::shared_ptr<MivoWebRender*> self = weak.lock();
        if (!self || *self == nullptr || (*self)->host_serial_ != serial) {
          return;
        }
        (*self)->OnPlatformAnswer(call, outcome);
      });
}

void MivoWebRender::OnPlatformAnswer(uint64_t call,
                                     MIVO::BROWSER::CallOutcome outcome) {
  // The answer of a document the tab has left since.
  if (call != platform_call_) return;
  switch (outcome) {
    case MIVO::BROWSER::CallOutcome::kUnanswered:
      // Nothing said: the start bound judges the page.
      return;
    case MIVO::BROWSER::CallOutcome::kMissing:
      // A deck that fetches its slide list or imports its player first
      // defines it a moment after its load: asked again while the way to
      // its start runs.
      if (AskPlayerAgainLater()) return;
      // Whatever its status, a document still without the player is not
      // the presentation: an error page of the server or of a proxy in
      // front of it, or a captive portal's login page. Only loading the
      // address again can bring the presentation once they let it through.
      OnDocumentFailed("the page that loaded has no player");
      return;
    case MIVO::BROWSER::CallOutcome::kThrew:
      OnDocumentFailed("the page's player failed to start");
      return;
    case MIVO::BROWSER::CallOutcome::kAnswered:
      break;
  }
  platform_call_ = 0;
  player_missing_ = false;
  player_ask_.Reset();
  bridge_started_ = true;
  start_wait_.Stop();
  load_retry_.Reset();
  failed_loads_ = 0;
  std::vector<std::pair<BridgeMethod, std::string>> held;
  held.swap(held_reports_);
  const std::weak_ptr<MivoWebRender*> alive = self_;
  SignalReady();
  // What the page sent while it started (where it starts, for one) comes
  // behind the ready signal, as it would behind a call that waited, unless
  // the tab has moved on since.
  for (const auto& report : held) {
    if (alive.expired() || platform_call_ != 0 || !bridge_started_) return;
    DeliverExternalCall(report.first, report.second);
  }
}

bool MivoWebRender::AskPlayerAgainLater() {
  platform_call_ = 0;
  if (!start_wait_.pending()) return false;
  if (!player_missing_) {
    mivolog_write(1, MIVOLOG_NOTICE, "MivoWebRender", __LINE__,
                  "[AskPlayerAgainLater] whiteboard %llu: the page has no "
                  "player yet; asked again until it has one or its start "
                  "bound passes",
                  static_cast<unsigned long long>(whiteboard_id_));
  }
  player_missing_ = true;
  // What the page sent meanwhile was no player's.
  held_reports_.clear();
  player_ask_.Failed([this] { AskMissingPlayerNow(); });
  return true;
}

void MivoWebRender::AskMissingPlayerNow() {
  if (!player_missing_ || platform_call_ != 0 || bridge_started_) return;
  InitPlatform();
}

void MivoWebRender::OnStartBoundPassed() {
  if (platform_call_ == 0 && committed_ && !bridge_started_ &&
      !player_missing_) {
    // The document committed and shows, but its load event never came
    // (one of its resources is held, or it trickles in): its player is
    // usually there all the same. It gets a last, short while to answer.
    mivolog_write(1, MIVOLOG_NOTICE, "MivoWebRender", __LINE__,
                  "[OnStartBoundPassed] whiteboard %llu: the page did not "
                  "finish loading; its player is asked to start",
                  static_cast<unsigned long long>(whiteboard_id_));
    InitPlatform();
    // Answered at once (a stand-in host may): nothing is left to bound.
    if (platform_call_ == 0) return;
    start_wait_.Start(std::min(StartBoundMs(), kPlayerTryMs),
                      [this] { OnStartBoundPassed(); });
    return;
  }
  OnDocumentFailed(player_missing_ ? "the page that loaded has no player"
                   : platform_call_ != 0
                       ? "its player did not answer its start in time"
                       : "its navigation neither committed nor failed in time");
}

void MivoWebRender::ForgetPlatformCall() {
  platform_call_ = 0;
  held_reports_.clear();
  player_missing_ = false;
  player_ask_.Reset();
  ++document_serial_;
}

void MivoWebRender::OnDocumentFailed(const char* why) {
  // The document that failed, or the one the page went to, plays nothing:
  // a player started before ended with its document.
  bridge_started_ = false;
  start_wait_.Stop();
  ForgetPlatformCall();
  // Nothing else would ever load the page: the tab keeps what it shows and
  // no ready signal comes (a presentation opened while the network was
  // down, for one).
  if (url_.empty() || !navigated_) return;
  const bool again = load_retry_.Failed();
  ++failed_loads_;
  mivolog_write(1, MIVOLOG_WARN, "MivoWebRender", __LINE__,
                "[OnDocumentFailed] whiteboard %llu: the presentation did not "
                "load: %s (failure %d); %s",
                static_cast<unsigned long long>(whiteboard_id_), why,
                failed_loads_,
                again ? "tried again after a wait or once the network is up"
                      : "not tried again");
  // One failed load may be bad luck that the next try mends; a second one
  // in a row tells that the presentation cannot be shown for now, which the
  // application may tell its user. The tries go on by themselves.
  if (failed_loads_ == 2) {
    MivoGetWhiteboardController().OnPresentationCannotPlay(whiteboard_id_);
  }
}

void MivoWebRender::RetryLoad() {
  if (!host_ || url_.empty()) return;
  mivolog_write(1, MIVOLOG_NOTICE, "MivoWebRender", __LINE__,
                "[RetryLoad] whiteboard %llu: loading the page again",
                static_cast<unsigned long long>(whiteboard_id_));
  NavigateToPresentation();
}

void MivoWebRender::NavigateToPresentation() {
  if (Navigate(url_) != 0) return;
  committed_ = false;
  // A server that takes the request and never answers, a resource of the
  // page that never comes and a page that never answers would each hold
  // the board blank, or unplayed, for good; a navigation replaced by the
  // next try ends them. The bound is the longest wait between tries, so a
  // slow server or deck still gets as long as a failed one waits.
  start_wait_.Start(StartBoundMs(), [this] { OnStartBoundPassed(); });
}

void MivoWebRender::OnExternalCall(BridgeMethod method,
                                   const std::string& text) {
  // A sign of life: a player found missing may be there now.
  AskMissingPlayerNow();
  // A log line leads to no page call and tells where nothing stands: held,
  // a deck that writes many while it builds would crowd out its report of
  // where it starts.
  if (method == BridgeMethod::kUploadLog) {
    DeliverExternalCall(method, text);
    return;
  }
  if (!bridge_started_) {
    // Sent while its player starts (where it starts, for one): it comes
    // once the player answered.
    if (platform_call_ != 0 && held_reports_.size() < kMaxHeldReports) {
      held_reports_.emplace_back(method, text);
      return;
    }
    // A page whose player has not started plays nothing: what it sends
    // could only lead to page calls that fail.
    mivolog_write(1, MIVOLOG_DEBUG, "MivoWebRender", __LINE__,
                  "[OnExternalCall] whiteboard %llu: %s before the player "
                  "started, dropped",
                  static_cast<unsigned long long>(whiteboard_id_),
                  MIVO::BROWSER::BridgeMethodName(method));
    return;
  }
  DeliverExternalCall(method, text);
}

void MivoWebRender::DeliverExternalCall(BridgeMethod method,
                                        const std::string& text) {
  int number = 0;
  bool flag = false;
  switch (method) {
    case BridgeMethod::kSyncCurrentPage:
      mivolog_write(1, MIVOLOG_NOTICE, kPageLogTag, __LINE__,
                    "%s, SYNC_PAGE:%s", "Invoke",
                    MivoEscapeForLog(text).c_str());
      if (MivoParseSyncText(text, &number, &flag)) SignalPageSync(number, flag);
      break;
    case BridgeMethod::kSyncCurrentStep:
      mivolog_write(1, MIVOLOG_NOTICE, kPageLogTag, __LINE__,
                    "%s, SYNC_STEP:%s", "Invoke",
                    MivoEscapeForLog(text).c_str());
      if (MivoParseSyncText(text, &number, &flag)) SignalStepSync(number, flag);
      break;
    case BridgeMethod::kSyncCurrentElement:
      SignalElementSync(text);
      break;
    case BridgeMethod::kUploadLog:
      mivolog_write(1, MIVOLOG_NOTICE, kPageLogTag, __LINE__, "[H5_LOG] %s",
                    MivoEscapeForLog(text).c_str());
      mw::OutputDebugStringA(text.c_str());
      break;
  }
}

void MivoWebRender::OnAnswering() {
  mivolog_write(1, MIVOLOG_NOTICE, "MivoWebRender", __LINE__,
                "[OnAnswering] whiteboard %llu: the page answers again",
                static_cast<unsigned long long>(whiteboard_id_));
  AskMissingPlayerNow();
  SignalAnswering();
}

void MivoWebRender::OnTabFailed(const std::string& why) {
  // The page is gone with its tab: nothing reaches it any more, and only
  // a new tab loads it again.
  ready_ = false;
  bridge_started_ = false;
  ForgetPlatformCall();
  start_wait_.Stop();
  load_retry_.Reset();
  SignalTabLost(why);
}
