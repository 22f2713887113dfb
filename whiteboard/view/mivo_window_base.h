// The base of the whiteboard library's own windows. It registers the window
// class, binds the window to its object before the window sees its first
// message (WM_NCCREATE included), and dispatches every message through the
// message map that the derived class supplies; a message the map does not
// hold goes, unchanged, to the procedure that the binding replaced (the
// class procedure) and its result comes back.
//
// Threads: windows are created, dispatched and destroyed on the UI task
// thread only. The creation hook is one process-wide variable that is set
// and cleared around each creation, so two creations must never overlap.
//
// Lifetime: unbound until Create, bound from the hook on, released by the
// destructor, which unbinds the window before destroying it, so the
// messages of the destruction reach the previous procedure and never the
// object being destroyed. The object must stay at one address while its
// window exists (the window keeps that address). There is no virtual
// destructor: objects are destroyed through their most-derived type.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_WINDOW_BASE_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_WINDOW_BASE_H_

#include <cstdint>
#include <functional>
#include <map>

#include "xplatform/mivowin/mivowin.h"

class MivoWindowBase {
 public:
  // A handler takes the message's WPARAM and LPARAM and returns its
  // LRESULT.
  using MessageHandler = std::function<mw::LRESULT(mw::WPARAM, mw::LPARAM)>;
  using MessageMap = std::map<uint32_t, MessageHandler>;

  MivoWindowBase(const MivoWindowBase&) = delete;
  MivoWindowBase& operator=(const MivoWindowBase&) = delete;

  // Registers the class (a class that exists already is fine), then creates
  // the window with this object bound to it. `parent` is the parent of a
  // WS_CHILD window, else the owner. False when no window was made; the
  // handle then stays null.
  bool Create(const mw::WCHAR* class_name, const mw::WCHAR* window_name,
              mw::DWORD ex_style, mw::DWORD style, int x, int y, int width,
              int height, mw::HWND parent);

  // Registers a class with double-clicks and redraw on resize, the default
  // procedure, the executable's instance, the arrow cursor and the window
  // colour's brush. The class atom, 0 on failure (a class of that name
  // exists already, for one).
  static mw::ATOM RegisterWindowClass(const mw::WCHAR* class_name);

  // PostMessageW and SendMessageW to this object's window.
  mw::BOOL PostMessage(mw::UINT message, mw::WPARAM wparam,
                       mw::LPARAM lparam);
  mw::LRESULT SendMessage(mw::UINT message, mw::WPARAM wparam,
                          mw::LPARAM lparam);

  // Null until the creation binds a window.
  mw::HWND hwnd() const { return hwnd_; }

  // The object's message map: a reference to `message_map_`, which the
  // derived class fills on first use. Each dispatch works on a copy of the
  // handler it runs, so a handler may change the map.
  virtual MessageMap& GetMessageMap() = 0;

 protected:
  MivoWindowBase() = default;
  ~MivoWindowBase();

  MessageMap message_map_;

 private:
  static mw::LRESULT CbtHookProc(int code, mw::WPARAM wparam,
                                 mw::LPARAM lparam);
  static mw::LRESULT WindowProc(mw::HWND hwnd, mw::UINT message,
                                mw::WPARAM wparam, mw::LPARAM lparam);

  mw::HWND hwnd_ = nullptr;
  mw::WNDPROC previous_proc_ = nullptr;
};

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_WINDOW_BASE_H_
