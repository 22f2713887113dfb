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
// highest, and freeing the others. Pages of it that renders touched stay
// resident (at most kRenderReserveBytes) until Release.
//
// When renders keep faulting memory in although the reserve is held (the
// free memory below the block was taken by memory that stays, such as the
// parsed objects of the pages a document has shown), the reserve is made
// again above the heap as it is now: once per run of such renders, since
// renders whose memory is mapped on its own stay cold whatever is kept.
//
// Thread rules: not thread-safe; the PDF layer calls it with its mutex
// held. BeforeRender and AfterRender run on the rendering thread; Release
// (and the destructor) on any thread.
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
  // Frees the block (the memory below it may then go back to the system).
  void Release();

  bool held() const { return block_ != nullptr; }
  // How many times the reserve was made, for tests.
  uint64_t made_count() const { return made_; }

 private:
  void Make();

  void* block_ = nullptr;
  std::thread::id owner_;
  int64_t faults_before_ = 0;
  // Renders in a row that faulted more than kColdRenderFaults.
  int cold_renders_ = 0;
  uint64_t made_ = 0;
};

// Page faults of the calling thread so far.
int64_t ThreadPageFaults();

}  // namespace MIVO

#endif  // MIVO_DOCS_CONTENT_MIVO_RENDER_MEMORY_H_
