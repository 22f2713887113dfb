/*
 * Keeps a fixed table of callback and context pairs behind one mutex. Writers replace or empty a
 * slot, and readers get copies made under the lock, so nothing they hold points into the table.
 */
#include "docs/api/mivo_callback_bridge.h"

#include "docs/api/log/mivo_docs_log.h"

namespace MIVO {

MivoCallbackBridge::MivoCallbackBridge() : entries_(kSlotCount) {
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "init callback list size: %d",
                kSlotCount);
}

MivoCallbackBridge::~MivoCallbackBridge() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  for (Registration& entry : entries_) entry = Registration();
  entries_.clear();
}

int MivoCallbackBridge::SetCallback(int index, void* callback, void* context) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (index < 0 || index >= kSlotCount) return 0;
  if (callback == nullptr) {
    // Emptying drops the context as well, so none is left behind without its callback.
    entries_[index] = Registration();
  } else {
    entries_[index].callback = callback;
    entries_[index].context = context;
  }
  return 0;
}

MivoCallbackBridge::Registration MivoCallbackBridge::Get(int index) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (index < 0 || index >= kSlotCount) return Registration();
  return entries_[index];
}

// This and GetContext lock separately, so a registration may fall between the two calls; use Get
// for a matching pair.
void* MivoCallbackBridge::GetCallback(int index) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (index < 0 || index >= kSlotCount) return nullptr;
  return entries_[index].callback;
}

void* MivoCallbackBridge::GetContext(int index) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (index < 0 || index >= kSlotCount) return nullptr;
  return entries_[index].context;
}

}  // namespace MIVO
