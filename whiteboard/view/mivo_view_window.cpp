#include "whiteboard/view/mivo_view_window.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <map>
#include <utility>
#include <vector>

#include "whiteboard/docs/mivo_page_render.h"
#include "whiteboard/view/mivo_kept_at_exit.h"
#include "whiteboard/view/mivo_module_docs.h"
#include "whiteboard/view/mivo_module_web.h"
#include "whiteboard/view/mivo_rectf.h"
#include "whiteboard/view/mivo_whiteboard_render.h"
#include "whiteboard/view/mivo_whiteboard_services.h"

namespace {

// The window style at creation (caption, system menu, sizing frame,
// minimise box); Create then strips the caption and the frame.
constexpr mw::DWORD kCreationStyle = 0x00CE0000;
constexpr mw::LONG_PTR kWithoutCaption = 0xFF3FFFFF;

// SetWindowPos flags of a relayout: no activation, no redraw, shown, no
// WM_WINDOWPOSCHANGING, deferred erase (only the first three mean anything
// to the window layer).
constexpr mw::UINT kSwpNoRedraw = 0x0008;
constexpr mw::UINT kSwpNoSendChanging = 0x0400;
constexpr mw::UINT kSwpDeferErase = 0x2000;
constexpr mw::UINT kPlaceFlags = mw::SWP_NOACTIVATE | kSwpNoRedraw |
                                 mw::SWP_SHOWWINDOW | kSwpNoSendChanging |
                                 kSwpDeferErase;
static_assert(kPlaceFlags == 0x2458, "placement flags");

// The fills of a frame, ARGB.
constexpr uint32_t kNoModuleFill = 0xFFFFFFFF;
constexpr uint32_t kClearFill = 0x01000000;  // black, alpha 1

// Where the pointer was last seen by any view: the point of the last
// reported move or button message, shared by every view; touched on the
// UI thread only.
Gdiplus::PointF g_last_pointer(0, 0);

// Parent windows whose procedure a view replaced, by handle. Kept at exit,
// like the list of live views below.
struct ParentEntry {
  mw::HWND window = nullptr;
  mw::WNDPROC previous = nullptr;
  std::list<MivoViewWindow*> views;
};
std::map<mw::HWND, ParentEntry>& Parents() {
  static MivoKeptAtExit<std::map<mw::HWND, ParentEntry>> parents;
  return *parents;
}

// Every view alive, so that one letting go of a module can tell whether
// another still shows it (a presentation board has one browser window for
// all its views); touched on the UI thread only. Kept at exit: a process
// that exits with views open destroys its static objects first and the
// library's views only afterwards, when the library's teardown runs.
std::vector<MivoViewWindow*>& LiveViews() {
  static MivoKeptAtExit<std::vector<MivoViewWindow*>> views;
  return *views;
}

// A view other than `self` that shows `module`; null when none does.
MivoViewWindow* OtherViewShowing(const MivoViewWindow* self,
                                 const std::shared_ptr<MivoModule>& module) {
  if (!module) return nullptr;
  for (MivoViewWindow* view : LiveViews()) {
    if (view != self && view->GetModule() == module) return view;
  }
  return nullptr;
}

// Whether a view other than `self` shows `module` on the screen.
bool OtherVisibleViewShowing(const MivoViewWindow* self,
                             const std::shared_ptr<MivoModule>& module) {
  if (!module) return false;
  for (MivoViewWindow* view : LiveViews()) {
    if (view != self && view->GetModule() == module &&
        mw::IsWindowVisible(view->GetHwnd())) {
      return true;
    }
  }
  return false;
}

Gdiplus::PointF PointFromLParam(mw::LPARAM lparam) {
  const auto bits = static_cast<uint64_t>(lparam);
  return Gdiplus::PointF(static_cast<float>(bits & 0xFFFF),
                         static_cast<float>((bits >> 16) & 0xFFFF));
}

// A button message says where the pointer is: a move from there to the
// point the last move reached is a move, not a repeat of that one (a drag
// that starts where another ended and goes where it went).
Gdiplus::PointF PointerAt(mw::LPARAM lparam) {
  g_last_pointer = PointFromLParam(lparam);
  return g_last_pointer;
}

// ARGB to premultiplied ARGB, rounding to the nearest.
uint32_t Premultiply(uint32_t argb) {
  const uint32_t a = argb >> 24;
  if (a == 0xFF) return argb;
  auto scale = [a](uint32_t c) { return (c * a + 127) / 255; };
  return (a << 24) | (scale((argb >> 16) & 0xFF) << 16) |
         (scale((argb >> 8) & 0xFF) << 8) | scale(argb & 0xFF);
}

void SetExStyleBit(mw::HWND hwnd, mw::DWORD bit, bool on) {
  const mw::LONG_PTR style = mw::GetWindowLongPtrW(hwnd, mw::GWL_EXSTYLE);
  mw::SetWindowLongPtrW(hwnd, mw::GWL_EXSTYLE,
                        on ? (style | bit) : (style & ~mw::LONG_PTR{bit}));
}

}  // namespace

