#include "xplatform/browser/mivo_browser_tab_core.h"

#include <math.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

#include "xplatform/browser/mivo_browser_frame_fit.h"
#include "xplatform/browser/mivo_browser_instance.h"
#include "xplatform/browser/mivo_browser_png.h"
#include "xplatform/browser/mivo_browser_shim.h"
#include "xplatform/common/mivolog.h"
#include "xplatform/mivowin/mwhost.h"

namespace MIVO {
namespace BROWSER {

namespace {

const int kAttachStepTimeoutMs = 15000;
// A page's close is sent at most this many times, the page's going awaited
// this long after the first and twice as long after each next (7.5 s in
// all): a close meets a navigation's commit only for a moment.
const int kCloseAttempts = 4;
const int kCloseConfirmFirstMs = 500;
// Pause between two asks whether a closed page is gone: short at first, as
// most pages go at once.
const int kGoneFirstPauseMs = 10;
const int kGoneLongestPauseMs = 200;
// A capture puts the page's own emulated scale back as it answers, on its
// way to the page beside our commands: input sent at once may still meet
// the capture's scale. A command the page itself answers, sent after the
// capture's answer, comes behind that restore.
const char kSettleProbeMethod[] = "Runtime.evaluate";
const char kSettleProbeParams[] = "{\"expression\":\"0\",\"returnByValue\":true}";
// Frames larger than this are refused whatever the window's size (well
// above a 4K screen).
const size_t kMaxFramePixels = 8192u * 8192u;
// Events posted to the owning thread and not yet run, per tab: far more
// than a page produces while its owner is busy for a moment, far less than
// the thread's whole queue, which the application's own messages share.
const size_t kMaxQueuedEvents = 256;
const size_t kMaxQueuedEventBytes = 8u << 20;
// Input held while a capture runs: a capture takes a frame's time, in which
// a user makes a few events; more means the capture hangs (until its reply's
// deadline) and the rest is dropped.
const size_t kMaxHeldInput = 256;
// How long the screencast must stay quiet before a fresh one makes sure the
// window shows the page's last change (see quiet_timer_running_).
const mw::UINT kFramesQuietMs = 200;

// Frame sizes remembered under zoom: the page's CSS size and the window's
// (around a capture); more come only from a browser that misbehaves.
const size_t kMaxFrameSizes = 4;
// A frame's size is in its first 32 base64 characters: the PNG signature
// and the image header's start, through width and height (24 bytes).
const size_t kFrameSizeChars = 32;

std::atomic<bool> g_decode_frames{true};

// Whether the browser, asked until `timeout_ms` has passed, no longer knows
// the target of `params` ({"targetId": ...}): it answers with an error, or
// it is gone and every page with it.
bool TargetGoneWithin(BrowserInstance& instance, const std::string& params,
                      int timeout_ms) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int pause_ms = kGoneFirstPauseMs;
  for (;;) {
    std::shared_ptr<DevToolsConnection> conn = instance.connection();
    if (!conn || conn->closed()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    std::shared_ptr<PendingReply> reply =
        conn->Send("Target.getTargetInfo", params, "");
    if (conn->Wait(reply, static_cast<int>(std::max<int64_t>(
                              left.count(), kGoneFirstPauseMs))) &&
        !reply->ok) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    pause_ms = std::min(pause_ms * 2, kGoneLongestPauseMs);
  }
}

std::atomic<int> g_answer_timeout_ms{kDefaultReplyTimeoutMs};

std::string Scheme(const std::string& url) {
  size_t colon = url.find(':');
  if (colon == std::string::npos) return std::string();
  std::string scheme = url.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(tolower(c)); });
  return scheme;
}

bool IsWebUrl(const std::string& url) {
  const std::string scheme = Scheme(url);
  return scheme == "http" || scheme == "https";
}

std::string ValueJson(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// A page's result, as the browser hands it back by value.
void ReadRemoteObject(const rapidjson::Value* object, ScriptValue* out) {
  *out = ScriptValue();
  const std::string type = JsonString(object, "type");
  auto value = object != nullptr && object->IsObject()
                   ? object->FindMember("value")
                   : rapidjson::Value::ConstMemberIterator();
  const bool has_value = object != nullptr && object->IsObject() &&
                         value != object->MemberEnd();
  if (type == "undefined") {
    out->type = ScriptValue::kUndefined;
  } else if (type == "boolean" && has_value && value->value.IsBool()) {
    out->type = ScriptValue::kBool;
    out->boolean = value->value.GetBool();
  } else if (type == "number") {
    out->type = ScriptValue::kNumber;
    if (has_value && value->value.IsNumber()) {
      out->number = value->value.GetDouble();
    } else {
      const std::string special = JsonString(object, "unserializableValue");
      out->number = special == "Infinity"    ? INFINITY
                    : special == "-Infinity" ? -INFINITY
                    : special == "-0"        ? -0.0
                                             : NAN;
    }
  } else if (type == "string" && has_value && value->value.IsString()) {
    out->type = ScriptValue::kString;
    out->string.assign(value->value.GetString(),
                       value->value.GetStringLength());
  } else if (JsonString(object, "subtype") == "null") {
    out->type = ScriptValue::kNull;
  } else {
    out->type = ScriptValue::kOther;
    if (has_value) out->string = ValueJson(value->value);
  }
}

// The parameters of a page call of `name` with `args` in `context`.
std::string PageCallParams(const std::string& name,
                           const std::vector<ScriptArg>& args, int context) {
  std::string arguments = "[{\"value\":" + ScriptArg::String(name).json() + "}";
  for (const ScriptArg& arg : args) {
    arguments += ",{\"value\":" + arg.json() + "}";
  }
  arguments += "]";
  return JsonParams()
      .Str("functionDeclaration", kPageCallFunction)
      .Int("executionContextId", context)
      .Raw("arguments", arguments)
      .Bool("returnByValue", true)
      .Bool("silent", true)
      .Done();
}

// What the browser's answer to a page call says; the result into `value`
// when the function returned.
CallOutcome ReadCallAnswer(const PendingReply& reply, ScriptValue* value) {
  // An error instead of a result: the context went with its document.
  if (!reply.ok || reply.message == nullptr) return CallOutcome::kUnanswered;
  const rapidjson::Value* answer = reply.message->result;
  const rapidjson::Value* thrown = JsonObject(answer, "exceptionDetails");
  if (thrown != nullptr) {
    return JsonString(JsonObject(thrown, "exception"), "value") ==
                   kNoSuchFunction
               ? CallOutcome::kMissing
               : CallOutcome::kThrew;
  }
  ReadRemoteObject(JsonObject(answer, "result"), value);
  return CallOutcome::kAnswered;
}

// The extent of the browser's own frames for `pixels` of the window: the
// page's CSS extent at `scale`, which rounding may make a few pixels more
// than the window. A screencast asked for less would scale its frames down
// (its frames are fitted to the window once they arrive).
int FrameExtent(int pixels, double scale) {
  return static_cast<int>(std::clamp<double>(
      std::ceil(CssExtent(pixels, scale) * scale), pixels, INT_MAX));
}

}  // namespace

bool FrameDecodingEnabled() { return g_decode_frames.load(); }

void SetFrameDecodingForTesting(bool decode) { g_decode_frames.store(decode); }

void SetAnswerTimeoutForTesting(int timeout_ms) {
  g_answer_timeout_ms.store(timeout_ms);
}

TabCore::TabCore(BrowserTabCallbacks callbacks, int zoom_percent)
    : callbacks_(std::move(callbacks)),
      zoom_(zoom_percent),
      browser_zoom_(zoom_percent) {}

void TabCore::BindWindow(mw::HWND window, int width, int height) {
  std::lock_guard<std::mutex> hold(mutex_);
  window_ = window;
  width_ = width;
  height_ = height;
}

void TabCore::JoinBrowser() {
  std::shared_ptr<BrowserInstance> instance =
      BrowserHost::Get().AcquireForTab(browser_zoom_);
  if (!instance) {
    MarkFailed("cannot start the browser's worker thread");
    return;
  }
  {
    std::lock_guard<std::mutex> hold(mutex_);
    instance_ = instance;
  }
  if (!instance->AttachTab(shared_from_this())) {
    MarkFailed("the browser is gone");
  }
}

int TabCore::Navigate(const std::string& url) {
  if (!IsWebUrl(url)) {
    mivolog_write(1, MIVOLOG_WARN, "MivoBrowser", __LINE__,
                  "[TabCore::Navigate] refused: scheme \"%s\" is not http(s)",
                  Scheme(url).c_str());
    return -1;
  }
  std::lock_guard<std::mutex> hold(mutex_);
  switch (phase_) {
    case Phase::kStarting:
      pending_url_ = url;
      return 0;
    case Phase::kAttached:
      if (connection_->closed()) return -1;
      NavigateLocked(url);
      return 0;
    default:
      return -1;
  }
}

int TabCore::SetZoom(int percent) {
  if (percent < kMinZoomPercent || percent > kMaxZoomPercent) return -1;
  std::lock_guard<std::mutex> hold(mutex_);
  if (phase_ == Phase::kFailed || phase_ == Phase::kClosed ||
      (connection_ && connection_->closed())) {
    return -1;
  }
  // The page has these metrics already: setting them again would restart
  // the screencast and capture the page anew (a view transform sets the
  // zoom with every move of a pan).
  if (percent == zoom_) return 0;
  zoom_ = percent;
  ApplyMetricsLocked();
  return 0;
}

int TabCore::zoom() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return zoom_;
}

