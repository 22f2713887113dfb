// Item rasters drawn in the background: the owner hands in a copy of an
// item (MivoGraphicItemBase::CopyForDrawing), the shared worker pool's
// helpers draw it into a raster while the owner goes on composing frames,
// and the owner collects the rasters drawn so far whenever it likes. The
// copy is the helper's alone, so the item itself stays the owner's.
//
// Orders are numbered and drawn in the order given; a result comes back
// with its order's number, and the owner decides whether it still wants
// it (the item may have changed or gone meanwhile). Revoke drops every
// order not collected yet: those not begun are never drawn, and the
// results of those being drawn are dropped.
//
// The orders are drawn by a few pool jobs at a time, as many as the pool
// has helpers, each drawing up to kOrdersPerJob of them before it hands
// over to a new job: an order costs the owner no hand-over to the pool of
// its own, and a batch of the pool's waits for a few rasters at most.
//
// Threads: the owner's thread only (one thread); the drawing runs on the
// pool's helpers, and on the owner's thread in HelpUntil. The destructor
// waits for the orders being drawn, so that none draws after it.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_RASTER_ORDERS_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_RASTER_ORDERS_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "whiteboard/view/mivo_graphic_item.h"
#include "whiteboard/view/mivo_item_raster.h"

class MivoWorkerPool;

class MivoRasterOrders {
 public:
  struct Result {
    uint64_t order = 0;
    // Null when no raster could be made within the order's bytes.
    std::unique_ptr<MivoItemRaster> raster;
  };

  // Orders go to `pool`, which must outlive this, or with none to the
  // shared pool as it is at each order.
  explicit MivoRasterOrders(MivoWorkerPool* pool = nullptr);
  ~MivoRasterOrders();
  MivoRasterOrders(const MivoRasterOrders&) = delete;
  MivoRasterOrders& operator=(const MivoRasterOrders&) = delete;

  // Whether orders can be drawn in the background: the pool has helpers.
  bool CanOrder() const;
  // Orders a raster of `copy` of at most `max_bytes`, only of its part
  // within `within` when given (MivoItemRaster::Render); returns the
  // order's number, or 0 when no helper can take it (then it is not kept:
  // the caller draws the item itself).
  uint64_t Order(std::unique_ptr<MivoGraphicItemBase> copy, size_t max_bytes,
                 const MivoBox* within = nullptr);
  // Draws waiting orders on this thread, in order, until `deadline` or
  // until none waits, the first one always; returns how many it drew.
  size_t HelpUntil(std::chrono::steady_clock::time_point deadline);
  // Appends the results drawn since the last call to `out`.
  void Collect(std::vector<Result>* out);
  // Drops every order given so far.
  void Revoke();

 private:
  struct Waiting {
    uint64_t order;
    std::unique_ptr<MivoGraphicItemBase> copy;
    size_t max_bytes;
    std::optional<MivoBox> within;  // only the part within it
  };
  // What the orders share with the pool's jobs, which may outlive this
  // object while they wait in the pool.
  struct Book {
    std::mutex mutex;
    std::condition_variable idle;
    std::deque<Waiting> waiting;
    uint64_t generation = 1;  // results of older ones are dropped
    bool closed = false;      // the owner is gone
    int drawing = 0;          // orders taken and not answered yet
    int jobs = 0;             // pool jobs posted and not ended
    std::vector<Result> results;
  };
  static constexpr int kOrdersPerJob = 1;
  // Takes the next waiting order of `book` and draws it; false when none
  // waits.
  static bool DrawNext(Book* book);
  // A pool job of `book`: draws up to kOrdersPerJob orders, then posts a
  // job of its own to `pool` while orders wait.
  static void RunJob(const std::shared_ptr<Book>& book, MivoWorkerPool* pool);
  MivoWorkerPool& pool() const;

  MivoWorkerPool* pool_;
  std::shared_ptr<Book> book_ = std::make_shared<Book>();
  uint64_t next_order_ = 0;
};

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_RASTER_ORDERS_H_