MivoViewWindow::MivoViewWindow() {
  MivoGetWhiteboardController().SignalModuleRemoved.connect(
      this, &MivoViewWindow::OnWhiteboardRemoved);
  LiveViews().push_back(this);
}

MivoViewWindow::~MivoViewWindow() {
  MivoViewWindow* other = OtherViewShowing(this, module_);
  if (module_ && other == nullptr) module_->DetachView();
  DisconnectAll();
  module_.reset();
  std::vector<MivoViewWindow*>& views = LiveViews();
  views.erase(std::find(views.begin(), views.end(), this));
  // The board plays on under the view that still shows it, wherever this
  // view had it last.
  if (other != nullptr) other->Refresh();
  MivoGetWhiteboardController().SignalModuleRemoved.disconnect(this);
  ReleaseSurface();
  // The signals go with the members, then the base destroys the window,
  // which ends its timer and drops a queued redraw.
}

bool MivoViewWindow::Create(mw::HWND parent) {
  if (parent == nullptr || !mw::IsWindow(parent)) return false;
  // An owned window that is not a popup has no parent, only an owner.
  if (hwnd() != nullptr) {
    return mw::GetWindow(hwnd(), mw::GW_OWNER) == parent;
  }
  mw::SetWindowLongPtrW(
      parent, mw::GWL_STYLE,
      mw::GetWindowLongPtrW(parent, mw::GWL_STYLE) | mw::WS_CLIPCHILDREN);
  parent_ = parent;
  if (!MivoWindowBase::Create(kClassName, u"", mw::WS_EX_LAYERED,
                              kCreationStyle, 0, 0, 0, 0, parent)) {
    return false;
  }
  mw::LONG_PTR style = mw::GetWindowLongPtrW(hwnd(), mw::GWL_STYLE);
  style &= kWithoutCaption;
  mw::SetWindowLongW(hwnd(), mw::GWL_STYLE, static_cast<mw::LONG>(style));
  style &= ~mw::LONG_PTR{mw::WS_THICKFRAME};
  mw::SetWindowLongW(hwnd(), mw::GWL_STYLE, static_cast<mw::LONG>(style));
  view_hwnd_ = hwnd();
  mw::SetTimer(view_hwnd_, kViewTimerId, kViewTimerPeriodMs, nullptr);
  return true;
}

void MivoViewWindow::Bind(mw::UINT message, Handler handler) {
  message_map_[message] = [this, handler](mw::WPARAM wparam,
                                          mw::LPARAM lparam) {
    // A slot may let go of the view or swap its module; both stay until
    // the message has been handled.
    const std::shared_ptr<MivoViewWindow> self = weak_from_this().lock();
    const std::shared_ptr<MivoModule> module = module_;
    return (this->*handler)(wparam, lparam);
  };
}

MivoWindowBase::MessageMap& MivoViewWindow::GetMessageMap() {
  if (message_map_.empty()) {
    Bind(mw::WM_ACTIVATE, &MivoViewWindow::OnActivate);
    Bind(mw::WM_PAINT, &MivoViewWindow::OnPaint);
    Bind(mw::WM_KEYDOWN, &MivoViewWindow::OnKeyDown);
    Bind(mw::WM_CHAR, &MivoViewWindow::OnChar);
    Bind(mw::WM_TIMER, &MivoViewWindow::OnTimer);
    Bind(mw::WM_MOUSEMOVE, &MivoViewWindow::OnMouseMove);
    Bind(mw::WM_LBUTTONDOWN, &MivoViewWindow::OnLButtonDown);
    Bind(mw::WM_LBUTTONUP, &MivoViewWindow::OnLButtonUp);
    Bind(mw::WM_LBUTTONDBLCLK, &MivoViewWindow::OnLButtonDbClik);
    Bind(mw::WM_RBUTTONDOWN, &MivoViewWindow::OnRButtonDown);
    Bind(mw::WM_MOUSEWHEEL, &MivoViewWindow::OnMouseWheel);
    Bind(mw::WM_MOUSEHOVER, &MivoViewWindow::OnMouseHover);
    Bind(mw::WM_MOUSELEAVE, &MivoViewWindow::OnMouseLeave);
    Bind(WM_VIEW_REDRAW, &MivoViewWindow::OnViewRedraw);
  }
  return message_map_;
}