bool TabCore::MainContext(std::shared_ptr<DevToolsConnection>* conn,
                          std::string* session, int* context) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (phase_ != Phase::kAttached || main_context_id_ == 0) return false;
  *conn = connection_;
  *session = session_id_;
  *context = main_context_id_;
  return true;
}

bool TabCore::CallFunction(const std::string& name,
                           const std::vector<ScriptArg>& args,
                           ScriptValue* result, int timeout_ms) {
  std::shared_ptr<DevToolsConnection> conn;
  std::string session;
  int context = 0;
  if (!MainContext(&conn, &session, &context)) return false;
  const auto started = std::chrono::steady_clock::now();
  std::shared_ptr<PendingReply> reply = conn->Send(
      "Runtime.callFunctionOn", PageCallParams(name, args, context), session);
  const bool answered = conn->Wait(reply, timeout_ms);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stats_.call_wait_ms += std::chrono::duration<double, std::milli>(
                               std::chrono::steady_clock::now() - started)
                               .count();
    if (!answered) {
      stats_.calls_unanswered++;
      unanswered_ = true;
    }
  }
  if (!answered) {
    // The page's script is left to run: a deck busy with its own work
    // (building its slides) would be broken by a cut. The abandoned reply
    // is dropped if it comes; the probe's tells that the page answers
    // again.
    SendLifeProbe();
    mivolog_write(1, MIVOLOG_WARN, "MivoBrowser", __LINE__,
                  "[TabCore::CallFunction] %s: no answer in %d ms",
                  name.c_str(), timeout_ms);
    return false;
  }
  ScriptValue value;
  const CallOutcome outcome = ReadCallAnswer(*reply, &value);
  if (outcome == CallOutcome::kUnanswered) return false;
  // The page's script ran it, whatever it said.
  NoteLife();
  if (outcome != CallOutcome::kAnswered) return false;
  if (result != nullptr) *result = std::move(value);
  return true;
}

