// The host window: carries the tab's frames, forwards its input to the page
// and runs the tab's callbacks from the owning thread's message loop.
#include <mutex>
#include <string>

#include "xplatform/browser/mivo_browser_tab_core.h"
#include "xplatform/mivowin/mwhost.h"

namespace MIVO {
namespace BROWSER {

// Turns the host window's messages into calls on the tab's TabCore. RegisterBrowserHostClass must
// run before a window of this class is made, and the creator passes the TabCore as the create
// parameter. The window procedure keeps a shared reference to it in the window's user data and
// takes a copy for each later message until WM_NCDESTROY. Tab events, painting, the quiet timer,
// size and destruction have their own cases; other messages are tried as input, and what is not
// input goes to DefWindowProcW.
const mw::WCHAR kBrowserHostClass[] = u"MivoBrowserHost";

namespace {

// Messages and flags the window layer does not name yet.
constexpr mw::UINT kWmKeyUp = 0x0101;
constexpr mw::UINT kWmRButtonUp = 0x0205;
constexpr mw::UINT kWmMButtonDown = 0x0207;
constexpr mw::UINT kWmMButtonUp = 0x0208;
constexpr mw::WPARAM kMkLButton = 0x0001;
constexpr mw::WPARAM kMkRButton = 0x0002;
constexpr mw::WPARAM kMkMButton = 0x0010;
constexpr int kVkMenu = 0x12;
// One notch of the wheel (120) scrolls this many CSS pixels.
constexpr double kPixelsPerNotch = 100.0;

// Returns a copy, so the caller's reference holds even if the window's own is deleted meanwhile.
// Null before WM_NCCREATE has stored the holder and after WM_NCDESTROY has cleared it.
std::shared_ptr<TabCore> CoreOf(mw::HWND hwnd) {
  auto* holder = reinterpret_cast<std::shared_ptr<TabCore>*>(
      mw::GetWindowLongPtrW(hwnd, mw::GWLP_USERDATA));
  return holder != nullptr ? *holder : nullptr;
}

// The cast to short keeps the sign of points left of or above the origin: a low word of 0xFFF6 is
// -10, not 65526.
int SignedLow(mw::LPARAM value) {
  return static_cast<short>(static_cast<uint32_t>(value) & 0xFFFF);
}

int SignedHigh(mw::LPARAM value) {
  return static_cast<short>((static_cast<uint32_t>(value) >> 16) & 0xFFFF);
}

// The high bit tells whether the key is down now; the other bits are ignored.
bool KeyDown(int virtual_key) {
  return (mw::GetAsyncKeyState(virtual_key) & 0x8000) != 0;
}

// The page's modifier bits: Alt 1, Ctrl 2, Meta 4, Shift 8.
int Modifiers() {
  return (KeyDown(kVkMenu) ? 1 : 0) | (KeyDown(mw::VK_CONTROL) ? 2 : 0) |
         (KeyDown(mw::VK_SHIFT) ? 8 : 0);
}

// The page's button mask: left 1, right 2, middle 4.
int Buttons(mw::WPARAM key_state) {
  return ((key_state & kMkLButton) ? 1 : 0) | ((key_state & kMkRButton) ? 2 : 0) |
         ((key_state & kMkMButton) ? 4 : 0);
}

// Covers up to U+FFFF in at most three bytes, enough for the single UTF-16 unit WM_CHAR gives; the
// caller drops surrogates first. U+20AC becomes E2 82 AC.
std::string Utf8Of(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

struct KeyName {
  std::string key;
  std::string code;
};

// The names a page sees for a virtual key (US layout); empty for keys
// without one here.
KeyName NameOfKey(int vk, bool shift) {
  // Virtual keys of letters equal their capital ASCII codes: 0x41 gives key "a", or "A" with
  // shift, and code "KeyA" either way.
  if (vk >= 'A' && vk <= 'Z') {
    const char letter = static_cast<char>(shift ? vk : vk - 'A' + 'a');
    return {std::string(1, letter), std::string("Key") + static_cast<char>(vk)};
  }
  if (vk >= '0' && vk <= '9') {
    return {std::string(1, static_cast<char>(vk)),
            std::string("Digit") + static_cast<char>(vk)};
  }
  switch (vk) {
    case 0x08: return {"Backspace", "Backspace"};
    case 0x09: return {"Tab", "Tab"};
    case 0x0D: return {"Enter", "Enter"};
    // The virtual keys of Shift, Control and Alt used here do not tell the side, so the left key
    // is named.
    case 0x10: return {"Shift", "ShiftLeft"};
    case 0x11: return {"Control", "ControlLeft"};
    case 0x12: return {"Alt", "AltLeft"};
    case 0x1B: return {"Escape", "Escape"};
    case 0x20: return {" ", "Space"};
    case 0x21: return {"PageUp", "PageUp"};
    case 0x22: return {"PageDown", "PageDown"};
    case 0x23: return {"End", "End"};
    case 0x24: return {"Home", "Home"};
    case 0x25: return {"ArrowLeft", "ArrowLeft"};
    case 0x26: return {"ArrowUp", "ArrowUp"};
    case 0x27: return {"ArrowRight", "ArrowRight"};
    case 0x28: return {"ArrowDown", "ArrowDown"};
    case 0x2E: return {"Delete", "Delete"};
    default:
      if (vk >= 0x70 && vk <= 0x7B) {  // F1..F12
        // 0x70 - 0x6F is 1, so 0x70 gives "F1" and 0x7B gives "F12".
        const std::string name = "F" + std::to_string(vk - 0x6F);
        return {name, name};
      }
      return {};
  }
}

bool HandleInput(TabCore& core, mw::HWND hwnd, mw::UINT message,
                 mw::WPARAM wparam, mw::LPARAM lparam) {
  // These three mean something for mouse messages only; the key and character cases read wparam
  // afresh.
  const int x = SignedLow(lparam);
  const int y = SignedHigh(lparam);
  const int buttons = Buttons(wparam);
  switch (message) {
    case mw::WM_MOUSEMOVE:
      core.ForwardMouse("mouseMoved", x, y, "none", buttons, 0, Modifiers());
      return true;
    case mw::WM_LBUTTONDOWN:
    case mw::WM_LBUTTONDBLCLK:
      // The pressed button is added to the mask, so the page sees it held even if wparam lacks its
      // flag.
      core.ForwardMouse("mousePressed", x, y, "left", buttons | 1,
                        message == mw::WM_LBUTTONDBLCLK ? 2 : 1, Modifiers());
      return true;
    case mw::WM_LBUTTONUP:
      core.ForwardMouse("mouseReleased", x, y, "left", buttons, 1, Modifiers());
      return true;
    case mw::WM_RBUTTONDOWN:
      core.ForwardMouse("mousePressed", x, y, "right", buttons | 2, 1,
                        Modifiers());
      return true;
    case kWmRButtonUp:
      core.ForwardMouse("mouseReleased", x, y, "right", buttons, 1, Modifiers());
      return true;
    case kWmMButtonDown:
      core.ForwardMouse("mousePressed", x, y, "middle", buttons | 4, 1,
                        Modifiers());
      return true;
    case kWmMButtonUp:
      core.ForwardMouse("mouseReleased", x, y, "middle", buttons, 1,
                        Modifiers());
      return true;
    case mw::WM_MOUSEWHEEL: {
      // The wheel message carries screen coordinates; forward (positive)
      // turns scroll the page up.
      mw::POINT point = {x, y};
      mw::ScreenToClient(hwnd, &point);
      // The high word is signed: turning the wheel back gives a negative delta.
      const int delta = static_cast<short>((wparam >> 16) & 0xFFFF);
      // A notch forward, 120, gives -100. The constant is a double, so a partial turn of 60 gives
      // -50 with nothing lost to integer division.
      core.ForwardWheel(point.x, point.y, -delta * kPixelsPerNotch / 120.0,
                        Modifiers());
      return true;
    }
    case mw::WM_KEYDOWN:
    case kWmKeyUp: {
      const int vk = static_cast<int>(wparam);
      const KeyName name = NameOfKey(vk, KeyDown(mw::VK_SHIFT));
      // The key press carries no text; what it types comes with WM_CHAR as a separate "char"
      // event.
      core.ForwardKey(message == mw::WM_KEYDOWN ? "rawKeyDown" : "keyUp", vk,
                      name.key, name.code, std::string(), Modifiers());
      return true;
    }
    case mw::WM_CHAR: {
      const char32_t c = static_cast<char32_t>(wparam & 0xFFFF);
      // Surrogate halves alone are no text.
      if (c >= 0xD800 && c <= 0xDFFF) return true;
      const std::string text = Utf8Of(c);
      core.ForwardKey("char", 0, text, std::string(), text, Modifiers());
      return true;
    }
    default:
      return false;
  }
}

mw::LRESULT HostWindowProc(mw::HWND hwnd, mw::UINT message, mw::WPARAM wparam,
                           mw::LPARAM lparam) {
  // Handled before CoreOf, which has nothing to find yet.
  if (message == mw::WM_NCCREATE) {
    // The window keeps its own reference to the core until WM_NCDESTROY.
    auto* create = reinterpret_cast<mw::CREATESTRUCTW*>(lparam);
    auto* core = static_cast<TabCore*>(create->lpCreateParams);
    // shared_from_this needs a core that a shared_ptr already owns; a bare TabCore would not do.
    auto* holder = new std::shared_ptr<TabCore>(core->shared_from_this());
    mw::SetWindowLongPtrW(hwnd, mw::GWLP_USERDATA,
                          reinterpret_cast<mw::LONG_PTR>(holder));
    return mw::TRUE;
  }
  if (message == mw::WM_NCDESTROY) {
    // Clears the slot before the delete, so a message arriving during or after it finds no core
    // and gets the default handling. The delete may end the core if this was the last reference.
    auto* holder = reinterpret_cast<std::shared_ptr<TabCore>*>(
        mw::SetWindowLongPtrW(hwnd, mw::GWLP_USERDATA, 0));
    delete holder;
    return 0;
  }
  // A callback may destroy the tab: the core stays alive through `core`.
  std::shared_ptr<TabCore> core = CoreOf(hwnd);
  if (!core) return mw::DefWindowProcW(hwnd, message, wparam, lparam);
  switch (message) {
    case kTabEventMessage: {
      // The message owns its event: it is freed here once RunEvent returns.
      std::unique_ptr<TabEvent> event(reinterpret_cast<TabEvent*>(lparam));
      core->RunEvent(*event);
      return 0;
    }
    case mw::WM_PAINT:
      // Without validation the window would keep being asked to paint.
      mw::DefWindowProcW(hwnd, message, wparam, lparam);  // validates
      core->OnWindowPainted();
      return 0;
    case mw::WM_TIMER:
      if (wparam != kFramesQuietTimer) break;
      core->OnFramesQuietTimer();
      return 0;
    case mw::WM_SIZE:
      // The masks undo the sign extension, as sizes are unsigned: a width of 40000 reads as -25536
      // and comes back as 40000.
      core->OnWindowSized(SignedLow(lparam) & 0xFFFF,
                          SignedHigh(lparam) & 0xFFFF);
      return 0;
    case mw::WM_DESTROY:
      // Comes before WM_NCDESTROY, so the window still holds its core here.
      core->OnWindowDestroyed();
      return 0;
    default:
      break;
  }
  if (HandleInput(*core, hwnd, message, wparam, lparam)) return 0;
  return mw::DefWindowProcW(hwnd, message, wparam, lparam);
}

// Frees the event of a message cleaned up instead of dispatched. A message must go only one of the
// two ways, or its event would be deleted twice.
void FreeTabEvent(mw::UINT, mw::WPARAM, mw::LPARAM lparam) {
  delete reinterpret_cast<TabEvent*>(lparam);
}

}  // namespace

// Registers once per process, from whichever thread comes first; later calls return that first
// result, so a failure is not tried again.
bool RegisterBrowserHostClass() {
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [] {
    // Set before the class exists, so no window of it can be sent an event without the cleanup in
    // place.
    mwhost_set_message_cleanup(kTabEventMessage, FreeTabEvent);
    mw::WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = HostWindowProc;
    wc.lpszClassName = kBrowserHostClass;
    // A class already registered under this name counts as success.
    registered = mw::RegisterClassExW(&wc) != 0 ||
                 mw::GetLastError() == mw::ERROR_CLASS_ALREADY_EXISTS;
  });
  return registered;
}

}  // namespace BROWSER
}  // namespace MIVO