// Messages.

mw::LRESULT MivoViewWindow::OnActivate(mw::WPARAM wparam, mw::LPARAM) {
  if ((wparam & 0xFFFF) == mw::WA_INACTIVE && mw::IsWindowVisible(hwnd())) {
    RunOnUi(&MivoViewWindow::Reposition);
  }
  return 0;
}

mw::LRESULT MivoViewWindow::OnPaint(mw::WPARAM, mw::LPARAM) {
  mw::PAINTSTRUCT paint{};
  mw::HDC dc = mw::BeginPaint(hwnd(), &paint);
  if (module_) Compose(dc);
  mw::EndPaint(hwnd(), &paint);
  return 0;
}

mw::LRESULT MivoViewWindow::OnKeyDown(mw::WPARAM wparam, mw::LPARAM) {
  SignalKeyDown(static_cast<unsigned long>(wparam));
  return 0;
}

mw::LRESULT MivoViewWindow::OnChar(mw::WPARAM wparam, mw::LPARAM) {
  SignalChar(static_cast<wchar_t>(wparam & 0xFFFF));
  return 0;
}

mw::LRESULT MivoViewWindow::OnTimer(mw::WPARAM, mw::LPARAM) {
  SignalTimer();
  return 0;
}

mw::LRESULT MivoViewWindow::OnMouseMove(mw::WPARAM wparam, mw::LPARAM lparam) {
  mw::TRACKMOUSEEVENT track{sizeof(mw::TRACKMOUSEEVENT), mw::TME_LEAVE,
                            hwnd(), mw::HOVER_DEFAULT};
  mw::TrackMouseEvent(&track);
  const Gdiplus::PointF point = PointFromLParam(lparam);
  if (point.X == g_last_pointer.X && point.Y == g_last_pointer.Y) return 0;
  g_last_pointer = point;
  // The button as it was at the move, not as it is when the move is
  // handled: moves queued before a release still belong to the drag.
  SignalMouseMove(point, (wparam & mw::MK_LBUTTON) != 0);
  return 0;
}

mw::LRESULT MivoViewWindow::OnLButtonDown(mw::WPARAM, mw::LPARAM lparam) {
  mw::SetFocus(hwnd());
  mw::OutputDebugStringW(u"OnLButtonDown\n");
  SignalLButtonDown(PointerAt(lparam), hwnd());
  return 0;
}

mw::LRESULT MivoViewWindow::OnLButtonUp(mw::WPARAM, mw::LPARAM lparam) {
  SignalLButtonUp(PointerAt(lparam));
  mw::OutputDebugStringW(u"OnLButtonUp\n");
  return 0;
}

mw::LRESULT MivoViewWindow::OnLButtonDbClik(mw::WPARAM, mw::LPARAM lparam) {
  mw::OutputDebugStringW(u"OnLButtonDbClik\n");
  SignalLButtonDblClk(PointerAt(lparam), hwnd());
  return 0;
}

mw::LRESULT MivoViewWindow::OnRButtonDown(mw::WPARAM, mw::LPARAM lparam) {
  mw::SetFocus(hwnd());
  mw::OutputDebugStringW(u"OnRButtonDown\n");
  SignalRButtonDown(PointerAt(lparam));
  return 0;
}

mw::LRESULT MivoViewWindow::OnMouseWheel(mw::WPARAM wparam, mw::LPARAM) {
  SignalMouseWheel(static_cast<int16_t>((static_cast<uint64_t>(wparam) >> 16) &
                                        0xFFFF));
  return 0;
}

mw::LRESULT MivoViewWindow::OnMouseHover(mw::WPARAM, mw::LPARAM) { return 0; }

mw::LRESULT MivoViewWindow::OnMouseLeave(mw::WPARAM, mw::LPARAM) { return 0; }

mw::LRESULT MivoViewWindow::OnViewRedraw(mw::WPARAM, mw::LPARAM) {
  // Free before the frame: a redraw asked while it paints shows what the
  // frame did not, so it queues the next one (still one at a time).
  redraw_allowed_ = true;
  RedrawNow();
  return 0;
}