void TabCore::CallFunctionLater(const std::string& name,
                                const std::vector<ScriptArg>& args,
                                int timeout_ms, CallDone done) {
  const uint64_t id = ++last_call_id_;
  later_calls_.emplace(id, std::move(done));
  std::shared_ptr<DevToolsConnection> conn;
  std::string session;
  int context = 0;
  if (!MainContext(&conn, &session, &context)) {
    // Told from the message loop all the same, never inside this call.
    auto ended = new TabEvent{TabEvent::kCallEnded, {}, {}};
    ended->call_id = id;
    PostEvent(ended);
    return;
  }
  std::weak_ptr<TabCore> weak = shared_from_this();
  // No script is terminated: a page busy with its own start answers once
  // it is done, and that work is not cut off.
  const std::string function = name;
  conn->Send("Runtime.callFunctionOn", PageCallParams(name, args, context),
             session,
             [weak, id, function, timeout_ms](PendingReply& reply) {
               if (std::shared_ptr<TabCore> self = weak.lock()) {
                 self->OnLaterCallReply(reply, id, function, timeout_ms);
               }
             },
             timeout_ms);
}

void TabCore::OnLaterCallReply(PendingReply& reply, uint64_t call_id,
                               const std::string& name, int timeout_ms) {
  auto ended = new TabEvent{TabEvent::kCallEnded, {}, {}};
  ended->call_id = call_id;
  ended->outcome = ReadCallAnswer(reply, &ended->value);
  if (ended->outcome != CallOutcome::kUnanswered) {
    NoteLife();
  } else if (reply.message == nullptr) {
    // Past its limit, unless the connection went (the tab fails then) or
    // the browser answered with an error (the document went): the page
    // may hang. Its script is left to run all the same.
    bool timed_out;
    bool first = false;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      timed_out = phase_ == Phase::kAttached && connection_ &&
                  !connection_->closed();
      if (timed_out) {
        stats_.calls_unanswered++;
        first = !unanswered_;
        unanswered_ = true;
      }
    }
    if (first) SendLifeProbe();
    if (!timed_out) {
      PostEvent(ended);
      return;
    }
    mivolog_write(1, MIVOLOG_WARN, "MivoBrowser", __LINE__,
                  "[TabCore::OnLaterCallReply] %s: no answer in %d ms",
                  name.c_str(), timeout_ms);
  }
  PostEvent(ended);
}

bool TabCore::EvaluateForTesting(const std::string& expression,
                                 ScriptValue* result, int timeout_ms) {
  std::shared_ptr<DevToolsConnection> conn;
  std::string session;
  int context = 0;
  if (!MainContext(&conn, &session, &context)) return false;
  const std::string params = JsonParams()
                                 .Str("expression", expression)
                                 .Int("contextId", context)
                                 .Bool("returnByValue", true)
                                 .Bool("silent", true)
                                 .Done();
  std::shared_ptr<PendingReply> reply =
      conn->Send("Runtime.evaluate", params, session);
  if (!conn->Wait(reply, timeout_ms) || !reply->ok) return false;
  const rapidjson::Value* answer = reply->message->result;
  if (JsonObject(answer, "exceptionDetails") != nullptr) return false;
  if (result != nullptr) ReadRemoteObject(JsonObject(answer, "result"), result);
  return true;
}

bool TabCore::CaptureNow(int timeout_ms) {
  std::shared_ptr<DevToolsConnection> conn;
  std::string session;
  mw::HWND window;
  size_t max_pixels;
  int window_width;
  int window_height;
  double scale;
  {
    std::unique_lock<std::mutex> hold(mutex_);
    if (phase_ != Phase::kAttached || owner_capture_) return false;
    // One capture at a time: each changes the page's metrics while it runs.
    // No new frame capture starts from now on; one running ends first.
    owner_capture_ = true;
    capture_ended_.wait_for(hold, std::chrono::milliseconds(timeout_ms), [this] {
      return !CaptureBusyExceptOwnerLocked() && inputs_in_flight_ == 0;
    });
    if (phase_ != Phase::kAttached || CaptureBusyExceptOwnerLocked() ||
        inputs_in_flight_ != 0) {
      owner_capture_ = false;
      CaptureEndedLocked(0);
      return false;
    }
    conn = connection_;
    session = session_id_;
    window = window_;
    max_pixels = FrameLimitLocked();
    window_width = width_;
    window_height = height_;
    scale = zoom_ / 100.0;
  }
  std::shared_ptr<PendingReply> reply = conn->Send(
      "Page.captureScreenshot", JsonParams().Str("format", "png").Done(),
      session);
  const bool answered = conn->Wait(reply, timeout_ms) && reply->ok;
  conn->Wait(conn->Send(kSettleProbeMethod, kSettleProbeParams, session),
             timeout_ms);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    owner_capture_ = false;
    CaptureEndedLocked(0);
  }
  if (!answered) return false;
  std::vector<uint32_t> pixels;
  int width = 0;
  int height = 0;
  if (!DecodeBase64Png(JsonString(reply->message->result, "data"), max_pixels,
                       &pixels, &width, &height)) {
    return false;
  }
  FitFrameToWindow(&pixels, &width, &height, window_width, window_height,
                   scale);
  return mwhost_set_window_content(window, pixels.data(), width, height) == 1;
}

void TabCore::SetVisible(bool visible) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Shown while parked: the parent may be in view again too.
  if (visible_ == visible && !(visible && parked_)) return;
  visible_ = visible;
  parked_ = false;
  if (phase_ != Phase::kAttached) return;
  if (visible) {
    // The window kept what it showed when hidden; the page went on.
    frames_shown_.clear();
    StartScreencastLocked();
  } else {
    StopScreencastLocked();
  }
}

void TabCore::OnWindowPainted() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!parked_ || !visible_ || phase_ != Phase::kAttached ||
      !WindowSeenLocked()) {
    return;
  }
  // The window shows the page as it was when hidden: a fresh screencast
  // sends the page as it is now.
  parked_ = false;
  frames_shown_.clear();
  StartScreencastLocked();
}

void TabCore::OnWindowSized(int width, int height) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  ApplyMetricsLocked();
}

