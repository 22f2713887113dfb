// Debug output: to the host's sink, or to stderr when MIVO_DEBUG_OUTPUT=1.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xplatform/common/mivoutf.h"
#include "xplatform/mivowin/mivowin_state.h"

namespace mw {
namespace {

void Emit(const char* text) {
  mwhost_debug_sink sink;
  void* context;
  {
    // Sink and context are copied as a pair and the sink is called after the lock is released, so
    // it may itself use functions that take the mutex.
    std::lock_guard<std::mutex> hold(internal::state().mutex);
    sink = internal::state().debug_sink;
    context = internal::state().debug_context;
  }
  if (sink != nullptr) {
    sink(text, context);
    return;
  }
  const char* enabled = std::getenv("MIVO_DEBUG_OUTPUT");
  if (enabled != nullptr && std::strcmp(enabled, "1") == 0) {
    std::fputs(text, stderr);
  }
}

}  // namespace

void OutputDebugStringA(const char* text) {
  if (text != nullptr) Emit(text);
}

void OutputDebugStringW(const WCHAR* text) {
  if (text == nullptr) return;
  u32 units = 0;
  while (text[units] != 0) ++units;
  char* utf8 = nullptr;
  mivo_utf16_to_utf8_buf(text, units, &utf8);
  // The pointer stays null when the conversion yields no buffer; the sink then gets an empty
  // string, and freeing null does nothing.
  Emit(utf8 != nullptr ? utf8 : "");
  std::free(utf8);
}

}  // namespace mw

void mwhost_set_debug_sink(mwhost_debug_sink sink, void* context) {
  // An Emit that has already copied the old pair may still call it after this returns.
  std::lock_guard<std::mutex> hold(mw::internal::state().mutex);
  mw::internal::state().debug_sink = sink;
  mw::internal::state().debug_context = context;
}
