// The application's registered callbacks: one {function, context} pair per
// callback index of mivo_slate.h (0 error notify ... 13 upload result).
//
// Thread-safe: registrations come from application threads, reads from the
// UI thread. Get returns the pair as one snapshot, so a callback is never
// called with the context of another registration.
#ifndef MIVO_WHITEBOARD_API_MIVO_CALLBACK_TABLE_H_
#define MIVO_WHITEBOARD_API_MIVO_CALLBACK_TABLE_H_

#include <mutex>

class CallbackTable {
 public:
  static constexpr int kSize = 15;  // index 14 is never used

  enum Index {
    kErrorNotify = 0,
    kInitialize = 1,
    kUninitialize = 2,
    kGetList = 3,
    kCreateView = 4,
    kDestroyView = 5,
    kCreateWhiteboard = 6,
    kDestroyWhiteboard = 7,
    kAddedNotify = 8,
    kRemovedNotify = 9,
    kScrollNotify = 10,
    kStepNotify = 11,
    kUploadProgress = 12,
    kUpload = 13,
  };

  struct Entry {
    void (*callback)() = nullptr;
    void* context = nullptr;
  };

  // Stores the pair at `index`; an index outside the table does nothing.
  void Set(int index, void (*callback)(), void* context);
  // The pair at `index`; both null outside the table.
  Entry Get(int index) const;
  void Clear();
  // Clears the table for good: later registrations are ignored (the
  // application is ending).
  void Close();

 private:
  mutable std::mutex mutex_;
  bool closed_ = false;
  Entry entries_[kSize];
};

#endif  // MIVO_WHITEBOARD_API_MIVO_CALLBACK_TABLE_H_
