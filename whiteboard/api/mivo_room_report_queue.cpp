#include "whiteboard/api/mivo_room_report_queue.h"

#include <utility>

bool RoomReportQueue::Push(const Key& key, Report report) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto older = by_key_.find(key);
  if (older != by_key_.end()) {
    reports_.erase(older->second);
    by_key_.erase(older);
  }
  by_key_.emplace(key, reports_.insert(reports_.end(),
                                       Entry{++last_number_, key,
                                             std::move(report)}));
  if (slice_asked_) return false;
  slice_asked_ = true;
  return true;
}

uint64_t RoomReportQueue::LastNumber() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return last_number_;
}

bool RoomReportQueue::RunSlice(uint64_t bound,
                               std::chrono::microseconds time,
                               std::vector<Report>* spent) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + time;
  for (size_t ran = 0; ran < kSliceReports; ++ran) {
    Report report;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (reports_.empty() || reports_.front().number > bound) break;
      report = std::move(reports_.front().report);
      by_key_.erase(reports_.front().key);
      reports_.pop_front();
    }
    report();
    // The report goes before the clock is read: its destruction, where it
    // happens here, is part of its cost.
    if (spent != nullptr) {
      spent->push_back(std::move(report));
    } else {
      report = nullptr;
    }
    if (Clock::now() >= end) break;
  }
  std::lock_guard<std::mutex> hold(mutex_);
  if (reports_.empty()) {
    slice_asked_ = false;
    return false;
  }
  return true;
}

void RoomReportQueue::Clear() {
  std::list<Entry> dropped;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    dropped.swap(reports_);
    by_key_.clear();
  }
  // Destroyed outside the lock: a report's captures may push.
}

void RoomReportQueue::SliceRefused() {
  std::list<Entry> dropped;
  std::lock_guard<std::mutex> hold(mutex_);
  dropped.swap(reports_);
  by_key_.clear();
  slice_asked_ = false;
  // `dropped` goes after the lock is let go (declared first): a report's
  // captures may push.
}

size_t RoomReportQueue::size() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return reports_.size();
}