void TabCore::OnWindowDestroyed() {
  std::shared_ptr<BrowserInstance> instance;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (phase_ == Phase::kClosed) return;
    if (phase_ == Phase::kAttached) StopScreencastLocked();
    phase_ = Phase::kClosed;
    window_ = nullptr;
    instance = instance_.lock();
  }
  phase_changed_.notify_all();
  if (instance) {
    const bool last = BrowserHost::Get().ReleaseTab(instance);
    instance->CloseTab(shared_from_this(), last);
  }
}

void TabCore::RunEvent(const TabEvent& event) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    queued_events_--;
    queued_event_bytes_ -= event.text.size();
    if (event.kind == TabEvent::kFailed ? phase_ != Phase::kFailed
                                        : phase_ != Phase::kAttached) {
      return;
    }
  }
  switch (event.kind) {
    case TabEvent::kFailed:
      if (callbacks_.failed) callbacks_.failed(event.text);
      break;
    case TabEvent::kDocumentCommitted:
      if (callbacks_.document_committed) callbacks_.document_committed();
      break;
    case TabEvent::kDocumentComplete:
      if (callbacks_.document_complete) callbacks_.document_complete();
      break;
    case TabEvent::kDocumentFailed:
      if (callbacks_.document_failed) callbacks_.document_failed();
      break;
    case TabEvent::kAnswering:
      if (callbacks_.answering) callbacks_.answering();
      break;
    case TabEvent::kCallEnded: {
      auto call = later_calls_.find(event.call_id);
      if (call == later_calls_.end()) break;
      // Taken out first: the callback may make the next call.
      CallDone done = std::move(call->second);
      later_calls_.erase(call);
      if (done) done(event.outcome, event.value);
      break;
    }
    case TabEvent::kExternalCall:
      if (callbacks_.external_call) {
        callbacks_.external_call(event.method, event.text);
      }
      break;
    case TabEvent::kWatchFrames: {
      std::lock_guard<std::mutex> hold(mutex_);
      if (window_ == nullptr ||
          mw::SetTimer(window_, kFramesQuietTimer, kFramesQuietMs, nullptr) ==
              0) {
        quiet_timer_running_ = false;
      }
      break;
    }
  }
}

void TabCore::OnFramesQuietTimer() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!quiet_timer_running_ || window_ == nullptr) return;
  const auto quiet = std::chrono::steady_clock::now() - last_stream_frame_;
  if (quiet < std::chrono::milliseconds(kFramesQuietMs)) return;  // moving
  mw::KillTimer(window_, kFramesQuietTimer);
  quiet_timer_running_ = false;
  // A capture's end starts a fresh screencast anyway; a hidden or parked
  // window gets one when it is seen again.
  if (phase_ != Phase::kAttached || !screencasting_ || !visible_ ||
      parked_ || FramesFromCapturesLocked() || CaptureBusyLocked()) {
    return;
  }
  RestartScreencastLocked();
}

void TabCore::ForwardMouse(const char* type, int x, int y, const char* button,
                           int buttons, int click_count, int modifiers) {
  std::lock_guard<std::mutex> hold(mutex_);
  const double scale = zoom_ / 100.0;
  SendInputLocked("Input.dispatchMouseEvent",
                  JsonParams()
                      .Str("type", type)
                      .Num("x", CssPoint(x, width_, scale))
                      .Num("y", CssPoint(y, height_, scale))
                      .Str("button", button)
                      .Int("buttons", buttons)
                      .Int("clickCount", click_count)
                      .Int("modifiers", modifiers)
                      .Done());
}

void TabCore::ForwardWheel(int x, int y, double delta_y, int modifiers) {
  std::lock_guard<std::mutex> hold(mutex_);
  const double scale = zoom_ / 100.0;
  SendInputLocked("Input.dispatchMouseEvent",
                  JsonParams()
                      .Str("type", "mouseWheel")
                      .Num("x", CssPoint(x, width_, scale))
                      .Num("y", CssPoint(y, height_, scale))
                      .Num("deltaX", 0)
                      .Num("deltaY", delta_y)
                      .Int("modifiers", modifiers)
                      .Done());
}

void TabCore::ForwardKey(const char* type, int virtual_key,
                         const std::string& key, const std::string& code,
                         const std::string& text, int modifiers) {
  JsonParams params;
  params.Str("type", type).Int("modifiers", modifiers);
  if (virtual_key != 0) {
    params.Int("windowsVirtualKeyCode", virtual_key)
        .Int("nativeVirtualKeyCode", virtual_key);
  }
  if (!key.empty()) params.Str("key", key);
  if (!code.empty()) params.Str("code", code);
  if (!text.empty()) params.Str("text", text).Str("unmodifiedText", text);
  std::lock_guard<std::mutex> hold(mutex_);
  SendInputLocked("Input.dispatchKeyEvent", params.Done());
}

bool TabCore::WaitUntilAttached(int timeout_ms, std::string* error) {
  std::unique_lock<std::mutex> hold(mutex_);
  phase_changed_.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                          [this] { return phase_ != Phase::kStarting; });
  if (phase_ == Phase::kAttached) return true;
  if (error != nullptr) {
    *error = phase_ == Phase::kStarting ? "the tab did not attach in time"
             : failure_.empty()         ? "the tab is closed"
                                        : failure_;
  }
  return false;
}

BrowserTabStats TabCore::Stats() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return stats_;
}

int TabCore::PageTargetCount() {
  std::shared_ptr<DevToolsConnection> conn;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (phase_ != Phase::kAttached) return -1;
    conn = connection_;
  }
  std::shared_ptr<PendingReply> reply = conn->Send("Target.getTargets", "{}", "");
  if (!conn->Wait(reply, kAttachStepTimeoutMs) || !reply->ok) return -1;
  auto infos = reply->message->result->FindMember("targetInfos");
  if (infos == reply->message->result->MemberEnd() || !infos->value.IsArray()) {
    return -1;
  }
  int pages = 0;
  for (const rapidjson::Value& info : infos->value.GetArray()) {
    if (JsonString(&info, "type") == "page") ++pages;
  }
  return pages;
}