// Operations.

void MivoViewWindow::SetModule(std::shared_ptr<MivoModule> module) {
  if (!module) return;
  MivoViewWindow* other = OtherViewShowing(this, module_);
  if (module_ && other == nullptr) module_->DetachView();
  DisconnectAll();
  ConnectModule(module);
  const std::shared_ptr<MivoModule> left = std::exchange(module_, module);
  Refresh();
  // The board left plays on under the view that still shows it.
  if (other != nullptr && left != module_) other->Refresh();
  mw::OutputDebugStringW(u"SetModule");
}

void MivoViewWindow::Show(bool show) {
  mw::ShowWindow(hwnd(), show ? mw::SW_SHOW : mw::SW_HIDE);
  if (show) {
    RunOnUi(&MivoViewWindow::Relayout);
    return;
  }
  // A presentation's browser window is a child of the application's
  // window, not of the view: it would stay on the screen without the
  // drawing. Hidden, it keeps its page, step and play; the layout of the
  // next show shows it again.
  if (module_ && !OtherVisibleViewShowing(this, module_)) {
    module_->DetachView();
  }
}

void MivoViewWindow::SetMouseTransparent(bool transparent) {
  mouse_transparent_ = transparent;
  if (!module_) return;
  ApplyMouseTransparency();
  PostRedraw();
}

void MivoViewWindow::Refresh() {
  if (!module_) return;
  RunOnUi(&MivoViewWindow::Relayout);
  if (!module_) return;
  ApplyMouseTransparency();
  PostRedraw();
}

void MivoViewWindow::UnsubclassParent(MivoViewWindow* view) {
  auto& parents = Parents();
  if (view == nullptr) {
    for (auto& entry : parents) {
      mw::SetWindowLongPtrW(
          entry.second.window, mw::GWLP_WNDPROC,
          reinterpret_cast<mw::LONG_PTR>(entry.second.previous));
    }
    parents.clear();
    return;
  }
  for (auto it = parents.begin(); it != parents.end();) {
    std::list<MivoViewWindow*>& views = it->second.views;
    auto found = std::find(views.begin(), views.end(), view);
    if (found != views.end()) views.erase(found);
    if (views.empty()) {
      mw::SetWindowLongPtrW(it->second.window, mw::GWLP_WNDPROC,
                            reinterpret_cast<mw::LONG_PTR>(it->second.previous));
      it = parents.erase(it);
    } else {
      ++it;
    }
  }
}

void MivoViewWindow::OnWhiteboardRemoved(uint64_t whiteboard_id) {
  if (!module_ || module_->GetWhiteboardId() != whiteboard_id) return;
  DisconnectAll();
  module_.reset();
  PostRedraw();
}

void MivoViewWindow::OnRenderRedraw(uint64_t whiteboard_id) {
  if (module_ && module_->GetWhiteboardId() == whiteboard_id) PostRedraw();
}

void MivoViewWindow::OnRenderAnimationFrame(uint64_t whiteboard_id) {
  if (module_ && module_->GetWhiteboardId() == whiteboard_id) RedrawNow();
}

void MivoViewWindow::ForgetLastPointer() {
  g_last_pointer = Gdiplus::PointF(0, 0);
}

void MivoViewWindow::RunOnUi(void (MivoViewWindow::*step)()) {
  const std::weak_ptr<MivoViewWindow> weak = weak_from_this();
  // A view that no shared pointer holds is run as is (the caller keeps it).
  const bool shared = !weak.expired();
  MivoGetWhiteboardController().RunOnUiThread([this, weak, shared, step] {
    const std::shared_ptr<MivoViewWindow> self = weak.lock();
    if (shared && !self) return;
    (this->*step)();
  });
}

void MivoViewWindow::Relayout() {
  if (!module_) return;
  const Gdiplus::RectF r = module_->Layout(hwnd(), parent_);
  mw::SetWindowPos(hwnd(), mw::HWND_TOP, SaturatedTrunc(r.X),
                   SaturatedTrunc(r.Y), SaturatedTrunc(r.Width),
                   SaturatedTrunc(r.Height), kPlaceFlags);
  PostRedraw();
}

