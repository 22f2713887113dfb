/*
 * Keeps one list of waiting page requests per file id in the order they were added, so the front
 * is the oldest. A caller prunes first, adds its own entry, posts the task and then records the
 * task id; the starting task claims the entry by sequence number. Removal happens under the mutex,
 * so whichever call takes an entry out is the one that settles its answer.
 */
#include "docs/api/mivo_page_requests.h"

#include <math.h>

#include <utility>

namespace MIVO {

namespace {

// An absolute tolerance: 1.5 and 1.500001 count as one rate, 1.5 and 2.0 do not.
constexpr float kSameRate = 0.00001f;

}  // namespace

std::vector<PendingPageRequest> PendingPageRequests::Prune(
    u32 virtualPage, float rate, const std::string& fileId, DocsUser user,
    const CancelTask& cancel) {
  std::vector<PendingPageRequest> removed;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = queued_.find(fileId);
    if (found == queued_.end()) return removed;
    std::list<PendingPageRequest>& list = found->second;
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->user == user && it->virtual_page == virtualPage &&
          fabsf(it->rate - rate) < kSameRate && it->file_id == fileId) {
        removed.push_back(std::move(*it));
        list.erase(it);
        // The erased iterator must not be advanced, so the search ends at the first match.
        break;
      }
    }
    size_t users = 0;
    auto oldest = list.end();
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->user != user) continue;
      if (oldest == list.end()) oldest = it;
      ++users;
    }
    // Counted after the replacement, so one request never costs two entries needlessly. With pages
    // 1 to 5 queued at one rate, a request for page 6 drops page 1; a repeat of page 3 replaces
    // it, leaves 4 and drops nothing.
    if (users >= kPendingPageRequestLimit) {
      removed.push_back(std::move(*oldest));
      list.erase(oldest);
    }
    // Comes last, because it destroys the list that the reference above names.
    if (list.empty()) queued_.erase(found);
  }
  if (cancel) {
    for (const PendingPageRequest& request : removed) {
      if (request.task_id != 0) cancel(request.task_id);
    }
  }
  return removed;
}

void PendingPageRequests::Add(PendingPageRequest request) {
  std::lock_guard<std::mutex> hold(mutex_);
  // std::move is only a cast here: the key is read from file_id before push_back moves the
  // request.
  queued_[request.file_id].push_back(std::move(request));
}

void PendingPageRequests::SetTaskId(const std::string& fileId, u32 seq,
                                    u32 taskId) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = queued_.find(fileId);
  if (found == queued_.end()) return;
  for (PendingPageRequest& request : found->second) {
    if (request.seq == seq) request.task_id = taskId;
  }
}

// Lookup and removal share one hold of the mutex, so when a starting task races a Prune for the
// same entry, only one of them gets it.
bool PendingPageRequests::Claim(const std::string& fileId, u32 seq) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = queued_.find(fileId);
  if (found == queued_.end()) return false;
  std::list<PendingPageRequest>& list = found->second;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->seq != seq) continue;
    list.erase(it);
    if (list.empty()) queued_.erase(found);
    return true;
  }
  return false;
}

std::vector<PendingPageRequest> PendingPageRequests::Erase(
    const std::string& fileId) {
  std::vector<PendingPageRequest> erased;
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = queued_.find(fileId);
  if (found == queued_.end()) return erased;
  erased.assign(found->second.begin(), found->second.end());
  queued_.erase(found);
  return erased;
}

std::vector<PendingPageRequest> PendingPageRequests::Erase(
    const std::string& fileId, DocsUser user) {
  std::vector<PendingPageRequest> erased;
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = queued_.find(fileId);
  if (found == queued_.end()) return erased;
  std::list<PendingPageRequest>& list = found->second;
  for (auto it = list.begin(); it != list.end();) {
    if (it->user == user) {
      erased.push_back(std::move(*it));
      it = list.erase(it);
    } else {
      ++it;
    }
  }
  if (list.empty()) queued_.erase(found);
  return erased;
}

// The result is grouped by file id in map order, oldest first within each document.
std::vector<PendingPageRequest> PendingPageRequests::EraseAll() {
  std::vector<PendingPageRequest> erased;
  std::lock_guard<std::mutex> hold(mutex_);
  for (const auto& document : queued_) {
    erased.insert(erased.end(), document.second.begin(),
                  document.second.end());
  }
  queued_.clear();
  return erased;
}

size_t PendingPageRequests::QueuedCount(const std::string& fileId) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = queued_.find(fileId);
  return found == queued_.end() ? 0 : found->second.size();
}

}  // namespace MIVO