void TabCore::AttachOn(BrowserInstance& instance) {
  std::string error;
  if (!AttachSteps(instance, &error)) {
    MarkFailed(error);
    if (!target_id_.empty()) {
      instance.Call("Target.closeTarget",
                    JsonParams().Str("targetId", target_id_).Done(), "",
                    kAttachStepTimeoutMs, &error);
    }
  }
}

bool TabCore::AttachSteps(BrowserInstance& instance, std::string* error) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (phase_ != Phase::kStarting) return true;  // closed meanwhile
  }
  auto created = instance.Call(
      "Target.createTarget", JsonParams().Str("url", "about:blank").Done(), "",
      kAttachStepTimeoutMs, error);
  if (!created) return false;
  const std::string target = JsonString(created->message->result, "targetId");
  auto attached = instance.Call("Target.attachToTarget",
                                JsonParams()
                                    .Str("targetId", target)
                                    .Bool("flatten", true)
                                    .Done(),
                                "", kAttachStepTimeoutMs, error);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    target_id_ = target;  // the worker alone writes it
  }
  if (!attached) return false;
  const std::string session =
      JsonString(attached->message->result, "sessionId");
  {
    std::lock_guard<std::mutex> hold(mutex_);
    session_id_ = session;
    connection_ = instance.connection();
    if (!connection_) {
      *error = "the browser is gone";
      return false;
    }
  }
  instance.RegisterSession(session, shared_from_this());
  // The set-up commands go out together; the browser answers them in order.
  const std::pair<const char*, std::string> setup[] = {
      {"Page.enable", "{}"},
      {"Runtime.enable", "{}"},
      {"Page.addScriptToEvaluateOnNewDocument",
       JsonParams().Str("source", kBridgeShimSource).Done()},
      {"Runtime.addBinding", JsonParams().Str("name", kBridgeBindingName).Done()},
      {"Emulation.setFocusEmulationEnabled",
       JsonParams().Bool("enabled", true).Done()},
  };
  std::shared_ptr<DevToolsConnection> conn = instance.connection();
  if (!conn) {
    *error = "the browser is gone";
    return false;
  }
  std::vector<std::shared_ptr<PendingReply>> replies;
  for (const auto& command : setup) {
    replies.push_back(conn->Send(command.first, command.second, session));
  }
  for (size_t i = 0; i < replies.size(); ++i) {
    if (!conn->Wait(replies[i], kAttachStepTimeoutMs) || !replies[i]->ok) {
      *error = std::string(setup[i].first) + " failed: " + replies[i]->error;
      return false;
    }
  }
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (phase_ != Phase::kStarting) return true;  // closed meanwhile
    phase_ = Phase::kAttached;
    ApplyMetricsLocked();
    if (visible_) StartScreencastLocked();
    if (!pending_url_.empty()) {
      NavigateLocked(pending_url_);
      pending_url_.clear();
    }
  }
  phase_changed_.notify_all();
  return true;
}

void TabCore::CloseOn(BrowserInstance& instance) {
  std::string target;
  std::string session;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    target = target_id_;
    session = session_id_;
  }
  if (!session.empty()) instance.UnregisterSession(session);
  if (target.empty()) return;
  // The browser may answer a close with success and drop it: when the close
  // meets the commit of a navigation, it goes with the page's old frame
  // host. A close on a machine under load may also go unanswered. So the
  // close is sent again until the browser no longer knows the page, each
  // time waiting longer for it to go.
  const std::string params = JsonParams().Str("targetId", target).Done();
  int wait_ms = kCloseConfirmFirstMs;
  for (int attempt = 1; attempt <= kCloseAttempts; ++attempt) {
    std::string error;
    if (!instance.Call("Target.closeTarget", params, "", kAttachStepTimeoutMs,
                       &error)) {
      mivolog_write(1, MIVOLOG_WARN, "MivoBrowser", __LINE__,
                    "[TabCore::CloseOn] %s", error.c_str());
    }
    if (TargetGoneWithin(instance, params, wait_ms)) return;
    wait_ms *= 2;
  }
  mivolog_write(1, MIVOLOG_ERROR, "MivoBrowser", __LINE__,
                "[TabCore::CloseOn] page %s still open after %d closes",
                target.c_str(), kCloseAttempts);
}

void TabCore::MarkFailed(const std::string& why) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (phase_ == Phase::kFailed || phase_ == Phase::kClosed) return;
    phase_ = Phase::kFailed;
    failure_ = why;
    screencasting_ = false;
  }
  phase_changed_.notify_all();
  // Nothing else tells the owner: the window keeps the page's last frame,
  // and its calls just fail.
  PostEvent(new TabEvent{TabEvent::kFailed, {}, why});
}

bool TabCore::failed() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return phase_ == Phase::kFailed;
}

bool TabCore::unanswered() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return unanswered_;
}

void TabCore::SendLifeProbe() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!unanswered_ || phase_ != Phase::kAttached || !connection_ ||
      connection_->closed()) {
    return;
  }
  std::weak_ptr<TabCore> weak = shared_from_this();
  // Behind the call left unanswered: answered once the page runs again.
  connection_->Send(kSettleProbeMethod, kSettleProbeParams, session_id_,
                    [weak](PendingReply& reply) {
                      if (std::shared_ptr<TabCore> self = weak.lock()) {
                        self->OnLifeProbe(reply);
                      }
                    },
                    g_answer_timeout_ms.load());
}

void TabCore::OnLifeProbe(PendingReply& reply) {
  // Any answer, an error too, came from the browser. A probe that went
  // unanswered as well is sent again while the tab is quiet; a closed
  // connection fails the tab instead.
  if (reply.message != nullptr) {
    NoteLife();
  } else {
    SendLifeProbe();
  }
}

void TabCore::NoteLife() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!unanswered_) return;
    unanswered_ = false;
  }
  mivolog_write(1, MIVOLOG_NOTICE, "MivoBrowser", __LINE__,
                "[TabCore::NoteLife] the page answers again");
  PostEvent(new TabEvent{TabEvent::kAnswering, {}, {}});
}

