// RenderMemoryReserve: keeps the working memory of page renders in the
// rendering thread's heap from one render to the next.
//
// A render takes its working memory (parsed content, decoded images, colour
// conversion tables; some pages need tens of megabytes) from the rendering
// thread's heap and frees all of it when it ends. Freed memory at the top
// of a heap is given back to the system once it passes the allocator's trim
// threshold, and the next render then faults every page of it in again: a
// page that renders in 2 ms costs 40 times that. The reserve keeps a block
// in use above free heap memory of its own size, so that what renders free
// lies below it, is never at the top and stays with the thread; the
// allocator's settings (process-wide, the application's) stay untouched.
//
// The free memory is made by allocating the reserve in pieces small enough
// for every allocator setting to serve them from the heap (below the
// smallest mmap threshold), keeping the last piece, which the heap placed
// highest, and freeing the others. Pages of it that renders (or Warm,
// below) touched stay resident (some kRenderReserveBytes of free memory at
// most) until Release.
//
// Some of what a render takes it keeps: pdfium holds the streams of every
// page it parsed until the document closes, so that every first view of a
// page takes memory of the heap anew, below the block as long as there is
// free memory there. Untouched, each such page of memory costs a fault
// while the render runs. Between renders, after renders that faulted
// memory in, Warm makes the reserve again with every page of it touched:
// the free memory below the new block is then resident before the next
// renders take it. Only the memory the renders took since the last Warm
// (at most kRenderReserveBytes) is new to touch; the rest was resident.
//
// When renders keep faulting memory in although the reserve is held (the
// free memory below the block was taken by memory that stays, such as the
// parsed objects of the pages a document has shown), the reserve is made
// again above the heap as it is now: once per run of such renders, since
// renders whose memory is mapped on its own stay cold whatever is kept.
//
// Thread rules: not thread-safe; the PDF layer calls it with its mutex
// held. BeforeRender, AfterRender and Warm run on the rendering thread;
// Release (and the destructor) on any thread.
// Ownership: owns the kept block; Release frees it.
#ifndef MIVO_DOCS_CONTENT_MIVO_RENDER_MEMORY_H_
#define MIVO_DOCS_CONTENT_MIVO_RENDER_MEMORY_H_

#include <stddef.h>
#include <stdint.h>

#include <thread>

namespace MIVO {

// Free heap kept below the block: the largest size the allocator ever
// serves from a heap rather than a mapping of its own (glibc's largest mmap
// threshold), so that every heap-served block of a render fits.
constexpr size_t kRenderReserveBytes = 32u << 20;
// Size of the pieces it is made of: below 128 KiB, the smallest mmap
// threshold, so that no piece gets a mapping of its own.
constexpr size_t kRenderReservePiece = 64u << 10;
// Page faults of one render above which its working memory was not warm.
constexpr int64_t kColdRenderFaults = 1024;  // 4 MiB of 4 KiB pages
// Page faults of one render above which the next Warm makes the reserve
// again: fewer are the render's own odds and ends (its stack, say).
constexpr int64_t kFreshRenderFaults = 16;

class RenderMemoryReserve {
 public:
  RenderMemoryReserve() = default;
  ~RenderMemoryReserve() { Release(); }

  RenderMemoryReserve(const RenderMemoryReserve&) = delete;
  RenderMemoryReserve& operator=(const RenderMemoryReserve&) = delete;

  // Before a render on the calling thread: makes the reserve in this
  // thread's heap when it has none there, or when the last two renders
  // faulted their memory in (see AfterRender).
  void BeforeRender();
  // After that render: counts its page faults.
  void AfterRender();
  // Between renders, on the rendering thread: when a render since the
  // last call faulted memory in, makes the reserve again with its pages
  // touched. Nothing otherwise.
  void Warm();
  // Frees the block (the memory below it may then go back to the system).
  void Release();

  bool held() const { return block_ != nullptr; }
  // Whether Warm has anything to do.
  bool wants_warming() const {
    return block_ != nullptr && took_fresh_memory_;
  }
  // How many times the reserve was made, for tests.
  uint64_t made_count() const { return made_; }

 private:
  // With `touch`, every page of the pieces is written before they are
  // freed.
  void Make(bool touch);

  void* block_ = nullptr;
  std::thread::id owner_;
  int64_t faults_before_ = 0;
  // Renders in a row that faulted more than kColdRenderFaults.
  int cold_renders_ = 0;
  // A render since the last Warm faulted more than kFreshRenderFaults.
  bool took_fresh_memory_ = false;
  uint64_t made_ = 0;
};

// Page faults of the calling thread so far.
int64_t ThreadPageFaults();

}  // namespace MIVO

#endif  // MIVO_DOCS_CONTENT_MIVO_RENDER_MEMORY_H_
