// A recording stand-in for the browser tab under a web renderer: a plain
// child window of the window layer that logs every call the renderer makes
// ("Navigate <url>", "SetOpticalZoom 1000", "Show", "Hide",
// "gotoPage 2 true", ...) and answers page calls from a table the test
// fills. The test plays the page's side through Commit() (a main document
// committed), Load() (it loaded), Fail() (its load failed) and External()
// (a window.external call). The renderer's page calls, all made without
// waiting, are answered from the table (or by `page`) at once, inside the
// call (a function the page lacks ends as refused), unless the test holds
// them (hold_later_calls) to end them later (EndHeldCall): a page busy
// with its own work.
//
// FakeWebHosts installs the factory for the renderers made while it lives
// and keeps every host they made, including the state of those already
// destroyed.
#ifndef MIVO_WHITEBOARD_DOCS_MIVO_WEB_RENDER_TESTING_H_
#define MIVO_WHITEBOARD_DOCS_MIVO_WEB_RENDER_TESTING_H_

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "whiteboard/docs/mivo_web_render.h"
#include "whiteboard/docs/mivo_web_render_host.h"
#include "xplatform/mivowin/mivowin.h"
#include "xplatform/mivowin/mivowin_testing.h"

namespace web_testing {

using MIVO::BROWSER::BridgeMethod;
using MIVO::BROWSER::BrowserTabCallbacks;
using MIVO::BROWSER::ScriptArg;
using MIVO::BROWSER::ScriptValue;

inline ScriptValue Number(double n) {
  ScriptValue v;
  v.type = ScriptValue::kNumber;
  v.number = n;
  return v;
}

inline ScriptValue Text(const std::string& s) {
  ScriptValue v;
  v.type = ScriptValue::kString;
  v.string = s;
  return v;
}

// What one fake host saw and what it answers; outlives the host.
struct FakeHostState {
  std::vector<std::string> calls;
  // Page functions that answer, with their value; every other name fails.
  std::map<std::string, ScriptValue> answers;
  // When set, plays the page instead: answers every page call (after it is
  // logged) as a page would, with the result of the call.
  std::function<bool(const std::string& name,
                     const std::vector<ScriptArg>& args, ScriptValue* result)>
      page;
  mw::RECT created_rect = {0, 0, 0, 0};
  mw::HWND window = nullptr;
  bool destroyed = false;
  int navigate_result = 0;
  // The host's browser died: set by the test, answered by failed().
  bool failed = false;
  // A call went unanswered (the page hangs): set by the test, answered by
  // unanswered(); Answering() ends it.
  bool unanswered = false;
  // Calls made without waiting wait for the test (EndHeldCall) while set.
  bool hold_later_calls = false;
  std::vector<MIVO::BROWSER::CallDone> held_calls;
  BrowserTabCallbacks callbacks;

  // Ends the oldest held call with `outcome`; false when none is held.
  bool EndHeldCall(MIVO::BROWSER::CallOutcome outcome) {
    if (held_calls.empty()) return false;
    MIVO::BROWSER::CallDone done = std::move(held_calls.front());
    held_calls.erase(held_calls.begin());
    if (done) done(outcome, ScriptValue());
    return true;
  }

  // Page calls only (names as the page sees them), in order.
  std::vector<std::string> PageCalls() const {
    std::vector<std::string> out;
    for (const std::string& c : calls) {
      if (c.rfind("Navigate", 0) != 0 && c.rfind("SetOpticalZoom", 0) != 0 &&
          c != "Show" && c != "Hide") {
        out.push_back(c);
      }
    }
    return out;
  }
  // The page's side (the callbacks stay callable after the host is gone,
  // as a late message would be).
  void Load() {
    if (callbacks.document_complete) {
      callbacks.document_complete();
    }
  }
  // The main document of a navigation committed (its load follows).
  void Commit() {
    if (callbacks.document_committed) {
      callbacks.document_committed();
    }
  }
  // A navigation of the main document failed.
  void Fail() {
    if (callbacks.document_failed) {
      callbacks.document_failed();
    }
  }
  // The page shows life again after a call went unanswered.
  void Answering() {
    unanswered = false;
    if (callbacks.answering) {
      callbacks.answering();
    }
  }
  void External(BridgeMethod method, const std::string& text) {
    if (callbacks.external_call) {
      callbacks.external_call(method, text);
    }
  }
};

class FakeWebHost : public MivoWebHost {
 public:
  FakeWebHost(std::shared_ptr<FakeHostState> state, mw::HWND window)
      : state_(std::move(state)) {
    state_->window = window;
  }
  ~FakeWebHost() override {
    state_->destroyed = true;
    if (mw::IsWindow(state_->window)) mw::DestroyWindow(state_->window);
  }