bool TabCore::ShowsTarget(const std::string& target_id) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return !target_id_.empty() && target_id_ == target_id;
}

void TabCore::ApplyMetricsLocked() {
  if (phase_ != Phase::kAttached || width_ <= 0 || height_ <= 0) return;
  if (CaptureBusyLocked()) {
    metrics_pending_ = true;
    return;
  }
  metrics_pending_ = false;
  frames_shown_.clear();
  const double scale = zoom_ / 100.0;
  const int css_width = CssExtent(width_, scale);
  const int css_height = CssExtent(height_, scale);
  SendLocked("Emulation.setDeviceMetricsOverride", JsonParams()
                                                       .Int("width", css_width)
                                                       .Int("height", css_height)
                                                       .Num("deviceScaleFactor", scale)
                                                       .Bool("mobile", false)
                                                       .Done());
  // The frame size follows the window.
  if (screencasting_) RestartScreencastLocked();
}

void TabCore::StartScreencastLocked() {
  if (phase_ != Phase::kAttached || width_ <= 0 || height_ <= 0) return;
  const double scale = zoom_ / 100.0;
  fresh_frame_expected_ = true;
  screencasting_ = SendLocked(
      "Page.startScreencast", JsonParams()
                                  .Str("format", "png")
                                  .Int("maxWidth", FrameExtent(width_, scale))
                                  .Int("maxHeight", FrameExtent(height_, scale))
                                  .Int("everyNthFrame", 1)
                                  .Done());
}

void TabCore::RestartScreencastLocked() {
  // Stopped first: a start over a running screencast keeps the surface size
  // the browser saw last, and the browser drops, without sending it again,
  // the next frame whose surface size differs from that one.
  StopScreencastLocked();
  StartScreencastLocked();
}

void TabCore::StopScreencastLocked() {
  if (!screencasting_) return;
  screencasting_ = false;
  SendLocked("Page.stopScreencast", "{}");
}

void TabCore::NavigateLocked(const std::string& url) {
  SendLocked("Page.navigate", JsonParams().Str("url", url).Done());
}

bool TabCore::SendLocked(const char* method, const std::string& params) {
  if (phase_ != Phase::kAttached || !connection_) return false;
  return connection_->SendNoReply(method, params, session_id_);
}

void TabCore::SendInputLocked(const char* method, std::string params) {
  if (CaptureBusyLocked()) {
    if (held_input_.size() >= kMaxHeldInput) {
      stats_.inputs_dropped++;
      return;
    }
    held_input_.emplace_back(method, std::move(params));
    return;
  }
  SendInputNowLocked(method, params);
}

void TabCore::SendInputNowLocked(const char* method,
                                 const std::string& params) {
  if (phase_ != Phase::kAttached || !connection_ || connection_->closed()) {
    return;
  }
  ++inputs_in_flight_;
  std::weak_ptr<TabCore> weak = shared_from_this();
  // The browser answers once the page has handled the event (or the
  // connection fails it): either way it no longer waits for the page.
  connection_->Send(
      method, params, session_id_,
      [weak](PendingReply&) {
        if (std::shared_ptr<TabCore> self = weak.lock()) self->OnInputHandled();
      },
      g_answer_timeout_ms.load());
}

void TabCore::OnInputHandled() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (--inputs_in_flight_ > 0) return;
    if (capture_after_input_) {
      capture_after_input_ = false;
      if (screencasting_ && visible_) {
        RequestFullFrameLocked(capture_after_input_time_);
      }
    }
  }
  capture_ended_.notify_all();
}

bool TabCore::PostEvent(TabEvent* event) {
  mw::HWND window;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    window = window_;
    if (window != nullptr && event->kind != TabEvent::kFailed &&
        event->kind != TabEvent::kAnswering &&
        event->kind != TabEvent::kCallEnded &&
        (queued_events_ >= kMaxQueuedEvents ||
         event->text.size() > kMaxQueuedEventBytes - queued_event_bytes_)) {
      // The owning thread is busy and the page goes on: what it cannot take
      // now is dropped rather than queued without end.
      stats_.events_dropped++;
      if (event->kind == TabEvent::kExternalCall) stats_.bridge_calls_dropped++;
      window = nullptr;
    } else {
      queued_events_++;
      queued_event_bytes_ += event->text.size();
    }
  }
  if (window == nullptr) {
    delete event;
    return false;
  }
  const size_t bytes = event->text.size();
  if (!mw::PostMessageW(window, kTabEventMessage, 0,
                        reinterpret_cast<mw::LPARAM>(event))) {
    delete event;
    std::lock_guard<std::mutex> hold(mutex_);
    queued_events_--;
    queued_event_bytes_ -= bytes;
    return false;
  }
  return true;
}

