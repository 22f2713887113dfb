/*
 * Matches each request's registration with its finish under one mutex: whichever of Register and
 * Take comes second removes the entry the first one left, and its caller handles the end.
 */
#include "docs/download/mivo_download_requests.h"

#include <utility>

namespace MIVO {

u64 RunningDownloadRequests::Generation() {
  std::lock_guard<std::mutex> hold(lock_);
  return generation_;
}

RunningDownloadRequests::Handler RunningDownloadRequests::Register(
    u32 number, u64 generation) {
  std::lock_guard<std::mutex> hold(lock_);
  if (number == 0 || generation != generation_) return nullptr;
  auto early = early_.find(number);
  if (early == early_.end()) {
    registered_.insert(number);
    return nullptr;
  }
  // Moved out before the erase, which destroys the stored handler; the caller runs it after lock_
  // is released.
  Handler handler = std::move(early->second);
  early_.erase(early);
  return handler;
}

bool RunningDownloadRequests::Take(u32 number, u64 generation,
                                   Handler handler) {
  std::lock_guard<std::mutex> hold(lock_);
  if (number == 0 || generation != generation_) return false;
  if (registered_.erase(number) != 0) return true;
  // Not registered yet: the worker is still between the start and its
  // registration. (A repeated finish would wait here unrun for good.)
  early_.emplace(number, std::move(handler));
  return false;
}

void RunningDownloadRequests::Reset() {
  std::lock_guard<std::mutex> hold(lock_);
  // Changes under the same lock as the clearing, so a late Take with generation 1 meets 2 and
  // leaves no entry behind.
  ++generation_;
  registered_.clear();
  early_.clear();
}

size_t RunningDownloadRequests::registered_count() {
  std::lock_guard<std::mutex> hold(lock_);
  return registered_.size();
}

}  // namespace MIVO
