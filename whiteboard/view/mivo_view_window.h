// One whiteboard view: an owned top-level layered window laid over the
// application's window (its owner), showing the module of one whiteboard at
// a time. Mouse and keyboard messages become signals to which the shown
// module's renderer is connected; every frame is composed into a 32-bit
// surface (fill, SignalPaint, UpdateLayeredWindow), and the window goes
// where the module's layout puts it, in screen coordinates.
//
// Frames: redraw requests (relayout, refresh, mouse transparency, removal
// of the shown whiteboard, the renderer's SignalRedraw) coalesce into one
// queued WM_VIEW_REDRAW per view (a request made while that message's
// frame paints queues the next one); WM_PAINT and the renderer's
// SignalAnimationFrame compose at once. The view timer (1 ms asked, the
// window layer's 10 ms floor in effect) composes nothing itself: each tick
// emits SignalTimer, and the renderer asks for a frame while an item
// animates (a document's page renderer, when a failed page is due again).
//
// Threads: the UI thread only, for every call, message and signal; the
// window belongs to that thread. Relayout and Reposition go through the
// controller's RunOnUiThread, which runs them at once there.
//
// Ownership and lifetime: the controller holds views by shared pointer. A
// view keeps itself and its module alive while one of its messages is
// handled, so the last holder may let go of it from inside any of its
// signals (the destruction then runs when the handler returns), and a
// module swapped from inside input is released only after that input has
// been delivered. The view owns its module only through the module
// pointer, and cuts its connections before dropping it. Destroying the
// view destroys its window, with its timer and any queued redraw.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_VIEW_WINDOW_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_VIEW_WINDOW_H_

#include <cstdint>
#include <memory>

#include "whiteboard/view/mivo_module.h"
#include "whiteboard/view/mivo_window_base.h"
#include "xplatform/mivowin/gdiplus.h"
#include "xplatform/mivowin/mivowin.h"
#include "xplatform/mivowin/mwgdi.h"
#include "xplatform/sigslot/sigslot.h"

// The view's private message: compose one frame (wParam and lParam 0).
constexpr mw::UINT WM_VIEW_REDRAW = 0x2B11;