void TabCore::OnEvent(DevToolsMessage& event) {
  // Only what the page's own script does shows that it answers: frames
  // come from the compositor, which animates on while a script blocks the
  // page's thread, and the browser reports navigations by itself.
  const std::string& method = event.method;
  if (method == "Page.screencastFrame") {
    OnScreencastFrame(event);
  } else if (method == "Runtime.bindingCalled") {
    NoteLife();
    OnBindingCalled(event);
  } else if (method == "Page.frameNavigated") {
    OnFrameNavigated(event);
  } else if (method == "Runtime.executionContextCreated") {
    const rapidjson::Value* context = JsonObject(event.params, "context");
    const rapidjson::Value* aux = JsonObject(context, "auxData");
    auto is_default = aux != nullptr ? aux->FindMember("isDefault")
                                     : rapidjson::Value::ConstMemberIterator();
    if (aux == nullptr || is_default == aux->MemberEnd() ||
        !is_default->value.IsBool() || !is_default->value.GetBool()) {
      return;
    }
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (JsonString(aux, "frameId") != target_id_) return;
      main_context_id_ = static_cast<int>(JsonInt(context, "id"));
      main_context_origin_ = JsonString(context, "origin");
    }
    NoteLife();
  } else if (method == "Runtime.executionContextDestroyed") {
    std::lock_guard<std::mutex> hold(mutex_);
    if (JsonInt(event.params, "executionContextId") == main_context_id_) {
      main_context_id_ = 0;
      main_context_origin_.clear();
    }
  } else if (method == "Runtime.executionContextsCleared") {
    std::lock_guard<std::mutex> hold(mutex_);
    main_context_id_ = 0;
    main_context_origin_.clear();
  } else if (method == "Page.loadEventFired") {
    NoteLife();
    bool complete;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stats_.load_events++;
      complete = main_document_ok_;
    }
    if (complete) PostEvent(new TabEvent{TabEvent::kDocumentComplete, {}, {}});
  } else if (method == "Page.javascriptDialogOpening") {
    // Silent: no dialog waits for anyone; leaving the page is allowed.
    const bool leaving = JsonString(event.params, "type") == "beforeunload";
    std::lock_guard<std::mutex> hold(mutex_);
    SendLocked("Page.handleJavaScriptDialog",
               JsonParams().Bool("accept", leaving).Done());
  }
}

void TabCore::OnFrameNavigated(DevToolsMessage& event) {
  const rapidjson::Value* frame = JsonObject(event.params, "frame");
  if (!JsonString(frame, "parentId").empty()) return;
  const std::string url = JsonString(frame, "url");
  // A navigation that failed commits the browser's error page, which names
  // the address it could not load.
  const bool ok = JsonString(frame, "unreachableUrl").empty() && IsWebUrl(url);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (JsonString(frame, "id") != target_id_) return;
    stats_.main_frame_commits++;
    main_document_ok_ = ok;
    // The bridge belongs to the document the tab shows now, wherever it
    // came from (redirects, a page that forwards by a script or a meta
    // refresh, a reload): the owner judges each new document by whether
    // the presentation's player starts on it. An error page opens it to
    // nobody.
    bridge_origin_ = ok ? JsonString(frame, "securityOrigin") : std::string();
  }
  // Every new main-frame document ends the one before, and what played on
  // it. A web document tells the owner that its navigation ended, however
  // long it then takes to load. Any other (the browser's error page, a
  // blank page or a blob: page the page went to) completes nothing: the
  // owner hears of a failed load instead, behind what the page sent
  // before, so that it can load its page again.
  PostEvent(new TabEvent{
      ok ? TabEvent::kDocumentCommitted : TabEvent::kDocumentFailed, {}, {}});
}

void TabCore::OnBindingCalled(DevToolsMessage& event) {
  const std::string name = JsonString(event.params, "name");
  const std::string payload = JsonString(event.params, "payload");
  const int64_t context = JsonInt(event.params, "executionContextId");
  std::string origin;
  bool from_main;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    from_main = context != 0 && context == main_context_id_ &&
                !bridge_origin_.empty() &&
                main_context_origin_ == bridge_origin_;
    origin = context == main_context_id_ ? main_context_origin_ : "a subframe";
    if (!from_main || name != kBridgeBindingName) stats_.bridge_calls_dropped++;
  }
  if (name != kBridgeBindingName) return;
  if (!from_main) {
    mivolog_write(1, MIVOLOG_WARN, "MivoBrowser", __LINE__,
                  "[TabCore::OnBindingCalled] call from %s (context %lld) "
                  "dropped",
                  origin.c_str(), static_cast<long long>(context));
    return;
  }
  auto call = new TabEvent{TabEvent::kExternalCall, {}, {}};
  if (!ParseBridgePayload(payload, &call->method, &call->text)) {
    delete call;
    std::lock_guard<std::mutex> hold(mutex_);
    stats_.bridge_calls_dropped++;
    return;
  }
  PostEvent(call);
}

void TabCore::OnScreencastFrame(DevToolsMessage& event) {
  const int64_t ack = JsonInt(event.params, "sessionId");
  const rapidjson::Value* metadata = JsonObject(event.params, "metadata");
  double frame_time = 0;
  if (metadata != nullptr) {
    auto ts = metadata->FindMember("timestamp");
    if (ts != metadata->MemberEnd() && ts->value.IsNumber()) {
      frame_time = ts->value.GetDouble();
    }
  }
  bool deliver;
  bool watch = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Acknowledged first, so the browser renders the next frame while we
    // decode this one.
    SendLocked("Page.screencastFrameAck",
               JsonParams().Int("sessionId", ack).Done());
    stats_.frames_received++;
    deliver = screencasting_ && visible_ && window_ != nullptr &&
              FrameDecodingEnabled();
    if (deliver && !WindowSeenLocked()) {
      ParkLocked();
      deliver = false;
    }
    if (deliver && FramesFromCapturesLocked()) {
      // The frame only says whether the page changed.
      deliver = false;
      if (FrameShowsChangeLocked(JsonString(event.params, "data"))) {
        RequestFullFrameLocked(frame_time);
      }
    }
    watch = deliver && NoteStreamFrameLocked();
  }
  if (deliver) DeliverFrame(JsonString(event.params, "data"), frame_time);
  if (watch && !PostEvent(new TabEvent{TabEvent::kWatchFrames, {}, {}})) {
    std::lock_guard<std::mutex> hold(mutex_);
    quiet_timer_running_ = false;
  }
}

bool TabCore::NoteStreamFrameLocked() {
  last_stream_frame_ = std::chrono::steady_clock::now();
  if (fresh_frame_expected_) {
    // The page as it is: nothing can be missing behind it.
    fresh_frame_expected_ = false;
    return false;
  }
  if (quiet_timer_running_) return false;
  quiet_timer_running_ = true;
  return true;
}