void MivoViewWindow::Reposition() {
  if (module_) {
    const Gdiplus::PointF p = module_->GetViewPosition(hwnd(), parent_);
    mw::SetWindowPos(hwnd(), mw::HWND_TOP, SaturatedTrunc(p.X),
                     SaturatedTrunc(p.Y), 0, 0,
                     kPlaceFlags | mw::SWP_NOSIZE);
    return;
  }
  const Gdiplus::RectF r = WindowRectF(parent_);
  mw::SetWindowPos(hwnd(), mw::HWND_TOP, SaturatedTrunc(r.X),
                   SaturatedTrunc(r.Y), SaturatedTrunc(r.Width),
                   SaturatedTrunc(r.Height), kPlaceFlags);
}

void MivoViewWindow::PostRedraw() {
  if (!redraw_allowed_ || hwnd() == nullptr) return;
  // A post the queue refused leaves the next request free to try again.
  if (PostMessage(WM_VIEW_REDRAW, 0, 0)) redraw_allowed_ = false;
}

void MivoViewWindow::RedrawNow() {
  SetExStyleBit(hwnd(), mw::WS_EX_LAYERED, true);
  mw::HDC dc = mw::GetDC(hwnd());
  Compose(dc);
  mw::ReleaseDC(hwnd(), dc);
}

void MivoViewWindow::ApplyMouseTransparency() {
  SetExStyleBit(hwnd(), mw::WS_EX_TRANSPARENT, mouse_transparent_);
}

void MivoViewWindow::ConnectModule(const std::shared_ptr<MivoModule>& module) {
  // A document module's page renderer connects here first, so that the
  // page paints below the drawing; the timer lets it ask again for pages
  // that failed while nothing else repaints.
  if (auto* docs_module = dynamic_cast<MivoModuleDocs*>(module.get())) {
    if (const std::shared_ptr<MivoDocsRender> docs =
            docs_module->GetViewDocsRender(hwnd())) {
      SignalPaint.connect(docs.get(), &MivoDocsRender::OnPaint);
      SignalMouseWheel.connect(docs.get(), &MivoDocsRender::OnMouseWheel);
      SignalTimer.connect(docs.get(), &MivoDocsRender::OnTimer);
      docs->SignalRedraw.connect(this, &MivoViewWindow::OnRenderRedraw);
    }
  }
  const std::shared_ptr<MivoWhiteboardRender> render =
      module->GetViewRender(hwnd());
  if (!render) return;
  MivoWhiteboardRender* r = render.get();
  SignalKeyDown.connect(r, &MivoWhiteboardRender::OnKeyDown);
  SignalLButtonDblClk.connect(r, &MivoWhiteboardRender::OnLButtonDblClk);
  SignalLButtonDown.connect(r, &MivoWhiteboardRender::OnLButtonDown);
  SignalLButtonUp.connect(r, &MivoWhiteboardRender::OnLButtonUp);
  SignalRButtonDown.connect(r, &MivoWhiteboardRender::OnRButtonDown);
  SignalMouseMove.connect(
      r, static_cast<void (MivoWhiteboardRender::*)(Gdiplus::PointF, bool)>(
             &MivoWhiteboardRender::OnMouseMove));
  SignalChar.connect(r, &MivoWhiteboardRender::OnChar);
  SignalPaint.connect(r, &MivoWhiteboardRender::OnPaint);
  SignalTimer.connect(r, &MivoWhiteboardRender::OnTimer);
  r->SignalRedraw.connect(this, &MivoViewWindow::OnRenderRedraw);
  r->SignalAnimationFrame.connect(this, &MivoViewWindow::OnRenderAnimationFrame);
}

void MivoViewWindow::DisconnectAll() {
  SignalLButtonDblClk.disconnect_all();
  SignalLButtonDown.disconnect_all();
  SignalLButtonUp.disconnect_all();
  SignalRButtonDown.disconnect_all();
  SignalMouseMove.disconnect_all();
  SignalChar.disconnect_all();
  SignalKeyDown.disconnect_all();
  SignalPaint.disconnect_all();
  SignalTimer.disconnect_all();
  SignalMouseWheel.disconnect_all();
  // The renderer let go of keeps no way back to this view, so connections
  // do not pile up when the same module is set again.
  if (module_) {
    if (const auto render = module_->GetViewRender(hwnd())) {
      render->SignalRedraw.disconnect(this);
      render->SignalAnimationFrame.disconnect(this);
    }
    if (auto* docs_module = dynamic_cast<MivoModuleDocs*>(module_.get())) {
      if (const auto docs = docs_module->GetViewDocsRender(hwnd())) {
        docs->SignalRedraw.disconnect(this);
      }
    }
    module_->LetGoOfView(hwnd());
  }
  // A presentation stops playing when the last view showing it lets it go.
  auto* web_module = dynamic_cast<MivoModuleWeb*>(module_.get());
  if (web_module != nullptr && OtherViewShowing(this, module_) == nullptr) {
    web_module->StopPlay();
  }
}

