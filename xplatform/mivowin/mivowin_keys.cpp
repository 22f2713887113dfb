// The process-wide key and button state that GetAsyncKeyState reports.
#include <atomic>

#include "xplatform/mivowin/mivowin.h"
#include "xplatform/mivowin/mwhost.h"

namespace mw {
namespace {

std::atomic<bool> g_down[256];

}  // namespace

short GetAsyncKeyState(int virtual_key) {
  if (virtual_key < 0 || virtual_key > 255) return 0;
  return g_down[virtual_key].load(std::memory_order_acquire)
             ? static_cast<short>(0x8000)
             : 0;
}

}  // namespace mw

void mwhost_set_async_key_state(int virtual_key, BOOL down) {
  if (virtual_key < 0 || virtual_key > 255) return;
  mw::g_down[virtual_key].store(down != 0, std::memory_order_release);
}
