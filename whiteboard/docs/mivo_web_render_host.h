// The browser tab a web renderer drives: one page in a child window of the
// application's window. The renderer reaches it only through this
// interface, so that its placement, navigation and page-call rules can be
// exercised against a recording host as well as the real browser.
//
// Threads: a host belongs to the thread that made it (the UI thread) and is
// used there only; its callbacks run there, from the message loop, never
// inside one of its own calls.
#ifndef MIVO_WHITEBOARD_DOCS_MIVO_WEB_RENDER_HOST_H_
#define MIVO_WHITEBOARD_DOCS_MIVO_WEB_RENDER_HOST_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "xplatform/browser/mivo_browser_tab.h"
#include "xplatform/mivowin/mwtypes.h"

class MivoWebHost {
 public:
  virtual ~MivoWebHost() = default;

  // The host window; destroying the host destroys it.
  virtual mw::HWND window() const = 0;
  // 0, or -1 when the address is refused or the tab is gone.
  virtual int Navigate(const std::string& url) = 0;
  // Layout zoom in percent: 0, or -1.
  virtual int SetOpticalZoom(int percent) = 0;
  // Calls the page's global function `name` without waiting and without
  // cutting the page's own work short: `done` runs later from the message
  // loop (never inside this call) with what the page said, or with
  // kUnanswered after `timeout_ms` or when its document went; at most
  // once, and not after the host failed or went. A call past its limit
  // makes the host unanswered. This is the only way the renderer reaches
  // the page: nothing waits on it.
  virtual void CallFunctionLater(
      const std::string& name,
      const std::vector<MIVO::BROWSER::ScriptArg>& args, int timeout_ms,
      MIVO::BROWSER::CallDone done) = 0;
  // Shows and hides the window (a hidden page costs no frames).
  virtual void Show() = 0;
  virtual void Hide() = 0;
  // The tab's browser is gone (it died or never came up): the page is lost
  // and every call fails for good; only a new host plays it again.
  virtual bool failed() const = 0;
  // A call went unanswered past its limit and the page has shown no life
  // since (the callbacks' `answering` ends it): a further call would most
  // likely wait out its limit too.
  virtual bool unanswered() const = 0;
};

// Makes a host window as a visible child of `parent` at `rect` (client
// coordinates of the parent) with the page's callbacks; null when the
// window cannot be made.
using MivoWebHostFactory = std::function<std::unique_ptr<MivoWebHost>(
    mw::HWND parent, const mw::RECT& rect,
    MIVO::BROWSER::BrowserTabCallbacks callbacks)>;

// The browser host: a tab of the embedded browser, made at the renderer's
// optical zoom.
std::unique_ptr<MivoWebHost> MivoCreateBrowserWebHost(
    mw::HWND parent, const mw::RECT& rect,
    MIVO::BROWSER::BrowserTabCallbacks callbacks);

// The browser tab under a host made by MivoCreateBrowserWebHost; null for
// any other host. For tests and benchmarks.
MIVO::BROWSER::BrowserTab* MivoBrowserTabForTesting(MivoWebHost* host);

// The factory that renderers constructed from now on use; null restores
// the browser host. For tests; call on the UI thread while no renderer
// exists.
void MivoSetWebHostFactory(MivoWebHostFactory factory);
// The factory in force (never empty).
MivoWebHostFactory MivoGetWebHostFactory();

#endif  // MIVO_WHITEBOARD_DOCS_MIVO_WEB_RENDER_HOST_H_