// Composition.

bool MivoViewWindow::SurfaceFits(float stored_width, float stored_height,
                                 float client_width, float client_height) {
  return SaturatedTrunc(stored_width) == SaturatedTrunc(client_width) &&
         SaturatedTrunc(stored_height) == SaturatedTrunc(client_height);
}

bool MivoViewWindow::EnsureSurface(mw::HDC dc) {
  const Gdiplus::RectF client = ClientRectF(hwnd());
  if (surface_pixels_ != nullptr &&
      SurfaceFits(surface_width_, surface_height_, client.Width,
                  client.Height)) {
    return surface_graphics_ != nullptr;
  }
  ReleaseSurface();
  mw::BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(mw::BITMAPINFOHEADER);
  info.bmiHeader.biWidth = SaturatedTrunc(client.Width);
  info.bmiHeader.biHeight = SaturatedTrunc(client.Height);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = mw::BI_RGB;
  surface_width_ = client.Width;
  surface_height_ = client.Height;
  void* bits = nullptr;
  surface_bitmap_ = mw::CreateDIBSection(dc, &info, mw::DIB_RGB_COLORS, &bits,
                                         nullptr, 0);
  // No size yet, or no memory: the next composition tries again.
  if (surface_bitmap_ == nullptr) return false;
  surface_pixels_ = static_cast<uint32_t*>(bits);
  surface_dc_ = mw::CreateCompatibleDC(dc);
  mw::SelectObject(surface_dc_, surface_bitmap_);
  surface_graphics_ = std::make_unique<Gdiplus::Graphics>(surface_dc_);
  surface_graphics_->SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  mw::SetBkMode(surface_dc_, mw::TRANSPARENT);
  return true;
}

uint32_t MivoViewWindow::FillValue() const {
  if (!module_) return kNoModuleFill;
  const int32_t kind = module_->GetModuleKind();
  if (kind == MIVO_MODULE_WEB) return kClearFill;
  const std::shared_ptr<MivoWhiteboardRender> render =
      module_->GetViewRender(hwnd());
  const uint32_t background =
      render ? render->GetBackgroundColor()
             : MivoWhiteboardRender::kDefaultBackground;
  if (kind == MIVO_MODULE_DOCUMENT) return Premultiply(background);
  if ((background >> 24) == 0) return kClearFill;
  return Premultiply(background);
}

void MivoViewWindow::FillSurface() {
  const size_t n = static_cast<size_t>(SaturatedTrunc(surface_width_)) *
                   static_cast<size_t>(SaturatedTrunc(surface_height_));
  std::fill_n(surface_pixels_, n, FillValue());
}

void MivoViewWindow::PaintSurface() {
  SignalPaint(*surface_graphics_, surface_dc_);
  if (!module_ || module_->GetModuleKind() != MIVO_MODULE_DOCUMENT) return;
  const size_t n = static_cast<size_t>(SaturatedTrunc(surface_width_)) *
                   static_cast<size_t>(SaturatedTrunc(surface_height_));
  for (size_t i = 0; i < n; ++i) surface_pixels_[i] |= 0xFF000000u;
}

void MivoViewWindow::PushSurface(mw::HDC dc) {
  const mw::SIZE size{SaturatedTrunc(std::fabs(surface_width_)),
                      SaturatedTrunc(std::fabs(surface_height_))};
  const mw::POINT source{0, 0};
  const mw::BLENDFUNCTION blend{mw::AC_SRC_OVER, 0, 255, mw::AC_SRC_ALPHA};
  mw::UpdateLayeredWindow(hwnd(), dc, nullptr, &size, surface_dc_, &source, 0,
                          &blend, mw::ULW_ALPHA);
}

void MivoViewWindow::Compose(mw::HDC dc) {
  if (!EnsureSurface(dc)) return;
  FillSurface();
  PaintSurface();
  PushSurface(dc);
}

void MivoViewWindow::ReleaseSurface() {
  surface_graphics_.reset();
  if (surface_dc_ != nullptr) mw::DeleteDC(surface_dc_);
  if (surface_bitmap_ != nullptr) mw::DeleteObject(surface_bitmap_);
  surface_dc_ = nullptr;
  surface_bitmap_ = nullptr;
  surface_pixels_ = nullptr;
}
