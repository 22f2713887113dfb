/*
 * Guards all entries and the closed flag with one mutex; a pair copied out by Get outlives a later
 * Clear or Close.
 */
#include "whiteboard/api/mivo_callback_table.h"

void CallbackTable::Set(int index, void (*callback)(), void* context) {
  if (index < 0 || index >= kSize) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Tested under the lock, so a registration racing Close is either wiped by it or dropped.
  if (closed_) return;
  entries_[index] = Entry{callback, context};
}

CallbackTable::Entry CallbackTable::Get(int index) const {
  if (index < 0 || index >= kSize) return Entry{};
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_[index];
}

void CallbackTable::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Entry& entry : entries_) entry = Entry{};
}

void CallbackTable::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  for (Entry& entry : entries_) entry = Entry{};
}