class MivoViewWindow : public MivoWindowBase,
                       public sigslot::has_slots<sigslot::single_threaded>,
                       public std::enable_shared_from_this<MivoViewWindow> {
 public:
  static constexpr const mw::WCHAR* kClassName = u"MivoWhiteBoardViewClass";
  static constexpr mw::UINT_PTR kViewTimerId = 1000;
  static constexpr mw::UINT kViewTimerPeriodMs = 1;

  // Connects OnWhiteboardRemoved to the installed controller's
  // SignalModuleRemoved (install the controller first).
  MivoViewWindow();
  // Lets go of the module (see SetModule for when it is detached),
  // disconnects from the controller, frees the surface, then destroys the
  // window.
  ~MivoViewWindow() override;

  // Points are client coordinates of the view.
  sigslot::signal<sigslot::single_threaded, Gdiplus::PointF, mw::HWND>
      SignalLButtonDblClk;
  sigslot::signal<sigslot::single_threaded, Gdiplus::PointF, mw::HWND>
      SignalLButtonDown;
  sigslot::signal<sigslot::single_threaded, Gdiplus::PointF> SignalLButtonUp;
  sigslot::signal<sigslot::single_threaded, Gdiplus::PointF>
      SignalRButtonDown;
  // Only when the pointer reached a new point: one other than where any
  // view last saw it, by a move or a button message. With whether the left
  // button was down when the move was made (its message says).
  sigslot::signal<sigslot::single_threaded, Gdiplus::PointF, bool>
      SignalMouseMove;
  sigslot::signal<sigslot::single_threaded, wchar_t> SignalChar;
  sigslot::signal<sigslot::single_threaded, unsigned long> SignalKeyDown;
  // One composition pass on the surface: its graphics and DC.
  sigslot::signal<sigslot::single_threaded, Gdiplus::Graphics&, mw::HDC>
      SignalPaint;
  sigslot::signal<sigslot::single_threaded> SignalTimer;
  // Wheel delta, a multiple of 120; negative toward the user.
  sigslot::signal<sigslot::single_threaded, int> SignalMouseWheel;

  // Makes the hidden, owned, layered window over `parent` with its timer.
  // False for a null parent, one that is no window, or when no window could
  // be made. On a view that has its window already: whether `parent` is its
  // owner, and nothing else happens.
  bool Create(mw::HWND parent);

  // Shows `module` (empty: nothing changes): the module shown so far is
  // disconnected, the new one connected, laid out and redrawn. The module
  // left is detached (and a presentation stopped) only when no other view
  // shows it; one that does lays it out again, so that it plays under that
  // view. Setting the module already shown does all of it again.
  void SetModule(std::shared_ptr<MivoModule> module);
  std::shared_ptr<MivoModule> GetModule() const { return module_; }
  // The window handle taken at the end of Create: the view id.
  mw::HWND GetHwnd() const { return view_hwnd_; }

  // Shows (then lays out) or hides the window. Hiding the last visible
  // view of a module also hides what the module shows outside the view
  // (MivoModule::DetachView); the next show's layout brings it back.
  void Show(bool show);
  // Mouse input passes through to the windows beneath while set; takes
  // effect with a module shown and is applied again by every Refresh.
  void SetMouseTransparent(bool transparent);
  bool IsMouseTransparent() const { return mouse_transparent_; }
  // With a module shown: lays out again, applies the mouse transparency and
  // asks for a frame. Without one, nothing.
  void Refresh();
  // Queues the next frame as a message (one at most waits), so that it
  // comes before whatever is queued after it: the view timer's ticks, which
  // drive the frames of a zoom, come only while no message waits.
  void QueueFrame() { PostRedraw(); }

  // Parent-window bindings: the views of a bound parent follow its moves.
  // Nothing binds in this library, so the registry stays empty. With a view,
  // takes the view out of every binding (putting a window's procedure back
  // when its last view leaves); with null, undoes every binding.
  static void UnsubclassParent(MivoViewWindow* view);

  // Slot of the controller's SignalModuleRemoved: lets go of the shown
  // module when it belongs to that whiteboard, and redraws.
  void OnWhiteboardRemoved(uint64_t whiteboard_id);
  // Slots of the shown module's renderer.
  void OnRenderRedraw(uint64_t whiteboard_id);
  void OnRenderAnimationFrame(uint64_t whiteboard_id);

  // The pointer position that every view compares moves against, back to
  // (0, 0) as when the library loads.
  static void ForgetLastPointer();

  // Whether a surface made for the stored size serves a client of the
  // given size: the integer parts are compared.
  static bool SurfaceFits(float stored_width, float stored_height,
                          float client_width, float client_height);
  // The surface bitmap, null until the first composition with a size.
  mw::HBITMAP GetSurfaceBitmap() const { return surface_bitmap_; }

  MessageMap& GetMessageMap() override;

 protected:
  // The steps of one composition, in order. EnsureSurface (re)makes the
  // surface for the client size; false when there is none to draw on.
  bool EnsureSurface(mw::HDC dc);
  // Writes the fill of the shown module's kind into every pixel.
  void FillSurface();
  // SignalPaint, then for a document module every alpha made opaque.
  void PaintSurface();
  // Hands the surface to UpdateLayeredWindow.
  void PushSurface(mw::HDC dc);
  void Compose(mw::HDC dc);
  // The fill value, premultiplied: opaque white without a module, black
  // with alpha 1 for a web module and for a plain board whose background
  // has alpha 0, else the renderer's background.
  uint32_t FillValue() const;

 private:
  using Handler = mw::LRESULT (MivoViewWindow::*)(mw::WPARAM, mw::LPARAM);
  // Binds `handler` into the map, keeping the view and its module alive
  // while it runs.
  void Bind(mw::UINT message, Handler handler);

  mw::LRESULT OnActivate(mw::WPARAM wparam, mw::LPARAM lparam);
  mw::LRESULT OnPaint(mw::WPARAM wparam, mw::LPARAM lparam);
  mw::LRESULT OnKeyDown(mw::WPARAM wparam, mw::LPARAM lparam);
  mw::LRESULT OnChar(mw::WPARAM wparam, mw::LPARAM lparam);
  mw::LRESULT OnTimer(mw::WPARAM wparam, mw::LPARAM lparam);
  mw::LRESULT OnMouseMove(mw::WPARAM wparam, mw::LPARAM lparam);
  mw::LRESULT OnLButtonDown(mw::WPARAM wparam, mw::LPARAM lparam);
  mw::LRESULT OnLButtonUp(mw::WPARAM wparam, mw::LPARAM lparam);
  mw::LRESULT OnLButtonDbClik(mw::WPARAM wparam, mw::LPARAM lparam);
  mw::LRESULT OnRButtonDown(mw::WPARAM wparam, mw::LPARAM lparam);
  mw::LRESULT OnMouseWheel(mw::WPARAM wparam, mw::LPARAM lparam);
  mw::LRESULT OnMouseHover(mw::WPARAM wparam, mw::LPARAM lparam);
  mw::LRESULT OnMouseLeave(mw::WPARAM wparam, mw::LPARAM lparam);
  mw::LRESULT OnViewRedraw(mw::WPARAM wparam, mw::LPARAM lparam);

  // Runs `step` through the controller's RunOnUiThread; a step queued for
  // later is dropped when the view is gone by then.
  void RunOnUi(void (MivoViewWindow::*step)());
  // Places the window where the module's layout says, then redraws.
  void Relayout();
  // After deactivation: follows the parent's move since the last layout.
  void Reposition();
  // Queues one WM_VIEW_REDRAW unless one is queued already.
  void PostRedraw();
  // Composes at once.
  void RedrawNow();
  void ApplyMouseTransparency();
  void ConnectModule(const std::shared_ptr<MivoModule>& module);
  // Cuts every connection of the view's signals and the shown renderer's
  // connections to the view, and has the module let go of what it held for
  // the view (MivoModule::LetGoOfView); a shown presentation that no other
  // view shows stops playing.
  void DisconnectAll();
  void ReleaseSurface();

  mw::HWND view_hwnd_ = nullptr;
  std::shared_ptr<MivoModule> module_;
  mw::HWND parent_ = nullptr;
  bool mouse_transparent_ = false;
  bool redraw_allowed_ = true;  // no WM_VIEW_REDRAW of this view is queued
  float surface_width_ = 0;
  float surface_height_ = 0;
  std::unique_ptr<Gdiplus::Graphics> surface_graphics_;
  mw::HDC surface_dc_ = nullptr;
  mw::HBITMAP surface_bitmap_ = nullptr;
  uint32_t* surface_pixels_ = nullptr;
};

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_VIEW_WINDOW_H_
