/*
 * Puts a browser tab into a child window and forwards the tab's calls to a TabCore, which the tab
 * holds by shared pointer together with the window's handle. Create builds the core first, then
 * the window, binds the two and only then joins the browser; the destructor takes them down again.
 * Script arguments travel as JSON text made here. The free functions at the end work on the
 * process-wide BrowserHost, or on an instance of their own for a trial start.
 */
#include "xplatform/browser/mivo_browser_tab.h"

#include <limits.h>

#include <algorithm>
#include <utility>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "xplatform/browser/mivo_browser_instance.h"
#include "xplatform/browser/mivo_browser_tab_core.h"

namespace MIVO {
namespace BROWSER {

bool RegisterBrowserHostClass();

// The decimal digits are valid JSON as they stand, so no writer is needed.
ScriptArg ScriptArg::Int(int64_t value) { return ScriptArg(std::to_string(value)); }

ScriptArg ScriptArg::Bool(bool value) {
  return ScriptArg(value ? "true" : "false");
}

// The writer adds the quotes and escapes, so a"b becomes "a\"b". The size is passed along, so a
// zero byte inside the text does not end it early.
ScriptArg ScriptArg::String(const std::string& utf8) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.String(utf8.data(), static_cast<rapidjson::SizeType>(utf8.size()));
  return ScriptArg(std::string(buffer.GetString(), buffer.GetSize()));
}

std::unique_ptr<BrowserTab> BrowserTab::Create(mw::HWND parent,
                                               const mw::RECT& rect,
                                               BrowserTabCallbacks callbacks,
                                               int zoom_percent) {
  // Both checks come before anything is made, so a refusal leaves nothing to undo.
  if (zoom_percent < kMinZoomPercent || zoom_percent > kMaxZoomPercent ||
      !RegisterBrowserHostClass()) {
    return nullptr;
  }
  auto core = std::make_shared<TabCore>(std::move(callbacks), zoom_percent);
  // In 64 bits: a rectangle over the whole int range is wider than an int.
  auto extent = [](long long from, long long to) {
    // A rectangle from -2147483648 to 2147483647 is 4294967295 wide and is cut to INT_MAX; one
    // whose right lies left of its left edge gets 0.
    return static_cast<int>(std::clamp<long long>(to - from, 0, INT_MAX));
  };
  const int width = extent(rect.left, rect.right);
  const int height = extent(rect.top, rect.bottom);
  // The window receives a plain pointer that holds no share of the core: the local shared pointer
  // keeps the core alive during this call, and the tab's own does so afterwards.
  mw::HWND window = mw::CreateWindowExW(
      0, kBrowserHostClass, nullptr, mw::WS_CHILD | mw::WS_VISIBLE, rect.left,
      rect.top, width, height, parent, nullptr, nullptr, core.get());
  if (window == nullptr) return nullptr;
  // Binding comes before joining, so the core knows its window and size by the time it deals with
  // a browser.
  core->BindWindow(window, width, height);
  core->JoinBrowser();
  return std::unique_ptr<BrowserTab>(new BrowserTab(window, core));
}

BrowserTab::BrowserTab(mw::HWND window, std::shared_ptr<TabCore> core)
    : window_(window), core_(std::move(core)) {}

BrowserTab::~BrowserTab() {
  // The window may already be gone, for instance destroyed along with its parent, so the handle is
  // tested first.
  if (mw::IsWindow(window_)) mw::DestroyWindow(window_);
  core_->OnWindowDestroyed();  // no-op when the window's end closed it
}

int BrowserTab::Navigate(const std::string& url) { return core_->Navigate(url); }

int BrowserTab::SetOpticalZoom(int percent) { return core_->SetZoom(percent); }

int BrowserTab::optical_zoom() const { return core_->zoom(); }

bool BrowserTab::CallFunction(const std::string& name,
                              const std::vector<ScriptArg>& args,
                              ScriptValue* result, int timeout_ms) {
  return core_->CallFunction(name, args, result, timeout_ms);
}

void BrowserTab::CallFunctionLater(const std::string& name,
                                   const std::vector<ScriptArg>& args,
                                   int timeout_ms, CallDone done) {
  core_->CallFunctionLater(name, args, timeout_ms, std::move(done));
}

bool BrowserTab::CaptureNow(int timeout_ms) { return core_->CaptureNow(timeout_ms); }

bool BrowserTab::EvaluateForTesting(const std::string& expression,
                                    ScriptValue* result, int timeout_ms) {
  return core_->EvaluateForTesting(expression, result, timeout_ms);
}

// The core is told after the window is shown here, and before it is hidden in Hide, so it counts
// as visible only within the time the window is shown.
void BrowserTab::Show() {
  mw::ShowWindow(window_, mw::SW_SHOW);
  core_->SetVisible(true);
}

void BrowserTab::Hide() {
  core_->SetVisible(false);
  mw::ShowWindow(window_, mw::SW_HIDE);
}

bool BrowserTab::failed() const { return core_->failed(); }

bool BrowserTab::unanswered() const { return core_->unanswered(); }

bool BrowserTab::WaitUntilAttached(int timeout_ms, std::string* error) {
  return core_->WaitUntilAttached(timeout_ms, error);
}

BrowserTabStats BrowserTab::Stats() const { return core_->Stats(); }

int BrowserTab::PageTargetCountForTesting() { return core_->PageTargetCount(); }

void ShutdownBrowser() { BrowserHost::Get().Shutdown(); }

// Gives 0 when the host has no instance for this zoom; the local shared pointer keeps the instance
// alive while it is read.
int BrowserPidForTesting(int zoom_percent) {
  std::shared_ptr<BrowserInstance> instance =
      BrowserHost::Get().current(zoom_percent);
  return instance ? static_cast<int>(instance->pid()) : 0;
}

std::string BrowserProfileDirForTesting(int zoom_percent) {
  std::shared_ptr<BrowserInstance> instance =
      BrowserHost::Get().current(zoom_percent);
  return instance ? instance->profile_dir() : std::string();
}

bool BrowserStartsForTesting(std::string* error) {
  // Beside the host's instance, and never the one tabs join.
  auto instance = std::make_shared<BrowserInstance>(nullptr, 100);
  if (!instance->Start()) {
    *error = "cannot start the browser's thread";
    return false;
  }
  // The worker starts the process, then finds the shutdown asked for.
  instance->ShutdownAndJoin();
  *error = instance->start_error();
  return error->empty();
}

}  // namespace BROWSER
}  // namespace MIVO