  mw::HWND window() const override { return state_->window; }
  int Navigate(const std::string& url) override {
    state_->calls.push_back("Navigate " + url);
    return state_->navigate_result;
  }
  int SetOpticalZoom(int percent) override {
    state_->calls.push_back("SetOpticalZoom " + std::to_string(percent));
    return 0;
  }
  // A page call answered from the table (or by `page`), logged.
  bool CallFunction(const std::string& name, const std::vector<ScriptArg>& args,
                    ScriptValue* result) {
    std::string call = name;
    for (const ScriptArg& a : args) call += " " + a.json();
    state_->calls.push_back(call);
    if (state_->page) return state_->page(name, args, result);
    auto answer = state_->answers.find(name);
    if (answer == state_->answers.end()) return false;
    if (result != nullptr) *result = answer->second;
    return true;
  }
  // A function the page lacks answers kMissing.
  void CallFunctionLater(const std::string& name,
                         const std::vector<ScriptArg>& args, int,
                         MIVO::BROWSER::CallDone done) override {
    if (state_->hold_later_calls) {
      std::string call = name;
      for (const ScriptArg& a : args) call += " " + a.json();
      state_->calls.push_back(call);
      state_->held_calls.push_back(std::move(done));
      return;
    }
    ScriptValue value;
    const bool answered = CallFunction(name, args, &value);
    done(answered ? MIVO::BROWSER::CallOutcome::kAnswered
                  : MIVO::BROWSER::CallOutcome::kMissing,
         value);
  }
  void Show() override {
    state_->calls.push_back("Show");
    mw::ShowWindow(state_->window, mw::SW_SHOW);
  }
  void Hide() override {
    state_->calls.push_back("Hide");
    mw::ShowWindow(state_->window, mw::SW_HIDE);
  }
  bool failed() const override { return state_->failed; }
  bool unanswered() const override { return state_->unanswered; }

 private:
  std::shared_ptr<FakeHostState> state_;
};

class FakeWebHosts {
 public:
  FakeWebHosts() {
    MivoSetWebHostFactory([this](mw::HWND parent, const mw::RECT& rect,
                                 BrowserTabCallbacks callbacks)
                              -> std::unique_ptr<MivoWebHost> {
      if (refuse_windows) return nullptr;
      mw::HWND window = mivowin_testing::CreateTestWindow(
          nullptr, parent, mw::WS_CHILD | mw::WS_VISIBLE);
      if (window == nullptr) return nullptr;
      mw::MoveWindow(window, rect.left, rect.top, rect.right - rect.left,
                     rect.bottom - rect.top, mw::FALSE);
      auto state = std::make_shared<FakeHostState>();
      state->created_rect = rect;
      state->callbacks = std::move(callbacks);
      state->answers = default_answers;
      hosts.push_back(state);
      return std::unique_ptr<MivoWebHost>(new FakeWebHost(state, window));
    });
  }
  ~FakeWebHosts() { MivoSetWebHostFactory(nullptr); }
  FakeWebHosts(const FakeWebHosts&) = delete;
  FakeWebHosts& operator=(const FakeWebHosts&) = delete;

  FakeHostState& last() { return *hosts.back(); }

  std::vector<std::shared_ptr<FakeHostState>> hosts;
  // Copied into every new host.
  std::map<std::string, ScriptValue> default_answers;
  bool refuse_windows = false;
};

// Records the renderer's signals as text, in order.
class SignalLog : public sigslot::has_slots<sigslot::single_threaded> {
 public:
  explicit SignalLog(MivoWebRender* render) {
    render->SignalReady.connect(this, &SignalLog::OnReady);
    render->SignalPageSync.connect(this, &SignalLog::OnPage);
    render->SignalStepSync.connect(this, &SignalLog::OnStep);
    render->SignalElementSync.connect(this, &SignalLog::OnElement);
  }
  void OnReady() { seen.push_back("ready"); }
  void OnPage(int page, bool flag) {
    seen.push_back("page " + std::to_string(page) + (flag ? " true" : " false"));
  }
  void OnStep(int step, bool flag) {
    seen.push_back("step " + std::to_string(step) + (flag ? " true" : " false"));
  }
  void OnElement(const std::string& text) { seen.push_back("element " + text); }
  std::vector<std::string> seen;
};

// A page read of `render` made to wait: asks with `ask` and pumps the
// thread's messages until its end; the page's number, or -1 when the read
// was not made, was refused or went unanswered (or nothing came within
// `timeout_ms`).
inline int Read(const std::function<bool(MivoWebRender::ReadDone)>& ask,
                int timeout_ms = 60000) {
  struct End {
    bool ended = false;
    int value = -1;
  };
  auto end = std::make_shared<End>();
  if (!ask([end](MivoWebRender::CallEnd, int value) {
        end->ended = true;
        end->value = value;
      })) {
    return -1;
  }
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(timeout_ms);
  while (!end->ended && std::chrono::steady_clock::now() < deadline) {
    mw::MSG msg;
    while (mw::PeekMessageW(&msg, nullptr, 0, 0, mw::PM_REMOVE)) {
      mw::DispatchMessageW(&msg);
    }
    if (!end->ended) mw::MsgWaitForEvent(nullptr, 5);
  }
  return end->value;
}
inline int Read(MivoWebRender& render,
                bool (MivoWebRender::*ask)(MivoWebRender::ReadDone),
                int timeout_ms = 60000) {
  return Read([&](MivoWebRender::ReadDone done) {
    return (render.*ask)(std::move(done));
  }, timeout_ms);
}
inline int ReadStepCount(MivoWebRender& render, int page,
                         int timeout_ms = 60000) {
  return Read([&](MivoWebRender::ReadDone done) {
    return render.AskPageStepCount(page, std::move(done));
  }, timeout_ms);
}

// The window's rectangle in its parent's client coordinates.
inline mw::RECT RectInParent(mw::HWND window) {
  mw::RECT r = {0, 0, 0, 0};
  mw::GetWindowRect(window, &r);
  mw::POINT a = {r.left, r.top};
  mw::POINT b = {r.right, r.bottom};
  mw::HWND parent = mw::GetParent(window);
  mw::ScreenToClient(parent, &a);
  mw::ScreenToClient(parent, &b);
  return {a.x, a.y, b.x, b.y};
}

}  // namespace web_testing

#endif  // MIVO_WHITEBOARD_DOCS_MIVO_WEB_RENDER_TESTING_H_
