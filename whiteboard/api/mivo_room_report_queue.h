// The room's reports about the items of the boards (an item's state, its
// delete, a board's clear), waiting for the UI thread, which applies them
// in slices between its other work. The room answers a reload (after a
// zoom or a scroll) with every item of the board at once: applied as one
// run, a large board would hold the frames, the application's synchronous
// calls and the library's unload until the last item was applied; in
// slices, each of them waits for one slice at most.
//
// Order: reports run in the order they were queued. A report whose key
// still waits replaces the waiting one and takes its turn at the end: only
// the newest state of an item matters, so a flood costs memory per key, not
// per report.
//
// Slices: RunSlice runs only reports numbered up to the bound given to it,
// the newest number when its slice was asked for (LastNumber). A slice is
// asked for by queueing a UI task, so a report never runs ahead of a UI task
// that was queued before the report (say, the report of a board's arrival,
// which its items need).
//
// Threads: Push and LastNumber from any thread; RunSlice, Clear and size on
// the UI thread (size also elsewhere, for tests). Reports run on the thread
// that calls RunSlice, outside the queue's lock, so a report may push.
#ifndef MIVO_WHITEBOARD_API_MIVO_ROOM_REPORT_QUEUE_H_
#define MIVO_WHITEBOARD_API_MIVO_ROOM_REPORT_QUEUE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

class RoomReportQueue {
 public:
  // What reports merge by: a kind of the caller's and two ids.
  using Key = std::tuple<uint64_t, uint64_t, uint64_t>;
  using Report = std::function<void()>;

  // The longest a slice runs reports, and the most reports it runs: one
  // slice stays well inside a frame even for reports that cost more than
  // their share of time, and a call queued behind a slice waits for a
  // bounded number of reports whatever the clock says.
  static constexpr std::chrono::microseconds kSliceTime{12000};
  static constexpr size_t kSliceReports = 4096;
  // The longest a slice runs while a view paints frame after frame (the
  // tiles of a zoom): a slice and a frame together then stay within the
  // time of one frame at 60 per second.
  static constexpr std::chrono::microseconds kSliceTimeWhileDrawing{3000};

  RoomReportQueue() = default;
  RoomReportQueue(const RoomReportQueue&) = delete;
  RoomReportQueue& operator=(const RoomReportQueue&) = delete;

  // Any thread: queues `report` under `key`. True when no slice has been
  // asked for since the queue last ran dry: the caller then asks for one
  // (and for the next ones, as RunSlice tells).
  bool Push(const Key& key, Report report);
  // Any thread: the number of the newest report queued so far.
  uint64_t LastNumber() const;
  // UI thread: runs the waiting reports numbered up to `bound`, in order,
  // until `time` has passed (after one report at least) or kSliceReports
  // ran. True when reports still wait (then a slice stays asked for, and
  // the caller asks for the next one); false when none waits (the next
  // Push asks again). With `spent`, the reports that ran go there instead
  // of being destroyed here.
  bool RunSlice(uint64_t bound, std::chrono::microseconds time = kSliceTime,
                std::vector<Report>* spent = nullptr);
  // Drops every waiting report unrun (end of a session, unload). A slice
  // asked for stays asked for and finds nothing.
  void Clear();
  // The slice asked for will never run (the UI thread refused its task):
  // every waiting report is dropped unrun and the next Push asks again.
  void SliceRefused();
  // Reports waiting.
  size_t size() const;

 private:
  struct Entry {
    uint64_t number;
    Key key;
    Report report;
  };

  mutable std::mutex mutex_;
  std::list<Entry> reports_;                             // guarded by mutex_
  std::map<Key, std::list<Entry>::iterator> by_key_;     // guarded by mutex_
  uint64_t last_number_ = 0;                             // guarded by mutex_
  bool slice_asked_ = false;                             // guarded by mutex_
};

#endif  // MIVO_WHITEBOARD_API_MIVO_ROOM_REPORT_QUEUE_H_