bool TabCore::FrameShowsChangeLocked(std::string base64) {
  for (const std::string& shown : frames_shown_) {
    if (shown.compare(0, kFrameSizeChars, base64, 0, kFrameSizeChars) != 0) {
      continue;  // another size
    }
    if (shown == base64) return false;
    // The page changed: frames of other sizes show it as it was.
    frames_shown_.clear();
    break;
  }
  if (frames_shown_.size() >= kMaxFrameSizes) frames_shown_.clear();
  frames_shown_.push_back(std::move(base64));
  return true;
}

void TabCore::RequestFullFrameLocked(double frame_time) {
  if (CaptureBusyLocked()) {
    full_frame_again_ = true;
    return;
  }
  if (inputs_in_flight_ > 0) {
    capture_after_input_ = true;
    capture_after_input_time_ = frame_time;
    return;
  }
  if (phase_ != Phase::kAttached || !connection_) return;
  // Nothing is captured for a window nobody can see.
  if (!WindowSeenLocked()) {
    ParkLocked();
    return;
  }
  stats_.frame_captures++;
  std::weak_ptr<TabCore> weak = shared_from_this();
  std::shared_ptr<PendingReply> reply = connection_->Send(
      "Page.captureScreenshot", JsonParams().Str("format", "png").Done(),
      session_id_,
      [weak, frame_time](PendingReply& done) {
        if (std::shared_ptr<TabCore> self = weak.lock()) {
          self->OnFullFrame(done, frame_time);
        }
      },
      g_answer_timeout_ms.load());
  full_frame_in_flight_ = !reply->done;
}

void TabCore::OnFullFrame(PendingReply& reply, double frame_time) {
  if (reply.ok && FrameDecodingEnabled()) {
    DeliverFrame(JsonString(reply.message->result, "data"), frame_time);
  }
  {
    std::lock_guard<std::mutex> hold(mutex_);
    full_frame_in_flight_ = false;
    // The window missed this page: the next frame captures it again.
    if (!reply.ok) frames_shown_.clear();
    SettleCaptureLocked(frame_time);
  }
  capture_ended_.notify_all();
}

void TabCore::SettleCaptureLocked(double frame_time) {
  // Nothing waits for a tab whose connection is gone.
  if (phase_ != Phase::kAttached || !connection_ || connection_->closed()) {
    CaptureEndedLocked(frame_time);
    return;
  }
  capture_settling_ = true;
  std::weak_ptr<TabCore> weak = shared_from_this();
  // Answered, failed or dropped with the connection: the callback comes.
  connection_->Send(kSettleProbeMethod, kSettleProbeParams, session_id_,
                    [weak, frame_time](PendingReply&) {
                      if (std::shared_ptr<TabCore> self = weak.lock()) {
                        self->OnCaptureSettled(frame_time);
                      }
                    },
                    g_answer_timeout_ms.load());
}

void TabCore::OnCaptureSettled(double frame_time) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!capture_settling_) return;
    capture_settling_ = false;
    CaptureEndedLocked(frame_time);
  }
  capture_ended_.notify_all();
}

void TabCore::CaptureEndedLocked(double frame_time) {
  // A capture under zoom changed the page's metrics and put them back: the
  // browser drops the screencast's next frame (its surface size changed
  // since the last one) and never sends that damage again, so the page's
  // next change would not reach the window. A fresh screencast starts from
  // the size the page has now; new metrics restart it anyway.
  if (metrics_pending_) {
    ApplyMetricsLocked();
  } else if (screencasting_ && visible_) {
    RestartScreencastLocked();
  }
  for (auto& input : held_input_) SendInputNowLocked(input.first, input.second);
  held_input_.clear();
  if (full_frame_again_) {
    full_frame_again_ = false;
    if (screencasting_ && visible_) RequestFullFrameLocked(frame_time);
  }
}

bool TabCore::WindowSeenLocked() const {
  return window_ != nullptr && mw::IsWindowVisible(window_);
}

void TabCore::ParkLocked() {
  // A parent's show reaches the window only as a paint (the platform tells
  // a child nothing else), and the browser sends nothing more of a page at
  // rest: the window asks for the page again when it is painted in view.
  parked_ = true;
  frames_shown_.clear();
  full_frame_again_ = false;
  capture_after_input_ = false;
  StopScreencastLocked();
}

size_t TabCore::FrameLimitLocked() const {
  const uint64_t width = 2 * static_cast<uint64_t>(std::max(width_, 0)) + 64;
  const uint64_t height = 2 * static_cast<uint64_t>(std::max(height_, 0)) + 64;
  return static_cast<size_t>(
      std::min<uint64_t>(width * height, kMaxFramePixels));
}

bool TabCore::DeliverFrame(const std::string& base64, double frame_time) {
  size_t max_pixels;
  int window_width;
  int window_height;
  double scale;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    max_pixels = FrameLimitLocked();
    window_width = width_;
    window_height = height_;
    scale = zoom_ / 100.0;
  }
  std::vector<uint32_t> pixels;
  int width = 0;
  int height = 0;
  if (!DecodeBase64Png(base64, max_pixels, &pixels, &width, &height)) {
    return false;
  }
  FitFrameToWindow(&pixels, &width, &height, window_width, window_height,
                   scale);
  std::lock_guard<std::mutex> hold(mutex_);
  // Hidden meanwhile (the window or a parent): the frame is stale.
  if (!screencasting_ || !visible_ || window_ == nullptr) return false;
  if (!WindowSeenLocked()) {
    ParkLocked();
    return false;
  }
  if (mwhost_set_window_content(window_, pixels.data(), width, height) != 1) {
    return false;
  }
  stats_.frames_delivered++;
  if (frame_time > 0 && std::isfinite(frame_time)) {
    const double now =
        std::chrono::duration<double>(
            std::chrono::system_clock::now().time_since_epoch())
            .count();
    stats_.last_frame_latency_ms = (now - frame_time) * 1000.0;
    stats_.total_frame_latency_ms += stats_.last_frame_latency_ms;
    stats_.timed_frames++;
  }
  return true;
}

}  // namespace BROWSER
}  // namespace MIVO
