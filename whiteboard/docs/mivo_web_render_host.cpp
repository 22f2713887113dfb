/*
 * Adapts an embedded browser tab to the MivoWebHost interface and holds the process-wide choice of
 * factory that makes such hosts. The default factory creates the tab first and wraps it only on
 * success; from then on the host owns the tab and forwards calls to it. A factory set for tests
 * takes the default's place until an empty one is stored.
 */
#include "whiteboard/docs/mivo_web_render_host.h"

#include <utility>

#include "whiteboard/docs/mivo_web_render.h"
#include "whiteboard/view/mivo_kept_at_exit.h"

namespace {

using MIVO::BROWSER::BrowserTab;
using MIVO::BROWSER::BrowserTabCallbacks;
using MIVO::BROWSER::ScriptArg;

class BrowserWebHost : public MivoWebHost {
 public:
  // `tab` must not be null: the methods dereference it unchecked.
  explicit BrowserWebHost(std::unique_ptr<BrowserTab> tab)
      : tab_(std::move(tab)) {}

  mw::HWND window() const override { return tab_->window(); }
  int Navigate(const std::string& url) override { return tab_->Navigate(url); }
  int SetOpticalZoom(int percent) override {
    return tab_->SetOpticalZoom(percent);
  }
  void CallFunctionLater(const std::string& name,
                         const std::vector<ScriptArg>& args, int timeout_ms,
                         MIVO::BROWSER::CallDone done) override {
    tab_->CallFunctionLater(name, args, timeout_ms, std::move(done));
  }
  void Show() override {
    tab_->Show();
    mw::UpdateWindow(tab_->window());
  }
  void Hide() override { tab_->Hide(); }
  bool failed() const override { return tab_->failed(); }
  bool unanswered() const override { return tab_->unanswered(); }
  BrowserTab* tab() const { return tab_.get(); }

 private:
  std::unique_ptr<BrowserTab> tab_;
};

// Kept at exit: the UI thread may still make hosts while a process's static
// objects go.
MivoWebHostFactory& InstalledFactory() {
  static MivoKeptAtExit<MivoWebHostFactory> factory;
  return *factory;
}

}  // namespace

std::unique_ptr<MivoWebHost> MivoCreateBrowserWebHost(
    mw::HWND parent, const mw::RECT& rect, BrowserTabCallbacks callbacks) {
  // Made at the zoom every view transform sets, so that the page plays at
  // full resolution from the browser's own frames.
  std::unique_ptr<BrowserTab> tab = BrowserTab::Create(
      parent, rect, std::move(callbacks), MivoWebRender::kOpticalZoom);
  // Stops here so that a host never wraps a null tab, and the caller sees the failure as a null
  // host.
  if (!tab) return nullptr;
  return std::unique_ptr<MivoWebHost>(new BrowserWebHost(std::move(tab)));
}

BrowserTab* MivoBrowserTabForTesting(MivoWebHost* host) {
  // The cast yields null both for a null `host` and for another implementation. The tab returned
  // stays owned by the host and dies with it.
  auto* browser = dynamic_cast<BrowserWebHost*>(host);
  return browser != nullptr ? browser->tab() : nullptr;
}

void MivoSetWebHostFactory(MivoWebHostFactory factory) {
  InstalledFactory() = std::move(factory);
}

// Returns a copy, so a later MivoSetWebHostFactory does not change what a caller already holds. An
// empty stored function tests false, which is how setting null brings back the default.
MivoWebHostFactory MivoGetWebHostFactory() {
  const MivoWebHostFactory& installed = InstalledFactory();
  if (installed) return installed;
  return &MivoCreateBrowserWebHost;
}
