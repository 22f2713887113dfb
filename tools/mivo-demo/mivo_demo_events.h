// The document library's callbacks as the demo waits for them: every
// callback becomes an event filed under its sequence number, and the main
// thread waits (bounded) for an event that ends what it asked for.
//
// Callbacks arrive on the library's "docs_mt" thread; Add may be called from
// any thread, WaitFor from one other thread at a time.
#ifndef MIVO_TOOLS_MIVO_DEMO_MIVO_DEMO_EVENTS_H_
#define MIVO_TOOLS_MIVO_DEMO_MIVO_DEMO_EVENTS_H_

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace mivo_demo {

enum class EventKind { kInit, kUploading, kConvertStatus, kLoad, kPageImage };

struct DemoEvent {
  EventKind kind = EventKind::kInit;
  int error = 0;
  int status = -1;    // conversion status, or page-image stage
  float rate = -1.f;  // upload progress
  std::string file_id;
  std::vector<int> virtual_pages;  // load: every virtual page, in order
  int width = 0, height = 0;       // page image
  std::vector<uint32_t> pixels;    // page image, copied out of the callback
};

class DemoEvents {
 public:
  void Add(unsigned seq, DemoEvent event);

  // Waits until an event of `seq` satisfies `done` and copies it to
  // `found`; false when `limit` passed first.
  bool WaitFor(unsigned seq, const std::function<bool(const DemoEvent&)>& done,
               std::chrono::seconds limit, DemoEvent* found);

  // Drops the events of `seq` (its request is answered): a page image
  // event holds the page's pixels.
  void Forget(unsigned seq);

  // Registers the library's callbacks, filing into this object.
  void Register();

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<unsigned, std::vector<DemoEvent>> by_seq_;
};

}  // namespace mivo_demo

#endif  // MIVO_TOOLS_MIVO_DEMO_MIVO_DEMO_EVENTS_H_
