#include "docs/api/mivo_export_gate.h"

#include <condition_variable>
#include <mutex>

namespace MIVO {
namespace {

// Never destroyed: exports may still knock while the exit destroys statics.
struct GateState {
  std::mutex lock;
  std::condition_variable left;
  bool closed = false;
  int inside = 0;
};

GateState& State() {
  static GateState* const state = new GateState();
  return *state;
}

// Exports this thread is inside of (a callback may call another export).
thread_local int g_depth = 0;

}  // namespace

bool MivoExportGate::Enter() {
  GateState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  if (state.closed) return false;
  ++state.inside;
  ++g_depth;
  return true;
}

void MivoExportGate::Leave() {
  GateState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  --state.inside;
  --g_depth;
  state.left.notify_all();
}

bool MivoExportGate::Close(std::chrono::milliseconds bound) {
  GateState& state = State();
  std::unique_lock<std::mutex> hold(state.lock);
  state.closed = true;
  const int mine = g_depth;
  return state.left.wait_for(hold, bound,
                             [&] { return state.inside <= mine; });
}

bool MivoExportGate::IsClosed() {
  GateState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  return state.closed;
}

}  // namespace MIVO
